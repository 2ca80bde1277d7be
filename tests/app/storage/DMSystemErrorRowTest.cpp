// Error rows logged while a recording commits its readings in groups. The
// disk refuses one call of a kind (database writes, any write, syncs,
// reads, or a sync and the undo's writes after it) at each point in turn:
// that call alone, every one to the end of its group period, or every one
// from it on, the close included. The row is logged before a group, inside
// one or after its commit; the run commits everything before the close or
// leaves a group to it; the log is alone on the file or beside another
// connection. At the next start every row is there as newError answered
// (returned: once; raised: not there, unless the raise says it was made or
// not settled) and every reading as the recording heard it (never twice;
// missing only when some error or the close's box named it, and not there
// when one named it, unless it said the commit was not settled). And a
// power cut once newError has returned never loses its row.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/acquisition/DataValue.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "platform/core/Exceptions.h"
#include "platform/core/TextConvert.h"
#include "platform/ui/EngineUi.h"
#include "tests/app/storage/LogDatabaseTestSupport.h"
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"

namespace rvx::test {
namespace {

namespace crash = vez::test::crash;

constexpr int kPeriods = 3;
constexpr int kReadingsPerPeriod = 2;
// The last one in a period the close cuts short.
constexpr int kReadings = kPeriods * kReadingsPerPeriod + 1;
constexpr const char* kTime = "hh:nn:ss.zzz";
// More calls of a kind than any run makes.
constexpr int kMaxCalls = 2000;

// 100 ms apart, so the names in messages map back to readings.
double ReadingTime(int i) {
  return 42700.5 + i / 864000.0;
}

std::string RowMessage(int n) {
  return "row " + std::to_string(n);
}

// Which calls the disk refuses: writes to the database file alone, writes
// to it or its journal, syncs, reads; or a sync and then the database
// writes after it (its undo), while syncs work again (what a settle keeps).
enum class Refused { kDatabaseWrites, kWrites, kSyncs, kReads, kSyncThenDatabaseWrites };
// That call alone; every call from it on to the end of the group period it
// fell in (the disk works again from the next one); or every one from it
// on, the close included.
enum class Span { kOne, kToPeriodEnd, kFromThenOn };

const char* Name(Refused kind) {
  switch (kind) {
    case Refused::kDatabaseWrites:
      return "database writes";
    case Refused::kWrites:
      return "writes";
    case Refused::kSyncs:
      return "syncs";
    case Refused::kReads:
      return "reads";
    case Refused::kSyncThenDatabaseWrites:
      return "a sync, then database writes,";
  }
  return "?";
}

const char* Name(Span span) {
  switch (span) {
    case Span::kOne:
      return "that one";
    case Span::kToPeriodEnd:
      return "to the period's end";
    case Span::kFromThenOn:
      return "from then on";
  }
  return "?";
}

// Counts the calls of one kind while armed (syncs for a sync then writes)
// and fails the one numbered at (from 0) with EIO, and the calls after it
// as the span says.
class FaultDisk : public vez::test::PathWrappingFileSystem {
 public:
  FaultDisk(Refused kind, Span span, int at) : kind_(kind), span_(span), at_(at) {}
  bool armed = false;
  // Refuses nothing more (the disk works again).
  bool healed = false;
  int Refusals() const { return refusals_; }

 private:
  enum class Call { kWrite, kSync, kRead };
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, FaultDisk& disk)
        : FileWrapper(std::move(target)), disk_(disk) {}
    void WriteAt(std::int64_t offset, const void* buffer, std::size_t count) override {
      disk_.Check(Call::kWrite, Path());
      FileWrapper::WriteAt(offset, buffer, count);
    }
    // No power cut here: what a sync the disk takes would keep stays all
    // the same, and the runs need not wait for the platter.
    void Sync() override { disk_.Check(Call::kSync, Path()); }
    void ReadAt(std::int64_t offset, void* buffer, std::size_t count) override {
      disk_.Check(Call::kRead, Path());
      FileWrapper::ReadAt(offset, buffer, count);
    }
    std::size_t ReadPartialAt(std::int64_t offset, void* buffer, std::size_t count) override {
      disk_.Check(Call::kRead, Path());
      return FileWrapper::ReadPartialAt(offset, buffer, count);
    }

