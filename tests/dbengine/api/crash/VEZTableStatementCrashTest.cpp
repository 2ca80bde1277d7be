// A table statement (DROP TABLE, ALTER TABLE ... RENAME TO) whose commit's
// database sync is refused, the disk then refusing the undo's writes too,
// and (per case) the sync that would keep the commit, or taking the undo
// after one refused write. Recorded under the crash harness; a power cut at
// every sync after the statement's answer (and at the end), with random
// subsets of the unsynced sectors, must leave what the answer said: made
// (30547) means every later state has the change, not made means none has
// it, and not settled means the settle that follows once the disk works
// decides, and every state after that settle's answer agrees with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZLocalSession.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZDiskRecordManager.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "dbengine/storage/VEZPageHeader.h"
#include "dbengine/storage/VEZRollbackJournal.h"
#include "platform/core/Clock.h"
#include "platform/core/Variant.h"
#include "tests/common/FailingDatabaseSync.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/common/WrappingFileSystem.h"
#include "tests/dbengine/api/crash/TableCrashChecks.h"
#include "tests/dbengine/storage/LockTestSupport.h"
#include "tests/dbengine/storage/crash/harness/CrashRecorder.h"
#include "tests/dbengine/storage/crash/harness/CrashReplayer.h"
#include "tests/dbengine/storage/crash/harness/CrashVictim.h"

namespace vez::test::crash {
namespace {

constexpr int kRows = 200;

std::unique_ptr<TVEZDatabase> MakeDb(const std::string& name, const std::string& file) {
  auto db = std::make_unique<TVEZDatabase>();
  db->SetDatabaseName(name);
  db->SetDatabaseFileName(file);
  db->SetDurability(TVEZDurability::Full);
  db->SetMultiUser(true);
  db->SetKeepConnection(true);
  db->SetSilentMode(true);
  return db;
}

// A row named name appended to the open table t (its ID given by the table).
void AppendNamed(TVEZTable& t, const std::string& name) {
  t.AppendRecord({platform::Variant::Null(), platform::Variant::FromString(name)});
}

// The same, a change the caller left pending cancelled first.
void CancelAndAppend(TVEZTable& t, const char* name) {
  if (t.State() != platform::TDataSetState::dsBrowse) t.Cancel();
  AppendNamed(t, name);
}

void Execute(const std::string& database, const std::string& text) {
  TVEZQuery query;
  query.SetDatabaseName(database);
  query.SetSQL(text);
  query.ExecSQL();
}

// The engine error an answer carries last: a post reports it through the
// dataset's error, whose message ends with it. 0 for none.
std::int32_t AnswerOf(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EVEZException*>(&e)) return engine->NativeError();
  const std::string message = e.what();
  const std::size_t at = message.rfind("Native error: ");
  return at == std::string::npos ? -1 : std::atoi(message.c_str() + at + 14);
}

// The answers of a recorded run in log order: an answer binds the file to
// the states it allows from there on, an unbinding (the start of a step) to
// none until the next.
template <class Held>
class AnswerLog {
 public:
  explicit AnswerLog(const RecordingFileSystem& recorder) : recorder_(recorder) {}
  // Runs step, noting what it said; its engine error (0 for none).
  std::int32_t Run(const std::function<void()>& step) {
    try {
      step();
    } catch (const std::exception& e) {
      said_.push_back(std::to_string(AnswerOf(e)) + " " + e.what());
      return AnswerOf(e);
    }
    said_.emplace_back("0");
    return 0;
  }
  // Runs step as a step of its own: nothing is bound while it runs.
  std::int32_t Answer(const std::function<void()>& step) {
    Unbind();
    return Run(step);
  }
  void Bind(std::vector<Held> held) {
    events_.emplace_back(recorder_.Log().ops.size(), std::move(held));
  }
  void Unbind() { Bind({}); }
  // The states allowed at op_index; empty for none bound.
  std::vector<Held> Bound(std::size_t op_index) const {
    const std::vector<Held>* bound = nullptr;
    for (const auto& [at, held] : events_) {
      if (!held.empty() && at <= op_index) bound = &held;
      if (held.empty() && at < op_index) bound = nullptr;
    }
    return bound == nullptr ? std::vector<Held>{} : *bound;
  }
  const std::vector<std::string>& Said() const { return said_; }

 private:
  const RecordingFileSystem& recorder_;
  std::vector<std::pair<std::size_t, std::vector<Held>>> events_;
  std::vector<std::string> said_;
};

struct CutTally {
  int pairs = 0, failures = 0;
};

ReplayOptions PowerCuts(std::int32_t subsets_per_cut, std::uint32_t seed) {
  ReplayOptions options;
  options.subsets_per_cut = subsets_per_cut;
  options.seed = seed;
  return options;
}

// One rebuilt pair where bound names the states the answers allow (none:
// passed over): the pair is written to check, and inspect(check, why) must
// find one of them (failed when it throws).
template <class Held, class Inspect>
void CheckPair(CutTally& tally, const PairImage& pair, const CrashPoint& point,
               const std::vector<Held>& bound, const std::string& check, const Inspect& inspect,
               const Held& failed) {
  if (bound.empty()) return;
  ++tally.pairs;
  WriteImage(check, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
  WriteImage(check + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
  std::string why;
  Held held = failed;
  try {
    held = inspect(check, why);
  } catch (const std::exception& e) {
    why = e.what();
    FinalizeSessionLayer();
  }
  if (std::find(bound.begin(), bound.end(), held) == bound.end() && ++tally.failures <= 3) {
    std::string may;
    for (const Held& state : bound)
      may += (may.empty() ? "" : " or ") + Describe(state);
    ADD_FAILURE() << point.Describe() << ": " << Describe(held) << " where the answers said " << may
                  << " " << why;
  }
}

// A power cut at every sync of log where allowed(op_index) names the states
// the answers allow (none: passed over): the pair is written to check, and
// inspect(check, why) must find one of them (failed when it throws).
template <class Held, class Allowed, class Inspect>
CutTally CheckPowerCuts(const CrashLog& log, const ReplayOptions& options, const std::string& check,
                        const Allowed& allowed, const Inspect& inspect,
                        const Held& failed = Held{}) {
  CutTally tally;
  ReplayPowerCut(log, options, [&](const PairImage& pair, const CrashPoint& point) {
    CheckPair(tally, pair, point, allowed(point.op_index), check, inspect, failed);
  });
  return tally;
}

void ExpectTally(const CutTally& tally) {
  EXPECT_GT(tally.pairs, 0);
  EXPECT_EQ(tally.failures, 0) << "of " << tally.pairs;
}

// Prints the tally under the title with what each answer said, and expects
// states checked and none wrong.
void ReportTally(const std::string& title, const CutTally& tally,
                 const std::vector<std::string>& said) {
  std::cout << "[" << title << "] " << tally.pairs << " power-cut states after an answer, "
            << tally.failures << " wrong\n";
  for (const std::string& answer : said)
    std::cout << "  " << answer << "\n";
  ExpectTally(tally);
}

// A power cut at every sync where the answers bind the file, with random
// subsets of the unsynced sectors: the file reopened holds what they said.
template <class Held, class Inspect>
void ExpectPowerCutsHoldTheAnswers(const CrashLog& log, const AnswerLog<Held>& answers,
                                   const ReplayOptions& options, const std::string& check,
                                   const Inspect& inspect, const std::string& title) {
  const CutTally tally = CheckPowerCuts<Held>(
      log, options, check, [&](std::size_t op_index) { return answers.Bound(op_index); }, inspect);
  ReportTally(title, tally, answers.Said());
}

// What read(db, held) finds in file, opened by the "Check" database that
// declines any repair (a Held{}, with why, when the file asks for one first).
template <class Held, class Read>
Held InspectCheck(const std::string& file, std::string& why, const Read& read) {
  FinalizeSessionLayer();
  Held held{};
  {
    auto db = MakeDb("Check", file);
    bool repair = false;
    DeclineRepair(*db, repair);
    if (repair) {
      why = "the file asks for a repair";
      return held;
    }
    read(*db, held);
  }
  FinalizeSessionLayer();
  return held;
}

// What a file holds of the statement: the old table, or the change (a
// Held{}, as an unread file gives, is neither).
enum class Held { kNeither, kBefore, kChanged };

std::string Describe(Held held) {
  return held == Held::kNeither   ? "neither"
         : held == Held::kChanged ? "the change is there"
                                  : "the table is as before";
}

struct Statement {
  const char* name;
  const char* sql;
  // The table the change leaves ("" for none).
  const char* after;
};

// Every table with its rows: "Runs" whole (the state before), or the change.
Held Inspect(const Statement& statement, const std::string& file, std::string& why) {
  FinalizeSessionLayer();
  auto db = MakeDb("Check", file);
  bool repair = false;
  DeclineRepair(*db, repair);
  std::vector<std::string> tables;
  db->GetTablesList(tables);
  // The table the session made and dropped afterwards may be there or not.
  std::erase(tables, std::string("Later"));
  std::sort(tables.begin(), tables.end());
  if (repair) {
    why = "the file asks for a repair";
    return Held::kNeither;
  }
  const auto rows = [&](const std::string& name) {
    TVEZTable t;
    t.SetDatabaseName("Check");
    t.SetTableName(name);
    t.Open();
    std::int64_t n = 0;
    for (t.First(); !t.Eof(); t.Next())
      ++n;
    t.Close();
    return n;
  };
  const std::string after = statement.after;
  Held held = Held::kNeither;
  if (tables == std::vector<std::string>{"Keep", "Runs"} && rows("Runs") == kRows)
    held = Held::kBefore;
  else if (after.empty()
               ? tables == std::vector<std::string>{"Keep"}
               : tables == std::vector<std::string>{"Keep", after} && rows(after) == kRows)
    held = Held::kChanged;
  if (held == Held::kNeither) {
    why = "tables:";
    for (const std::string& name : tables)
      why += " " + name;
  }
  db.reset();
  FinalizeSessionLayer();
  return held;
}

// kShort*: the disk refuses the undo's writes and takes syncs, and the
// settle's read of the journal's magic, head or body comes back short.
enum class Disk {
  kRefusesAll,
  kTakesTheSync,
  kBackAfterOneWrite,
  kShortMagic,
  kShortHead,
  kShortBody
};

struct DiskCase {
  const char* name;
  Disk disk;
};
// The disk's ways with a failed commit's undo, then the settle's short reads.
constexpr DiskCase kDisks[] = {
    {"the disk refuses the undo and the keep's sync", Disk::kRefusesAll},
    {"the disk refuses the undo, takes the keep's sync", Disk::kTakesTheSync},
    {"the disk takes the undo after one refused write", Disk::kBackAfterOneWrite},
    {"the settle's read of the journal's magic short", Disk::kShortMagic},
    {"the settle's read of the journal's head short", Disk::kShortHead},
    {"the settle's read of the journal's body short", Disk::kShortBody},
};
constexpr std::span<const DiskCase> kUndoDisks(kDisks, 3);

// A table of rows rows in the open database (default "Victim"), under its primary
// index and, with by_name, an index on its names.
void CreateFilledTable(const char* name, bool by_name, int rows = kRows,
                       const char* database = "Victim") {
  TVEZTable t;
  t.SetDatabaseName(database);
  t.SetTableName(name);
  t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
  t.FieldDefs().Add("Name", platform::ftString, 30);
  t.IndexDefs().Add("Primary", "ID", 0);
  if (by_name) t.IndexDefs().Add("ByName", "Name", 0);
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= rows; ++i)
    AppendNamed(t, "run");
  t.Close();
}

// A new file at path, made by the "Victim" database with the tables make
// creates, the session layer ended before and after.
void CreateVictim(const std::string& path, const std::function<void()>& make) {
  FinalizeSessionLayer();
  {
    auto db = MakeDb("Victim", path);
    db->CreateDatabase();
    make();
  }
  FinalizeSessionLayer();
}

// Arms the disk to fail as the case says.
void ArmDisk(FailingDatabaseSync& disk, Disk mode) {
  switch (mode) {
    case Disk::kRefusesAll:
      disk.Arm();
      break;
    case Disk::kTakesTheSync:
      disk.ArmOneSync();
      break;
    case Disk::kBackAfterOneWrite:
      disk.ArmFor(1);
      break;
    case Disk::kShortMagic:
    case Disk::kShortHead:
    case Disk::kShortBody:
      disk.ArmOneSync();
      disk.ShortenJournalReadAfterSync(mode == Disk::kShortMagic  ? 8
                                       : mode == Disk::kShortHead ? 48
                                                                  : 0);
      break;
  }
}

struct StatementRun {
  CrashLog log;
  // The log's length when the statement answered, and when the settle after
  // a "not settled" answered (0 when there was none).
  std::size_t answered = 0, settled = 0;
  // What the statement (then the settle) said the file holds.
  Held said = Held::kNeither;
  bool unsettled = false;
  std::string message;
};

StatementRun RecordStatement(const Statement& statement, Disk disk_mode, const std::string& path) {
  CreateVictim(path, [&] {
    for (const char* name : {"Runs", "Keep"})
      CreateFilledTable(name, false);
  });
  StatementRun run;
  RecordingFileSystem recorder(path);
  // Above the recorder: what the disk refuses never reaches the file.
  FailingDatabaseSync disk(recorder);
  const platform::ScopedFileSystem scope(disk);
  recorder.Start();
  {
    auto db = MakeDb("Victim", path);
    db->Open();
    ArmDisk(disk, disk_mode);
    std::int32_t error = 0;
    try {
      Execute("Victim", statement.sql);
    } catch (const EVEZException& e) {
      error = e.NativeError();
      run.message = e.what();
    }
    run.answered = recorder.Log().ops.size();
    EXPECT_NE(error, 0) << "the statement did not fail";
    // A journal read short is a read error, never a journal found ended.
    if (disk_mode >= Disk::kShortMagic) {
      EXPECT_TRUE(disk.ShortReadGiven());
      EXPECT_NE(run.message.find("is not settled"), std::string::npos) << run.message;
    }
    run.unsettled = run.message.find("is not settled") != std::string::npos;
    const std::string done = statement.after[0] == '\0'
                                 ? "Table 'Runs' was dropped"
                                 : "Table 'Runs' was renamed to '" + std::string(statement.after);
    run.said = run.message.find(done) != std::string::npos ? Held::kChanged : Held::kBefore;
    disk.Disarm();
    if (run.unsettled) {
      // Settled as the next change or the close would first.
      auto* session = dynamic_cast<TVEZLocalSession*>(db->Handle());
      auto* data = dynamic_cast<TVEZDiskDatabaseData*>(session->DatabaseData());
      run.said = data->SettleInternalChange() ? Held::kChanged : Held::kBefore;
      run.settled = recorder.Log().ops.size();
    }
    // The session goes on: another table made, then the close.
    Execute("Victim", "CREATE TABLE Later (ID INTEGER)");
    Execute("Victim", "DROP TABLE Later");
    db->Close();
  }
  FinalizeSessionLayer();
  recorder.Stop();
  run.log = recorder.TakeLog();
  return run;
}

TEST(TableStatementCrashTest, EveryPowerCutAfterTheAnswerHoldsWhatItSaid) {
  const TScopedSQLEngine sql;
  const Statement statements[] = {
      {"DROP TABLE", "DROP TABLE Runs", ""},
      {"ALTER TABLE RENAME TO", "ALTER TABLE Runs RENAME TO Runs2", "Runs2"},
  };
  for (const Statement& statement : statements)
    for (const DiskCase& d : kDisks) {
      const std::string title = std::string(statement.name) + ", " + d.name;
      SCOPED_TRACE(title);
      CrashScratchDir dir;
      const StatementRun run = RecordStatement(statement, d.disk, dir.Path("victim.vez"));
      ASSERT_FALSE(::testing::Test::HasFailure());
      int before = 0, changed = 0;
      const CutTally tally = CheckPowerCuts<Held>(
          run.log, PowerCuts(8, 11), dir.Path("check.vez"),
          [&](std::size_t op_index) -> std::vector<Held> {
            if (op_index < run.answered) return {};
            // Between a "not settled" answer and its settle either may hold.
            if (run.unsettled && op_index < run.settled) return {Held::kBefore, Held::kChanged};
            return {run.said};
          },
          [&](const std::string& file, std::string& why) {
            const Held held = Inspect(statement, file, why);
            ++(held == Held::kChanged ? changed : before);
            return held;
          },
          Held::kNeither);
      std::cout << "[" << title << "] " << (run.unsettled ? "not settled, then " : "")
                << (run.said == Held::kChanged ? "made" : "not made") << "; " << tally.pairs
                << " power-cut states after the answer: " << before << " as before, " << changed
                << " changed, " << tally.failures << " wrong\n  " << run.message << "\n";
      ExpectTally(tally);
    }
}

// A change outside a transaction (a post, an index drop) whose commit's sync
// is refused, the disk then refusing the undo's writes (and the keep's sync,
// or taking the undo after one refused write). Each answer is the settle's:
// made (30547), not made (the plain error) or not settled (30548). The
// disk then works and a caller that was not told "made" does it again: the
// row is stored once, the index is gone. A power cut at every sync after an
// answer, with random subsets of the unsynced sectors, leaves what it said.
struct PlainChange {
  const char* name;
  std::function<void(TVEZTable&)> run;
};

// The table Runs as a file holds it.
struct RunsHeld {
  std::int64_t rows = -1;
  bool by_name = false;
  // Rows with the name the check asked for (0 when it asked none).
  std::int64_t named = 0;
  bool operator==(const RunsHeld&) const = default;
};

std::string Describe(const RunsHeld& held) {
  return std::to_string(held.rows) + " rows, index " + (held.by_name ? "there, " : "gone, ") +
         std::to_string(held.named) + " named";
}

RunsHeld InspectRuns(const std::string& file, std::string& why, const std::string& name = "") {
  return InspectCheck<RunsHeld>(file, why, [&](TVEZDatabase&, RunsHeld& held) {
    TVEZTable t;
    t.SetDatabaseName("Check");
    t.SetTableName("Runs");
    t.Open();
    held.rows = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      ++held.rows;
      if (!name.empty() && t.FieldByName("Name").AsString() == name) ++held.named;
    }
    t.IndexDefs().Update();
    held.by_name = t.IndexDefs().IndexOf("ByName") >= 0;
    t.Close();
  });
}

TEST(TableStatementCrashTest, AChangeOutsideATransactionHoldsWhatEachAnswerSaid) {
  const PlainChange changes[] = {
      {"a post", [](TVEZTable& t) { AppendNamed(t, "late"); }},
      {"an index drop", [](TVEZTable& t) { t.DeleteIndex("ByName"); }},
  };
  for (const PlainChange& change : changes)
    for (const DiskCase& d : kUndoDisks) {
      const std::string title = std::string(change.name) + ", " + d.name;
      SCOPED_TRACE(title);
      CrashScratchDir dir;
      const std::string path = dir.Path("victim.vez");
      const bool post = std::string(change.name) == "a post";
      const RunsHeld before{kRows, true};
      const RunsHeld changed = post ? RunsHeld{kRows + 1, true} : RunsHeld{kRows, false};
      CreateVictim(path, [&] { CreateFilledTable("Runs", true); });
      // Where each answer came in the log, and what the file must hold from
      // there on until the next operation (nothing bound after a "not
      // settled").
      std::vector<std::pair<std::size_t, const RunsHeld*>> answers;
      std::size_t retry_started = SIZE_MAX;
      std::vector<std::string> said;
      CrashLog log;
      {
        RecordingFileSystem recorder(path);
        FailingDatabaseSync disk(recorder);
        const platform::ScopedFileSystem scope(disk);
        recorder.Start();
        {
          auto db = MakeDb("Victim", path);
          db->Open();
          TVEZTable t;
          t.SetDatabaseName("Victim");
          t.SetTableName("Runs");
          t.Open();
          ArmDisk(disk, d.disk);
          std::int32_t error = 0;
          std::string message;
          try {
            change.run(t);
          } catch (const std::exception& e) {
            error = AnswerOf(e);
            message = e.what();
          }
          EXPECT_GT(disk.Failures(), 1) << "the sync and a write of the undo refused";
          disk.Disarm();
          said.push_back(std::to_string(error) + " " + message);
          EXPECT_NE(error, 0);
          // The process sees what the answer said: a "not settled" change is
          // settled by the next operation, and a row read shows its outcome.
          if (error == kChangeMadeAllSame) {
            answers.emplace_back(recorder.Log().ops.size(), &changed);
          } else {
            if (error != kChangeNotSettled)
              answers.emplace_back(recorder.Log().ops.size(), &before);
            // Not made, or not known to be: done again.
            retry_started = recorder.Log().ops.size();
            std::int32_t retried = 0;
            try {
              change.run(t);
            } catch (const std::exception& e) {
              retried = AnswerOf(e);
              said.push_back(std::to_string(retried) + " " + e.what());
            }
            EXPECT_EQ(retried, 0);
            answers.emplace_back(recorder.Log().ops.size(), &changed);
          }
          std::int64_t rows = 0;
          for (t.First(); !t.Eof(); t.Next())
            ++rows;
          EXPECT_EQ(rows, changed.rows) << "in the process";
          t.Close();
          db->Close();
        }
        FinalizeSessionLayer();
        recorder.Stop();
        log = recorder.TakeLog();
      }
      ASSERT_FALSE(::testing::Test::HasFailure());
      std::string why;
      EXPECT_EQ(InspectRuns(path, why), changed) << "reopened " << why;
      const CutTally tally = CheckPowerCuts<RunsHeld>(
          log, PowerCuts(4, 13), dir.Path("check.vez"),
          [&](std::size_t op_index) -> std::vector<RunsHeld> {
            const RunsHeld* bound = nullptr;
            for (const auto& [at, held] : answers)
              if (op_index >= at) bound = held;
            // While the retry runs either may hold.
            if (answers.size() > 1 && op_index >= retry_started && op_index < answers.back().first)
              return {};
            if (bound == nullptr) return {};
            return {*bound};
          },
          [](const std::string& file, std::string& why) { return InspectRuns(file, why); });
      std::cout << "[" << title << "] " << tally.pairs << " power-cut states after an answer, "
                << tally.failures << " wrong; answers at file operations";
      for (const auto& answer : answers)
        std::cout << " " << answer.first;
      std::cout << " of " << log.ops.size() << "\n";
      for (const std::string& answer : said)
        std::cout << "  " << answer << "\n";
      ExpectTally(tally);
    }
}

// A change whose commit stood while another connection holds the lock byte
// the dataset's re-read after it needs (the session's own byte for reading
// Runs, taken through another handle on the file right after the commit's
// sync). The answer is success or
// 30547 (made), never a plain error; the dataset is in browse state; the
// file holds the change once, also after a caller that was told otherwise
// did it again; every power cut after the answer holds it.
// Runs an action once, right after the next sync of a database file (not a
// journal) returns: in a commit at full durability, the moment it stood.
class AfterDatabaseSync : public WrappingFileSystem {
 public:
  explicit AfterDatabaseSync(platform::FileSystem& target) : WrappingFileSystem(target) {}
  std::function<void()> action;

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, AfterDatabaseSync& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    void Sync() override {
      FileWrapper::Sync();
      if (!Path().ends_with("-journal") && owner_.action) std::exchange(owner_.action, nullptr)();
    }

