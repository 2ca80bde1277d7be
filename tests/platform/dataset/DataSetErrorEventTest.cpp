// The error events of Edit, Post and Delete: the handler sees the error and
// answers fail, abort or retry; an answer said once passes it by.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/ui/EngineUi.h"
#include "tests/common/ScriptedEngineUi.h"
#include "tests/platform/dataset/DataSetTestUtil.h"
#include "tests/platform/dataset/FakeDataSet.h"

namespace platform::test {
namespace {

using S = TDataSetState;

// One record step whose failure goes to one event.
struct Step {
  // The same name selects the hook that FailTimes makes fail, labels the trace, and ends the
  // expected message "injected <name>".
  const char* name;  // the fake's hook
  // A pointer to the DataSet member that holds this step's handler, so each test can install its
  // handler as ds.*step.event.
  TDataSetErrorEvent DataSet::*event;
  std::function<void(FakeDataSet&)> run;
  S state_after_success;
  // A failed Edit leaves the set browsing, while a failed Post leaves the record still in edit. A
  // successful Delete leaves one of the two filled rows.
  S state_after_failure;
  int rows_after_success;
};

// The list is built once, on first use, and shared by the three tests that loop over it.
const std::vector<Step>& Steps() {
  static const std::vector<Step> steps = {
      {"Edit", &DataSet::OnEditError, [](FakeDataSet& ds) { ds.Edit(); }, S::dsEdit, S::dsBrowse,
       2},
      {"Post", &DataSet::OnPostError,
       [](FakeDataSet& ds) {
         // The step opens an edit and changes V first, so that Post has a change to write; only
         // the Post hook is made to fail.
         ds.Edit();
         ds.FieldByName("V").SetAsInteger(99);
         ds.Post();
       },
       S::dsBrowse, S::dsEdit, 2},
      {"Delete", &DataSet::OnDeleteError, [](FakeDataSet& ds) { ds.Delete(); }, S::dsBrowse,
       S::dsBrowse, 1},
  };
  return steps;
}

// Makes the hook fail `times` times, then succeed.
void FailTimes(FakeDataSet& ds, std::string hook, int times) {
  // The lambda is mutable so that its own copy of times counts down. With times = 2, the first and
  // second matching calls throw (2 > 0, then 1 > 0), and the third sees 0 and passes.
  ds.fail = [hook, times](std::string_view h) mutable {
    if (h == hook && times-- > 0) throw EDatabaseError("injected " + hook);
  };
}

TEST(DataSetErrorEventTest, ActionsOfTheHandler) {
  for (const Step& step : Steps()) {
    for (TDataAction action : {TDataAction::daFail, TDataAction::daAbort, TDataAction::daRetry}) {
      SCOPED_TRACE(std::string(step.name) + " action " + std::to_string(static_cast<int>(action)));
      FakeDataSet ds;
      Fill(ds, {1, 2});
      // Two failures make a retry answer ask the handler twice before the third run succeeds. Fail
      // and abort stop after the first failure.
      FailTimes(ds, step.name, 2);
      std::vector<std::string> seen;
      // Each call checks that the answer arrives preset to daFail, then replaces it with the
      // action under test.
      ds.*step.event = [&](DataSet& sender, const Exception& error, TDataAction& answer) {
        EXPECT_EQ(&sender, &ds);
        EXPECT_EQ(answer, TDataAction::daFail);
        seen.push_back(error.Message());
        answer = action;
      };
      switch (action) {
        case TDataAction::daFail:
          // The fail answer rethrows the original EDatabaseError. The abort answer below raises
          // EAbort instead. Both leave the two rows as they were.
          EXPECT_THROW(step.run(ds), EDatabaseError);
          EXPECT_EQ(seen.size(), 1u);
          EXPECT_EQ(ds.State(), step.state_after_failure);
          EXPECT_EQ(ds.rows.size(), 2u);
          break;
        case TDataAction::daAbort:
          EXPECT_THROW(step.run(ds), EAbort);
          EXPECT_EQ(seen.size(), 1u);
          EXPECT_EQ(ds.State(), step.state_after_failure);
          EXPECT_EQ(ds.rows.size(), 2u);
          break;
        case TDataAction::daRetry:
          // Two failures, then the third run of the step succeeds.
          step.run(ds);
          EXPECT_EQ(seen.size(), 2u);
          EXPECT_EQ(ds.State(), step.state_after_success);
          EXPECT_EQ(static_cast<int>(ds.rows.size()), step.rows_after_success);
          break;
      }
      // Each error the handler saw carries the injected message.
      for (const std::string& message : seen)
        EXPECT_EQ(message, std::string("injected ") + step.name);
    }
  }
}

// With no handler set, one failure comes out as the injected error itself, and the set is left in
// the step's failure state.
TEST(DataSetErrorEventTest, WithoutHandlerTheErrorPassesOn) {
  for (const Step& step : Steps()) {
    SCOPED_TRACE(step.name);
    FakeDataSet ds;
    Fill(ds, {1, 2});
    FailTimes(ds, step.name, 1);
    try {
      step.run(ds);
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(e.Message(), std::string("injected ") + step.name);
    }
    EXPECT_EQ(ds.State(), step.state_after_failure);
  }
}

TEST(DataSetErrorEventTest, AnAnswerSaidOnceIsRaisedWithoutAskingTheHandler) {
  // A retry could make the change twice, an abort would end it silently.
  for (const Step& step : Steps()) {
    for (TDataAction action : {TDataAction::daAbort, TDataAction::daRetry}) {
      SCOPED_TRACE(std::string(step.name) + " action " + std::to_string(static_cast<int>(action)));
      FakeDataSet ds;
      Fill(ds, {1, 2});
      FailTimes(ds, step.name, 1);
      // The injected errors are marked as an answer already said. The handler would answer abort
      // or retry, but it must not be called, and the error is raised as it stands.
      ds.said_once = [](const Exception& error) { return error.Message().starts_with("injected"); };
      int asked = 0;
      ds.*step.event = [&](DataSet&, const Exception&, TDataAction& answer) {
        ++asked;
        answer = action;
      };
      try {
        step.run(ds);
        ADD_FAILURE() << "no error";
      } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), std::string("injected ") + step.name);
      }
      EXPECT_EQ(asked, 0);
      EXPECT_EQ(ds.State(), step.state_after_failure);
      EXPECT_EQ(ds.rows.size(), 2u);
    }
  }
}