   private:
    FaultDisk& disk_;
  };

  std::unique_ptr<platform::File> Wrap(const std::string&,
                                       std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }
  void Check(Call call, const std::string& path) {
    if (!armed) return;
    const bool database_write = call == Call::kWrite && !path.ends_with("-journal");
    bool counted = false;
    switch (kind_) {
      case Refused::kDatabaseWrites:
        counted = database_write;
        break;
      case Refused::kWrites:
        counted = call == Call::kWrite;
        break;
      case Refused::kSyncs:
      case Refused::kSyncThenDatabaseWrites:
        counted = call == Call::kSync;
        break;
      case Refused::kReads:
        counted = call == Call::kRead;
        break;
    }
    if (kind_ == Refused::kSyncThenDatabaseWrites && database_write && tripped_ && !healed)
      Refuse(path);
    if (!counted) return;
    const int n = calls_++;
    if (healed || n < at_) return;
    if (n == at_) {
      tripped_ = true;
      Refuse(path);
    }
    if (span_ != Span::kOne && kind_ != Refused::kSyncThenDatabaseWrites) Refuse(path);
  }
  void Refuse(const std::string& path) {
    ++refusals_;
    throw platform::EOSError(EIO, "refused by the test: " + path);
  }

  Refused kind_;
  Span span_;
  int at_;
  int calls_ = 0;
  bool tripped_ = false;
  int refusals_ = 0;
};

// Every box shown, none answered Yes.
class CollectingBox : public MessageBox {
 public:
  void ShowError(const std::string& text) override { shown.push_back(text); }
  void ShowInformation(const std::string& text) override { shown.push_back(text); }
  bool Confirm(const std::string& text) override {
    shown.push_back(text);
    return false;
  }
  std::vector<std::string> shown;
};

// What newError's answer says of its row.
enum class RowAnswer { kLogged, kNotLogged, kMade, kNotSettled };

RowAnswer AnswerOf(const std::exception& e) {
  const std::int32_t number = vez::NativeErrorOf(e);
  if (vez::SaysChangeMade(e) || number == vez::kCommittedAtRollback ||
      number == vez::kChangeMadeAllSame)
    return RowAnswer::kMade;
  if (number == vez::kChangeNotSettled) return RowAnswer::kNotSettled;
  return RowAnswer::kNotLogged;
}

// Where each period's error row is logged.
enum class Place { kBeforeGroup, kInGroup, kAfterCommit };

const char* Name(Place place) {
  switch (place) {
    case Place::kBeforeGroup:
      return "before the group";
    case Place::kInGroup:
      return "in the group";
    case Place::kAfterCommit:
      return "after the group's commit";
  }
  return "?";
}

// How a run ends: every group committed (CommitPendingData) before the
// close, or a period the close cuts short, its group left for the close.
enum class Ending { kCommitFirst, kInAGroup };

const char* Name(Ending ending) {
  return ending == Ending::kCommitFirst ? "committed before the close" : "closed in a group";
}

// What one run's calls answered.
struct Heard {
  int readings = 0;
  std::vector<RowAnswer> rows;
  std::vector<std::string> row_errors;
  // Texts of the raises of the reading calls, and of the close's boxes.
  std::vector<std::string> said;
  std::size_t said_before_close = 0;
  // TakeUnsavedReadings after CommitPendingData, which says every group
  // failure held.
  std::optional<std::uint64_t> unsaved;
};

// What the log holds at the next start: how often each row and reading.
struct Stored {
  std::map<std::string, int> rows;
  std::map<int, int> readings;
};

// Reads the rows back through the engine (recovering a journal first;
// without syncs, as nothing here is kept).
Stored ReadBack(const std::string& path, int measurement_id) {
  Stored out;
  EngineFile file(path);
  file.Db().SetDurability(vez::TVEZDurability::Normal);
  vez::TVEZTable& rows = file.Table("ErrorLog");
  rows.Open();
  for (rows.First(); !rows.Eof(); rows.Next())
    ++out.rows[rows.FieldByName("Message").AsString()];
  rows.Close();
  vez::TVEZTable& data = file.Table("Data");
  data.Open();
  for (data.First(); !data.Eof(); data.Next()) {
    if (data.FieldByName("MeasurementID").AsFloat() == measurement_id)
      ++out.readings[static_cast<int>(data.FieldByName("Power").AsFloat())];
  }
  data.Close();
  return out;
}