   private:
    AfterDatabaseSync& owner_;
  };
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }
};

struct ReReadCase {
  const char* name;
  // Before the other connection takes the byte (the dataset is open).
  std::function<void(TVEZTable&)> prepare;
  std::function<void(TVEZTable&)> run;
  // The dataset's answer is checked (a statement has a dataset of its own).
  bool dataset_state;
  RunsHeld changed;
};

TEST(TableStatementCrashTest, AChangeWhoseReReadCannotLockTheTableAnswersMade) {
  const TScopedSQLEngine sql;
  const auto post = [](TVEZTable& t) {
    if (t.State() != platform::TDataSetState::dsInsert) {
      t.Append();
      t.FieldByName("Name").SetAsString("new");
    }
    t.Post();
  };
  const auto append = [](TVEZTable& t) {
    t.Append();
    t.FieldByName("Name").SetAsString("new");
  };
  const ReReadCase cases[] = {
      {"a post", append, post, true, {kRows + 1, true, 1}},
      {"an SQL INSERT",
       [](TVEZTable&) {},
       [](TVEZTable&) { Execute("Victim", "INSERT INTO Runs (Name) VALUES ('new')"); },
       false,
       {kRows + 1, true, 1}},
      {"an edit",
       [](TVEZTable& t) {
         t.First();
         t.Edit();
         t.FieldByName("Name").SetAsString("edited");
       },
       [](TVEZTable& t) { t.Post(); },
       true,
       {kRows, true, 1}},
      {"a delete",
       [](TVEZTable& t) { t.First(); },
       [](TVEZTable& t) { t.Delete(); },
       true,
       {kRows - 1, true, 0}},
      // Done again by a caller whose answer was not "made".
      {"a retried post", append, post, true, {kRows + 1, true, 1}},
  };
  for (const ReReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = std::string(c.name) == "an edit" ? "edited" : "new";
    const bool retry = std::string(c.name) == "a retried post";
    CrashScratchDir dir;
    const std::string path = dir.Path("victim.vez");
    CreateVictim(path, [&] { CreateFilledTable("Runs", true); });
    std::size_t answered = 0;
    std::string said;
    CrashLog log;
    {
      RecordingFileSystem recorder(path);
      AfterDatabaseSync commit(recorder);
      const platform::ScopedFileSystem scope(commit);
      recorder.Start();
      {
        auto db = MakeDb("Victim", path);
        db->Open();
        TVEZTable t;
        t.SetDatabaseName("Victim");
        t.SetTableName("Runs");
        t.Open();
        c.prepare(t);
        auto* session = dynamic_cast<TVEZLocalSession*>(db->Handle());
        auto* data = dynamic_cast<TVEZDiskDatabaseData*>(session->DatabaseData());
        std::int32_t id = 0, metadata = 0, most_updated = 0, locks = 0;
        data->FindTableInList("Runs", id, metadata, most_updated, locks);
        const std::int32_t session_id = t.Handle()->SessionID();
        std::int32_t error = 0;
        {
          LockHandleSet other(path, data->MaxSessionCount(), {locks});
          bool held = false;
          commit.action = [&] { held = other.Table().LockTable(session_id, ltS); };
          try {
            c.run(t);
          } catch (const std::exception& e) {
            error = AnswerOf(e);
            said = e.what();
          }
          answered = recorder.Log().ops.size();
          if (c.dataset_state) {
            EXPECT_EQ(t.State(), platform::TDataSetState::dsBrowse);
          }
          ASSERT_TRUE(held) << "the other connection did not get the byte";
          ASSERT_TRUE(other.Table().UnlockTable(session_id, ltS));
        }
        said = std::to_string(error) + " " + said;
        EXPECT_TRUE(error == 0 || error == kChangeMadeAllSame) << said;
        if (retry && error != 0 && error != kChangeMadeAllSame) {
          if (t.State() != platform::TDataSetState::dsBrowse) t.Cancel();
          c.run(t);
        }
        EXPECT_EQ(t.State(), platform::TDataSetState::dsBrowse);
        t.Close();
        db->Close();
      }
      FinalizeSessionLayer();
      recorder.Stop();
      log = recorder.TakeLog();
    }
    std::string why;
    EXPECT_EQ(InspectRuns(path, why, name).named, c.changed.named) << "reopened " << why;
    EXPECT_EQ(InspectRuns(path, why, name), c.changed) << "reopened " << why;
    const CutTally tally = CheckPowerCuts<RunsHeld>(
        log, PowerCuts(4, 17), dir.Path("check.vez"),
        [&](std::size_t op_index) -> std::vector<RunsHeld> {
          if (op_index < answered) return {};
          return {c.changed};
        },
        [&](const std::string& file, std::string& why) { return InspectRuns(file, why, name); });
    std::cout << "[" << c.name << "] " << said << "; " << tally.pairs
              << " power-cut states after the answer, " << tally.failures << " wrong\n";
    ExpectTally(tally);
  }
}

// An INSERT whose post fails while another connection holds the lock byte
// the cleanup after it needs (the Cancel's re-read: the session's own byte
// for reading Runs, taken once a database sync went through, the one keeping
// or undoing the commit or keeping an earlier change, or at the first unlock
// after it that lets it go). The commit's sync is refused and the commit
// kept (30547) or undone (its error); or an earlier post of the session
// answered 30548, and the INSERT's settle keeps it (30549). The post's own
// answer goes out, never the cleanup's 20203; a caller told "not made" does
// the INSERT again. The file holds the row once, and every power cut after
// an answer holds what it said.
class TakeByteAfterSync : public WrappingFileSystem {
 public:
  explicit TakeByteAfterSync(platform::FileSystem& target) : WrappingFileSystem(target) {}
  // Tries the byte through the other connection: true once held.
  std::function<bool()> take;
  // Run at that sync.
  std::function<void()> at_sync;
  bool Held() const { return held_; }

 private:
  class File : public platform::FileWrapper {
   public:
    File(std::unique_ptr<platform::File> target, TakeByteAfterSync& owner)
        : FileWrapper(std::move(target)), owner_(owner) {}
    void Sync() override {
      FileWrapper::Sync();
      if (Path().ends_with("-journal") || !owner_.take || owner_.synced_) return;
      owner_.synced_ = true;
      if (owner_.at_sync) owner_.at_sync();
      owner_.Try();
    }
    bool UnlockRange(std::int64_t offset, std::int64_t count) override {
      const bool unlocked = FileWrapper::UnlockRange(offset, count);
      if (!Path().ends_with("-journal")) owner_.Try();
      return unlocked;
    }

   private:
    TakeByteAfterSync& owner_;
  };
  void Try() {
    // The other connection's own calls come through here too.
    if (!synced_ || held_ || trying_) return;
    trying_ = true;
    held_ = take();
    trying_ = false;
  }
  std::unique_ptr<platform::File> Wrap(std::unique_ptr<platform::File> file) override {
    return std::make_unique<File>(std::move(file), *this);
  }
  bool synced_ = false, held_ = false, trying_ = false;
};

struct CleanupCase {
  const char* name;
  const char* sql;
  Disk disk;
  // An earlier post answered 30548 first (the disk then refuses writes and
  // takes syncs).
  bool earlier;
  std::int32_t answer;
};

TEST(TableStatementCrashTest, AFailedInsertAnswersItsOwnErrorWhateverItsCleanupRaises) {
  const TScopedSQLEngine sql;
  const char* values = "INSERT INTO Runs (Name) VALUES ('new')";
  const char* select = "INSERT INTO Runs (Name) SELECT 'new' FROM Keep WHERE ID = 1";
  const CleanupCase cases[] = {
      {"VALUES, kept", values, Disk::kTakesTheSync, false, kChangeMadeAllSame},
      {"SELECT, kept", select, Disk::kTakesTheSync, false, kChangeMadeAllSame},
      // 30379: the refused sync.
      {"VALUES, undone", values, Disk::kBackAfterOneWrite, false, 30379},
      {"VALUES, after an earlier change", values, Disk::kRefusesAll, true, kEarlierChangeMade},
      {"SELECT, after an earlier change", select, Disk::kRefusesAll, true, kEarlierChangeMade},
  };
  for (const CleanupCase& c : cases) {
    SCOPED_TRACE(c.name);
    CrashScratchDir dir;
    const std::string path = dir.Path("victim.vez");
    CreateVictim(path, [&] {
      CreateFilledTable("Runs", true);
      CreateFilledTable("Keep", false, 3);
    });
    // The earlier post's row is kept by the INSERT's settle.
    const std::int64_t rows = kRows + (c.earlier ? 1 : 0);
    const RunsHeld before{rows, true, 0}, inserted{rows + 1, true, 1};
    CrashLog log;
    RecordingFileSystem recorder(path);
    // What each answer binds the file to (either, while the retry runs).
    AnswerLog<RunsHeld> answers(recorder);
    {
      TakeByteAfterSync taker(recorder);
      FailingDatabaseSync disk(taker);
      const platform::ScopedFileSystem scope(disk);
      recorder.Start();
      {
        auto db = MakeDb("Victim", path);
        db->Open();
        TVEZTable t;
        t.SetDatabaseName("Victim");
        t.SetTableName("Runs");
        t.Open();
        auto* session = dynamic_cast<TVEZLocalSession*>(db->Handle());
        auto* data = dynamic_cast<TVEZDiskDatabaseData*>(session->DatabaseData());
        std::int32_t id = 0, metadata = 0, most_updated = 0, locks = 0;
        data->FindTableInList("Runs", id, metadata, most_updated, locks);
        const std::int32_t session_id = t.Handle()->SessionID();
        std::int32_t error = 0;
        {
          LockHandleSet other(path, data->MaxSessionCount(), {locks});
          if (c.earlier) {
            disk.Arm();
            ASSERT_EQ(answers.Run([&] { AppendNamed(t, "late"); }), kChangeNotSettled);
            disk.LetSyncsThrough();
            taker.at_sync = [&] { disk.Disarm(); };
          } else {
            ArmDisk(disk, c.disk);
          }
          taker.take = [&] { return other.Table().LockTable(session_id, ltS); };
          error = answers.Run([&] { Execute("Victim", c.sql); });
          EXPECT_EQ(error, c.answer) << answers.Said().back();
          // VALUES cancels its row, whose re-read cannot lock: said beside.
          if (c.sql == values) {
            EXPECT_NE(answers.Said().back().find(
                          "(the cleanup after it failed too: Cannot set table lock"),
                      std::string::npos)
                << answers.Said().back();
          }
          taker.take = nullptr;
          disk.Disarm();
          ASSERT_TRUE(taker.Held()) << "the other connection did not get the byte";
          ASSERT_TRUE(other.Table().UnlockTable(session_id, ltS));
        }
        // The caller goes by what it heard.
        const bool made = error == kChangeMadeAllSame;
        answers.Bind({made ? inserted : before});
        if (!made) {
          EXPECT_EQ(answers.Answer([&] { Execute("Victim", c.sql); }), 0) << answers.Said().back();
          answers.Bind({inserted});
        }
        t.Close();
        db->Close();
      }
      FinalizeSessionLayer();
      recorder.Stop();
      log = recorder.TakeLog();
    }
    std::string why;
    EXPECT_EQ(InspectRuns(path, why, "new"), inserted) << "reopened " << why;
    ExpectPowerCutsHoldTheAnswers(
        log, answers, PowerCuts(4, 19), dir.Path("check.vez"),
        [](const std::string& file, std::string& why) { return InspectRuns(file, why, "new"); },
        c.name);
  }
}

