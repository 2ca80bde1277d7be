// TDM_System: the log database adapter, the one object through which the
// application reaches its database file <documents>/RVX/data/<name> (the
// program passes "RVX_Log.vez"). It owns the database component and one
// table component per table, open for the adapter's whole life:
//
//   System (one row of settings), Com, auto and Demo (a shaft's link mode,
//   serial and simulated-meter settings, key = shaft index), Vessels,
//   Trials, Runs, Measurements (one per shaft and run), Data (one per
//   recorded reading), ErrorLog.
//
// Construction opens the file (creating folder and file on first start),
// creates missing tables and indexes, adds missing columns (ALTER TABLE;
// old rows read null there, extra stored columns stay, a missing
// auto-increment column is not added), and writes the System row (Version,
// and defaults for the report folder and the moving-average settings).
// An existing file that cannot be opened is never replaced (an empty one,
// holding nothing, is made anew). Opening puts
// back a table whose change (such as an added column) was cut short by a
// crash; when it cannot, construction raises rather than make that table
// anew without its rows: asking to close the other programs when another
// program has the file open, else with the engine's error. An added column
// whose wait window the user stops (Abort, Escape, its close button) raises
// ELogUpgradeCancelled; the table stays as it was.
//
// Readings are committed in groups: AddDataToDb opens a transaction when
// none is open (in a caller's transaction it just appends) and appends into it; the group commits
// at the first append once it is kDataGroupMs old (installed clock), or through CommitDataIfDue,
// which the live recording calls on a timer so a meter gone quiet does not
// hold its rows back. Two data syncs per reading would not keep up with the
// line. A power cut loses at most the open group. Every other call (writes,
// reads, read-backs) and closing commit the group first, so other readers
// and this process see the rows in the order they came. A failed group
// commit rolls the group back and raises, naming the readings not saved;
// groups committed before stay. When the disk refuses that rollback too, the
// engine keeps the group's transaction, which nothing would ever commit:
// every later call tries the rollback again first, and raises while it is
// still refused (a reading then raises naming itself as not saved), so no
// row goes into that transaction; once the rollback works, the call goes on.
// Absent quantities are stored as nulls, which the read-back skips (older
// files hold zeros there).
//
// An error row is a change of its own, never part of a group: newError
// commits the open group first and then its row, so its answer speaks of its
// row alone. A failure of that group commit is not newError's: it is held
// and raised by the next call that commits a group (the recording's tick,
// the next reading, any other call, the close's box), as if that call had
// met it. LogOrHold holds its row (with its own time, the newest
// kMaxRows + 1 at most: the log keeps no more) and writes the held rows, in
// the order they came and before any newer row, in one transaction: at once
// when no group is open, else after the group's commit; after a failed
// write, once the disk takes writes again: after a group commit that
// succeeded, at the next logged error or other call (kHeldRetryMs after the
// failed try at the earliest), and at the close. While rows are held,
// newError's row is written with them, in one transaction, or not at all.
// What is still held at the close is shown in its own box and written to
// standard error, row by row.
//
// The simulated meter's settings are the one read that leaves the group
// alone: the meter reads them at each reading, and a failing commit is the
// recording's to report. Only making a missing row commits (a write).
//
// Read-back order: a measurement's samples come back in ID order, the order
// they were recorded in (also across a clock set back), so rows written
// into space freed by deleted rows cannot move ahead of older samples. The
// error log's trim deletes the row with the lowest ID for the same reason.
//
// List reads (getTrials, GetTrialRuns, ...) leave their text filter on;
// lookups by ID switch it off first, except in deleteVessel, deleteTrial and
// deleteRun: they look the row up in the table as the last list read left
// it (a row outside that filter is not found) and leave that filter on.
//
// Errors: engine errors pass to the caller (EVEZException, EDatabaseError),
// except inside the cascading deletes and GetTrialRuns, which stop and keep
// what they have.
//
// Thread safety: main thread only. Other processes may open the same file.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/acquisition/DataValue.h"
#include "app/acquisition/ErrorLog.h"
#include "app/acquisition/LinkSettingsStore.h"
#include "app/acquisition/ShaftData.h"
#include "app/storage/LogRecords.h"
#include "app/util/MessageBox.h"
#include "dbengine/storage/VEZDurability.h"
#include "platform/core/Exceptions.h"
#include "platform/dataset/Field.h"
#include "platform/dataset/FieldType.h"

namespace vez {
class TVEZDatabase;
class TVEZTable;
}  // namespace vez