// The readings a text names as "1 reading recorded at T" or "N readings
// recorded T1 to T2"; a name that matches no readings is a failure.
std::set<int> NamedReadings(const std::string& text, std::string& failure) {
  static const std::regex name(
      R"((\d+) readings? recorded (?:at )?(\d\d:\d\d:\d\d\.\d\d\d)(?: to (\d\d:\d\d:\d\d\.\d\d\d))?)");
  std::map<std::string, int> by_time;
  for (int i = 0; i < kReadings; ++i)
    by_time[platform::FormatDateTime(kTime, ReadingTime(i))] = i;
  std::set<int> out;
  for (std::sregex_iterator it(text.begin(), text.end(), name), end; it != end; ++it) {
    const std::smatch& m = *it;
    const int count = std::stoi(m[1].str());
    const auto first = by_time.find(m[2].str());
    const auto last = by_time.find(m[3].matched ? m[3].str() : m[2].str());
    if (first == by_time.end() || last == by_time.end() ||
        last->second - first->second + 1 != count) {
      failure += "a message names readings that were not recorded: " + m[0].str() + "; ";
      continue;
    }
    for (int i = first->second; i <= last->second; ++i)
      out.insert(i);
  }
  return out;
}

// The failure of one run's check, or empty.
std::string Check(const Heard& heard, const Stored& stored) {
  std::string failure;
  for (std::size_t p = 0; p < heard.rows.size(); ++p) {
    const auto it = stored.rows.find(RowMessage(static_cast<int>(p)));
    const int times = it == stored.rows.end() ? 0 : it->second;
    const std::string row = RowMessage(static_cast<int>(p)) + " ";
    switch (heard.rows[p]) {
      case RowAnswer::kLogged:
        if (times != 1) failure += row + "logged, stored " + std::to_string(times) + " times; ";
        break;
      case RowAnswer::kMade:
        if (times != 1)
          failure += row + "said made (" + heard.row_errors[p] + "), stored " +
                     std::to_string(times) + " times; ";
        break;
      case RowAnswer::kNotSettled:
        if (times > 1) failure += row + "stored " + std::to_string(times) + " times; ";
        break;
      case RowAnswer::kNotLogged:
        if (times != 0)
          failure += row + "said not logged (" + heard.row_errors[p] + "), stored " +
                     std::to_string(times) + " times; ";
        break;
    }
  }
  std::set<int> named, said_not_saved;
  for (std::size_t k = 0; k <= heard.said.size(); ++k) {
    if (k == heard.said_before_close && heard.unsaved && named.size() != *heard.unsaved)
      failure += "the errors named " + std::to_string(named.size()) +
                 " readings not saved, TakeUnsavedReadings counts " +
                 std::to_string(*heard.unsaved) + "; ";
    if (k == heard.said.size()) break;
    const std::set<int> these = NamedReadings(heard.said[k], failure);
    named.insert(these.begin(), these.end());
    // A group whose commit is not settled (30548) may be kept by the next
    // open. A box's text is cut before the number: its words tell.
    if (heard.said[k].find("not settled") == std::string::npos)
      said_not_saved.insert(these.begin(), these.end());
  }
  for (const int i : said_not_saved) {
    if (stored.readings.count(i) != 0)
      failure += "reading " + std::to_string(i) + " said not saved, stored; ";
  }
  for (const auto& [i, times] : stored.readings) {
    if (i < 0 || i >= heard.readings) failure += "a reading never recorded is stored; ";
  }
  for (int i = 0; i < heard.readings; ++i) {
    const auto it = stored.readings.find(i);
    const int times = it == stored.readings.end() ? 0 : it->second;
    if (times > 1) failure += "reading " + std::to_string(i) + " stored twice; ";
    if (times == 0 && named.count(i) == 0)
      failure += "reading " + std::to_string(i) + " not stored, never said; ";
  }
  return failure;
}

