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
#include <string>
#include <utility>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZLocalSession.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "platform/core/Variant.h"
#include "tests/common/FailingDatabaseSync.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/dbengine/api/crash/TableCrashChecks.h"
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

void Execute(const std::string& database, const std::string& text) {
  TVEZQuery query;
  query.SetDatabaseName(database);
  query.SetSQL(text);
  query.ExecSQL();
}

// What a file holds of the statement: the old table, or the change.
enum class Held { kBefore, kChanged, kNeither };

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

// A table of kRows rows in the open "Victim" database, under its primary
// index and, with by_name, an index on its names.
void CreateFilledTable(const char* name, bool by_name) {
  TVEZTable t;
  t.SetDatabaseName("Victim");
  t.SetTableName(name);
  t.FieldDefs().Add("ID", platform::ftAutoInc, 0, true);
  t.FieldDefs().Add("Name", platform::ftString, 30);
  t.IndexDefs().Add("Primary", "ID", 0);
  if (by_name) t.IndexDefs().Add("ByName", "Name", 0);
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= kRows; ++i)
    t.AppendRecord({platform::Variant::Null(), platform::Variant::FromString("run")});
  t.Close();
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
  FinalizeSessionLayer();
  {
    auto db = MakeDb("Victim", path);
    db->CreateDatabase();
    for (const char* name : {"Runs", "Keep"})
      CreateFilledTable(name, false);
  }
  FinalizeSessionLayer();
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
      const std::string check = dir.Path("check.vez");
      int pairs = 0, failures = 0, before = 0, changed = 0;
      ReplayOptions options;
      options.subsets_per_cut = 8;
      options.seed = 11;
      ReplayPowerCut(run.log, options, [&](const PairImage& pair, const CrashPoint& point) {
        if (point.op_index < run.answered) return;
        ++pairs;
        WriteImage(check, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
        WriteImage(check + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
        std::string why;
        Held held = Held::kNeither;
        try {
          held = Inspect(statement, check, why);
        } catch (const std::exception& e) {
          why = e.what();
          FinalizeSessionLayer();
        }
        ++(held == Held::kChanged ? changed : before);
        // Between a "not settled" answer and its settle either may hold.
        const bool bound = !run.unsettled || point.op_index >= run.settled;
        if (held == Held::kNeither || (bound && held != run.said)) {
          if (++failures <= 3)
            ADD_FAILURE() << point.Describe() << ": "
                          << (held == Held::kNeither   ? why
                              : held == Held::kChanged ? "the change is there"
                                                       : "the table is as before");
        }
      });
      std::cout << "[" << title << "] " << (run.unsettled ? "not settled, then " : "")
                << (run.said == Held::kChanged ? "made" : "not made") << "; " << pairs
                << " power-cut states after the answer: " << before << " as before, " << changed
                << " changed, " << failures << " wrong\n  " << run.message << "\n";
      EXPECT_GT(pairs, 0);
      EXPECT_EQ(failures, 0) << "of " << pairs;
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
  bool operator==(const RunsHeld&) const = default;
};

// The engine error an answer carries last: a post reports it through the
// dataset's error, whose message ends with it. 0 for none.
std::int32_t AnswerOf(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const EVEZException*>(&e)) return engine->NativeError();
  const std::string message = e.what();
  const std::size_t at = message.rfind("Native error: ");
  return at == std::string::npos ? -1 : std::atoi(message.c_str() + at + 14);
}

RunsHeld InspectRuns(const std::string& file, std::string& why) {
  FinalizeSessionLayer();
  RunsHeld held;
  {
    auto db = MakeDb("Check", file);
    bool repair = false;
    DeclineRepair(*db, repair);
    if (repair) {
      why = "the file asks for a repair";
      return held;
    }
    TVEZTable t;
    t.SetDatabaseName("Check");
    t.SetTableName("Runs");
    t.Open();
    held.rows = 0;
    for (t.First(); !t.Eof(); t.Next())
      ++held.rows;
    t.IndexDefs().Update();
    held.by_name = t.IndexDefs().IndexOf("ByName") >= 0;
    t.Close();
  }
  FinalizeSessionLayer();
  return held;
}