// A component's transaction (a post into Runs) whose commit is not settled
// (30548: the sync, the undo's writes and the keep's sync refused), while
// another component keeps the file open; the component is closed (30548
// again) and freed. The disk then works (or takes syncs while still refusing
// writes) and the next component reads Runs at once, settling the commit
// (undone, or kept after a sync), and posts a row. A power cut at every sync
// after each answer, with random subsets of the unsynced sectors, leaves what
// the answers said: the rows read, then one more.
TEST(TableStatementCrashTest, ATransactionNotSettledOfAComponentGoneHoldsWhatTheNextOneRead) {
  platform::FakeClock clock;
  const platform::ScopedClock scoped_clock(clock);
  for (const bool kept : {false, true}) {
    const std::string title = kept ? "kept by the next read" : "undone by the next read";
    SCOPED_TRACE(title);
    CrashScratchDir dir;
    const std::string path = dir.Path("victim.vez");
    CreateVictim(path, [&] { CreateFilledTable("Runs", false); });
    const auto post = [](TVEZTable& t) { AppendNamed(t, "late"); };
    // What the file holds from each answer on (nothing bound after a "not
    // settled").
    std::int64_t read = -1;
    RunsHeld last;
    CrashLog log;
    RecordingFileSystem recorder(path);
    AnswerLog<RunsHeld> answers(recorder);
    const auto answer = [&](const std::function<void()>& f) { return answers.Run(f); };
    {
      FailingDatabaseSync disk(recorder);
      const platform::ScopedFileSystem scope(disk);
      recorder.Start();
      auto keeper = MakeDb("Keeper", path);
      keeper->Open();
      {
        auto db = MakeDb("Victim", path);
        db->Open();
        TVEZTable t;
        t.SetDatabaseName("Victim");
        t.SetTableName("Runs");
        t.Open();
        db->StartTransaction();
        post(t);
        ArmDisk(disk, Disk::kRefusesAll);
        EXPECT_EQ(answer([&] { db->Commit(); }), kChangeNotSettled);
        t.Close();
        EXPECT_EQ(answer([&] { db->Close(); }), kChangeNotSettled);
      }
      if (kept)
        disk.LetSyncsThrough();
      else
        disk.Disarm();
      {
        auto next = MakeDb("Next", path);
        next->Open();
        TVEZTable t;
        t.SetDatabaseName("Next");
        t.SetTableName("Runs");
        EXPECT_EQ(answer([&] {
                    t.Open();
                    read = 0;
                    for (t.First(); !t.Eof(); t.Next())
                      ++read;
                  }),
                  0);
        answers.Bind({RunsHeld{read, false}});
        disk.Disarm();
        EXPECT_EQ(answer([&] { post(t); }), 0);
        last = RunsHeld{read + 1, false};
        answers.Bind({last});
        t.Close();
        EXPECT_EQ(answer([&] { next->Close(); }), 0);
      }
      EXPECT_EQ(answer([&] { keeper->Close(); }), 0);
      keeper.reset();
      FinalizeSessionLayer();
      recorder.Stop();
      log = recorder.TakeLog();
    }
    EXPECT_EQ(read, kept ? kRows + 1 : kRows);
    ASSERT_FALSE(::testing::Test::HasFailure());
    std::string why;
    EXPECT_EQ(InspectRuns(path, why), last) << "reopened " << why;
    const CutTally tally = CheckPowerCuts<RunsHeld>(
        log, PowerCuts(4, 17), dir.Path("check.vez"),
        [&](std::size_t op_index) { return answers.Bound(op_index); },
        [](const std::string& file, std::string& why) { return InspectRuns(file, why); });
    std::cout << "[" << title << "] " << read << " rows read; " << tally.pairs
              << " power-cut states after an answer, " << tally.failures << " wrong\n";
    ExpectTally(tally);
  }
}

// A post into Runs outside a transaction whose sync and every later write
// are refused (30548); the disk then takes syncs, still refusing writes,
// and a read settles the post: its undo refused whole, it is kept after a
// sync. With the disk working the session makes another change: a post
// into Keep, a transaction of 3 rows into Keep committed or rolled back,
// an index added to Keep, or the same row posted into Runs again. Each
// answer speaks of its own change: done (0), or refused with nothing of it
// written because the earlier post stands (kEarlierChangeMade, said once);
// a caller so told does its step again, but for the row already stored.
// A power cut at every sync after each answer, with random subsets of the
// unsynced sectors, leaves what the answers said; the row is stored once.
struct Held2 {
  std::int64_t runs = -1, keep = -1;
  bool keep_indexed = false;
  bool operator==(const Held2&) const = default;
};

std::string Describe(const Held2& held) {
  return "Runs " + std::to_string(held.runs) + ", Keep " + std::to_string(held.keep) +
         (held.keep_indexed ? " indexed" : "");
}

Held2 InspectRunsAndKeep(const std::string& file, std::string& why) {
  return InspectCheck<Held2>(file, why, [&](TVEZDatabase&, Held2& held) {
    const auto rows = [](TVEZTable& t) {
      std::int64_t n = 0;
      for (t.First(); !t.Eof(); t.Next())
        ++n;
      return n;
    };
    TVEZTable runs, keep;
    runs.SetDatabaseName("Check");
    runs.SetTableName("Runs");
    runs.Open();
    held.runs = rows(runs);
    runs.Close();
    keep.SetDatabaseName("Check");
    keep.SetTableName("Keep");
    keep.Open();
    held.keep = rows(keep);
    keep.IndexDefs().Update();
    held.keep_indexed = keep.IndexDefs().IndexOf("ByName") >= 0;
    keep.Close();
  });
}