namespace rvx {

// The user stopped the log's upgrade in its wait window. The message says so
// in plain words for the user.
class ELogUpgradeCancelled : public platform::Exception {
 public:
  ELogUpgradeCancelled();
};

// The one step of a progress window.
using TStepProcedure = std::function<void()>;

class TDM_System : public LinkSettingsStore, public ErrorLog {
 public:
  static constexpr const char* kDatabaseAlias = "RVX_Database";
  static constexpr std::size_t kReportFolderSize = 150;
  static constexpr int kDefaultRunningAverage = 5;
  // The age at which a group of readings commits.
  static constexpr std::uint64_t kDataGroupMs = 250;

  // DataBaseName: the bare file name. box shows the error log's messages;
  // it must outlive the adapter. The program keeps full durability; the
  // benchmarks compare the others.
  TDM_System(const std::string& DataBaseName, MessageBox& box,
             vez::TVEZDurability durability = vez::TVEZDurability::Full);
  ~TDM_System() override;

  // <documents>/RVX/data/ and <documents>/RVX/reports/.
  static std::string DataFolder();
  static std::string DefaultReportFolder();
  const std::string& DatabaseFileName() const { return file_name_; }

  // ---- Vessels (Primary index on ID: lists in ID order)
  std::unique_ptr<TVessels> getVessels();
  std::string getVesselName(int vesselID);
  bool vesselExist(const std::string& vesselName);
  void addVessel(const TVessel& newVessel);
  void deleteVessel(int vesselID);
  std::unique_ptr<TVessel> GetVesselById(int aVesselID);

  // ---- Trials
  std::unique_ptr<TTrials> getTrials(int VesselID);
  std::vector<std::unique_ptr<TTrial>> getTrialsByVesselId(int VesselID);
  std::string getTrialName(int TrialID);
  bool trialExist(int vesselID, const std::string& trialName);
  void addTrial(const TTrial& newTrial);
  void deleteTrial(int TrialID);
  std::unique_ptr<TTrial> GetTrialById(int aTrialID);

  // ---- Runs
  std::vector<std::unique_ptr<TRun>> GetTrialRuns(int aTrialId);
  std::string getRunName(int runID);
  bool runExistInTrial(const std::string& name, int aTrialId);
  // Sets Run.ID unless a run of that name exists in the trial.
  void addRun(TRun& Run);
  void UpdateRun(const TRun& aRun);
  // Stores the start of a run being recorded: StartTime and Comments, with
  // StopTime null until the stop, so an interrupted run keeps its start.
  void MarkRunStarted(const TRun& aRun);
  void deleteRun(int runID);

  // ---- Measurements and samples
  void AddMeassurement(TMeassurement& aMeassurement);
  std::vector<std::unique_ptr<TMeassurement>> GetMeassurements(int aRunId);
  void DeleteMeassurementData(int aMeassurementId);
  // One Data row from the present quantities (nullptr: absent); nothing
  // when all three are absent.
  void AddDataToDb(const TMeassurement& aMeassurement, const TDataValue* aPower,
                   const TDataValue* aTorque, const TDataValue* aSpeed);
  // Some readings (those of a group, those not saved): how many, and the
  // times the first and the last of them were recorded.
  struct ReadingSpan {
    std::uint64_t count = 0;
    platform::TDateTime first = 0;
    platform::TDateTime last = 0;
    void Add(platform::TDateTime time);
    void Add(const ReadingSpan& other);
    // "5 readings recorded 10:00:00.000 to 10:00:00.400", "1 reading
    // recorded at 10:00:00.000".
    std::string Describe() const;
  };
  // Settles a failed group first (see above). Then commits the open group
  // of readings, if any; on failure the group is rolled back and an error
  // raised that starts "Readings not saved: " and names them, the cause
  // after. A group the failure left stored (the commit's error, or its
  // rollback's, says the changes were committed) counts as saved, and its
  // error passes on as it came. Then raises the group failures held since
  // the last call that did (several in one error, each part as it would have
  // been said alone). Last, settles a failed write of the held error rows
  // (raising while the disk still refuses), so the caller's change never
  // joins its transaction.
  void CommitPendingData();
  // Commits the open group once it is kDataGroupMs old (the recording's
  // periodic tick), then raises the group failures held; errors as
  // CommitPendingData.
  void CommitDataIfDue();
  // Every reading an error said was not saved since the last call; cleared.
  ReadingSpan TakeUnsavedReadings() { return std::exchange(unsaved_, {}); }
  // How many groups holding readings have been committed (counts up).
  std::uint64_t SavedGroups() const { return saved_groups_; }
  // Whether readings wait in an open group.
  bool HasPendingData() const { return group_open_; }
  // Milliseconds since the open group's first reading (installed clock); 0
  // without one.
  std::uint64_t PendingDataAge() const;
  // The stored samples of one measurement; StepProcedure (may be empty) is
  // called exactly steps times in all.
  std::unique_ptr<TShaftDataSet> GetDataSet(const TRun& aRun, const TMeassurement& aMeassurment,
                                            int steps, const TStepProcedure& StepProcedure,
                                            int aDataWindowSize, int aMinimumDataSamplesInWindow);

