// Checks shared by the crash tests that rebuild a database file from a
// recorded run: the scale knob, the replay-and-report loop, and the check of
// a Runs table that is rebuilt through several commits (rename, create, row
// copies, delete): the next open must find it whole under its own name, in
// its old or its new form, with no "OLD_<table>_{GUID}" copy left beside it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZLocalSession.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/api/VEZTableCopy.h"
#include "platform/core/Variant.h"
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"
#include "tests/dbengine/storage/crash/harness/CrashVictim.h"

namespace vez::test::crash {

// RVX_CRASH_SCALE (a whole number, default 1) multiplies the torn versions
// per write and the power-cut subsets.
inline std::int32_t CrashScale() {
  const char* s = std::getenv("RVX_CRASH_SCALE");
  if (s == nullptr || *s == '\0') return 1;
  const int v = std::atoi(s);
  return v < 1 ? 1 : v;
}

// Counts a failed crash point, keeping the first few messages for the report.
template <class Outcome>
void NoteFailure(Outcome& outcome, const CrashPoint& point, const std::string& failure) {
  ++outcome.failures;
  if (outcome.messages.size() < 5) outcome.messages.push_back(point.Describe() + ": " + failure);
}

// Replays the log as a killed process or as power cuts, checks every rebuilt
// pair with the scenario, and prints the summary under the title.
template <class Outcome, class Scenario>
Outcome ReplayAndReport(const CrashLog& log, Scenario& scenario, const ReplayOptions& options,
                        bool killed, const std::string& title) {
  Outcome outcome;
  const auto visit = [&](const PairImage& p, const CrashPoint& c) {
    scenario.Check(p, c, outcome);
  };
  if (killed)
    ReplayKilledProcess(log, options, visit);
  else
    ReplayPowerCut(log, options, visit);
  std::cout << "[" << title << "] " << log.ops.size() << " file operations; " << outcome.Summary()
            << "\n";
  for (const std::string& m : outcome.messages)
    std::cout << "  " << m << "\n";
  return outcome;
}

// A silent database component for file at durability.
inline std::unique_ptr<TVEZDatabase> MakeDb(const std::string& name, const std::string& file,
                                            TVEZDurability durability) {
  auto db = std::make_unique<TVEZDatabase>();
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(file);
  db->SetDurability(durability);
  db->SetSilentMode(true);
  return db;
}

// The (ID, Name) rows of a table of readings, in the order of index_name
// ("" for the stored order).
using IdNameRow = std::tuple<int, std::string>;
inline std::vector<IdNameRow> ReadIdNameRows(TVEZTable& t, const std::string& index_name) {
  t.SetIndexName(index_name);
  t.Open();
  std::vector<IdNameRow> rows;
  for (t.First(); !t.Eof(); t.Next())
    rows.emplace_back(t.FieldByName("ID").AsInteger(), t.FieldByName("Name").AsString());
  t.Close();
  return rows;
}

// The n rows of a table of readings: ids 1..n named "reading <id>".
inline std::vector<IdNameRow> ExpectedReadings(int n) {
  std::vector<IdNameRow> rows;
  for (int i = 1; i <= n; ++i)
    rows.emplace_back(i, "reading " + std::to_string(i));
  return rows;
}

// Creates the table of readings "Data" (ID auto-increment under the
// primary index, Name) in the open database, holding ExpectedReadings(n).
inline void CreateReadings(const std::string& database, int n) {
  TVEZTable t;
  t.SetDatabaseName(database);
  t.SetTableName("Data");
  t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
  t.FieldDefs().Add("Name", platform::ftString, 30);
  t.IndexDefs().Add("Primary", "ID", platform::ixPrimary);
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= n; ++i)
    t.AppendRecord(
        {platform::Variant::Null(), platform::Variant::FromString("reading " + std::to_string(i))});
  t.Close();
}

// Has db decline any repair its file asks for, setting repair when asked.
inline void DeclineRepair(TVEZDatabase& db, bool& repair) {
  db.OnNeedRepair = [&repair](TVEZDatabase&, bool& do_repair) {
    repair = true;
    do_repair = false;
  };
}

// Opens db (named "Check") and reads its table of readings in stored and
// index order: "" when it opens without a repair and holds the expected rows
// both ways, else what is wrong.
inline std::string CheckReadings(TVEZDatabase& db, const std::vector<IdNameRow>& expected) {
  bool repair = false;
  DeclineRepair(db, repair);
  db.Open();
  if (repair) return "the file asks for a repair";
  TVEZTable t;
  t.SetDatabaseName("Check");
  t.SetTableName("Data");
  if (ReadIdNameRows(t, "") != expected) return "rows differ";
  if (ReadIdNameRows(t, "Primary") != expected) return "index rows differ";
  return "";
}

// Ends the session layer after a check whose failure is already noted.
inline void FinalizeAfterCheck() {
  try {
    FinalizeSessionLayer();
  } catch (...) {
  }
}