TEST(DataSetErrorEventTest, RetryRunsTheStepOnTheActiveRecord) {
  // The failed first try leaves the cursor elsewhere; the retry must put it
  // back, or the wrong row would be deleted.
  FakeDataSet ds;
  Fill(ds, {1, 2, 3});
  // The active record is the second row, V = 2.
  ds.Next();
  int failures = 1;
  ds.fail = [&](std::string_view h) {
    if (h == "Delete" && failures-- > 0) {
      // The cursor is moved before the throw, so a retry that used it as it stands would delete
      // another row.
      ds.ScrambleCursor();
      throw EDatabaseError("locked");
    }
  };
  ds.OnDeleteError = [](DataSet&, const Exception&, TDataAction& action) {
    action = TDataAction::daRetry;
  };
  ds.Delete();
  ds.First();
  std::vector<int> left;
  while (!ds.Eof()) {
    left.push_back(ds.FieldByName("V").AsInteger());
    ds.Next();
  }
  // Only the second row is gone, so the retry deleted the record that was active before the
  // failure.
  EXPECT_EQ(left, (std::vector<int>{1, 3}));
}

TEST(DataSetErrorEventTest, FailedPostInsideNavigationAsksThePostHandler) {
  FakeDataSet ds;
  Fill(ds, {1, 2});
  ds.Edit();
  ds.FieldByName("V").SetAsInteger(5);
  FailTimes(ds, "Post", 1);
  int asked = 0;
  ds.OnPostError = [&](DataSet&, const Exception&, TDataAction& action) {
    ++asked;
    action = TDataAction::daRetry;
  };
  // Moving on with an edit pending posts it first. The one injected Post failure goes to
  // OnPostError, whose retry then succeeds.
  ds.Next();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(ds.State(), S::dsBrowse);
  // The cursor has moved to the second row, and the first row holds the posted 5.
  EXPECT_EQ(ds.FieldByName("V").AsInteger(), 2);
  ds.First();
  EXPECT_EQ(ds.FieldByName("V").AsInteger(), 5);
}

// An exception thrown from the handler goes out in place of the injected one, and the failed Edit
// leaves the set browsing.
TEST(DataSetErrorEventTest, HandlerThatThrowsReplacesTheError) {
  FakeDataSet ds;
  Fill(ds, {1});
  FailTimes(ds, "Edit", 1);
  ds.OnEditError = [](DataSet&, const Exception&, TDataAction&) {
    throw EConvertError("from handler");
  };
  EXPECT_THROW(ds.Edit(), EConvertError);
  EXPECT_EQ(ds.State(), S::dsBrowse);
}

// A new record's own error goes out, whatever the re-read after it raises.
TEST(DataSetErrorEventTest, ANewRecordsErrorIsNotReplacedByTheReReadAfterIt) {
  FakeDataSet ds;
  Fill(ds, {1, 2});
  ds.OnNewRecord = [](DataSet&) { throw EConvertError("from OnNewRecord"); };
  // Every re-read fails for as long as this test runs. The message that goes out is OnNewRecord's,
  // with the re-read's failure added in the cleanup form.
  FailTimes(ds, "GetRecord", 1000);
  try {
    ds.Insert();
    ADD_FAILURE() << "the insert did not raise";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(),
              "from OnNewRecord (the cleanup after it failed too: injected GetRecord)");
  }
  // The failing hook is cleared, so the state check runs without injected errors.
  ds.fail = nullptr;
  EXPECT_EQ(ds.State(), S::dsBrowse);
}

TEST(DataSetErrorEventTest, AbortIsNotReported) {
  ScriptedEngineUi ui;
  ScopedEngineUi scope(ui);
  try {
    throw EAbort();
  } catch (...) {
    // Reporting an EAbort must add nothing to the scripted UI's reports.
    ReportCurrentException();
  }
  try {
    throw EDatabaseError("shown");
  } catch (...) {
    // The UI is told to expect a report before the error is reported.
    ui.ExpectReport();
    ReportCurrentException();
  }
  // Exactly one report reached the UI: the database error's message.
  ASSERT_EQ(ui.Reports().size(), 1u);
  EXPECT_EQ(ui.Reports()[0], "shown");
  ui.ExpectDone();
}

}  // namespace
}  // namespace platform::test