// How often each answer came, over the runs of a sweep.
struct Tally {
  int runs = 0;
  int failures = 0;
  std::map<RowAnswer, int> rows;
  int reading_errors = 0;
  int close_boxes = 0;
  int engine_reports = 0;
};

// Reported errors (an engine close that failed, say) are counted, not
// written to standard error.
class CountingEngineUi : public platform::SilentEngineUi {
 public:
  void ReportException(const std::exception&) noexcept override { ++reports; }
  int reports = 0;
};

class ErrorRowTest : public LogDatabaseTest {
 protected:
  // The log with one measurement, kept beside it to start each run from.
  void MakeTemplate() {
    CollectingBox box;
    {
      TDM_System log(kLogFileName, box);
      TMeassurement m(1, 1);
      log.AddMeassurement(m);
      measurement_id_ = m.ID;
    }
    vez::FinalizeSessionLayer();
    CopyPair(LogPath(), TemplatePath());
  }
  std::string TemplatePath() const { return docs_.Path() + "/template.vez"; }
  static void CopyPair(const std::string& from, const std::string& to) {
    for (const char* suffix : {"", "-journal"}) {
      std::filesystem::remove(to + suffix);
      if (std::filesystem::exists(from + suffix))
        std::filesystem::copy_file(from + suffix, to + suffix);
    }
  }

  struct Run {
    Place place;
    Ending ending;
    bool other_connection;
    Refused kind;
    Span span;
    int at;
    std::string Describe() const {
      return std::string(Name(place)) + ", " + Name(ending) +
             (other_connection ? ", beside another connection" : "") + ", " + Name(kind) +
             " refused at " + std::to_string(at) + " (" + Name(span) + ")";
    }
  };

  // Records group periods on a fresh copy of the template with the disk
  // refusing as the run says, closes, and checks the log found at the next
  // start. Whether the run met the refused call.
  bool RunOnce(const Run& run, Tally& tally) {
    CopyPair(TemplatePath(), LogPath());
    FaultDisk disk(run.kind, run.span, run.at);
    CollectingBox box;
    CountingEngineUi ui;
    Heard heard;
    {
      platform::ScopedEngineUi quiet(ui);
      platform::ScopedFileSystem installed(disk);
      // Closed after the log, on a disk that works again.
      std::optional<EngineFile> other;
      if (run.other_connection) {
        other.emplace(LogPath());
        other->Table("System").Open();
      }
      auto log = std::make_unique<TDM_System>(kLogFileName, box);
      const TMeassurement m(1, 1, measurement_id_);
      const auto record = [&] {
        const int i = heard.readings++;
        const TDataValue p(ReadingTime(i), i, false);
        try {
          log->AddDataToDb(m, &p, nullptr, nullptr);
        } catch (const std::exception& e) {
          heard.said.push_back(e.what());
        }
      };
      const auto tick = [&] {
        try {
          log->CommitDataIfDue();
        } catch (const std::exception& e) {
          heard.said.push_back(e.what());
        }
      };
      const auto log_row = [&] {
        const std::string message = RowMessage(static_cast<int>(heard.rows.size()));
        try {
          log->newError("Test", "Record", message, ErrorLog::kLog);
          heard.rows.push_back(RowAnswer::kLogged);
          heard.row_errors.emplace_back();
        } catch (const std::exception& e) {
          heard.rows.push_back(AnswerOf(e));
          heard.row_errors.push_back(e.what());
        }
      };
      disk.armed = true;
      for (int period = 0; period < kPeriods; ++period) {
        if (run.place == Place::kBeforeGroup) log_row();
        for (int r = 0; r < kReadingsPerPeriod; ++r) {
          record();
          if (r == 0 && run.place == Place::kInGroup) log_row();
        }
        clock_.Advance(TDM_System::kDataGroupMs);
        tick();
        if (run.place == Place::kAfterCommit) log_row();
        if (run.span == Span::kToPeriodEnd && disk.Refusals() > 0) disk.healed = true;
      }
      if (run.ending == Ending::kCommitFirst) {
        try {
          log->CommitPendingData();
        } catch (const std::exception& e) {
          heard.said.push_back(e.what());
        }
        heard.unsaved = log->TakeUnsavedReadings().count;
      } else {
        // A period the close cuts short.
        if (run.place == Place::kBeforeGroup) log_row();
        record();
        if (run.place == Place::kInGroup) log_row();
      }
      heard.said_before_close = heard.said.size();
      log.reset();
      disk.armed = false;
      heard.said.insert(heard.said.end(), box.shown.begin(), box.shown.end());
    }
    vez::FinalizeSessionLayer();
    std::string failure;
    try {
      failure = Check(heard, ReadBack(LogPath(), measurement_id_));
    } catch (const std::exception& e) {
      failure = std::string("the next start failed: ") + e.what();
    }
    vez::FinalizeSessionLayer();
    ++tally.runs;
    for (const RowAnswer answer : heard.rows)
      ++tally.rows[answer];
    tally.reading_errors += static_cast<int>(heard.said_before_close);
    tally.close_boxes += static_cast<int>(heard.said.size() - heard.said_before_close);
    tally.engine_reports += ui.reports;
    if (!failure.empty() && ++tally.failures <= 10) {
      std::string texts;
      for (const std::string& text : heard.said)
        texts += "\n  said: " + text;
      for (const std::string& text : heard.row_errors)
        if (!text.empty()) texts += "\n  row: " + text;
      ADD_FAILURE() << run.Describe() << ": " << failure << texts;
    }
    return disk.Refusals() > 0;
  }