  // ---- System row
  // The report folder, created when missing, ending in "/".
  std::string getReportPath();
  int GetRunningAverageWindowSize();
  int GetRunningAverageMinimumDataSamplesInWindow();
  void SetRunningAverageWindowSize(int aValue);
  void SetRunningAverageMinimumDataSamplesInWindow(int aValue);
  void GetSummarySelections(bool& make_CSV, bool& make_XLS, bool& make_PDF, bool& make_Print);
  void SetSummarySelections(bool make_CSV, bool make_XLS, bool make_PDF, bool make_Print);

  // ---- Link settings (LinkSettingsStore)
  void EnsureComIndexExists(int aIndex, const std::string& aComMode) override;
  std::string getComMode(int aIndex) override;
  void setComMode(int aIndex, const std::string& aComMode) override;
  // Not used by the program; the Com table is left unfiltered afterwards.
  std::unique_ptr<TComPort> getCom(int ComID);
  int GetAutoComPort(int aIndex) override;
  int GetAutoComBaud(int aIndex) override;
  void SetAutoComSettings(int aIndex, int aBaud, int aPort) override;
  int GetDemoComInterval(int aIndex) override;
  int GetDemoComPower(int aIndex) override;
  int GetDemoComSpeed(int aIndex) override;
  double GetDemoComSpikeChance(int aIndex) override;
  void SetDemoComSettings(int aIndex, int aInterval, int aPower, int aSpeed,
                          double aSpikeChance) override;

  // ---- Error log (newError is ErrorLog's)
  // The ErrorLog table component itself, lent to the error-log window.
  vez::TVEZTable& getErrorLogDataSource() { return *TBL_ErrorLog; }
  void LogOrHold(std::string_view UnitName, std::string_view FunctionName,
                 std::string_view MessageStr) noexcept override;
  // How many error rows wait to be written.
  std::size_t HeldErrorRows() const { return held_rows_.size(); }
  // After a failed write of the held rows, a logged row or another call tries
  // again only this much later (installed clock), or after a group commit
  // that succeeded: a disk that refuses would cost a write of every held row
  // per failure.
  static constexpr std::uint64_t kHeldRetryMs = 1000;

  // The table components, lent (tests and the upgrade read them back).
  vez::TVEZDatabase& Database() { return *DB_RVX; }

 protected:
  // Commits the open group (a failure is held for the next call that
  // commits) and writes the held error rows, if the log takes them.
  void PrepareToLog() override;
  std::size_t RowCount() override;
  void DeleteOldestRow() override;
  void AppendRow(platform::TDateTime Time, const std::string& UnitName,
                 const std::string& FunctionName, const std::string& Message) override;

 private:
  struct ColumnDef {
    const char* name;
    platform::TFieldType type;
    int size;
    bool required;
  };
  struct IndexDef {
    const char* name;
    const char* fields;
  };