using RunsRow = std::tuple<int, int, std::string>;

struct RebuildOutcome {
  std::int64_t pairs = 0;
  std::int64_t failures = 0;
  std::int64_t old_form = 0;
  std::int64_t new_form = 0;
  // Rows a connection added while the file was shared.
  std::int64_t shared_adds = 0;
  std::vector<std::string> messages;
  std::string Summary() const {
    return std::to_string(pairs) + " pairs, " + std::to_string(failures) + " failures (" +
           std::to_string(old_form) + " in the old form, " + std::to_string(new_form) +
           " in the new form, " + std::to_string(shared_adds) + " rows added while shared)";
  }
};

// A Runs table of a few hundred rows (ID, TrialID, Name, Spare), rebuilt by
// the subclass's Change() under the recorder; Check() opens every rebuilt
// pair, expects Runs alone with every row and the columns of OldColumns()
// or NewColumns(), and sorts it into the outcome.
class RunsRebuildCrash {
 public:
  // shared: every rebuilt pair is first used by a connection while another
  // one keeps the file shared (AddWhileShared).
  RunsRebuildCrash(TVEZDurability durability, int rows, bool shared = false)
      : durability_(durability),
        rows_(rows),
        shared_(shared),
        path_(dir_.Path("victim.vez")),
        check_(dir_.Path("check.vez")) {}
  virtual ~RunsRebuildCrash() = default;

  CrashLog Run() {
    Prepare();
    FinalizeSessionLayer();
    {
      auto db = MakeDb("Victim", path_);
      db->SetDurability(TVEZDurability::Off);
      db->CreateDatabase();
      TVEZTable runs;
      runs.SetDatabaseName("Victim");
      runs.SetTableName("Runs");
      runs.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
      runs.FieldDefs().Add("TrialID", platform::ftInteger);
      runs.FieldDefs().Add("Name", platform::ftString, 30);
      runs.FieldDefs().Add("Spare", platform::ftString, 20);
      runs.IndexDefs().Add("Primary", "ID", 0);
      runs.CreateTable();
      runs.Open();
      for (int i = 1; i <= rows_; ++i)
        runs.AppendRecord({platform::Variant::Null(),
                           platform::Variant::FromInteger((i - 1) / 3 + 1),
                           platform::Variant::FromString("run " + std::to_string(i)),
                           platform::Variant::FromString("spare " + std::to_string(i))});
      runs.Close();
    }
    FinalizeSessionLayer();
    RecordingFileSystem fs(path_);
    fs.Start();
    {
      auto db = MakeDb("Victim", path_);
      Change();
    }
    FinalizeSessionLayer();
    fs.Stop();
    return fs.TakeLog();
  }