  int measurement_id_ = 0;
};

struct Sweep {
  Place place;
  bool other_connection;
};

void PrintTo(const Sweep& sweep, std::ostream* out) {
  *out << Name(sweep.place) << (sweep.other_connection ? ", beside another connection" : "");
}

class ErrorRowSweepTest : public ErrorRowTest, public ::testing::WithParamInterface<Sweep> {};

// For each ending, kind of call and span: the refusal at every call in
// turn, until a run meets none.
TEST_P(ErrorRowSweepTest, RowsAndReadingsKeepTheirAnswersWhereverTheDiskRefuses) {
  MakeTemplate();
  Tally tally;
  for (const Ending ending : {Ending::kCommitFirst, Ending::kInAGroup}) {
    for (const Refused kind : {Refused::kDatabaseWrites, Refused::kWrites, Refused::kSyncs,
                               Refused::kReads, Refused::kSyncThenDatabaseWrites}) {
      for (const Span span : {Span::kOne, Span::kToPeriodEnd, Span::kFromThenOn}) {
        // A sync alone is the syncs' sweep.
        if (kind == Refused::kSyncThenDatabaseWrites && span == Span::kOne) continue;
        // Another connection matters where the log's close leaves a commit
        // unsettled: the disk still refusing.
        if (GetParam().other_connection && span != Span::kFromThenOn) continue;
        int at = 0;
        while (
            at < kMaxCalls &&
            RunOnce({GetParam().place, ending, GetParam().other_connection, kind, span, at}, tally))
          ++at;
        EXPECT_GT(at, 0) << Name(kind) << " were never met";
        EXPECT_LT(at, kMaxCalls) << Name(kind) << " never ended";
      }
    }
  }
  std::cout << "[" << Name(GetParam().place)
            << (GetParam().other_connection ? ", beside another connection" : "") << "] "
            << tally.runs << " runs; rows logged " << tally.rows[RowAnswer::kLogged]
            << ", said not logged " << tally.rows[RowAnswer::kNotLogged] << ", said made "
            << tally.rows[RowAnswer::kMade] << ", said not settled "
            << tally.rows[RowAnswer::kNotSettled] << "; " << tally.reading_errors
            << " errors of the readings' calls, " << tally.close_boxes << " boxes at the close, "
            << tally.engine_reports << " engine reports; " << tally.failures << " failures\n";
  EXPECT_EQ(tally.failures, 0);
  // The sweep reached what it is for: rows said not logged, made and not
  // settled, readings said not saved by their calls and by the close.
  EXPECT_GT(tally.rows[RowAnswer::kNotLogged], 0);
  EXPECT_GT(tally.rows[RowAnswer::kMade], 0);
  EXPECT_GT(tally.rows[RowAnswer::kNotSettled], 0);
  EXPECT_GT(tally.reading_errors, 0);
  EXPECT_GT(tally.close_boxes, 0);
}