TEST(TableStatementCrashTest, AChangeAfterAnEarlierOneFoundStandingIsMadeOrSaidNotMade) {
  struct Step {
    std::function<void(TVEZDatabase&, TVEZTable& runs, TVEZTable& keep)> run;
    // What the file holds once the step answered 0.
    Held2 after;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // The step is the earlier change itself, sent again: it must hear that
    // the first stands, and is not done again.
    bool same_row = false;
  };
  const auto post = CancelAndAppend;
  const Held2 settled{kRows + 1, kRows, false};
  const auto rows_in_transaction = [&](std::vector<Step>& steps) {
    steps.push_back({[](TVEZDatabase& db, TVEZTable&, TVEZTable&) {
                       if (!db.InTransaction()) db.StartTransaction();
                     },
                     settled});
    for (int i = 0; i < 3; ++i)
      steps.push_back(
          {[post](TVEZDatabase&, TVEZTable&, TVEZTable& keep) { post(keep, "in transaction"); },
           settled});
  };
  std::vector<Case> cases;
  cases.push_back({"a post into another table",
                   {{[post](TVEZDatabase&, TVEZTable&, TVEZTable& keep) { post(keep, "other"); },
                     {kRows + 1, kRows + 1, false}}}});
  cases.push_back({"a transaction of 3 rows committed", {}});
  rows_in_transaction(cases.back().steps);
  cases.back().steps.push_back({[](TVEZDatabase& db, TVEZTable&, TVEZTable&) { db.Commit(); },
                                {kRows + 1, kRows + 3, false}});
  cases.push_back({"a transaction of 3 rows rolled back", {}});
  rows_in_transaction(cases.back().steps);
  cases.back().steps.push_back(
      {[](TVEZDatabase& db, TVEZTable&, TVEZTable&) { db.Rollback(); }, settled});
  cases.push_back({"an index added to another table",
                   {{[](TVEZDatabase&, TVEZTable&, TVEZTable& keep) {
                       keep.Close();
                       keep.AddIndex("ByName", "Name");
                       keep.Open();
                     },
                     {kRows + 1, kRows, true}}}});
  cases.push_back(
      {"the same row posted again",
       {{[post](TVEZDatabase&, TVEZTable& runs, TVEZTable&) { post(runs, "late"); }, settled}},
       true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashScratchDir dir;
    const std::string path = dir.Path("victim.vez");
    CreateVictim(path, [&] {
      CreateFilledTable("Runs", true);
      CreateFilledTable("Keep", false);
    });
    // An answer binds the file to what it said, the start of the next step
    // lets either state be.
    Held2 last = settled;
    CrashLog log;
    RecordingFileSystem recorder(path);
    AnswerLog<Held2> answers(recorder);
    const auto answer = [&](const std::function<void()>& f) { return answers.Run(f); };
    {
      FailingDatabaseSync disk(recorder);
      const platform::ScopedFileSystem scope(disk);
      recorder.Start();
      {
        auto db = MakeDb("Victim", path);
        db->Open();
        TVEZTable runs, keep;
        runs.SetDatabaseName("Victim");
        runs.SetTableName("Runs");
        runs.Open();
        keep.SetDatabaseName("Victim");
        keep.SetTableName("Keep");
        disk.Arm();
        EXPECT_EQ(answer([&] { post(runs, "late"); }), kChangeNotSettled);
        // Syncs work, writes are refused: the read's settle keeps the post.
        disk.LetSyncsThrough();
        EXPECT_EQ(answer([&] { keep.Open(); }), 0);
        disk.Disarm();
        answers.Bind({settled});
        int refused = 0;
        for (const Step& step : c.steps) {
          std::int32_t error = answers.Answer([&] { step.run(*db, runs, keep); });
          if (error == kEarlierChangeMade) {
            ++refused;
            // Nothing of it was written.
            answers.Bind({last});
            if (c.same_row) continue;
            error = answers.Answer([&] { step.run(*db, runs, keep); });
          }
          EXPECT_EQ(error, 0) << answers.Said().back();
          last = step.after;
          answers.Bind({last});
        }
        // The earlier post is said once: by a refused step, else the close.
        EXPECT_LE(refused, 1);
        if (c.same_row) {
          EXPECT_EQ(refused, 1);
        }
        if (runs.State() != platform::TDataSetState::dsBrowse) runs.Cancel();
        runs.Close();
        keep.Close();
        EXPECT_EQ(answer([&] { db->Close(); }), refused == 0 ? kChangeMadeAllSame : 0);
      }
      FinalizeSessionLayer();
      recorder.Stop();
      log = recorder.TakeLog();
    }
    std::string why;
    EXPECT_EQ(InspectRunsAndKeep(path, why), last) << "reopened " << why;
    ExpectPowerCutsHoldTheAnswers(log, answers, PowerCuts(4, 17), dir.Path("check.vez"),
                                  InspectRunsAndKeep, c.name);
  }
}

// The same earlier post, in a single-user session and in a multi-user one:
// Runs (10 rows) and Keep (3). The post into Runs outside a transaction has
// its sync and every later write refused (30548). Per case the disk then
// takes syncs, still refusing writes, and a read of Keep settles the post
// (kept), or it goes on refusing. Either mode answers alike: the first
// change after the settle, in a transaction or not, hears kEarlierChangeMade
// and writes nothing (its transaction stays open); a close that no change
// came before says kChangeMadeAllSame; with the disk still refusing, the
// change in the transaction and the close say kChangeNotSettled, and the
// next component's read shows what became of the post. A caller told
// 30549 does its change again, but for the row already stored. A power cut
// at every sync after each answer holds what the answers said; the row is
// stored once.
TEST(TableStatementCrashTest, AnEarlierChangeIsSaidAlikeInEitherMode) {
  constexpr int kRuns = 10;
  constexpr int kKeep = 3;
  enum class Act { kStart, kPostKeep, kPostRunsAgain, kCommit, kRollback };
  struct Step {
    Act act;
    // The step's answer (a step told 30549 is done again and then answers
    // 0, unless it sent the earlier row again).
    std::int32_t answer;
    // What the file holds once the step answered 0.
    Held2 after;
  };
  struct Case {
    const char* name;
    // The read's settle keeps the post; else the disk refuses to the close.
    bool kept;
    std::vector<Step> steps;
    std::int32_t closed;
  };
  const Held2 settled{kRuns + 1, kKeep, false};
  const Held2 posted{kRuns + 1, kKeep + 1, false};
  const std::vector<Case> cases = {
      {"a post in a transaction, then the close",
       true,
       {{Act::kStart, 0, settled}, {Act::kPostKeep, kEarlierChangeMade, settled}},
       0},
      {"a post in a transaction, committed",
       true,
       {{Act::kStart, 0, settled},
        {Act::kPostKeep, kEarlierChangeMade, settled},
        {Act::kCommit, 0, posted}},
       0},
      {"a post in a transaction, rolled back",
       true,
       {{Act::kStart, 0, settled},
        {Act::kPostKeep, kEarlierChangeMade, settled},
        {Act::kRollback, 0, settled}},
       0},
      {"the same row posted again in a transaction, committed",
       true,
       {{Act::kStart, 0, settled},
        {Act::kPostRunsAgain, kEarlierChangeMade, settled},
        {Act::kCommit, 0, settled}},
       0},
      {"a post outside a transaction", true, {{Act::kPostKeep, kEarlierChangeMade, posted}}, 0},
      {"a transaction started, then the close",
       true,
       {{Act::kStart, 0, settled}},
       kChangeMadeAllSame},
      {"the close with no further change", true, {}, kChangeMadeAllSame},
      {"the disk refusing on: a post in a transaction, then the close",
       false,
       {{Act::kStart, 0, settled}, {Act::kPostKeep, kChangeNotSettled, settled}},
       kChangeNotSettled},
  };
  const auto post = CancelAndAppend;
  for (const bool multi_user : {false, true})
    for (const Case& c : cases) {
      const std::string title =
          std::string(multi_user ? "multi-user" : "single-user") + ", " + c.name;
      SCOPED_TRACE(title);
      CrashScratchDir dir;
      const std::string path = dir.Path("victim.vez");
      CreateVictim(path, [&] {
        CreateFilledTable("Runs", true, kRuns);
        CreateFilledTable("Keep", false, kKeep);
      });
      // An answer binds the file to what it said, the start of the next
      // step, or an answer "not settled", lets either state be (null).
      Held2 last = settled;
      int told = 0;
      CrashLog log;
      RecordingFileSystem recorder(path);
      AnswerLog<Held2> answers(recorder);
      const auto answer = [&](const std::function<void()>& f) { return answers.Run(f); };
      const auto bind = [&](const Held2* held) {
        if (held != nullptr)
          answers.Bind({*held});
        else
          answers.Unbind();
      };
      {
        FailingDatabaseSync disk(recorder);
        const platform::ScopedFileSystem scope(disk);
        recorder.Start();
        {
          auto db = MakeDb("Victim", path);
          db->SetMultiUser(multi_user);
          db->Open();
          TVEZTable runs, keep;
          runs.SetDatabaseName("Victim");
          runs.SetTableName("Runs");
          runs.Open();
          keep.SetDatabaseName("Victim");
          keep.SetTableName("Keep");
          const auto run = [&](Act act) {
            switch (act) {
              case Act::kStart:
                db->StartTransaction();
                break;
              case Act::kPostKeep:
                post(keep, "other");
                break;
              case Act::kPostRunsAgain:
                post(runs, "late");
                break;
              case Act::kCommit:
                db->Commit();
                break;
              case Act::kRollback:
                db->Rollback();
                break;
            }
          };
          // Read first when nothing is to settle the post before the steps.
          if (!c.kept) keep.Open();
          disk.Arm();
          EXPECT_EQ(answer([&] { post(runs, "late"); }), kChangeNotSettled);
          if (c.kept) {
            // Syncs work, writes are refused: the read's settle keeps the post.
            disk.LetSyncsThrough();
            EXPECT_EQ(answer([&] { keep.Open(); }), 0);
            disk.Disarm();
            bind(&settled);
          }
          for (const Step& step : c.steps) {
            bind(nullptr);
            const bool in_transaction = db->InTransaction();
            std::int32_t error = answer([&] { run(step.act); });
            EXPECT_EQ(error, step.answer) << answers.Said().back();
            if (error == kChangeNotSettled) continue;
            if (error == kEarlierChangeMade) {
              ++told;
              // Nothing of it was written; a transaction stays open.
              EXPECT_EQ(db->InTransaction(), in_transaction);
              bind(&last);
              if (step.act == Act::kPostRunsAgain) continue;
              bind(nullptr);
              error = answer([&] { run(step.act); });
              EXPECT_EQ(error, 0) << answers.Said().back();
            }
            // While the post is unsettled a step binds nothing.
            if (error != 0 || !c.kept) continue;
            last = step.after;
            bind(&last);
          }
          if (runs.State() != platform::TDataSetState::dsBrowse) runs.Cancel();
          if (keep.State() != platform::TDataSetState::dsBrowse) keep.Cancel();
          runs.Close();
          keep.Close();
          // A transaction left open goes with the close.
          bind(nullptr);
          const std::int32_t closed = answer([&] { db->Close(); });
          EXPECT_EQ(closed, c.closed) << answers.Said().back();
          if (closed == 0 || closed == kChangeMadeAllSame) bind(&last);
        }
        // The earlier post is said once: by a change, else by the close.
        EXPECT_EQ(told + (c.closed == kChangeMadeAllSame ? 1 : 0), c.kept ? 1 : 0);
        if (!c.kept) {
          // The next component's read settles the post: what it reads stands.
          disk.Disarm();
          FinalizeSessionLayer();
          auto next = MakeDb("Next", path);
          next->SetMultiUser(multi_user);
          TVEZTable t;
          t.SetDatabaseName("Next");
          t.SetTableName("Runs");
          std::int64_t read = 0;
          EXPECT_EQ(answer([&] {
                      next->Open();
                      t.Open();
                      for (t.First(); !t.Eof(); t.Next())
                        ++read;
                      t.Close();
                    }),
                    0);
          EXPECT_TRUE(read == kRuns || read == kRuns + 1) << read << " rows";
          last = {read, kKeep, false};
          bind(&last);
          EXPECT_EQ(answer([&] { next->Close(); }), 0);
        }
        FinalizeSessionLayer();
        recorder.Stop();
        log = recorder.TakeLog();
      }
      std::string why;
      EXPECT_EQ(InspectRunsAndKeep(path, why), last) << "reopened " << why;
      ExpectPowerCutsHoldTheAnswers(log, answers, PowerCuts(4, 23), dir.Path("check.vez"),
                                    InspectRunsAndKeep, title);
    }
}

// A change of Runs (2,000 rows) outside a transaction (the row ID 1 deleted
// or edited, a row posted; through the dataset or an SQL statement) whose
// sync and every later write are refused: 30548. The first read after it
// meets the disk working (the read's settle undoes the change), taking
// syncs (the settle keeps it) or still refusing (the read says 30548 too,
// and the disk works from then on). The caller then does what a caller does
// after "not settled": Refresh, First, looks for the row and makes the
// change where it is not there. Either mode answers alike: the retry finds
// what the file holds, a change told that the earlier one stands (30549) is
// made again, and the close says nothing more. After every answer the
// table's counters match its rows in the process; reopened, and at a power
// cut at every sync (with random subsets of the unsynced sectors), the file
// holds what the answers said, with counters that match its rows.
struct RetryHeld {
  std::int64_t rows = -1;
  std::string first;  // the row ID 1's name, "" when it is gone
  std::int64_t late = 0, next = 0;
  bool operator==(const RetryHeld&) const = default;
};

std::string Describe(const RetryHeld& held) {
  return std::to_string(held.rows) + " rows, ID 1 " +
         (held.first.empty() ? "gone" : "'" + held.first + "'") + ", " + std::to_string(held.late) +
         " late, " + std::to_string(held.next) + " next";
}

// The table's own check of its counters against its record pages (20292).
void CheckCounters(TVEZTable& t) {
  TVEZCursor& cursor = *t.Handle();
  auto& table = dynamic_cast<TVEZDiskTableData&>(*cursor.TableData());
  TVEZLockGuard guard(table);
  const std::int32_t session = TVEZTableData::SessionIDOf(&cursor);
  table.DiskRecordManager()->RecordPageIndex().CheckIntegrity(session);
  table.DiskRecordManager()->ValidateRecordPageIndex(session);
}

RetryHeld ReadRetryHeld(TVEZTable& t) {
  RetryHeld held;
  held.rows = 0;
  for (t.First(); !t.Eof(); t.Next()) {
    ++held.rows;
    const std::string name = t.FieldByName("Name").AsString();
    if (t.FieldByName("ID").AsInteger() == 1) held.first = name;
    held.late += name == "late" ? 1 : 0;
    held.next += name == "next" ? 1 : 0;
  }
  return held;
}

RetryHeld InspectRetryHeld(const std::string& file, std::string& why) {
  return InspectCheck<RetryHeld>(file, why, [&](TVEZDatabase&, RetryHeld& held) {
    TVEZTable t;
    t.SetDatabaseName("Check");
    t.SetTableName("Runs");
    t.Open();
    try {
      CheckCounters(t);
    } catch (const std::exception& e) {
      why = e.what();
      t.Close();
      return;
    }
    held = ReadRetryHeld(t);
    t.Close();
  });
}

TEST(TableStatementCrashTest, ARetryAfterNotSettledFindsWhatTheFileHoldsInEitherMode) {
  constexpr int kRunsRows = 2000;
  const TScopedSQLEngine sql;
  enum class Op { kDelete, kEdit, kPost };
  enum class Form { kDataSet, kSQL };
  // The disk at the first read after the answer: working, taking syncs
  // (refusing writes), or still refusing everything.
  enum class Disk { kWorking, kSyncs, kRefusing };
  struct OpCase {
    const char* name;
    Op op;
    RetryHeld changed;
  };
  const RetryHeld before{kRunsRows, "run", 0, 0};
  const OpCase ops[] = {
      {"a delete", Op::kDelete, {kRunsRows - 1, "", 0, 0}},
      {"an edit", Op::kEdit, {kRunsRows, "edited", 0, 0}},
      {"a post", Op::kPost, {kRunsRows + 1, "run", 1, 0}},
  };
  struct DiskCase {
    const char* name;
    Disk disk;
  };
  const DiskCase disks[] = {
      {"the read undoes it", Disk::kWorking},
      {"the read keeps it", Disk::kSyncs},
      {"the read meets the disk refusing", Disk::kRefusing},
  };
  int total_pairs = 0;
  for (const bool multi_user : {false, true})
    for (const Form form : {Form::kDataSet, Form::kSQL})
      for (const OpCase& op : ops)
        for (const DiskCase& d : disks) {
          const std::string title = std::string(multi_user ? "multi-user, " : "single-user, ") +
                                    (form == Form::kSQL ? "SQL " : "dataset ") + op.name + ", " +
                                    d.name;
          SCOPED_TRACE(title);
          CrashScratchDir dir;
          const std::string path = dir.Path("victim.vez");
          CreateVictim(path, [&] {
            TVEZTable t;
            t.SetDatabaseName("Victim");
            t.SetTableName("Runs");
            t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
            t.FieldDefs().Add("Name", platform::ftString, 30);
            t.IndexDefs().Add("Primary", "ID", 0);
            t.CreateTable();
            t.Open();
            TVEZDatabase* db = t.Database();
            db->StartTransaction();
            for (int i = 1; i <= kRunsRows; ++i)
              AppendNamed(t, "run");
            db->Commit();
            t.Close();
          });
          RetryHeld next = op.changed;
          ++next.rows;
          ++next.next;
          RetryHeld last = before;
          int told = 0;
          CrashLog log;
          RecordingFileSystem recorder(path);
          AnswerLog<RetryHeld> answers(recorder);
          {
            FailingDatabaseSync disk(recorder);
            const platform::ScopedFileSystem scope(disk);
            recorder.Start();
            {
              auto db = MakeDb("Victim", path);
              db->SetMultiUser(multi_user);
              db->Open();
              TVEZTable runs;
              runs.SetDatabaseName("Victim");
              runs.SetTableName("Runs");
              runs.SetIndexName("Primary");
              runs.Open();
              answers.Bind({before});
              // The change as the caller asks for it.
              const auto change = [&] {
                if (form == Form::kSQL) {
                  Execute("Victim", op.op == Op::kDelete ? "DELETE FROM Runs WHERE ID = 1"
                                    : op.op == Op::kEdit
                                        ? "UPDATE Runs SET Name = 'edited' WHERE ID = 1"
                                        : "INSERT INTO Runs (Name) VALUES ('late')");
                  return;
                }
                if (runs.State() != platform::TDataSetState::dsBrowse) runs.Cancel();
                if (op.op == Op::kPost) {
                  AppendNamed(runs, "late");
                  return;
                }
                if (!runs.Locate("ID", platform::Variant::FromInteger(1), 0)) return;
                if (op.op == Op::kDelete) {
                  runs.Delete();
                  return;
                }
                runs.Edit();
                runs.FieldByName("Name").SetAsString("edited");
                runs.Post();
              };
              // The caller after "not settled": the row is looked for first,
              // and the change made where the file does not hold it.
              const auto retry = [&] {
                if (runs.State() != platform::TDataSetState::dsBrowse) runs.Cancel();
                runs.Refresh();
                runs.First();
                bool there = false;
                if (op.op == Op::kPost) {
                  if (form == Form::kSQL) {
                    TVEZQuery query;
                    query.SetDatabaseName("Victim");
                    query.SetSQL("SELECT ID FROM Runs WHERE Name = 'late'");
                    query.Open();
                    there = !query.Eof();
                    query.Close();
                  } else {
                    there = runs.Locate("Name", platform::Variant::FromString("late"), 0);
                  }
                } else {
                  const bool found = runs.Locate("ID", platform::Variant::FromInteger(1), 0);
                  there = op.op == Op::kDelete
                              ? !found
                              : found && runs.FieldByName("Name").AsString() == "edited";
                }
                // A statement that names its rows is sent again as it is.
                if (!there || (form == Form::kSQL && op.op != Op::kPost)) change();
              };
              // Each step binds the file while it runs to what it found or
              // may leave (during), and once answered 0 to what it did
              // (after). A step told that the earlier change stands is made
              // again. The counters are checked after every answer but "not
              // settled".
              const auto step = [&](const std::function<void()>& f, std::int32_t expected,
                                    std::vector<RetryHeld> during, const RetryHeld* after) {
                answers.Bind(during);
                std::int32_t error = answers.Run(f);
                if (error == kEarlierChangeMade) {
                  ++told;
                  answers.Bind({last});
                  if (runs.State() != platform::TDataSetState::dsBrowse) runs.Cancel();
                  answers.Bind(during);
                  error = answers.Run(f);
                }
                EXPECT_EQ(error, expected) << answers.Said().back();
                if (error == 0 && after != nullptr) {
                  last = *after;
                  answers.Bind({last});
                }
                if (error != kChangeNotSettled) {
                  EXPECT_NO_THROW(CheckCounters(runs)) << "after " << answers.Said().back();
                }
              };
              const std::vector<RetryHeld> either{before, op.changed};
              disk.Arm();
              step(change, kChangeNotSettled, either, nullptr);
              // The first read: the edit or insert left pending is dropped
              // (its cancel reads the row again), the table read again.
              const auto first_read = [&] {
                if (runs.State() != platform::TDataSetState::dsBrowse) runs.Cancel();
                runs.Refresh();
              };
              switch (d.disk) {
                case Disk::kWorking:
                  disk.Disarm();
                  step(first_read, 0, either, &before);
                  break;
                case Disk::kSyncs:
                  disk.LetSyncsThrough();
                  step(first_read, 0, either, &op.changed);
                  disk.Disarm();
                  break;
                case Disk::kRefusing:
                  step(first_read, kChangeNotSettled, either, nullptr);
                  disk.Disarm();
                  break;
              }
              step(retry, 0, either, &op.changed);
              step([&] { CancelAndAppend(runs, "next"); }, 0, {op.changed, next}, &next);
              // Said once: by the change after the read that kept it.
              EXPECT_EQ(told, d.disk == Disk::kSyncs ? 1 : 0);
              const RetryHeld read = ReadRetryHeld(runs);
              EXPECT_EQ(read, last) << "in the process: " << Describe(read);
              runs.Close();
              EXPECT_EQ(answers.Run([&] { db->Close(); }), 0) << answers.Said().back();
            }
            FinalizeSessionLayer();
            recorder.Stop();
            log = recorder.TakeLog();
          }
          EXPECT_EQ(last, next);
          std::string why;
          const RetryHeld reopened = InspectRetryHeld(path, why);
          EXPECT_EQ(reopened, last) << "reopened: " << Describe(reopened) << " " << why;
          const CutTally tally = CheckPowerCuts<RetryHeld>(
              log, PowerCuts(2, 29), dir.Path("check.vez"),
              [&](std::size_t op_index) { return answers.Bound(op_index); }, InspectRetryHeld);
          total_pairs += tally.pairs;
          ReportTally(title, tally, answers.Said());
        }
  std::cout << total_pairs << " power-cut states after an answer in all\n";
}

// A post into Runs outside a transaction whose sync and every later write
// are refused (30548). Not settled (one round): while the disk still
// refuses the undo and the sync, a statement says 30548, nothing of it done.
// The disk then takes syncs, still refusing writes, and a read settles the
// post (kept after a sync). The first statement after it hears 30549
// (nothing of it done), said once whatever retries or wraps the statement
// runs inside; the caller sends it again and it is made; the close says
// nothing more. A power cut at every sync after each answer,
// with random subsets of the unsynced sectors, leaves what the answers said;
// the row posted earlier is stored once.
struct FileHeld {
  std::vector<std::string> tables;
  std::int64_t runs = -1, keep = -1, copied = -1;
  // Rows of Keep with the name the check asks for; Keep's columns; the
  // indexes on names.
  std::int64_t named = 0;
  std::int32_t keep_columns = 0;
  bool runs_indexed = false, keep_indexed = false;
  bool operator==(const FileHeld&) const = default;
  std::string Describe() const {
    std::string text = "tables";
    for (const std::string& name : tables)
      text += " " + name;
    return text + "; Runs " + std::to_string(runs) + (runs_indexed ? " indexed" : "") + ", Keep " +
           std::to_string(keep) + (keep_indexed ? " indexed" : "") + " of " +
           std::to_string(keep_columns) + " columns, " + std::to_string(named) + " named, Copied " +
           std::to_string(copied);
  }
  friend std::ostream& operator<<(std::ostream& out, const FileHeld& held) {
    return out << held.Describe();
  }
};

FileHeld InspectFile(const std::string& file, std::string& why,
                     const std::string& name = "updated") {
  return InspectCheck<FileHeld>(file, why, [&](TVEZDatabase& db, FileHeld& held) {
    db.GetTablesList(held.tables);
    std::sort(held.tables.begin(), held.tables.end());
    const auto read = [&](const std::string& table, std::int64_t& rows, bool& indexed) {
      if (std::find(held.tables.begin(), held.tables.end(), table) == held.tables.end()) return;
      TVEZTable t;
      t.SetDatabaseName("Check");
      t.SetTableName(table);
      t.Open();
      rows = 0;
      for (t.First(); !t.Eof(); t.Next()) {
        ++rows;
        if (table == "Keep" && t.FieldByName("Name").AsString() == name) ++held.named;
      }
      if (table == "Keep") held.keep_columns = t.FieldCount();
      t.IndexDefs().Update();
      indexed = t.IndexDefs().IndexOf("ByName") >= 0;
      t.Close();
    };
    bool copied_indexed = false;
    read("Runs", held.runs, held.runs_indexed);
    read("Keep", held.keep, held.keep_indexed);
    read("Copied", held.copied, copied_indexed);
  });
}

std::string Describe(const FileHeld& held) {
  return held.Describe();
}

// The tables Runs (indexed by name) and Keep, kRows rows each, as a file
// holds them at the start.
FileHeld MakeRunsAndKeep(const std::string& path) {
  CreateVictim(path, [&] {
    CreateFilledTable("Runs", true);
    CreateFilledTable("Keep", false);
  });
  FileHeld held;
  held.tables = {"Keep", "Runs"};
  held.runs = held.keep = kRows;
  held.keep_columns = 2;
  held.runs_indexed = true;
  return held;
}

std::function<void()> Statement(const char* text) {
  return [text] { Execute("Victim", text); };
}

// Opens Keep for use, and closes it afterwards; a change use left pending
// is cancelled when it raises.
void WithKeep(const std::function<void(TVEZTable&)>& use) {
  TVEZTable t;
  t.SetDatabaseName("Victim");
  t.SetTableName("Keep");
  t.Open();
  try {
    use(t);
  } catch (...) {
    if (t.State() != platform::TDataSetState::dsBrowse) t.Cancel();
    throw;
  }
  t.Close();
}

// A row posted into t whose OnPostError asks for the post again, three
// times at most.
void PostRetried(TVEZTable& t) {
  int retries = 0;
  t.OnPostError = [&retries](platform::DataSet&, const platform::Exception&,
                             platform::TDataAction& action) {
    action = ++retries <= 3 ? platform::TDataAction::daRetry : platform::TDataAction::daFail;
  };
  t.Append();
  t.FieldByName("Name").SetAsString("new");
  t.Post();
}

TEST(TableStatementCrashTest, AStatementAfterAnEarlierChangeFoundStandingSaysSoOnce) {
  const TScopedSQLEngine sql;
  struct Case {
    const char* name;
    std::function<void()> run;
    // What the statement changes in the file.
    std::function<void(FileHeld&)> change;
    // Whether the statement hears 30549. A table's create or drop is written
    // by the database's own session, which says nothing of the caller's
    // earlier change: it is made, and the close says the earlier one stood.
    bool hears = true;
    // The statement's own number, which it reports every failure under
    // (ALTER): the answer's own is then in the message.
    std::int32_t wraps = 0;
  };
  const auto add_table = [](FileHeld& h, const char* name, std::int64_t rows) {
    h.tables.emplace_back(name);
    std::sort(h.tables.begin(), h.tables.end());
    h.copied = rows;
  };
  const Case cases[] = {
      {"UPDATE", Statement("UPDATE Keep SET Name = 'updated'"),
       [](FileHeld& h) { h.named = kRows; }},
      {"UPDATE ... WHERE", Statement("UPDATE Keep SET Name = 'updated' WHERE ID <= 10"),
       [](FileHeld& h) { h.named = 10; }},
      {"DELETE ... WHERE", Statement("DELETE FROM Keep WHERE ID <= 10"),
       [](FileHeld& h) { h.keep -= 10; }},
      {"DELETE", Statement("DELETE FROM Keep"), [](FileHeld& h) { h.keep = 0; }},
      {"INSERT ... VALUES", Statement("INSERT INTO Keep (Name) VALUES ('new')"),
       [](FileHeld& h) { ++h.keep; }},
      {"INSERT ... SELECT",
       Statement("INSERT INTO Keep (Name) SELECT Name FROM Runs WHERE ID <= 5"),
       [](FileHeld& h) { h.keep += 5; }},
      {"SELECT ... INTO", Statement("SELECT * INTO Copied FROM Keep"),
       [add_table](FileHeld& h) { add_table(h, "Copied", kRows); }},
      {"CREATE INDEX", Statement("CREATE INDEX ByName ON Keep (Name)"),
       [](FileHeld& h) { h.keep_indexed = true; }},
      {"DROP INDEX", Statement("DROP INDEX Runs.ByName"),
       [](FileHeld& h) { h.runs_indexed = false; }},
      {"ALTER TABLE ADD", Statement("ALTER TABLE Keep ADD (Note VARCHAR(20))"),
       [](FileHeld& h) { ++h.keep_columns; }, true, 30265},
      {"TRUNCATE TABLE", Statement("TRUNCATE TABLE Keep"), [](FileHeld& h) { h.keep = 0; }},
      {"CREATE TABLE", Statement("CREATE TABLE Later (ID INTEGER)"),
       [add_table](FileHeld& h) { add_table(h, "Later", -1); }, false},
      {"DROP TABLE", Statement("DROP TABLE Keep"),
       [](FileHeld& h) {
         std::erase(h.tables, std::string("Keep"));
         h.keep = -1;
         h.keep_columns = 0;
       },
       false},
      // The dataset's error events: a retry or a silent end would swallow it.
      {"a post whose OnPostError retries", [] { WithKeep(PostRetried); },
       [](FileHeld& h) { ++h.keep; }},
      {"a delete whose OnDeleteError aborts",
       [] {
         WithKeep([](TVEZTable& t) {
           t.OnDeleteError = [](platform::DataSet&, const platform::Exception&,
                                platform::TDataAction& action) {
             action = platform::TDataAction::daAbort;
           };
           t.First();
           t.Delete();
         });
       },
       [](FileHeld& h) { --h.keep; }},
      // A copy that logs what fails and goes on.
      {"CopyTable skipping what fails",
       [] {
         WithKeep([](TVEZTable& t) {
           std::string log;
           bool cont = true;
           if (!t.CopyTable("Copied", log, cont, "", "", true, true, false, 0, 100))
             throw std::runtime_error("the copy answered false: " + log);
         });
       },
       [add_table](FileHeld& h) { add_table(h, "Copied", kRows); }},
  };
  for (const bool settled_first : {true, false})
    for (const Case& c : cases) {
      const std::string title =
          std::string(c.name) + (settled_first ? ", the post kept by a read" : ", not settled");
      SCOPED_TRACE(title);
      CrashScratchDir dir;
      const std::string path = dir.Path("victim.vez");
      const FileHeld before = MakeRunsAndKeep(path);
      FileHeld posted = before;
      ++posted.runs;
      FileHeld changed = posted;
      c.change(changed);
      CrashLog log;
      RecordingFileSystem recorder(path);
      AnswerLog<FileHeld> answers(recorder);
      {
        FailingDatabaseSync disk(recorder);
        const platform::ScopedFileSystem scope(disk);
        recorder.Start();
        {
          auto db = MakeDb("Victim", path);
          db->Open();
          {
            TVEZTable runs, keep;
            runs.SetDatabaseName("Victim");
            runs.SetTableName("Runs");
            runs.Open();
            keep.SetDatabaseName("Victim");
            keep.SetTableName("Keep");
            disk.Arm();
            EXPECT_EQ(answers.Answer([&] { AppendNamed(runs, "late"); }), kChangeNotSettled);
            if (!settled_first) {
              // The disk still refuses the undo and the keep's sync: the
              // statement says so, and nothing of it is done.
              EXPECT_EQ(answers.Answer(c.run), c.wraps != 0 ? c.wraps : kChangeNotSettled);
              EXPECT_NE(answers.Said().back().find(std::to_string(kChangeNotSettled)),
                        std::string::npos)
                  << answers.Said().back();
              answers.Bind({before, posted});
            }
            // Syncs work, writes are refused: the read's settle keeps the post.
            disk.LetSyncsThrough();
            EXPECT_EQ(answers.Answer([&] { keep.Open(); }), 0);
            answers.Bind({posted});
            disk.Disarm();
            keep.Close();
            runs.Close();
          }
          if (c.hears) {
            EXPECT_EQ(answers.Answer(c.run), c.wraps != 0 ? c.wraps : kEarlierChangeMade);
            EXPECT_NE(answers.Said().back().find(std::to_string(kEarlierChangeMade)),
                      std::string::npos)
                << answers.Said().back();
            answers.Bind({posted});
            // A power cut while nothing is written: the file as answered.
            EXPECT_EQ(answers.Run([&] { db->FlushBuffers(); }), 0);
            // Told that nothing of it was done, the caller sends it again.
          }
          EXPECT_EQ(answers.Answer(c.run), 0);
          answers.Bind({changed});
          // Said once: the close has nothing more to say, or says what no
          // change heard.
          EXPECT_EQ(answers.Answer([&] { db->Close(); }), c.hears ? 0 : kChangeMadeAllSame);
          answers.Bind({changed});
        }
        FinalizeSessionLayer();
        recorder.Stop();
        log = recorder.TakeLog();
      }
      std::string why;
      const FileHeld reopened = InspectFile(path, why);
      EXPECT_EQ(reopened, changed) << why;
      ExpectPowerCutsHoldTheAnswers(
          log, answers, PowerCuts(2, 19), dir.Path("check.vez"),
          [](const std::string& file, std::string& why) { return InspectFile(file, why); }, title);
    }
}

// A change whose own commit stood after its sync was refused (the undo's
// writes refused, the keep's sync taken) answers 30547, the change made.
// The retries it runs inside (a statement's passes, a dataset's error event
// asking for the post again) end with that answer: the change is made once,
// the close says nothing more, and a power cut at every sync after the
// answer holds it.
TEST(TableStatementCrashTest, AChangeMadeAllSameEndsEveryRetry) {
  const TScopedSQLEngine sql;
  struct Case {
    const char* name;
    std::function<void()> run;
    std::function<void(FileHeld&)> change;
  };
  const Case cases[] = {
      {"UPDATE", Statement("UPDATE Keep SET Name = Name || 'x'"),
       [](FileHeld& h) { h.named = kRows; }},
      {"UPDATE ... WHERE", Statement("UPDATE Keep SET Name = Name || 'x' WHERE ID <= 10"),
       [](FileHeld& h) { h.named = 10; }},
      {"a post whose OnPostError retries", [] { WithKeep(PostRetried); },
       [](FileHeld& h) { ++h.keep; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CrashScratchDir dir;
    const std::string path = dir.Path("victim.vez");
    const FileHeld before = MakeRunsAndKeep(path);
    FileHeld changed = before;
    c.change(changed);
    CrashLog log;
    RecordingFileSystem recorder(path);
    AnswerLog<FileHeld> answers(recorder);
    {
      FailingDatabaseSync disk(recorder);
      const platform::ScopedFileSystem scope(disk);
      recorder.Start();
      {
        auto db = MakeDb("Victim", path);
        db->Open();
        disk.ArmOneSync();
        EXPECT_EQ(answers.Answer(c.run), kChangeMadeAllSame);
        EXPECT_GT(disk.Failures(), 1) << "the sync and a write of the undo refused";
        disk.Disarm();
        answers.Bind({changed});
        EXPECT_EQ(answers.Answer([&] { db->Close(); }), 0);
        answers.Bind({changed});
      }
      FinalizeSessionLayer();
      recorder.Stop();
      log = recorder.TakeLog();
    }
    std::string why;
    const FileHeld reopened = InspectFile(path, why, "runx");
    EXPECT_EQ(reopened, changed) << why;
    ExpectPowerCutsHoldTheAnswers(
        log, answers, PowerCuts(2, 19), dir.Path("check.vez"),
        [](const std::string& file, std::string& why) { return InspectFile(file, why, "runx"); },
        c.name);
  }
}

// A post and AddIndex whose commit's database sync alone is refused: the
// in-process undo takes every write and sync after it, or refuses the freed
// state of one or two of the commit's added pages once and takes it again
// when written later. A process killed at any call from the change on, or a
// power cut at any sync, leaves a file that opens with the rows from before
// and, once opened, the pages in use of a clean run, its free-space maps
// sound: the undo gives the commit's added pages back before its journal
// ends, or leaves them to the sweep, or leaves the journal to give them
// back. The next open's recovery, cut anywhere and run again, ends as it
// does run whole.
struct FileCount {
  std::int64_t rows = -1;
  bool by_name = false;
  std::int32_t pages_in_use = -1;
  std::int32_t page_count = -1;  // the header's
  std::string maps;              // "" when the free space check is clean
  bool operator==(const FileCount&) const = default;
};

// The pages file's maps have in use, the header's count, and what their
// check finds wrong.
void CountPages(const std::string& file, FileCount& count) {
  TVEZDiskPageManager pm;
  bool read_only = false, repair_needed = false, multi_user = true;
  pm.OpenDatabase(file, {}, read_only, repair_needed, false, multi_user);
  pm.ReadDBHeader();
  std::vector<std::int32_t> used;
  for (std::int32_t p = 0; p < pm.DBHeader().TotalPageCount; ++p)
    if (pm.FreeSpaceManager()->GetPageUsageFromPFS(p)) used.push_back(p);
  count.pages_in_use = static_cast<std::int32_t>(used.size());
  count.page_count = pm.DBHeader().TotalPageCount;
  // Every page in use is taken as reached: the check is of the maps alone.
  std::erase_if(used, [&](std::int32_t p) { return pm.FreeSpaceManager()->IsSystemPage(p); });
  const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(used);
  if (!report.Sound())
    count.maps = std::to_string(report.SystemPagesFree.size()) + " system pages free, " +
                 std::to_string(report.FullExtentsWithFreePages) +
                 " full extents with a free page" +
                 (report.LastUsedPageBehind ? ", last page behind" : "");
}

FileCount CountFile(const std::string& file, std::string& why) {
  FileCount count;
  RunsHeld held = InspectRuns(file, why);
  count.rows = held.rows;
  count.by_name = held.by_name;
  if (held.rows < 0) return count;
  CountPages(file, count);
  return count;
}

TEST(TableStatementCrashTest, AnUndoCutAnywhereLeavesThePagesOfACleanRun) {
  struct UndoCase {
    const char* name;
    std::function<void(TVEZTable&)> run;
    // Which of the change's database syncs is refused: the last commit's
    // (false) or the change's last (true).
    bool last_sync;
    int rows;
    // Whether the next open's recovery of each state is killed at every call
    // too (it finishes at the open after).
    bool cut_recovery;
    // How many of the added pages' freed states the undo writes are refused
    // once.
    int refused_states = 0;
  };
  const auto post = [](TVEZTable& t) { AppendNamed(t, "late"); };
  const auto add_index = [](TVEZTable& t) { t.AddIndex("ByName", "Name", 0); };
  const UndoCase cases[] = {
      {"a post", post, false, kRows, false},
      {"AddIndex, its last sync", add_index, true, kRows, false},
      // Its added pages fill an extent: a give-back cut between the page map
      // and the extent map leaves the extent marked full.
      {"AddIndex, its last sync, the recovery cut", add_index, true, 600, true},
      // The post's row fills the table's last page (224), and then an index
      // page too (367): it adds one page, or two.
      {"a post, one added page's freed state refused once", post, false, 224, false, 1},
      {"a post, two added pages' freed states refused once", post, false, 367, false, 2},
      {"AddIndex, its last sync, one added page's freed state refused once", add_index, true, kRows,
       true, 1},
      {"AddIndex, its last sync, two added pages' freed states refused once", add_index, true,
       kRows, false, 2},
  };
  // The test's failures so far: a case stops at its own, not at another's.
  const auto failures_so_far = [] {
    const ::testing::TestResult& result =
        *::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < result.total_part_count(); ++i)
      n += result.GetTestPartResult(i).failed() ? 1 : 0;
    return n;
  };
  for (const UndoCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int failures_before = failures_so_far();
    CrashScratchDir dir;
    const std::string path = dir.Path("victim.vez");
    const std::string pristine = dir.Path("pristine.vez");
    CreateVictim(pristine, [&] { CreateFilledTable("Runs", false, c.rows); });
    std::string why;
    const FileCount clean = CountFile(pristine, why);
    ASSERT_EQ(clean.rows, c.rows) << why;
    ASSERT_EQ(clean.maps, "");
    // The offsets of the freed states the recorded run's disk refused.
    std::vector<std::int64_t> refused_states;
    // A run that records the change with refuse_sync (or none, -1) refused;
    // the change's first and last file operations are returned.
    const auto record = [&](int refuse_sync, std::size_t& from, std::size_t& to,
                            std::string& answer) {
      FinalizeSessionLayer();
      std::filesystem::copy_file(pristine, path, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::remove(path + "-journal");
      CrashLog log;
      {
        RecordingFileSystem recorder(path);
        FailingDatabaseSync disk(recorder);
        const platform::ScopedFileSystem scope(disk);
        recorder.Start();
        {
          auto db = MakeDb("Victim", path);
          db->Open();
          TVEZTable t;
          t.SetDatabaseName("Victim");
          t.SetTableName("Runs");
          t.Open();
          if (refuse_sync >= 0) {
            disk.ArmSyncOnly(refuse_sync);
            disk.RefuseStateWritesOnce(c.refused_states);
          }
          from = recorder.Log().ops.size();
          try {
            c.run(t);
          } catch (const std::exception& e) {
            answer = std::to_string(AnswerOf(e)) + " " + e.what();
          }
          to = recorder.Log().ops.size();
          if (refuse_sync >= 0) {
            EXPECT_EQ(disk.Failures(), 1 + c.refused_states)
                << "the sync and the freed states alone refused";
            refused_states = disk.RefusedStateWrites();
          }
          disk.Disarm();
          t.Close();
          db->Close();
        }
        FinalizeSessionLayer();
        recorder.Stop();
        log = recorder.TakeLog();
      }
      return log;
    };
    std::size_t from = 0, to = 0;
    std::string answer;
    int refuse = -1;
    // A kill before the undo may leave the commit whole, which its recovery
    // keeps: then as a clean run of the change.
    FileCount made;
    {
      const CrashLog dry = record(-1, from, to, answer);
      ASSERT_EQ(answer, "");
      made = CountFile(path, why);
      ASSERT_EQ(made.maps, "") << why;
      const std::vector<std::size_t> commits = CommitDatabaseSyncs(dry);
      int syncs = 0;
      for (std::size_t i = from; i < to; ++i) {
        const FileOp& op = dry.ops[i];
        if (op.file != TrackedFile::kDatabase || op.kind != FileOp::Kind::kSync) continue;
        if (c.last_sync || std::find(commits.begin(), commits.end(), i) != commits.end())
          refuse = syncs;
        ++syncs;
      }
      ASSERT_GE(refuse, 0);
    }
    const CrashLog log = record(refuse, from, to, answer);
    ASSERT_EQ(failures_so_far(), failures_before);
    // The refused writes were the freed states of pages the commit's journal
    // names as added.
    if (c.refused_states > 0) {
      std::int64_t first_page = 0, page_size = 0;
      {
        TVEZDiskPageManager pm;
        bool read_only = false, repair_needed = false, multi_user = true;
        pm.OpenDatabase(pristine, {}, read_only, repair_needed, false, multi_user);
        first_page = pm.OffsetToFirstPage();
        page_size = pm.PageSize();
      }
      FileImage journal_image = log.initial.files[static_cast<int>(TrackedFile::kJournal)];
      std::vector<std::int32_t> added;
      for (std::size_t i = 0; i < to; ++i) {
        if (log.ops[i].file != TrackedFile::kJournal || log.ops[i].IsMark()) continue;
        ApplyOp(journal_image, log.ops[i]);
        TVEZJournalContents journal;
        if (i >= from && journal_image.exists &&
            DecodeJournal(journal_image.bytes.data(), journal_image.bytes.size(), journal) &&
            journal.IsCommit)
          added = journal.AddedPages;
      }
      for (const std::int64_t at : refused_states) {
        const std::int64_t in_page = (at - first_page) % page_size;
        const auto page_no = static_cast<std::int32_t>((at - first_page) / page_size);
        EXPECT_EQ(in_page, TVEZDiskPageHeaderLayout::kState) << at;
        EXPECT_NE(std::find(added.begin(), added.end(), page_no), added.end())
            << "page " << page_no << " is not one the commit added";
      }
      ASSERT_EQ(failures_so_far(), failures_before);
    }
    EXPECT_NE(answer, "") << "the change did not fail";
    EXPECT_EQ(answer.find("was made"), std::string::npos) << answer;
    EXPECT_EQ(CountFile(path, why), clean) << "after the close " << why;
    // The answer said not made: from there on only the state before.
    const std::size_t answered = to;
    const std::string check = dir.Path("check.vez");
    const std::string again = dir.Path("again.vez");
    const auto count_of = [&](const PairImage& pair, const std::string& file, std::string& why) {
      WriteImage(file, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
      WriteImage(file + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
      FileCount count;
      try {
        count = CountFile(file, why);
      } catch (const std::exception& e) {
        why = e.what();
        FinalizeSessionLayer();
      }
      return count;
    };
    const auto describe = [&](const FileCount& count) {
      return std::to_string(count.rows) + " rows, index " + (count.by_name ? "there, " : "gone, ") +
             std::to_string(count.pages_in_use) + " pages in use of " +
             std::to_string(count.page_count) + " (clean " + std::to_string(clean.pages_in_use) +
             " of " + std::to_string(clean.page_count) + ", made " +
             std::to_string(made.pages_in_use) + " of " + std::to_string(made.page_count) + ") " +
             count.maps;
    };
    // The next open of a state, recorded: its recovery's writes.
    const auto record_open = [&](const PairImage& pair) {
      WriteImage(again, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
      WriteImage(again + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
      RecordingFileSystem recorder(again);
      {
        const platform::ScopedFileSystem scope(recorder);
        recorder.Start();
        MakeDb("Again", again)->Open();
        FinalizeSessionLayer();
        recorder.Stop();
      }
      return recorder.TakeLog();
    };
    int pairs = 0, failures = 0, recoveries_cut = 0;
    const auto visit = [&](const PairImage& pair, const CrashPoint& point) {
      if (point.op_index < from) return;
      ++pairs;
      std::string why;
      const FileCount count = count_of(pair, check, why);
      if (count != clean && (count != made || point.op_index >= answered) && ++failures <= 3)
        ADD_FAILURE() << point.Describe() << ": " << describe(count) << " " << why;
      // A torn write's state asks for the recovery of the whole write's or
      // of the state before it.
      if (!c.cut_recovery || point.torn_bytes >= 0 ||
          !pair.files[static_cast<int>(TrackedFile::kJournal)].exists)
        return;
      const CrashLog opened = record_open(pair);
      if (std::none_of(opened.ops.begin(), opened.ops.end(), [](const FileOp& op) {
            return op.file == TrackedFile::kDatabase && op.kind == FileOp::Kind::kWrite;
          }))
        return;
      ReplayOptions cuts;
      cuts.max_cuts_per_write = 1;
      cuts.seed = 17;
      ReplayKilledProcess(opened, cuts, [&](const PairImage& cut, const CrashPoint& at) {
        ++recoveries_cut;
        std::string why;
        const FileCount again_count = count_of(cut, check, why);
        if (again_count != count && ++failures <= 3)
          ADD_FAILURE() << point.Describe() << ", its recovery " << at.Describe() << ": "
                        << describe(again_count) << " where the recovery run whole leaves "
                        << describe(count) << " " << why;
      });
    };
    ReplayOptions options;
    options.max_cuts_per_write = 4;
    options.subsets_per_cut = 4;
    options.seed = 17;
    ReplayKilledProcess(log, options, visit);
    ReplayPowerCut(log, options, visit);
    std::cout << "[" << c.name << "] refused database sync " << refuse << ", "
              << refused_states.size() << " freed states; " << pairs
              << " killed and power-cut states from the change on, " << recoveries_cut
              << " of their recoveries cut, " << failures << " not as a clean run\n  " << answer
              << "\n";
    EXPECT_GT(pairs, 0);
    EXPECT_EQ(failures, 0) << "of " << pairs;
  }
}

// A transaction of 3 rows into Runs whose commit is not settled (30548: its
// database sync, the undo's writes and the keep's sync refused), the
// transaction still open. The caller changes Runs in it once more: a post,
// an edit, a delete, or many posts or deletes (pages taken or given back).
// In either mode the session's next operation settles the failed commit
// first: kept (by a read with the disk taking syncs but not writes, or by
// the change itself), the transaction has ended committed and the change is
// refused (30549, nothing of it done), and the caller makes it again, alone
// or in a new transaction; the change with the disk working undoes it and
// is made in the transaction; with the disk still refusing the change is not
// made (30548). Then the commit again (or a rollback) finds the failed
// commit kept, undone or still unsettled. Each answer says what the file
// holds: the transaction's changes committed (0, 30547, 30546, and 30549 at
// the change); not settled (30548: either); or nothing of the transaction
// (a rollback's 0). No change enters the transaction after its commit was
// kept, so none is dropped under an answer that says the changes were
// committed. The process, the file after the close (its pages in use those
// of a run without failures), and a power cut at every sync, hold what the
// answers said (while an operation runs, what it found or what it answered).
struct RunsNames {
  std::int64_t rows = -1;
  // Rows of the transaction, the later post's and the later edit's.
  std::int64_t txn = 0, late = 0, edited = 0;
  bool operator==(const RunsNames&) const = default;
};

RunsNames CountNames(TVEZTable& t) {
  RunsNames held{0, 0, 0, 0};
  for (t.First(); !t.Eof(); t.Next()) {
    ++held.rows;
    const std::string name = t.FieldByName("Name").AsString();
    held.txn += name == "txn" ? 1 : 0;
    held.late += name == "late" ? 1 : 0;
    held.edited += name == "edited" ? 1 : 0;
  }
  return held;
}

RunsNames InspectRunsNames(const std::string& file, std::string& why) {
  return InspectCheck<RunsNames>(file, why, [&](TVEZDatabase&, RunsNames& held) {
    TVEZTable t;
    t.SetDatabaseName("Check");
    t.SetTableName("Runs");
    t.Open();
    held = CountNames(t);
    t.Close();
  });
}

std::string Describe(const RunsNames& held) {
  return std::to_string(held.rows) + " rows (" + std::to_string(held.txn) +
         " of the transaction, " + std::to_string(held.late) + " late, " +
         std::to_string(held.edited) + " edited)";
}

TEST(TableStatementCrashTest, AChangeAfterATransactionsFailedCommitIsCommittedOrSaidNot) {
  struct Change {
    const char* name;
    std::function<void(TVEZTable&)> run;
    // What the file holds with the whole transaction committed.
    RunsNames all;
  };
  const Change changes[] = {
      {"a post", [](TVEZTable& t) { AppendNamed(t, "late"); }, {kRows + 4, 3, 1, 0}},
      {"an edit",
       [](TVEZTable& t) {
         t.First();
         t.Edit();
         t.FieldByName("Name").SetAsString("edited");
         t.Post();
       },
       {kRows + 3, 3, 0, 1}},
      {"a delete",
       [](TVEZTable& t) {
         t.First();
         t.Delete();
       },
       {kRows + 2, 3, 0, 0}},
      // Pages added, and pages given back, after the failure.
      {"120 posts",
       [](TVEZTable& t) {
         for (int i = 0; i < 120; ++i)
           AppendNamed(t, "late");
       },
       {kRows + 123, 3, 120, 0}},
      {"150 deletes",
       [](TVEZTable& t) {
         t.First();
         for (int i = 0; i < 150; ++i)
           t.Delete();
       },
       {kRows - 147, 3, 0, 0}},
  };
  // The disk only gets better: from refusing every write and sync since the
  // failed commit, to taking syncs (an undo is refused whole, and the sync
  // that keeps the commit goes through), to working.
  enum class Disk { kRefusing, kSyncs, kWorking };
  enum class Op { kCommit, kRollback };
  struct Step {
    Op op;
    Disk disk;
    std::int32_t answer;
  };
  struct Case {
    const char* name;
    // A read of Runs ahead of the later change, with the disk so (the change
    // then with the disk working); or none, the change with the disk so. A
    // read of an open table settles first, in either mode.
    bool read_first;
    Disk disk;
    std::int32_t change_answer;
    std::vector<Step> steps;
    // Told 30549 (the transaction ended committed, nothing of the change
    // done), the caller makes the change again in a new transaction.
    bool again = false;
  };
  const Case cases[] = {
      {"kept by a read, the change refused, made again in a new transaction",
       true,
       Disk::kSyncs,
       kEarlierChangeMade,
       {},
       true},
      // Single-user: a multi-user edit or delete writes its lock first,
      // whose settle is a read's, as above.
      {"kept by the later change, which is refused and made again in a new transaction",
       false,
       Disk::kSyncs,
       kEarlierChangeMade,
       {},
       true},
      {"undone by the later change", false, Disk::kWorking, 0, {{Op::kCommit, Disk::kWorking, 0}}},
      {"the later change refused, kept at the commit",
       false,
       Disk::kRefusing,
       kChangeNotSettled,
       {{Op::kCommit, Disk::kSyncs, kChangeMadeAllSame}}},
      {"the later change refused, undone at the commit",
       false,
       Disk::kRefusing,
       kChangeNotSettled,
       {{Op::kCommit, Disk::kWorking, 0}}},
      {"the later change refused, still unsettled at the commit, then undone",
       false,
       Disk::kRefusing,
       kChangeNotSettled,
       {{Op::kCommit, Disk::kRefusing, kChangeNotSettled}, {Op::kCommit, Disk::kWorking, 0}}},
      {"the later change refused, still unsettled at the commit, then kept",
       false,
       Disk::kRefusing,
       kChangeNotSettled,
       {{Op::kCommit, Disk::kRefusing, kChangeNotSettled},
        {Op::kCommit, Disk::kSyncs, kChangeMadeAllSame}}},
      {"the later change refused, kept at the rollback",
       false,
       Disk::kRefusing,
       kChangeNotSettled,
       {{Op::kRollback, Disk::kSyncs, kCommittedAtRollback}}},
      {"the later change refused, undone at the rollback",
       false,
       Disk::kRefusing,
       kChangeNotSettled,
       {{Op::kRollback, Disk::kWorking, 0}}},
  };
  const RunsNames before{kRows, 0, 0, 0};
  const RunsNames kept{kRows + 3, 3, 0, 0};
  // The pages in use after a run without failures that leaves held: the
  // transaction committed (with the change when all is so) or not made.
  const auto clean_pages = [&](const std::string& file, const Change& change, const RunsNames& held,
                               const RunsNames& all) {
    FinalizeSessionLayer();
    {
      auto db = MakeDb("Clean", file);
      db->CreateDatabase();
      CreateFilledTable("Runs", false, kRows, "Clean");
      TVEZTable runs;
      runs.SetDatabaseName("Clean");
      runs.SetTableName("Runs");
      runs.Open();
      if (held != before) {
        db->StartTransaction();
        for (int i = 0; i < 3; ++i)
          AppendNamed(runs, "txn");
        if (held == all && all != kept) change.run(runs);
        db->Commit();
      }
      runs.Close();
    }
    FinalizeSessionLayer();
    std::string why;
    return CountFile(file, why).pages_in_use;
  };
  int total_pairs = 0;
  for (const bool multi_user : {false, true})
    for (const Case& c : cases)
      for (const Change& change : changes) {
        if (!c.read_first && c.again && multi_user) continue;
        const std::string title = std::string(multi_user ? "multi-user, " : "single-user, ") +
                                  change.name + ", " + c.name;
        SCOPED_TRACE(title);
        const RunsNames all = c.change_answer == 0 || c.again ? change.all : kept;
        CrashScratchDir dir;
        const std::string path = dir.Path("victim.vez");
        FinalizeSessionLayer();
        {
          auto db = MakeDb("Victim", path);
          db->CreateDatabase();
          CreateFilledTable("Runs", false);
        }
        FinalizeSessionLayer();
        // Each operation in log order: where it started and answered, and what
        // the file may hold from its answer on, as the answers so far say. While
        // it runs, what it held before or after.
        using States = std::vector<const RunsNames*>;
        struct Span {
          std::size_t from = 0, to = 0;
          States after;
        };
        std::vector<Span> spans;
        std::vector<std::string> said;
        States now{&before};
        const RunsNames* last = &before;
        CrashLog log;
        {
          RecordingFileSystem recorder(path);
          FailingDatabaseSync disk(recorder);
          const platform::ScopedFileSystem scope(disk);
          const auto set_disk = [&](Disk now) {
            if (now == Disk::kSyncs)
              disk.LetSyncsThrough();
            else if (now == Disk::kWorking)
              disk.Disarm();
          };
          recorder.Start();
          {
            auto db = MakeDb("Victim", path);
            db->SetMultiUser(multi_user);
            db->Open();
            TVEZTable runs;
            runs.SetDatabaseName("Victim");
            runs.SetTableName("Runs");
            runs.Open();
            // Runs an operation and notes its span; the file holds what it did
            // before it, until the caller says otherwise (holds).
            const auto answer = [&](const std::function<void()>& f) {
              spans.push_back({recorder.Log().ops.size(), 0, now});
              std::int32_t error = 0;
              try {
                f();
              } catch (const std::exception& e) {
                said.push_back(std::to_string(AnswerOf(e)) + " " + e.what());
                error = AnswerOf(e);
              }
              if (error == 0) said.emplace_back("0");
              spans.back().to = recorder.Log().ops.size();
              return error;
            };
            const auto holds = [&](const States& states) {
              now = states;
              spans.back().after = states;
              if (states.size() == 1) last = states.front();
            };
            db->StartTransaction();
            for (int i = 0; i < 3; ++i)
              runs.AppendRecord({platform::Variant::Null(), platform::Variant::FromString("txn")});
            disk.Arm();
            EXPECT_EQ(answer([&] { db->Commit(); }), kChangeNotSettled);
            holds({&before, &kept});
            EXPECT_GT(disk.Failures(), 1) << "the sync and a write of the undo refused";
            ASSERT_TRUE(db->InTransaction());
            set_disk(c.disk);
            if (c.read_first) {
              EXPECT_EQ(answer([&] { CountNames(runs); }), 0) << said.back();
              disk.Disarm();
            }
            EXPECT_EQ(answer([&] { change.run(runs); }), c.change_answer) << said.back();
            // Told it was not made, the caller drops it.
            if (runs.State() != platform::TDataSetState::dsBrowse) runs.Cancel();
            if (c.again) {
              // The transaction has ended committed; the change is made again.
              holds({&kept});
              EXPECT_FALSE(db->InTransaction());
              disk.Disarm();
              db->StartTransaction();
              EXPECT_EQ(answer([&] { change.run(runs); }), 0) << said.back();
              holds({&kept});
              EXPECT_EQ(answer([&] { db->Commit(); }), 0) << said.back();
              holds({&all});
            }
            ASSERT_EQ(db->InTransaction(), !c.again);
            // Whether an answer said the earlier commit stands, the
            // transaction going on.
            bool earlier_said = false;
            for (const Step& step : c.steps) {
              set_disk(step.disk);
              const std::int32_t error = answer([&] {
                if (step.op == Op::kCommit)
                  db->Commit();
                else
                  db->Rollback();
              });
              EXPECT_EQ(error, step.answer) << said.back();
              // What the answer says the file holds: not settled, the failed
              // commit or nothing of it still.
              if (error == kEarlierChangeMade) {
                holds({&kept});
                earlier_said = true;
              } else if (step.op == Op::kCommit && (error == 0 || CommitWritten(error))) {
                holds({&all});
              } else if (error == kCommittedAtRollback) {
                holds({&kept});
              } else if (step.op == Op::kRollback && error == 0) {
                holds({earlier_said ? &kept : &before});
              }
              // Open while the answer says nothing of the transaction's end.
              EXPECT_EQ(db->InTransaction(),
                        error == kEarlierChangeMade || error == kChangeNotSettled);
              if (error != step.answer) break;
            }
            disk.Disarm();
            if (db->InTransaction()) {
              ADD_FAILURE() << "the transaction is still open";
              db->Rollback();
            }
            // The process reads what the answers said.
            const RunsNames read = CountNames(runs);
            EXPECT_EQ(read, *last) << "in the process: " << Describe(read);
            runs.Close();
            EXPECT_EQ(answer([&] { db->Close(); }), 0) << said.back();
            EXPECT_EQ(now.size(), 1u) << "the answers left the file open to either";
          }
          FinalizeSessionLayer();
          recorder.Stop();
          log = recorder.TakeLog();
        }
        std::string why;
        const RunsNames reopened = InspectRunsNames(path, why);
        EXPECT_EQ(reopened, *last) << "reopened: " << Describe(reopened) << " " << why;
        // The pages in use are those of a run that made the same changes
        // without a failure: nothing the failed commit took is lost or twice
        // in use.
        const FileCount count = CountFile(path, why);
        EXPECT_EQ(count.maps, "") << why;
        EXPECT_EQ(count.pages_in_use, clean_pages(dir.Path("clean.vez"), change, *last, all))
            << "pages in use";
        const std::string check = dir.Path("check.vez");
        int pairs = 0, failures = 0;
        ReplayOptions options;
        options.subsets_per_cut = 4;
        options.seed = 23;
        ReplayPowerCut(log, options, [&](const PairImage& pair, const CrashPoint& point) {
          // What the last operation begun left, or while it runs what it found
          // too.
          if (spans.empty() || point.op_index < spans.front().from) return;
          States allowed;
          for (std::size_t i = 0; i < spans.size() && spans[i].from <= point.op_index; ++i) {
            allowed = spans[i].after;
            if (point.op_index < spans[i].to) {
              const States& found = i == 0 ? States{&before} : spans[i - 1].after;
              allowed.insert(allowed.end(), found.begin(), found.end());
            }
          }
          ++pairs;
          WriteImage(check, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
          WriteImage(check + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
          std::string why;
          RunsNames held;
          try {
            held = InspectRunsNames(check, why);
          } catch (const std::exception& e) {
            why = e.what();
            FinalizeSessionLayer();
          }
          if (std::none_of(allowed.begin(), allowed.end(),
                           [&](const RunsNames* state) { return *state == held; }) &&
              ++failures <= 3) {
            std::string may;
            for (const RunsNames* state : allowed)
              may += (may.empty() ? "" : " or ") + Describe(*state);
            ADD_FAILURE() << point.Describe() << ": " << Describe(held)
                          << " where the answers said " << may << " " << why;
          }
        });
        total_pairs += pairs;
        std::cout << "[" << title << "] " << pairs << " power-cut states after an answer, "
                  << failures << " wrong\n";
        for (const std::string& answer : said)
          std::cout << "  " << answer << "\n";
        EXPECT_GT(pairs, 0);
        EXPECT_EQ(failures, 0) << "of " << pairs;
      }
  std::cout << total_pairs << " power-cut states after an answer in all\n";
}

// A kill at every file change where the answers bind the file (torn writes
// too, max_cuts_per_write of each): the file reopened holds what they said.
template <class Held, class Inspect>
CutTally CheckKills(const CrashLog& log, const AnswerLog<Held>& answers,
                    const ReplayOptions& options, const std::string& check,
                    const Inspect& inspect) {
  CutTally tally;
  ReplayKilledProcess(log, options, [&](const PairImage& pair, const CrashPoint& point) {
    CheckPair(tally, pair, point, answers.Bound(point.op_index), check, inspect, Held{});
  });
  return tally;
}

// Bulk and Side as a file holds them, each read in stored order and through
// each of its indexes: the rows, and Bulk's rows not named "run" (posted or
// edited by the transaction). -1 rows when the reads disagree or one raised.
struct BulkSide {
  std::int64_t bulk = -1, marked = -1, side = -1;
  bool operator==(const BulkSide&) const = default;
};

std::string Describe(const BulkSide& held) {
  return "Bulk " + std::to_string(held.bulk) + " rows (" + std::to_string(held.marked) +
         " of the transaction), Side " + std::to_string(held.side);
}

// The rows of the open table t and those not named "run", alike in stored
// order and through Primary and ByName; rows -1 (why says it) when not.
void ScanEachIndex(TVEZTable& t, std::int64_t& rows, std::int64_t& marked, std::string& why) {
  rows = -1;
  std::int64_t first_rows = -1, first_marked = -1;
  for (const char* index : {"", "Primary", "ByName"}) {
    t.SetIndexName(index);
    std::int64_t n = 0, m = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      ++n;
      m += t.FieldByName("Name").AsString() != "run" ? 1 : 0;
    }
    if (first_rows >= 0 && (n != first_rows || m != first_marked)) {
      why += t.TableName() + " through '" + index + "' reads " + std::to_string(n) + " rows, " +
             std::to_string(first_rows) + " in stored order; ";
      return;
    }
    first_rows = n;
    first_marked = m;
  }
  rows = first_rows;
  marked = first_marked;
}

BulkSide InspectBulkSide(const std::string& file, std::string& why) {
  return InspectCheck<BulkSide>(file, why, [&](TVEZDatabase&, BulkSide& held) {
    TVEZTable bulk, side;
    for (TVEZTable* t : {&bulk, &side}) {
      t->SetDatabaseName("Check");
      t->SetTableName(t == &bulk ? "Bulk" : "Side");
      t->Open();
    }
    ScanEachIndex(bulk, held.bulk, held.marked, why);
    std::int64_t side_marked = 0;
    ScanEachIndex(side, held.side, side_marked, why);
    bulk.Close();
    side.Close();
  });
}

// Bulk (300 rows) and Side (1), each under its primary index and one on
// names. A transaction changes Bulk as the case says, freeing or taking
// pages or both; its Commit has its sync and every later write refused
// (30548, the transaction open). Then the disk takes syncs (the undo refused
// whole, the sync that keeps the commit through) or works (the undo taken),
// or still refuses; a read settles first (multi-user), or the first later
// step does. The later change posts Side rows 2-400, taking pages the kept
// commit may have freed. The transaction's own failed commit is settled
// before any change enters it: undone, the posts go on and its commit
// writes everything; kept, the first post hears 30549, the transaction has
// ended committed and nothing of the post was done, and the caller posts
// the rows again in a new transaction; not settled, 30548 and nothing done.
// With no later change the commit says 30547, the rollback and the close
// 30546, and the transaction ends. The process, the file reopened (each
// table read through each index, its maps sound, its pages in use those of a
// run without failures), a kill at every file change and a power cut at
// every sync from the failed commit on, hold what the answers said.
TEST(TableStatementCrashTest, ATransactionsKeptCommitEndsItBeforeAnyLaterChange) {
  constexpr int kBulk = 300;
  constexpr int kSide = 400;
  struct Kind {
    const char* name;
    std::function<void(TVEZTable&)> run;
    BulkSide committed;
  };
  const auto skip = [](TVEZTable& t, int n) {
    t.First();
    for (int i = 0; i < n; ++i)
      t.Next();
  };
  const Kind kinds[] = {
      {"deletes Bulk 101-300",
       [&](TVEZTable& t) {
         skip(t, 100);
         for (int i = 0; i < 200; ++i)
           t.Delete();
       },
       {100, 0, 1}},
      {"edits every Bulk row",
       [](TVEZTable& t) {
         for (t.First(); !t.Eof(); t.Next()) {
           t.Edit();
           t.FieldByName("Name").SetAsString("edited");
           t.Post();
         }
       },
       {kBulk, kBulk, 1}},
      {"posts 300 Bulk rows",
       [](TVEZTable& t) {
         for (int i = 0; i < 300; ++i)
           AppendNamed(t, "txn");
       },
       {2 * kBulk, kBulk, 1}},
      {"deletes Bulk 1-200, posts 100",
       [](TVEZTable& t) {
         t.First();
         for (int i = 0; i < 200; ++i)
           t.Delete();
         for (int i = 0; i < 100; ++i)
           AppendNamed(t, "txn");
       },
       {200, 100, 1}},
  };
  enum class Disk { kRefusing, kSyncs, kWorking };
  enum class Then { kPosts, kCommit, kRollback, kClose };
  struct Case {
    const char* name;
    // A read of Side settles first, with the disk so (then working): only
    // where another process may have written the file, multi-user.
    bool read_first;
    Disk disk;
    Then then;
    // The first later step's answer.
    std::int32_t answer;
  };
  const Case cases[] = {
      {"kept at the first post, posted again", false, Disk::kSyncs, Then::kPosts,
       kEarlierChangeMade},
      {"kept by a read, posted again", true, Disk::kSyncs, Then::kPosts, kEarlierChangeMade},
      {"undone at the first post, committed with the posts", false, Disk::kWorking, Then::kPosts,
       0},
      {"not settled at the first post, kept at the next, posted again", false, Disk::kRefusing,
       Then::kPosts, kChangeNotSettled},
      {"kept at the commit", false, Disk::kSyncs, Then::kCommit, kChangeMadeAllSame},
      {"kept by a read, then the commit", true, Disk::kSyncs, Then::kCommit, kChangeMadeAllSame},
      {"kept at the rollback", false, Disk::kSyncs, Then::kRollback, kCommittedAtRollback},
      {"kept at the close", false, Disk::kSyncs, Then::kClose, kCommittedAtRollback},
      {"kept by a read, then the close", true, Disk::kSyncs, Then::kClose, kCommittedAtRollback},
  };
  const BulkSide before{kBulk, 0, 1};
  const auto open_tables = [](const char* database, TVEZTable& bulk, TVEZTable& side) {
    for (TVEZTable* t : {&bulk, &side}) {
      t->SetDatabaseName(database);
      t->SetTableName(t == &bulk ? "Bulk" : "Side");
      t->Open();
    }
  };
  const auto make = [] {
    CreateFilledTable("Bulk", true, kBulk);
    CreateFilledTable("Side", true, 1);
  };
  const auto post_side = [](TVEZTable& side, int from) {
    for (int i = from; i <= kSide; ++i)
      CancelAndAppend(side, "side");
  };
  // The pages in use after a run without failures: the transaction
  // committed, and the posts with it (one) or after it.
  const auto clean_pages = [&](const std::string& file, const Kind& kind, bool posts, bool one) {
    CreateVictim(file, make);
    {
      auto db = MakeDb("Victim", file);
      db->Open();
      TVEZTable bulk, side;
      open_tables("Victim", bulk, side);
      db->StartTransaction();
      kind.run(bulk);
      if (!one) {
        db->Commit();
        db->StartTransaction();
      }
      if (posts) post_side(side, 2);
      db->Commit();
      bulk.Close();
      side.Close();
    }
    FinalizeSessionLayer();
    FileCount count;
    CountPages(file, count);
    return count.pages_in_use;
  };
  CutTally all_cuts, all_kills;
  for (const bool multi_user : {false, true})
    for (const Kind& kind : kinds)
      for (const Case& c : cases) {
        const std::string title = std::string(multi_user ? "multi-user, " : "single-user, ") +
                                  "a transaction that " + kind.name + ", " + c.name;
        SCOPED_TRACE(title);
        CrashScratchDir dir;
        const std::string path = dir.Path("victim.vez");
        CreateVictim(path, make);
        const BulkSide committed = kind.committed;
        const BulkSide posted{committed.bulk, committed.marked, kSide};
        const bool posts = c.then == Then::kPosts;
        BulkSide last = before;
        CrashLog log;
        RecordingFileSystem recorder(path);
        AnswerLog<BulkSide> answers(recorder);
        {
          FailingDatabaseSync disk(recorder);
          const platform::ScopedFileSystem scope(disk);
          const auto set_disk = [&](Disk now) {
            if (now == Disk::kSyncs)
              disk.LetSyncsThrough();
            else if (now == Disk::kWorking)
              disk.Disarm();
          };
          recorder.Start();
          {
            auto db = MakeDb("Victim", path);
            db->SetMultiUser(multi_user);
            db->Open();
            TVEZTable bulk, side;
            open_tables("Victim", bulk, side);
            // A step the file may be caught in the middle of: before it, what
            // the answers said so far; after it, what it says.
            const auto step = [&](const std::vector<BulkSide>& may,
                                  const std::function<void()>& f) {
              answers.Bind(may);
              return answers.Run(f);
            };
            db->StartTransaction();
            kind.run(bulk);
            disk.Arm();
            EXPECT_EQ(step({before, committed}, [&] { db->Commit(); }), kChangeNotSettled)
                << answers.Said().back();
            EXPECT_GT(disk.Failures(), 1) << "the sync and a write of the undo refused";
            ASSERT_TRUE(db->InTransaction());
            // Not settled: either, until a settle says which.
            std::vector<BulkSide> now{before, committed};
            answers.Bind(now);
            set_disk(c.disk);
            if (c.read_first) {
              EXPECT_EQ(step(now,
                             [&] {
                               for (side.First(); !side.Eof(); side.Next()) {
                               }
                             }),
                        0)
                  << answers.Said().back();
              disk.Disarm();
              // The read's settle kept it: only the answer to come says so.
            }
            std::int32_t error = 0;
            switch (c.then) {
              case Then::kPosts:
                error = step(now, [&] { CancelAndAppend(side, "side"); });
                EXPECT_EQ(error, c.answer) << answers.Said().back();
                if (error == kChangeNotSettled) {
                  EXPECT_TRUE(db->InTransaction());
                  answers.Bind(now);
                  disk.LetSyncsThrough();
                  error = step(now, [&] { CancelAndAppend(side, "side"); });
                  EXPECT_EQ(error, kEarlierChangeMade) << answers.Said().back();
                }
                disk.Disarm();
                if (side.State() != platform::TDataSetState::dsBrowse) side.Cancel();
                if (error == kEarlierChangeMade) {
                  // The transaction has ended committed, nothing of the post
                  // done: the caller posts the rows again, in a new one.
                  EXPECT_FALSE(db->InTransaction());
                  last = committed;
                  answers.Bind({last});
                  db->StartTransaction();
                  post_side(side, 2);
                } else if (error == 0) {
                  // Undone: the transaction goes on with the post made.
                  EXPECT_TRUE(db->InTransaction());
                  answers.Bind({before});
                  post_side(side, 3);
                }
                error = step({last, posted}, [&] { db->Commit(); });
                EXPECT_EQ(error, 0) << answers.Said().back();
                // Told 30549 with the transaction open, a caller commits
                // again, as the log's group commit does.
                if (error == kEarlierChangeMade && db->InTransaction()) {
                  EXPECT_EQ(step({last, posted}, [&] { db->Commit(); }), 0)
                      << answers.Said().back();
                }
                last = posted;
                break;
              case Then::kCommit:
                error = step(now, [&] { db->Commit(); });
                last = committed;
                break;
              case Then::kRollback:
                error = step(now, [&] { db->Rollback(); });
                last = committed;
                break;
              case Then::kClose:
                break;
            }
            if (c.then == Then::kCommit || c.then == Then::kRollback) {
              EXPECT_EQ(error, c.answer) << answers.Said().back();
              // Nothing in the message speaks of changes after the failure.
              EXPECT_EQ(answers.Said().back().find("after it"), std::string::npos)
                  << answers.Said().back();
            }
            const std::vector<BulkSide> at_close =
                c.then == Then::kClose ? now : std::vector<BulkSide>{last};
            answers.Bind(at_close);
            EXPECT_EQ(db->InTransaction(), c.then == Then::kClose);
            // The close settles with the disk as the case has it.
            if (c.then != Then::kClose) disk.Disarm();
            // The process reads what the answers said.
            if (c.then != Then::kClose) {
              std::string why;
              BulkSide read;
              ScanEachIndex(bulk, read.bulk, read.marked, why);
              std::int64_t side_marked = 0;
              ScanEachIndex(side, read.side, side_marked, why);
              EXPECT_EQ(read, last) << "in the process: " << Describe(read) << " " << why;
            }
            bulk.Close();
            side.Close();
            error = step(at_close, [&] { db->Close(); });
            disk.Disarm();
            if (c.then == Then::kClose) {
              EXPECT_EQ(error, c.answer) << answers.Said().back();
              EXPECT_EQ(answers.Said().back().find("after it"), std::string::npos)
                  << answers.Said().back();
              last = committed;
            } else {
              EXPECT_EQ(error, 0) << answers.Said().back();
            }
            answers.Bind({last});
          }
          FinalizeSessionLayer();
          recorder.Stop();
          log = recorder.TakeLog();
        }
        std::string why;
        const BulkSide reopened = InspectBulkSide(path, why);
        EXPECT_EQ(reopened, last) << "reopened: " << Describe(reopened) << " " << why;
        FileCount count;
        CountPages(path, count);
        EXPECT_EQ(count.maps, "");
        EXPECT_EQ(count.pages_in_use,
                  clean_pages(dir.Path("clean.vez"), kind, posts, posts && c.answer == 0))
            << "pages in use";
        const std::string check = dir.Path("check.vez");
        const CutTally cuts = CheckPowerCuts<BulkSide>(
            log, PowerCuts(4, 29), check,
            [&](std::size_t op_index) { return answers.Bound(op_index); }, InspectBulkSide);
        ReportTally(title, cuts, answers.Said());
        ReplayOptions kills;
        kills.max_cuts_per_write = 1;
        const CutTally killed = CheckKills<BulkSide>(log, answers, kills, check, InspectBulkSide);
        std::cout << "[" << title << "] " << killed.pairs << " kill states, " << killed.failures
                  << " wrong\n";
        ExpectTally(killed);
        all_cuts.pairs += cuts.pairs;
        all_kills.pairs += killed.pairs;
      }
  std::cout << all_cuts.pairs << " power-cut states and " << all_kills.pairs
            << " kill states after an answer in all\n";
}

// Operations whose steps different sessions write: the database's own
// session drops or makes the table, the caller's session posts its rows.
// Runs (10 rows, indexed by name), Keep (3) and, per case, Target (5 rows)
// or no Target yet. What a file holds of them: the tables, each one's rows
// (-1: not there), Target's columns, and what each table's own checks found
// wrong: its rows counted in stored order and through each index against its
// record count, and its record page index against its counters.
constexpr int kStepRuns = 10;
constexpr int kStepKeep = 3;
constexpr int kStepTarget = 5;

struct StepsHeld {
  std::vector<std::string> tables;
  std::int64_t runs = -1, keep = -1, target = -1;
  std::int32_t target_columns = 0;
  std::string unsound;
  bool operator==(const StepsHeld&) const = default;
};

std::string Describe(const StepsHeld& held) {
  std::string text = "tables";
  for (const std::string& name : held.tables)
    text += " " + name;
  return text + "; Runs " + std::to_string(held.runs) + ", Keep " + std::to_string(held.keep) +
         ", Target " + std::to_string(held.target) + " of " + std::to_string(held.target_columns) +
         " columns" + (held.unsound.empty() ? "" : "; unsound: " + held.unsound);
}

void PrintTo(const StepsHeld& held, std::ostream* out) {
  *out << Describe(held);
}

// The rows of the table, counted and checked as StepsHeld says.
std::int64_t CheckedRows(const std::string& database, const std::string& name,
                         std::int32_t& columns, std::string& unsound) {
  TVEZTable t;
  t.SetDatabaseName(database);
  t.SetTableName(name);
  t.Open();
  const auto count = [&] {
    std::int64_t n = 0;
    for (t.First(); !t.Eof(); t.Next())
      ++n;
    return n;
  };
  const std::int64_t rows = count();
  columns = t.FieldCount();
  const auto wrong = [&](const std::string& what) { unsound += name + ": " + what + "; "; };
  if (t.RecordCount() != rows)
    wrong("counts " + std::to_string(t.RecordCount()) + " of " + std::to_string(rows) + " rows");
  t.IndexDefs().Update();
  std::vector<std::string> indexes;
  for (int i = 0; i < t.IndexDefs().Count(); ++i)
    indexes.push_back(t.IndexDefs().Items(i).Name);
  for (const std::string& index : indexes) {
    t.SetIndexName(index);
    const std::int64_t by_index = count();
    if (by_index != rows) wrong(std::to_string(by_index) + " rows through " + index);
  }
  t.SetIndexName("");
  try {
    TVEZCursor* cursor = t.Handle();
    auto* records = dynamic_cast<TVEZDiskRecordManager*>(cursor->TableData()->RecordManager());
    if (records == nullptr) throw std::runtime_error("no disk record manager");
    records->ValidateRecordPageIndex(TVEZTableData::SessionIDOf(cursor));
  } catch (const std::exception& e) {
    wrong(e.what());
  }
  t.Close();
  return rows;
}

// What the open database holds of the steps' tables; without runs_checked
// Runs' rows are counted but not checked against its counters.
StepsHeld ReadSteps(TVEZDatabase& db) {
  StepsHeld held;
  db.GetTablesList(held.tables);
  std::sort(held.tables.begin(), held.tables.end());
  const auto listed = [&](const char* name) {
    return std::find(held.tables.begin(), held.tables.end(), name) != held.tables.end();
  };
  std::int32_t columns = 0;
  if (listed("Runs")) {
    held.runs = CheckedRows(db.DatabaseName(), "Runs", columns, held.unsound);
  }
  if (listed("Keep")) held.keep = CheckedRows(db.DatabaseName(), "Keep", columns, held.unsound);
  if (listed("Target"))
    held.target = CheckedRows(db.DatabaseName(), "Target", held.target_columns, held.unsound);
  return held;
}

StepsHeld InspectSteps(const std::string& file, std::string& why) {
  return InspectCheck<StepsHeld>(file, why,
                                 [](TVEZDatabase& db, StepsHeld& held) { held = ReadSteps(db); });
}

// The file of a case: Runs, Keep and, with target, Target.
StepsHeld MakeStepsFile(const std::string& path, bool target) {
  CreateVictim(path, [&] {
    CreateFilledTable("Runs", true, kStepRuns);
    CreateFilledTable("Keep", false, kStepKeep);
    if (target) CreateFilledTable("Target", false, kStepTarget);
  });
  StepsHeld held;
  held.tables = {"Keep", "Runs"};
  if (target) held.tables.emplace_back("Target");
  held.runs = kStepRuns;
  held.keep = kStepKeep;
  held.target = target ? kStepTarget : -1;
  held.target_columns = target ? 2 : 0;
  return held;
}

// Target as the copies leave it: Keep's rows and columns.
void TargetCopied(StepsHeld& held) {
  if (held.target < 0) {
    held.tables.emplace_back("Target");
    std::sort(held.tables.begin(), held.tables.end());
  }
  held.target = kStepKeep;
  held.target_columns = 2;
}

// A Target component of the "Victim" database.
std::unique_ptr<TVEZTable> TargetTable() {
  auto t = std::make_unique<TVEZTable>();
  t->SetDatabaseName("Victim");
  t->SetTableName("Target");
  return t;
}

void CopyKeep(TVEZTable& keep, bool ignore_errors) {
  std::string log;
  bool cont = true;
  if (!keep.CopyTable("Target", log, cont, "", "", ignore_errors, true, true, 0, 100))
    throw std::runtime_error("the copy answered false: " + log);
}

void ImportKeep(TVEZTable& target, TVEZTable& keep) {
  std::string log;
  if (!target.ImportTable(keep, log, nullptr))
    throw std::runtime_error("the import answered false: " + log);
}

void ExportKeep(TVEZTable& keep, TVEZTable& target) {
  std::string log;
  if (!keep.ExportTable(
          target, [&target] { target.CreateTable(); }, log))
    throw std::runtime_error("the export answered false: " + log);
}

// What a case of an operation in steps works with: the victim, opened in
// its mode, with Runs and Keep open.
struct StepsVictim {
  TVEZDatabase& db;
  TVEZTable& runs;
  TVEZTable& keep;
  FailingDatabaseSync& disk;
  AnswerLog<StepsHeld>& answers;
};

// One case of an operation in steps: a new file (with Target when existing)
// is opened in the mode, body runs the case's steps and returns what the file
// holds at the end; the close must answer 0; then the file and every power cut
// after each answer are checked against what the answers bound. Returns the
// power-cut states checked.
int CheckStepsCase(const std::string& title, bool existing, bool multi_user, std::uint32_t seed,
                   const std::function<StepsHeld(const StepsHeld& before, StepsVictim&)>& body) {
  CrashScratchDir dir;
  const std::string path = dir.Path("victim.vez");
  const StepsHeld before = MakeStepsFile(path, existing);
  StepsHeld end = before;
  CrashLog log;
  RecordingFileSystem recorder(path);
  AnswerLog<StepsHeld> answers(recorder);
  {
    FailingDatabaseSync disk(recorder);
    const platform::ScopedFileSystem scope(disk);
    recorder.Start();
    {
      auto db = MakeDb("Victim", path);
      db->SetMultiUser(multi_user);
      db->Open();
      TVEZTable runs, keep;
      runs.SetDatabaseName("Victim");
      runs.SetTableName("Runs");
      runs.Open();
      keep.SetDatabaseName("Victim");
      keep.SetTableName("Keep");
      keep.Open();
      StepsVictim victim{*db, runs, keep, disk, answers};
      end = body(before, victim);
      keep.Close();
      runs.Close();
      EXPECT_EQ(answers.Answer([&] { db->Close(); }), 0) << answers.Said().back();
      answers.Bind({end});
    }
    FinalizeSessionLayer();
    recorder.Stop();
    log = recorder.TakeLog();
  }
  std::string why;
  EXPECT_EQ(InspectSteps(path, why), end) << why;
  const CutTally tally = CheckPowerCuts<StepsHeld>(
      log, PowerCuts(4, seed), dir.Path("check.vez"),
      [&](std::size_t op_index) { return answers.Bound(op_index); }, InspectSteps);
  ReportTally(title, tally, answers.Said());
  return tally.pairs;
}

// Each operation over an existing Target and a new one, multi-user and
// single-user. A post into Runs outside a transaction (or a transaction's
// commit of it) has its commit's sync and every later write refused: 30548. While the disk still
// refuses, the operation says 30548 and does nothing. The disk takes syncs again and a read of Keep
// settles the post (kept; single-user, the operation's own settle may keep it); multi-user the disk
// then works. The operation hears 30549 before its first step: Target still holds its 5 rows, or no
// Target was made; sent again it is made; the close says 0. The file and every power cut after each
// answer hold what the answers said, and every table's own checks of its counters pass. In a
// transaction the 30549 says the transaction was committed and has ended, and the operation is sent
// again outside it.
TEST(TableStatementCrashTest, AnOperationInStepsSaysAnEarlierChangeBeforeItsFirstStep) {
  const TScopedSQLEngine sql;
  struct Op {
    const char* name;
    // Which targets it runs on.
    bool existing, fresh;
    std::function<void(TVEZTable& keep)> run;
    std::function<void(StepsHeld&)> change;
    // The statement's own number, which it reports every failure under
    // (ALTER): the answer's own is then in the message.
    std::int32_t wraps = 0;
  };
  const Op ops[] = {
      {"CopyTable", true, true, [](TVEZTable& keep) { CopyKeep(keep, false); }, TargetCopied},
      {"CopyTable ignoring errors", true, true, [](TVEZTable& keep) { CopyKeep(keep, true); },
       TargetCopied},
      {"SELECT * INTO", true, true,
       [](TVEZTable&) { Execute("Victim", "SELECT * INTO Target FROM Keep"); }, TargetCopied},
      {"ImportTable", true, true, [](TVEZTable& keep) { ImportKeep(*TargetTable(), keep); },
       TargetCopied},
      {"BatchMove copying", true, true,
       [](TVEZTable& keep) { TargetTable()->BatchMove(keep, bmtCopy, ""); }, TargetCopied},
      {"BatchMove appending", false, true,
       [](TVEZTable& keep) { TargetTable()->BatchMove(keep, bmtAppend, ""); }, TargetCopied},
      {"ExportTable making its table", true, true,
       [](TVEZTable& keep) { ExportKeep(keep, *TargetTable()); }, TargetCopied},
      {"ALTER TABLE ADD (a restructure)", true, false,
       [](TVEZTable&) { Execute("Victim", "ALTER TABLE Target ADD (Note VARCHAR(20))"); },
       [](StepsHeld& h) { h.target_columns = 3; }, 30265},
  };
  int states = 0;
  for (const bool in_transaction : {false, true})
    for (const bool multi_user : {true, false})
      for (const bool existing : {true, false})
        for (const Op& op : ops) {
          if (!(existing ? op.existing : op.fresh)) continue;
          // A restructure is refused in a transaction before anything else.
          if (in_transaction && op.wraps != 0) continue;
          const std::string title = std::string(op.name) +
                                    (existing ? ", over Target" : ", into a new Target") +
                                    (multi_user ? ", multi-user" : ", single-user") +
                                    (in_transaction ? ", in a transaction" : "");
          SCOPED_TRACE(title);
          states += CheckStepsCase(
              title, existing, multi_user, 29, [&](const StepsHeld& before, StepsVictim& v) {
                StepsHeld posted = before;
                ++posted.runs;
                StepsHeld changed = posted;
                op.change(changed);
                AnswerLog<StepsHeld>& answers = v.answers;
                const auto said = [&](std::int32_t number) {
                  EXPECT_NE(answers.Said().back().find(std::to_string(number)), std::string::npos)
                      << answers.Said().back();
                };
                // A power cut while nothing is written: the file as answered.
                const auto flushed = [&] {
                  EXPECT_EQ(answers.Run([&] { v.db.FlushBuffers(); }), 0);
                };
                answers.Bind({before});
                flushed();
                if (in_transaction) {
                  v.db.StartTransaction();
                  CancelAndAppend(v.runs, "late");
                  v.disk.Arm();
                  EXPECT_EQ(answers.Answer([&] { v.db.Commit(); }), kChangeNotSettled);
                  EXPECT_TRUE(v.db.InTransaction());
                } else {
                  v.disk.Arm();
                  EXPECT_EQ(answers.Answer([&] { CancelAndAppend(v.runs, "late"); }),
                            kChangeNotSettled);
                }
                if (v.runs.State() != platform::TDataSetState::dsBrowse) v.runs.Cancel();
                answers.Bind({before, posted});
                // The disk still refuses: nothing of the operation is done.
                EXPECT_EQ(answers.Answer([&] { op.run(v.keep); }),
                          op.wraps != 0 ? op.wraps : kChangeNotSettled);
                said(kChangeNotSettled);
                answers.Bind({before, posted});
                // Syncs work, writes are refused: a read of Keep settles the post.
                v.disk.LetSyncsThrough();
                EXPECT_EQ(answers.Answer([&] {
                  TVEZTable reader;
                  reader.SetDatabaseName("Victim");
                  reader.SetTableName("Keep");
                  reader.Open();
                  reader.First();
                  reader.Close();
                }),
                          0);
                v.disk.Disarm();
                answers.Bind({posted});
                EXPECT_EQ(answers.Answer([&] { op.run(v.keep); }),
                          op.wraps != 0 ? op.wraps : kEarlierChangeMade);
                said(kEarlierChangeMade);
                EXPECT_FALSE(v.db.InTransaction());
                // Nothing of it was done.
                answers.Bind({posted});
                EXPECT_EQ(ReadSteps(v.db), posted);
                flushed();
                // Told that nothing of it was done, the caller sends it again.
                EXPECT_EQ(answers.Answer([&] { op.run(v.keep); }), 0) << answers.Said().back();
                answers.Bind({changed});
                EXPECT_EQ(ReadSteps(v.db), changed);
                flushed();
                return changed;
              });
        }
  std::cout << states << " power-cut states after an answer in all\n";
}

// The same operations when the session's earlier change is met after the
// table was made: the target's own BeforePost, at the first row (or Keep's
// copy progress, after the first row copied), posts into Runs with the
// commit's sync and every later write refused (30548), the disk then takes
// syncs and a read of Keep settles that post (kept), and the row's own
// settle keeps it otherwise. The operation's answer says what stands (30547:
// the table dropped and made again, or made, its rows not all copied), never
// that nothing was done; Target holds the rows copied before; sent again the
// operation is made. Or the first row's own commit has its sync and every
// later write refused: the answer is 30548 and says the table was made (or
// dropped and made again) too; the row is settled undone once the disk
// works; or the sync after the refused undo works: 30547, the row stands,
// said with the table. The file and every power cut after each answer hold what the
// answers said.
TEST(TableStatementCrashTest, AnOperationInStepsSaysWhatStandsAfterItsFirstStep) {
  struct Op {
    const char* name;
    std::function<void(TVEZTable& target, TVEZTable& keep)> run;
    // The earlier change is made from Keep's copy progress after the first
    // row, not from Target's first BeforePost: that row stays.
    bool after_first_row = false;
  };
  const Op ops[] = {
      {"ImportTable", [](TVEZTable& target, TVEZTable& keep) { ImportKeep(target, keep); }},
      {"BatchMove copying",
       [](TVEZTable& target, TVEZTable& keep) { target.BatchMove(keep, bmtCopy, ""); }},
      {"ExportTable making its table",
       [](TVEZTable& target, TVEZTable& keep) { ExportKeep(keep, target); }},
      {"CopyTable", [](TVEZTable&, TVEZTable& keep) { CopyKeep(keep, false); }, true},
      {"CopyTable ignoring errors", [](TVEZTable&, TVEZTable& keep) { CopyKeep(keep, true); },
       true},
  };
  // How the first row's own commit fares.
  enum class Row { kWorks, kNotSettled, kStands };
  int states = 0;
  for (const Row row : {Row::kWorks, Row::kNotSettled, Row::kStands})
    for (const bool multi_user : {true, false})
      for (const bool existing : {true, false})
        for (const Op& op : ops) {
          const bool row_refused = row != Row::kWorks;
          if (row_refused && op.after_first_row) continue;
          const std::string title = std::string(op.name) +
                                    (existing ? ", over Target" : ", into a new Target") +
                                    (multi_user ? ", multi-user" : ", single-user") +
                                    (row == Row::kNotSettled ? ", its first row not settled"
                                     : row == Row::kStands ? ", its first row kept after a failure"
                                                           : "");
          SCOPED_TRACE(title);
          states += CheckStepsCase(
              title, existing, multi_user, 31, [&](const StepsHeld& before, StepsVictim& v) {
                StepsHeld stands = before;
                if (!row_refused) ++stands.runs;
                TargetCopied(stands);
                stands.target = op.after_first_row ? 1 : 0;
                StepsHeld row_kept = stands;
                row_kept.target = 1;
                StepsHeld changed = stands;
                TargetCopied(changed);
                AnswerLog<StepsHeld>& answers = v.answers;
                FailingDatabaseSync& disk = v.disk;
                std::unique_ptr<TVEZTable> target = TargetTable();
                bool fired = false;
                std::int32_t earlier = 0;
                const auto make_earlier = [&] {
                  if (std::exchange(fired, true)) return;
                  disk.Arm();
                  try {
                    CancelAndAppend(v.runs, "late");
                  } catch (const std::exception& e) {
                    earlier = AnswerOf(e);
                  }
                  if (v.runs.State() != platform::TDataSetState::dsBrowse) v.runs.Cancel();
                  disk.LetSyncsThrough();
                  TVEZTable reader;
                  reader.SetDatabaseName("Victim");
                  reader.SetTableName("Keep");
                  reader.Open();
                  reader.Close();
                };
                if (op.after_first_row) {
                  v.keep.OnCopyProgress = [&](platform::DataSet&, int, bool&) {
                    const bool first = !fired;
                    make_earlier();
                    if (first) disk.Disarm();
                  };
                } else if (row_refused) {
                  target->BeforePost = [&](platform::DataSet&) {
                    if (std::exchange(fired, true)) return;
                    // The first database sync of the row's commit goes through.
                    if (row == Row::kNotSettled)
                      disk.ArmAtSync(1);
                    else
                      disk.ArmOneSyncAt(1);
                  };
                } else {
                  target->BeforePost = [&](platform::DataSet&) { make_earlier(); };
                }
                target->OnPostError = [&](platform::DataSet&, const platform::Exception&,
                                          platform::TDataAction& action) {
                  disk.Disarm();
                  action = platform::TDataAction::daFail;
                };
                answers.Bind({before});
                const std::int32_t answer = answers.Answer([&] { op.run(*target, v.keep); });
                disk.Disarm();
                EXPECT_TRUE(fired);
                EXPECT_EQ(earlier, row_refused ? 0 : kChangeNotSettled);
                EXPECT_EQ(answer, row == Row::kNotSettled ? kChangeNotSettled : kChangeMadeAllSame)
                    << answers.Said().back();
                EXPECT_EQ(answers.Said().back().find("Nothing of this change was done"),
                          std::string::npos)
                    << answers.Said().back();
                EXPECT_NE(
                    answers.Said().back().find(existing ? "Table 'Target' was dropped and made"
                                                        : "Table 'Target' was made"),
                    std::string::npos)
                    << answers.Said().back();
                // The row not settled is the settle's to decide.
                if (row == Row::kNotSettled) answers.Bind({stands, row_kept});
                if (row == Row::kStands) answers.Bind({row_kept});
                const StepsHeld read = row == Row::kStands ? row_kept : stands;
                EXPECT_EQ(ReadSteps(v.db), read);
                answers.Bind({read});
                EXPECT_EQ(answers.Run([&] { v.db.FlushBuffers(); }), 0);
                // Told what stands, the caller sends the operation again.
                v.keep.OnCopyProgress = nullptr;
                EXPECT_EQ(answers.Answer([&] { op.run(*target, v.keep); }), 0)
                    << answers.Said().back();
                answers.Bind({changed});
                EXPECT_EQ(ReadSteps(v.db), changed);
                EXPECT_EQ(answers.Run([&] { v.db.FlushBuffers(); }), 0);
                return changed;
              });
        }
  std::cout << states << " power-cut states after an answer in all\n";
}

// A transaction that gives back more pages than one commit releases (Wide,
// one row a page): its commit writes their freed state and leaves their
// release for after it. The commit has its sync and every later write
// refused (30548); the disk then takes syncs, and the commit, a rollback or
// the close keeps it (30547, 30546). The pages it left to release go back
// to the maps with the close, as after a commit that succeeded: the file
// has as many pages in use as after a run without failures, and its maps
// are sound.
TEST(TableStatementCrashTest, ATransactionsKeptCommitReleasesThePagesItLeftForAfterIt) {
  constexpr int kWide = 1100;
  enum class Then { kCommit, kRollback, kClose };
  struct Case {
    const char* name;
    Then then;
    std::int32_t answer;
  };
  const Case cases[] = {
      {"kept at the commit", Then::kCommit, kChangeMadeAllSame},
      {"kept at the rollback", Then::kRollback, kCommittedAtRollback},
      {"kept at the close", Then::kClose, kCommittedAtRollback},
  };
  const auto make = [] {
    TVEZTable t;
    t.SetDatabaseName("Victim");
    t.SetTableName("Wide");
    t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
    t.FieldDefs().Add("Name", platform::ftString, 2500);
    t.IndexDefs().Add("Primary", "ID", 0);
    t.CreateTable();
    t.Open();
    TVEZDatabase* db = t.Database();
    db->StartTransaction();
    for (int i = 0; i < kWide; ++i)
      AppendNamed(t, std::string(2400, 'w'));
    db->Commit();
    t.Close();
  };
  // Wide whole, emptied, or anything else.
  const auto inspect = [](const std::string& file, std::string& why) {
    return InspectCheck<Held>(file, why, [&](TVEZDatabase&, Held& held) {
      TVEZTable t;
      t.SetDatabaseName("Check");
      t.SetTableName("Wide");
      t.Open();
      std::int64_t rows = 0;
      for (t.First(); !t.Eof(); t.Next())
        ++rows;
      t.Close();
      held = rows == kWide ? Held::kBefore : rows == 0 ? Held::kChanged : Held::kNeither;
    });
  };
  const auto delete_all = [](TVEZTable& t) {
    for (t.First(); !t.Eof();)
      t.Delete();
  };
  for (const bool multi_user : {false, true})
    for (const Case& c : cases) {
      const std::string title = std::string(multi_user ? "multi-user, " : "single-user, ") + c.name;
      SCOPED_TRACE(title);
      CrashScratchDir dir;
      // The pages in use after the transaction committed without failures.
      const std::string clean = dir.Path("clean.vez");
      CreateVictim(clean, make);
      {
        auto db = MakeDb("Victim", clean);
        db->SetMultiUser(multi_user);
        db->Open();
        TVEZTable wide;
        wide.SetDatabaseName("Victim");
        wide.SetTableName("Wide");
        wide.Open();
        db->StartTransaction();
        delete_all(wide);
        db->Commit();
        wide.Close();
      }
      FinalizeSessionLayer();
      FileCount clean_count;
      CountPages(clean, clean_count);
      const std::string path = dir.Path("victim.vez");
      CreateVictim(path, make);
      RecordingFileSystem recorder(path);
      AnswerLog<Held> answers(recorder);
      CrashLog log;
      {
        FailingDatabaseSync disk(recorder);
        const platform::ScopedFileSystem scope(disk);
        recorder.Start();
        {
          auto db = MakeDb("Victim", path);
          db->SetMultiUser(multi_user);
          db->Open();
          TVEZTable wide;
          wide.SetDatabaseName("Victim");
          wide.SetTableName("Wide");
          wide.Open();
          answers.Bind({Held::kBefore});
          db->StartTransaction();
          delete_all(wide);
          disk.Arm();
          answers.Bind({Held::kBefore, Held::kChanged});
          EXPECT_EQ(answers.Run([&] { db->Commit(); }), kChangeNotSettled);
          ASSERT_TRUE(db->InTransaction());
          disk.LetSyncsThrough();
          if (c.then == Then::kCommit) {
            EXPECT_EQ(answers.Run([&] { db->Commit(); }), c.answer);
            answers.Bind({Held::kChanged});
          } else if (c.then == Then::kRollback) {
            EXPECT_EQ(answers.Run([&] { db->Rollback(); }), c.answer);
            answers.Bind({Held::kChanged});
          }
          if (c.then != Then::kClose) disk.Disarm();
          wide.Close();
          EXPECT_EQ(answers.Run([&] { db->Close(); }), c.then == Then::kClose ? c.answer : 0);
          answers.Bind({Held::kChanged});
          disk.Disarm();
        }
        FinalizeSessionLayer();
        recorder.Stop();
        log = recorder.TakeLog();
      }
      ExpectPowerCutsHoldTheAnswers(log, answers, PowerCuts(2, 31), dir.Path("check.vez"), inspect,
                                    title);
      FileCount count;
      CountPages(path, count);
      EXPECT_EQ(count.maps, "");
      // A close whose disk still refuses writes leaves them to the next open.
      if (c.then != Then::kClose) {
        EXPECT_EQ(count.pages_in_use, clean_count.pages_in_use) << "pages in use after the close";
      }
      {
        auto db = MakeDb("Victim", path);
        db->Open();
        db->Close();
      }
      FinalizeSessionLayer();
      CountPages(path, count);
      EXPECT_EQ(count.maps, "");
      EXPECT_EQ(count.pages_in_use, clean_count.pages_in_use) << "pages in use after an open";
    }
}

}  // namespace
}  // namespace vez::test::crash
