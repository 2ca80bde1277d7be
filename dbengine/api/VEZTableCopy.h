// Record copying between datasets, and the query for tables a restructure
// left behind. The table component's restructure, import, export and copy
// (VEZTable.h) run their rows through CopyDataSetRecords; the batch move and
// the SQL engine's INSERT ... SELECT use it too.
//
// Thread safety: as the datasets'; the leftover query as the database's.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/api/VEZTable.h"
#include "dbengine/storage/VEZTableData.h"

namespace vez {

class TVEZDatabase;
class TVEZDiskDatabaseData;

// The restructure's and the settle's own door to tables marked as being
// rebuilt (and their tests'): a table granted it marks a table its cursors
// create as being rebuilt and may open one so marked. No other code opens
// a half-built table.
class TVEZRebuildAccess {
 public:
  static void Grant(TVEZTable& table, bool value = true) { table.SetRebuildAccess(value); }
};

// Opens the closed table with rebuild access and, when its rebuild mark is
// `when` (any mark without one), sets the mark to state, written as a post
// is; closes it again. Whether it set the mark. 20199 for a table the open
// gives no table data; errors of the open and the write pass on.
bool SetRebuildMark(TVEZTable& table, TVEZRebuildState state,
                    std::optional<TVEZRebuildState> when = std::nullopt);

// Whether two names of database files name the same file: equal texts in
// any letter case, or one file however it is reached ("./", "..", symbolic
// or hard links). A name that cannot be resolved names no other file.
bool SameDatabaseFile(const std::string& a, const std::string& b);

// The disk database data under a database component; null for one that is
// not on a disk file or not open.
TVEZDiskDatabaseData* DiskDataOf(const TVEZDatabase* database);

// Before the first step of an operation whose steps different sessions
// write (the engine's own session drops or makes a table, the session of
// rows_dataset's database posts its rows): an earlier change of that
// session found standing is said now (30549; 30548 while the disk still
// refuses to settle it), so nothing of the operation is done. The database
// is opened for the call when the dataset has none attached.
void RefuseIfEarlierChangeStands(TVEZDataSet& rows_dataset);

// The answer of an operation whose first step stands (done: "Table 'Runs'
// was made") when a later step raised error: an earlier change of the
// session found standing (30549, "nothing of this change was done") is no
// longer the truth of the operation, so it goes out as 30547, saying done,
// that the rows were not all copied, and why; a commit of its rows not
// settled (30548) or standing all the same (30547) goes out under its own
// number with done said first; any other error goes out as it is.
[[noreturn]] void RaiseAfterFirstStep(const std::string& done, const std::exception_ptr& error);

// Whether an error is a refusal (IsStorageRefusal), a record operation of a
// dataset refused for a lock another user holds (EVEZEngineError), or an
// answer said once (IsAnswerSaidOnce): no damage a copy that skips damaged
// records may skip a record or a table for.
bool IsCopyRefusal(const std::exception& e) noexcept;

// Copies every record of source (from its first) into dest by inserting and
// posting one record each. A source column goes to the dest column of the
// same name; with match_by_object_id and two tables, first to the column at
// the position of source's RestructureFieldDefs entry with the column's
// object id. Log gets one CR LF line per failed value, failed post and
// unreadable record; without ignore_errors the first failure passes on.
// on_progress is called every min(step, 30) records with a percent between
// min_progress and max_progress; clearing cont stops after the current
// record ("Terminated by User."). Source is left on the record it was on.
// A source that cannot move past a record ends the copy (logged). True when
// every record was copied without error and not stopped. owner names the
// table in log lines when it is a TVEZTable. after_row, when given, is called
// after each record's post (whether or not it was stored).
bool CopyDataSetRecords(platform::Component* owner, platform::DataSet& source,
                        platform::DataSet& dest, std::string& log, bool& cont, bool ignore_errors,
                        bool match_by_object_id, const TVEZTable::TVEZProgressEvent& on_progress,
                        int min_progress, int max_progress,
                        const std::function<void()>& after_row = {});

// Rows a table copy writes per commit, fewer when their BLOBs pass 4 MB
// (the changed pages of a commit stay in memory until it is written).
// 10,000; tests lower it to see several commits in a small copy.
std::int64_t& CopyRowsPerCommit();

// Whether name is a restructure's name for an old copy of a table:
// "OLD_<table>_{GUID}" (the prefix in any letter case, a non-empty table
// name, the GUID in its braced text form).
bool IsRestructureLeftoverName(std::string_view name);

// The tables of the database that a restructure left behind under an
// "OLD_<table>_{GUID}" name, in the database's order. Nothing is deleted;
// errors of the database pass on.
std::vector<std::string> RestructureLeftoverTables(TVEZDatabase& database);

// Puts back in order every table whose restructure was cut short (a killed
// process, a power cut, a failed write or lock) and left copies behind under
// leftover names. A copy marked as being rebuilt is a partly built table
// (one a restructure was making, or set aside when it was undone): it goes,
// and never gets the name. The other copies, the old ones, are taken newest
// first: the table under the name stands when it is marked rebuilt (the
// commit holding its last rows); marked as being rebuilt, it goes and the
// old copy gets its name back. An unmarked table (an earlier build's)
// stands when it has seen as many row changes as the old copy holds rows.
// With no table under the name the old copy gets it back. A standing
// table's old copy goes, and once none is left its mark goes too. Several
// old copies beside an unmarked table or without one come from an earlier
// build, whose rows since cannot be told apart: they stay, and are reported.
// Copies of restructures under way in this process are left alone, and so
// is everything while another connection has the file open (multi-user). A
// leftover that cannot be settled stays listed, and its table's error is
// returned ("<table>: <message>", the cause's text); errors of the list pass
// on. The database opens every file it may write this way.
std::vector<std::string> SettleRestructureLeftovers(TVEZDatabase& database);

}  // namespace vez