std::string SweepName(const ::testing::TestParamInfo<Sweep>& info) {
  static const char* const names[] = {"BeforeGroup", "InGroup", "AfterCommit"};
  return std::string(names[static_cast<int>(info.param.place)]) +
         (info.param.other_connection ? "BesideAnotherConnection" : "");
}

// Beside another connection, a failed commit the log's close could not
// settle is settled by that connection's close, not by the next start.
const Sweep kSweeps[] = {{Place::kBeforeGroup, false},
                         {Place::kInGroup, false},
                         {Place::kAfterCommit, false},
                         {Place::kInGroup, true},
                         {Place::kAfterCommit, true}};

INSTANTIATE_TEST_SUITE_P(, ErrorRowSweepTest, ::testing::ValuesIn(kSweeps), SweepName);

// A power cut at any moment once newError has returned, with the row logged
// while a group was open: the rebuilt log holds the row, and the group that
// was open (committed first); no row or reading is there twice.
TEST_F(ErrorRowTest, APowerCutOnceNewErrorReturnedLosesNeitherItsRowNorTheGroupBefore) {
  MakeTemplate();
  constexpr int kBeforeRow = 3;
  crash::CrashLog recorded;
  std::size_t returned_at = 0;
  {
    crash::RecordingFileSystem fs(LogPath());
    CollectingBox box;
    auto log = std::make_unique<TDM_System>(kLogFileName, box);
    const TMeassurement m(1, 1, measurement_id_);
    fs.Start();
    for (int i = 0; i < kReadings; ++i) {
      const TDataValue p(ReadingTime(i), i, false);
      log->AddDataToDb(m, &p, nullptr, nullptr);
      if (i + 1 == kBeforeRow) {
        ASSERT_TRUE(log->HasPendingData());
        log->newError("Test", "Record", RowMessage(0), ErrorLog::kLog);
        returned_at = fs.Log().ops.size();
      }
    }
    clock_.Advance(TDM_System::kDataGroupMs);
    log->CommitDataIfDue();
    log.reset();
    EXPECT_TRUE(box.shown.empty());
    vez::FinalizeSessionLayer();
    fs.Stop();
    recorded = fs.TakeLog();
  }
  crash::ReplayOptions options;
  options.seed = 7;
  std::int64_t pairs = 0, after = 0, failures = 0;
  crash::ReplayPowerCut(
      recorded, options, [&](const crash::PairImage& pair, const crash::CrashPoint& point) {
        ++pairs;
        crash::WriteImage(LogPath(), pair.files[static_cast<int>(crash::TrackedFile::kDatabase)]);
        crash::WriteImage(LogPath() + "-journal",
                          pair.files[static_cast<int>(crash::TrackedFile::kJournal)]);
        const bool returned = point.op_index >= returned_at;
        if (returned) ++after;
        std::string failure;
        try {
          const Stored stored = ReadBack(LogPath(), measurement_id_);
          const auto row = stored.rows.find(RowMessage(0));
          const int rows = row == stored.rows.end() ? 0 : row->second;
          if (rows > 1 || (returned && rows != 1))
            failure += "the row is there " + std::to_string(rows) + " times; ";
          for (int i = 0; i < kReadings; ++i) {
            const auto it = stored.readings.find(i);
            const int times = it == stored.readings.end() ? 0 : it->second;
            if (times > 1 || (returned && i < kBeforeRow && times != 1))
              failure += "reading " + std::to_string(i) + " is there " + std::to_string(times) +
                         " times; ";
          }
        } catch (const std::exception& e) {
          failure = e.what();
        }
        vez::FinalizeSessionLayer();
        if (!failure.empty() && ++failures <= 5)
          ADD_FAILURE() << point.Describe() << (returned ? " (newError had returned): " : ": ")
                        << failure;
      });
  std::cout << "[power cut] " << recorded.ops.size() << " file operations, newError returned at "
            << returned_at << "; " << pairs << " pairs, " << after << " after it, " << failures
            << " failures\n";
  EXPECT_GT(after, 0);
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace rvx::test