  // Shows why the last group could not be committed at close.
  void ReportUnsavedGroup(const std::string& message, bool written) noexcept;
  // Shows the error rows still held at close, and writes them to standard
  // error.
  void ReportHeldRows() noexcept;
  // Rolls back the adapter's own transaction (a group's or the held rows')
  // whose commit and rollback failed; raises while the rollback is still
  // refused (the transaction stays). Held rows found stored by it are
  // dropped.
  void SettleFailedGroup();
  // Settles a failed group first (see above). Then commits the open group
  // of readings, if any; on failure the group is rolled back and an error
  // raised as CommitPendingData says.
  void CommitGroup();
  // CommitGroup, its failure kept for RaiseHeldGroupFailures.
  void CommitGroupHoldingFailure();
  // Raises the group failures held: one as it came, several in one error.
  void RaiseHeldGroupFailures();
  // Commits the adapter's own transaction (a group's or the held rows').
  // written: whether what it held is stored, also when this raises (the
  // commit's error, or its rollback's, says it was committed). A failed
  // commit is rolled back; when the disk refuses that rollback the
  // transaction stays for SettleFailedGroup.
  void CommitOwnTransaction(bool& written);
  // Rolls back the adapter's own transaction while its failure is handled;
  // raises the rollback's error when that says it was committed (written).
  void RollBackOwnTransaction(bool& written);
  // Writes every held error row in one transaction (trimming as newError
  // does); raises when they could not be written, and they stay held.
  void WriteHeldRows();
  // The same, keeping any error to itself: the rows stay held.
  void TryWriteHeldRows() noexcept;
  // TryWriteHeldRows when rows are held, unless the last try failed less
  // than kHeldRetryMs ago.
  void TryWriteHeldRowsIfDue() noexcept;
  // Deletes the error log's oldest row, in whatever transaction is open.
  void DeleteOldestErrorRow();
  void AppendErrorRow(const Row& row);
  // "Readings not saved: <which>. <cause>".
  static std::string NotSavedMessage(const ReadingSpan& readings, const std::string& cause);
  void OpenDatabase(const std::string& DataBaseName);
  // Raises when a table's old copy from a change cut short is still there
  // (another program has the file open, or the engine could not put it back).
  void CheckLeftoverTables();
  void DefineTables();
  std::unique_ptr<vez::TVEZTable> openTable(const std::string& tableName);
  void DefineTable(std::unique_ptr<vez::TVEZTable>& table, const char* tableName,
                   const std::vector<ColumnDef>& columns, const std::vector<IndexDef>& indexes,
                   bool primaryCurrent);
  void setupTable(vez::TVEZTable& table);
  void AddColumn(vez::TVEZTable& table, const std::string& fieldName, platform::TFieldType dataType,
                 int size);
  void InitSystemRecord();
  void SetSystemInteger(const char* fieldName, int value);
  void EnsureAutoComRow(int aIndex);
  void EnsureDemoComRow(int aIndex);
  // The shaft's Demo row, current; made (committing the group first) when
  // missing.
  vez::TVEZTable& DemoComRow(int aIndex);
  // Key lookup on the current index with filtering off.
  static bool FindById(vez::TVEZTable& table, int id);
  static void SetFilter(vez::TVEZTable& table, const std::string& text);
  std::unique_ptr<TTrial> ReadTrial();
  // The Data reader in (MeasurementID, Time) order, at the measurement's
  // first row; InMeasurement tells whether the current row is still one.
  vez::TVEZTable& DataReader(int aMeassurementId);
  static bool InMeasurement(vez::TVEZTable& t, platform::Field& measurement, int aMeassurementId);

  std::string file_name_;
  // The open group of readings and its start (installed clock's ticks).
  bool group_open_ = false;
  // The last group commit that raised had stored its readings all the same.
  bool group_written_ = false;
  // A failed group's transaction is still open in the engine (its rollback
  // was refused); no row may go into it.
  bool group_unsettled_ = false;
  // The readings appended to the open group.
  ReadingSpan group_readings_;
  // The readings said not saved, since TakeUnsavedReadings.
  ReadingSpan unsaved_;
  // Group failures met while logging an error, for the next call that
  // commits a group; whether each group is stored all the same.
  struct HeldGroupFailure {
    std::exception_ptr error;
    bool written;
  };
  std::vector<HeldGroupFailure> group_failures_;
  // Error rows not written yet, oldest first.
  std::deque<Row> held_rows_;
  // How many of the first held rows are in the failed transaction that
  // SettleFailedGroup has yet to settle, and its rollback's error.
  std::size_t unsettled_held_ = 0;
  std::exception_ptr unsettled_error_;
  // The held rows' last write failed, at this tick (installed clock).
  bool held_write_failed_ = false;
  std::uint64_t held_write_failed_at_ = 0;
  std::uint64_t saved_groups_ = 0;
  std::uint64_t group_started_ = 0;
  std::unique_ptr<vez::TVEZDatabase> DB_RVX;
  std::unique_ptr<vez::TVEZTable> TBL_System;
  std::unique_ptr<vez::TVEZTable> TBL_Com;
  std::unique_ptr<vez::TVEZTable> TBL_Vessel;
  std::unique_ptr<vez::TVEZTable> TBL_Trial;
  std::unique_ptr<vez::TVEZTable> TBL_Run;
  std::unique_ptr<vez::TVEZTable> TBL_Measurements;
  std::unique_ptr<vez::TVEZTable> TBL_Data;
  std::unique_ptr<vez::TVEZTable> TBL_ErrorLog;
  std::unique_ptr<vez::TVEZTable> TBL_AutoCom;
  std::unique_ptr<vez::TVEZTable> TBL_DemoCom;
  // A second component on Data, in the order of its (MeasurementID, Time)
  // index, for read-backs and deletes; appends go through TBL_Data.
  std::unique_ptr<vez::TVEZTable> TBL_DataByTime;
};

}  // namespace rvx