TEST(TableStatementCrashTest, AChangeOutsideATransactionHoldsWhatEachAnswerSaid) {
  const PlainChange changes[] = {
      {"a post",
       [](TVEZTable& t) {
         t.AppendRecord({platform::Variant::Null(), platform::Variant::FromString("late")});
       }},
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
      FinalizeSessionLayer();
      {
        auto db = MakeDb("Victim", path);
        db->CreateDatabase();
        CreateFilledTable("Runs", true);
      }
      FinalizeSessionLayer();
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
      const std::string check = dir.Path("check.vez");
      int pairs = 0, failures = 0;
      ReplayOptions options;
      options.subsets_per_cut = 4;
      options.seed = 13;
      ReplayPowerCut(log, options, [&](const PairImage& pair, const CrashPoint& point) {
        const RunsHeld* bound = nullptr;
        for (const auto& [at, held] : answers)
          if (point.op_index >= at) bound = held;
        // While the retry runs either may hold.
        if (answers.size() > 1 && point.op_index >= retry_started &&
            point.op_index < answers.back().first)
          bound = nullptr;
        if (bound == nullptr) return;
        ++pairs;
        WriteImage(check, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
        WriteImage(check + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
        std::string why;
        RunsHeld held;
        try {
          held = InspectRuns(check, why);
        } catch (const std::exception& e) {
          why = e.what();
          FinalizeSessionLayer();
        }
        if (held != *bound && ++failures <= 3)
          ADD_FAILURE() << point.Describe() << ": " << held.rows << " rows, index "
                        << (held.by_name ? "there" : "gone") << " " << why;
      });
      std::cout << "[" << title << "] " << pairs << " power-cut states after an answer, "
                << failures << " wrong; answers at file operations";
      for (const auto& answer : answers)
        std::cout << " " << answer.first;
      std::cout << " of " << log.ops.size() << "\n";
      for (const std::string& answer : said)
        std::cout << "  " << answer << "\n";
      EXPECT_GT(pairs, 0);
      EXPECT_EQ(failures, 0) << "of " << pairs;
    }
}

// A post and AddIndex whose commit's database sync alone is refused: the
// in-process undo takes every write and sync after it. A process killed at
// any call from the change on, or a power cut at any sync, leaves a file
// that opens with the rows from before and, once opened, the pages in use
// of a clean run, its free-space maps sound: the undo gives the commit's
// added pages back before its journal ends, or leaves them to the sweep.
struct FileCount {
  std::int64_t rows = -1;
  bool by_name = false;
  std::int32_t pages_in_use = -1;
  std::string maps;  // "" when the free space check is clean
  bool operator==(const FileCount&) const = default;
};

FileCount CountFile(const std::string& file, std::string& why) {
  FileCount count;
  RunsHeld held = InspectRuns(file, why);
  count.rows = held.rows;
  count.by_name = held.by_name;
  if (held.rows < 0) return count;
  TVEZDiskPageManager pm;
  bool read_only = false, repair_needed = false, multi_user = true;
  pm.OpenDatabase(file, {}, read_only, repair_needed, false, multi_user);
  pm.ReadDBHeader();
  std::vector<std::int32_t> used;
  for (std::int32_t p = 0; p < pm.DBHeader().TotalPageCount; ++p)
    if (pm.FreeSpaceManager()->GetPageUsageFromPFS(p)) used.push_back(p);
  count.pages_in_use = static_cast<std::int32_t>(used.size());
  // Every page in use is taken as reached: the check is of the maps alone.
  std::erase_if(used, [&](std::int32_t p) { return pm.FreeSpaceManager()->IsSystemPage(p); });
  const TVEZFreeSpaceReport report = pm.FreeSpaceManager()->CheckIntegrity(used);
  if (!report.Sound())
    count.maps = std::to_string(report.SystemPagesFree.size()) + " system pages free, " +
                 std::to_string(report.FullExtentsWithFreePages) +
                 " full extents with a free page" +
                 (report.LastUsedPageBehind ? ", last page behind" : "");
  return count;
}

TEST(TableStatementCrashTest, AnUndoCutAnywhereLeavesThePagesOfACleanRun) {
  struct UndoCase {
    const char* name;
    std::function<void(TVEZTable&)> run;
    // Which of the change's database syncs is refused: the last commit's
    // (false) or the change's last (true).
    bool last_sync;
  };
  const UndoCase cases[] = {
      {"a post",
       [](TVEZTable& t) {
         t.AppendRecord({platform::Variant::Null(), platform::Variant::FromString("late")});
       },
       false},
      {"AddIndex, its last sync", [](TVEZTable& t) { t.AddIndex("ByName", "Name", 0); }, true},
  };
  for (const UndoCase& c : cases) {
    SCOPED_TRACE(c.name);
    CrashScratchDir dir;
    const std::string path = dir.Path("victim.vez");
    const std::string pristine = dir.Path("pristine.vez");
    FinalizeSessionLayer();
    {
      auto db = MakeDb("Victim", pristine);
      db->CreateDatabase();
      CreateFilledTable("Runs", false);
    }
    FinalizeSessionLayer();
    std::string why;
    const FileCount clean = CountFile(pristine, why);
    ASSERT_EQ(clean.rows, kRows) << why;
    ASSERT_EQ(clean.maps, "");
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
          if (refuse_sync >= 0) disk.ArmSyncOnly(refuse_sync);
          from = recorder.Log().ops.size();
          try {
            c.run(t);
          } catch (const std::exception& e) {
            answer = std::to_string(AnswerOf(e)) + " " + e.what();
          }
          to = recorder.Log().ops.size();
          if (refuse_sync >= 0) EXPECT_EQ(disk.Failures(), 1) << "the sync alone refused";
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
    ASSERT_FALSE(::testing::Test::HasFailure());
    EXPECT_NE(answer, "") << "the change did not fail";
    EXPECT_EQ(answer.find("was made"), std::string::npos) << answer;
    EXPECT_EQ(CountFile(path, why), clean) << "after the close " << why;
    // The answer said not made: from there on only the state before.
    const std::size_t answered = to;
    const std::string check = dir.Path("check.vez");
    int pairs = 0, failures = 0;
    const auto visit = [&](const PairImage& pair, const CrashPoint& point) {
      if (point.op_index < from) return;
      ++pairs;
      WriteImage(check, pair.files[static_cast<int>(TrackedFile::kDatabase)]);
      WriteImage(check + "-journal", pair.files[static_cast<int>(TrackedFile::kJournal)]);
      std::string why;
      FileCount count;
      try {
        count = CountFile(check, why);
      } catch (const std::exception& e) {
        why = e.what();
        FinalizeSessionLayer();
      }
      if (count != clean && (count != made || point.op_index >= answered) && ++failures <= 3)
        ADD_FAILURE() << point.Describe() << ": " << count.rows << " rows, index "
                      << (count.by_name ? "there, " : "gone, ") << count.pages_in_use
                      << " pages in use (clean " << clean.pages_in_use << ", made "
                      << made.pages_in_use << ") " << count.maps << " " << why;
    };
    ReplayOptions options;
    options.max_cuts_per_write = 4;
    options.subsets_per_cut = 4;
    options.seed = 17;
    ReplayKilledProcess(log, options, visit);
    ReplayPowerCut(log, options, visit);
    std::cout << "[" << c.name << "] refused database sync " << refuse << "; " << pairs
              << " killed and power-cut states from the change on, " << failures
              << " not as a clean run\n  " << answer << "\n";
    EXPECT_GT(pairs, 0);
    EXPECT_EQ(failures, 0) << "of " << pairs;
  }
}

}  // namespace
}  // namespace vez::test::crash