  void Check(const PairImage& pair, const CrashPoint& point, RebuildOutcome& outcome) {
    ++outcome.pairs;
    WriteImage(check_, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
    WriteImage(check_ + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
    std::string failure;
    bool new_form = false;
    int added = 0;
    try {
      if (shared_) added = AddWhileShared();
    } catch (const std::exception& e) {
      failure = std::string("while shared: ") + e.what();
    }
    try {
      FinalizeSessionLayer();
      auto db = MakeDb("Check", check_);
      bool repair = false;
      DeclineRepair(*db, repair);
      std::vector<std::string> tables;
      db->GetTablesList(tables);
      if (repair) failure = "the file asks for a repair";
      if (failure.empty() && tables != std::vector<std::string>{"Runs"}) {
        failure = "tables:";
        for (const std::string& name : tables)
          failure += " " + name;
      }
      if (failure.empty()) {
        TVEZTable t;
        t.SetDatabaseName("Check");
        t.SetTableName("Runs");
        const std::vector<std::string> columns = ColumnsOf(t);
        new_form = columns == NewColumns();
        const std::vector<RunsRow> stored = ReadRows(t, "");
        const std::vector<RunsRow> indexed = ReadRows(t, "Primary");
        if (!new_form && columns != OldColumns())
          failure = "Runs has neither the old nor the new columns";
        else if (stored != indexed)
          failure = "stored and index order disagree";
        else if (stored != Expected(added))
          failure = "Runs holds " + std::to_string(stored.size()) + " rows, not every row";
        else
          failure = CheckAppend(t, added);
      }
    } catch (const std::exception& e) {
      failure = e.what();
    }
    FinalizeAfterCheck();
    if (!failure.empty()) {
      NoteFailure(outcome, point, failure);
      return;
    }
    ++(new_form ? outcome.new_form : outcome.old_form);
    outcome.shared_adds += added;
  }

  // Another program had the file open when the rebuild was cut short: it
  // keeps the file shared (so the open below settles nothing) while a
  // connection adds a row to Runs by its name. The add is refused while Runs
  // is missing or half built; a row it adds must survive the next open.
  int AddWhileShared() {
    FinalizeSessionLayer();
    // Made below the database component, as a connection opened before the
    // cut is: it settles nothing.
    TVEZLocalSession other;
    other.DatabaseName = "Other";
    other.DatabaseFileName = check_;
    other.MultiUser = true;
    other.Durability = durability_;
    other.SetConnected(true);
    int added = 0;
    {
      auto db = MakeDb("Shared", check_);
      TVEZTable t;
      t.SetDatabaseName("Shared");
      t.SetTableName("Runs");
      try {
        t.Open();
      } catch (const std::exception&) {
        // Refused: nothing to add.
      }
      if (t.Active()) {
        t.Append();
        t.FieldByName("TrialID").SetAsInteger(kSharedTrial);
        t.FieldByName("Name").SetAsString("shared");
        t.Post();
        added = 1;
        t.Close();
      }
    }
    other.SetConnected(false);
    FinalizeSessionLayer();
    return added;
  }

 protected:
  // Runs before anything is created (e.g. registering an engine).
  virtual void Prepare() {}
  // Rebuilds Runs with the "Victim" database open at the test's durability.
  virtual void Change() = 0;
  // Runs's column names after Change().
  virtual std::vector<std::string> NewColumns() const = 0;
  static std::vector<std::string> OldColumns() { return {"ID", "TrialID", "Name", "Spare"}; }

 private:
  std::unique_ptr<TVEZDatabase> MakeDb(const std::string& name, const std::string& file) const {
    auto db = std::make_unique<TVEZDatabase>();
    db->SetDatabaseName(name);
    db->SetDatabaseFileName(file);
    db->SetDurability(durability_);
    db->SetMultiUser(true);
    db->SetKeepConnection(false);
    db->SetSilentMode(true);
    return db;
  }

  static constexpr int kSharedTrial = 777;

  // Every row, and the rows added while shared (ids after them).
  std::vector<RunsRow> Expected(int added) const {
    std::vector<RunsRow> rows;
    for (int i = 1; i <= rows_; ++i)
      rows.emplace_back(i, (i - 1) / 3 + 1, "run " + std::to_string(i));
    for (int i = 1; i <= added; ++i)
      rows.emplace_back(rows_ + i, kSharedTrial, "shared");
    return rows;
  }

  static std::vector<std::string> ColumnsOf(TVEZTable& t) {
    t.Open();
    std::vector<std::string> names;
    for (int i = 0; i < t.FieldCount(); ++i)
      names.push_back(t.Fields(i).FieldName());
    t.Close();
    return names;
  }

  // A row added after the crash takes the next id and is found by the index.
  std::string CheckAppend(TVEZTable& t, int added) const {
    t.SetIndexName("Primary");
    t.Open();
    t.Append();
    t.FieldByName("TrialID").SetAsInteger(999);
    t.Post();
    const bool found = t.FindKey({platform::Variant::FromInteger(rows_ + added + 1)}) &&
                       t.FieldByName("TrialID").AsInteger() == 999;
    const std::int64_t count = t.RecordCount();
    t.Close();
    if (!found) return "a row added afterwards does not get the next id";
    if (count != rows_ + added + 1)
      return "a row added afterwards leaves " + std::to_string(count) + " rows";
    return "";
  }

  static std::vector<RunsRow> ReadRows(TVEZTable& t, const std::string& index_name) {
    t.SetIndexName(index_name);
    t.Open();
    std::vector<RunsRow> rows;
    for (t.First(); !t.Eof(); t.Next())
      rows.emplace_back(t.FieldByName("ID").AsInteger(), t.FieldByName("TrialID").AsInteger(),
                        t.FieldByName("Name").AsString());
    t.Close();
    return rows;
  }

  CrashScratchDir dir_;
  TVEZDurability durability_;
  int rows_;
  bool shared_;
  std::string path_;
  std::string check_;
};

// Records the rebuild once, replays it, and expects every pair to pass and
// the crash points to reach both forms of the table.
template <class Scenario>
void RunRebuildScenario(TVEZDurability durability, bool killed, int rows, const std::string& title,
                        bool shared = false) {
  Scenario scenario(durability, rows, shared);
  const CrashLog log = scenario.Run();
  ASSERT_FALSE(::testing::Test::HasFailure());
  ReplayOptions options;
  options.max_cuts_per_write = 2 * CrashScale();
  options.subsets_per_cut = 2 * CrashScale();
  options.seed = 7;
  const RebuildOutcome outcome =
      ReplayAndReport<RebuildOutcome>(log, scenario, options, killed, title);
  EXPECT_GT(outcome.pairs, 0);
  EXPECT_EQ(outcome.failures, 0) << outcome.Summary();
  EXPECT_GT(outcome.old_form, 0);
  EXPECT_GT(outcome.new_form, 0);
  // Where Runs stood whole the shared connection's rows went in.
  if (shared) {
    EXPECT_GT(outcome.shared_adds, 0);
  }
}

}  // namespace vez::test::crash
