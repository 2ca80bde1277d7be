#include "app/storage/DMSystem.h"

#include <QtGlobal>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>

#include "app/acquisition/Communication.h"
#include "app/util/ProgramInfo.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/api/VEZTableCopy.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/sql/VEZSQLEngine.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "platform/core/Clock.h"
#include "platform/core/CodePage.h"
#include "platform/core/Exceptions.h"
#include "platform/core/LargeBlockAllocator.h"
#include "platform/core/TextConvert.h"
#include "platform/core/Variant.h"
#include "platform/dataset/Field.h"
#include "platform/ui/EngineUi.h"

namespace rvx {

using platform::Variant;
using vez::TVEZTable;

namespace {

std::string Num(int n) {
  return std::to_string(n);
}

// The SQL type a missing column would be added with; empty for a type that
// is never added (auto-increment).
std::string SqlTypeName(platform::TFieldType type, int size) {
  switch (type) {
    case platform::ftInteger:
      return "INTEGER";
    case platform::ftFloat:
      return "FLOAT";
    case platform::ftDateTime:
      return "DATETIME";
    case platform::ftString:
      return "VARCHAR(" + Num(size) + ")";
    case platform::ftBoolean:
      return "BOOLEAN";
    default:
      return {};
  }
}

Variant IntValue(int v) {
  return Variant::FromInteger(v);
}

// Cancels the record t failed to change, in the handler of that failure:
// the change's own error stays the answer, whatever the Cancel's re-read
// raises (noted beside it).
void CancelKeepingError(TVEZTable& t) {
  platform::CleanUpKeepingError([&t] { t.Cancel(); });
}

// Runs an append again when the engine said that an earlier change of the
// session (a record the user heard was not settled) stood: said once, and
// nothing of this append was done, so the second try makes it. An open group
// stays open.
template <typename F>
void AgainIfEarlierChangeStood(F&& append) {
  try {
    append();
  } catch (const std::exception& e) {
    if (vez::NativeErrorOf(e) != vez::kEarlierChangeMade) throw;
    append();
  }
}

// Forwards to the installed user interface while it is in place and notes
// whether the user asked a wait window to stop: the engine's error that
// follows is then the user's cancel, whatever its text.
class AbortWatch : public platform::EngineUi {
 public:
  AbortWatch() : target_(platform::CurrentEngineUi()), installed_(*this) {}
  bool AbortSeen() const { return abort_seen_; }

  bool PromptPassword(const std::string& name, std::string& password) override {
    return target_.PromptPassword(name, password);
  }
  bool Confirm(const std::string& message) override { return target_.Confirm(message); }
  void Inform(const std::string& message) override { target_.Inform(message); }
  std::unique_ptr<platform::WaitWindow> OpenWaitWindow(const std::string& caption) override {
    return std::make_unique<Window>(target_.OpenWaitWindow(caption), abort_seen_);
  }
  void ProcessEvents() override { target_.ProcessEvents(); }
  void ReportException(const std::exception& error) noexcept override {
    target_.ReportException(error);
  }

 private:
  class Window : public platform::WaitWindow {
   public:
    Window(std::unique_ptr<platform::WaitWindow> target, bool& abort_seen)
        : target_(std::move(target)), abort_seen_(abort_seen) {}
    void SetPercent(double percent) override { target_->SetPercent(percent); }
    void MakeVisible() override { target_->MakeVisible(); }
    bool AbortRequested() const override {
      const bool requested = target_->AbortRequested();
      if (requested) abort_seen_ = true;
      return requested;
    }

   private:
    std::unique_ptr<platform::WaitWindow> target_;
    bool& abort_seen_;
  };

  platform::EngineUi& target_;
  bool abort_seen_ = false;
  platform::ScopedEngineUi installed_;
};

}  // namespace

ELogUpgradeCancelled::ELogUpgradeCancelled()
    : platform::Exception(
          "The upgrade of the log database was cancelled, so the log was not upgraded. No "
          "reading was lost. The upgrade runs again the next time the program starts.") {}

TDM_System::TDM_System(const std::string& DataBaseName, MessageBox& box,
                       vez::TVEZDurability durability)
    : ErrorLog(box) {
  // Text filters parse through the SQL engine.
  vez::RegisterSQLEngine();
  DB_RVX = std::make_unique<vez::TVEZDatabase>();
  DB_RVX->SetDurability(durability);
  OpenDatabase(DataBaseName);
  DefineTables();
  InitSystemRecord();
}

TDM_System::~TDM_System() {
  bool settled = true;
  try {
    SettleFailedGroup();
  } catch (...) {
    // The failed transaction holds only readings already said not saved (no
    // group opens meanwhile) or held error rows, said below; the close's
    // rollback, or the next open's recovery, undoes it.
    settled = false;
  }
  try {
    if (settled) CommitGroupHoldingFailure();
    RaiseHeldGroupFailures();
  } catch (const std::exception& e) {
    ReportUnsavedGroup(e.what(), group_written_);
  } catch (...) {
    ReportUnsavedGroup("Unknown exception", group_written_);
  }
  if (settled) TryWriteHeldRows();
  ReportHeldRows();
  // Tables let go of the database first; the database closes when the last
  // one has (no kept connection).
  for (auto* t : {&TBL_DataByTime, &TBL_DemoCom, &TBL_AutoCom, &TBL_ErrorLog, &TBL_Data,
                  &TBL_Measurements, &TBL_Run, &TBL_Trial, &TBL_Vessel, &TBL_Com, &TBL_System}) {
    if (*t) {
      try {
        (*t)->Close();
      } catch (...) {
      }
      t->reset();
    }
  }
  try {
    DB_RVX->Close();
  } catch (...) {
  }
}

void TDM_System::ReportUnsavedGroup(const std::string& message, bool written) noexcept {
  // Closing has no caller left to raise to; the user still learns of it.
  // Not through newError, whose trim the same failure may refuse.
  static constexpr std::string_view kNotSaved = "Readings not saved";
  static constexpr std::string_view kSaved = "Readings saved";
  try {
    ShowWithoutLog(written ? std::string(kSaved) + ": " + message
                   : message.starts_with(kNotSaved) || message.starts_with(kSaved)
                       ? message
                       : std::string(kNotSaved) + ": " + message);
  } catch (...) {
  }
}

void TDM_System::ReportHeldRows() noexcept {
  if (held_rows_.empty()) return;
  try {
    constexpr std::string_view kTime = "yyyy-mm-dd hh:nn:ss.zzz";
    for (const Row& row : held_rows_) {
      qWarning("RVX: not in the Error Log: %s %s %s: %s",
               platform::FormatDateTime(kTime, row.Time).c_str(),
               platform::AnsiToUtf8(row.UnitName).c_str(),
               platform::AnsiToUtf8(row.FunctionName).c_str(),
               platform::AnsiToUtf8(row.Message).c_str());
    }
    const std::size_t count = held_rows_.size();
    ReadingSpan span;
    for (const Row& row : held_rows_)
      span.Add(row.Time);
    constexpr std::string_view kClock = "hh:nn:ss.zzz";
    std::string text = count == 1 ? "1 error (" + platform::FormatDateTime(kClock, span.first) +
                                        ") could not be written to the Error Log"
                                  : std::to_string(count) + " errors (" +
                                        platform::FormatDateTime(kClock, span.first) + " to " +
                                        platform::FormatDateTime(kClock, span.last) +
                                        ") could not be written to the Error Log";
    // A transaction the disk would not settle may be kept by the next open.
    if (unsettled_held_ > 0) text += " (the next start may find some of them there)";
    ShowWithoutLog(text + "; they were written to standard error.");
  } catch (...) {
  }
}

std::string TDM_System::DataFolder() {
  return GetSpecialFolderPath(CSIDL_COMMON_DOCUMENTS) + "/RVX/data/";
}

std::string TDM_System::DefaultReportFolder() {
  return GetSpecialFolderPath(CSIDL_COMMON_DOCUMENTS) + "/RVX/reports/";
}

// ---------------------------------------------------------------------------
// File, schema and upgrade

void TDM_System::OpenDatabase(const std::string& DataBaseName) {
  const std::string folder = DataFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec)
    throw platform::Exception("Cannot create the folder " + FileNameText(folder) + ": " +
                              ec.message());
  file_name_ = folder + DataBaseName;
  DB_RVX->SetDatabaseName(kDatabaseAlias);
  DB_RVX->SetMultiUser(true);
  DB_RVX->SetDatabaseFileName(file_name_);
  DB_RVX->SetKeepConnection(false);
  // An empty file holds no log (an earlier build's create stopped by a full
  // disk left one): made anew, it no longer stops every start.
  std::error_code size_error;
  if (std::filesystem::is_regular_file(file_name_) &&
      std::filesystem::file_size(file_name_, size_error) == 0 && !size_error)
    std::filesystem::remove(file_name_, size_error);
  if (std::filesystem::exists(file_name_))
    DB_RVX->Open();
  else
    DB_RVX->CreateDatabase();
  CheckLeftoverTables();
}

void TDM_System::CheckLeftoverTables() {
  // Opening puts back a table whose upgrade was cut short, unless another
  // program has the file open or the engine failed at it. Going on would
  // make that table anew, empty, and its rows would stay hidden in the old
  // copy.
  std::vector<std::string> leftovers = vez::RestructureLeftoverTables(*DB_RVX);
  if (leftovers.empty()) return;
  const bool alone = DB_RVX->GetDBFileConnectionsCount() == 1;
  std::vector<std::string> errors;
  if (alone) {
    // The open's own attempt keeps its error to itself: a second one tells
    // the user why (and may succeed, the cause being gone).
    errors = vez::SettleRestructureLeftovers(*DB_RVX);
    leftovers = vez::RestructureLeftoverTables(*DB_RVX);
    if (leftovers.empty()) return;
  }
  std::string names;
  for (const std::string& name : leftovers)
    names += (names.empty() ? "" : ", ") + name;
  const std::string head = "The log database " + FileNameText(file_name_) +
                           " holds the old copy of a table whose change did not finish (" + names +
                           ")";
  if (!alone)
    throw platform::Exception(head +
                              ". Close every other program that uses the log database and start "
                              "again.");
  std::string causes;
  for (const std::string& error : errors)
    causes += (causes.empty() ? "" : "; ") + error;
  throw platform::Exception(head + ", which the database engine could not put back in order" +
                            (causes.empty() ? "" : ": " + causes) +
                            ". The table's old copies were kept, with their rows. Start again once "
                            "the cause is removed; should this message come back, keep the log "
                            "database file as it is and report it.");
}

std::unique_ptr<TVEZTable> TDM_System::openTable(const std::string& tableName) {
  auto table = std::make_unique<TVEZTable>();
  table->SetDatabaseName(DB_RVX->DatabaseName());
  table->SetTableName(tableName);
  return table;
}

void TDM_System::DefineTable(std::unique_ptr<TVEZTable>& table, const char* tableName,
                             const std::vector<ColumnDef>& columns,
                             const std::vector<IndexDef>& indexes, bool primaryCurrent) {
  table = openTable(tableName);
  for (const ColumnDef& c : columns)
    table->FieldDefs().Add(c.name, c.type, c.size, c.required);
  for (const IndexDef& i : indexes)
    table->IndexDefs().Add(i.name, i.fields, 0);
  setupTable(*table);
  if (primaryCurrent) {
    // An index over the key stored under another name counted as present,
    // so choose it by its fields when there is no "Primary".
    table->IndexDefs().Update();
    if (table->IndexDefs().IndexOf("Primary") >= 0)
      table->SetIndexName("Primary");
    else
      table->SetIndexFieldNames(indexes.front().fields);
  }
}

void TDM_System::DefineTables() {
  using namespace platform;
  const std::vector<IndexDef> primary{{"Primary", "ID"}};
  DefineTable(TBL_System, "System",
              {{"Version", ftString, 20, true},
               {"ReportFolder", ftString, 150, false},
               {"SummaryOptions", ftInteger, 0, false},
               {"PowerChartOffset", ftFloat, 0, false},
               {"SpeedChartOffset", ftFloat, 0, false},
               {"TorqueChartOffset", ftFloat, 0, false},
               {"RunningAvgWindowSize", ftInteger, 0, false},
               {"RunningAvgMinDataSamplesInWindow", ftInteger, 0, false}},
              {}, false);
  DefineTable(TBL_Com, "Com", {{"ID", ftAutoInc, 0, true}, {"Mode", ftString, 40, false}}, primary,
              true);
  DefineTable(TBL_Vessel, "Vessels",
              {{"ID", ftAutoInc, 0, true},
               {"Name", ftString, 30, false},
               {"Shafts", ftInteger, 0, false},
               {"MCRPower", ftInteger, 0, false},
               {"MCRSpeed", ftInteger, 0, false},
               {"MCRTorque", ftInteger, 0, false},
               {"Units", ftString, 20, false}},
              primary, true);
  DefineTable(TBL_Trial, "Trials",
              {{"ID", ftAutoInc, 0, true},
               {"Name", ftString, 50, false},
               {"VesselID", ftInteger, 0, false}},
              primary, true);
  DefineTable(TBL_Run, "Runs",
              {{"ID", ftAutoInc, 0, true},
               {"TrialID", ftInteger, 0, false},
               {"Name", ftString, 30, false},
               {"StartTime", ftDateTime, 0, false},
               {"StopTime", ftDateTime, 0, false},
               {"Comments", ftString, 500, false}},
              primary, true);
  DefineTable(TBL_Measurements, "Measurements",
              {{"ID", ftAutoInc, 0, true},
               {"RunID", ftInteger, 0, false},
               {"ShaftID", ftInteger, 0, false},
               {"AvgPower", ftFloat, 0, false},
               {"AvgSpeed", ftFloat, 0, false},
               {"AvgTorque", ftFloat, 0, false}},
              primary, true);
  DefineTable(TBL_Data, "Data",
              {{"ID", ftAutoInc, 0, true},
               {"MeasurementID", ftFloat, 0, false},
               {"Time", ftDateTime, 0, false},
               {"Power", ftFloat, 0, false},
               {"Speed", ftFloat, 0, false},
               {"Torque", ftFloat, 0, false},
               {"IsError", ftBoolean, 0, false}},
              {{"Primary", "MeasurementID;Time"}}, false);
  DefineTable(TBL_ErrorLog, "ErrorLog",
              {{"ID", ftAutoInc, 0, true},
               {"Time", ftDateTime, 0, false},
               {"UnitName", ftString, 20, false},
               {"FunctionName", ftString, 20, false},
               {"Message", ftString, 60, false}},
              {}, false);
  // setupAutoComTable, setupDemoComTable: the key is a plain integer.
  DefineTable(
      TBL_AutoCom, "auto",
      {{"ID", ftInteger, 0, false}, {"Port", ftInteger, 0, false}, {"Baud", ftInteger, 0, false}},
      primary, true);
  DefineTable(TBL_DemoCom, "Demo",
              {{"ID", ftInteger, 0, false},
               {"TimerInterval", ftInteger, 0, false},
               {"Power", ftInteger, 0, false},
               {"Speed", ftInteger, 0, false},
               {"SpikeChance", ftFloat, 0, false}},
              primary, true);
}

void TDM_System::setupTable(TVEZTable& table) {
  if (!DB_RVX->TableExists(table.TableName())) {
    table.CreateTable();
    table.Open();
    return;
  }
  // Opening replaces the declared definitions by the stored ones.
  struct Column {
    std::string name;
    platform::TFieldType type;
    int size;
  };
  std::vector<Column> columns;
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const platform::FieldDef& d = table.FieldDefs().Items(i);
    columns.push_back({d.Name, d.DataType, d.Size});
  }
  std::vector<std::pair<std::string, std::string>> indexes;
  for (int i = 0; i < table.IndexDefs().Count(); ++i) {
    const platform::IndexDef& d = table.IndexDefs().Items(i);
    indexes.emplace_back(d.Name, d.Fields);
  }
  table.Open();
  for (const Column& c : columns)
    if (table.FindField(c.name) == nullptr) AddColumn(table, c.name, c.type, c.size);
  for (const auto& [name, fields] : indexes) {
    bool present = false;
    try {
      table.IndexDefs().Update();
      present = table.IndexDefs().GetIndexForFields(fields) != nullptr;
    } catch (...) {
      present = false;  // any doubt: add it
    }
    if (!present) table.AddIndex(name, fields, 0, {}, {});
  }
}

void TDM_System::AddColumn(TVEZTable& table, const std::string& fieldName,
                           platform::TFieldType dataType, int size) {
  const std::string sqlType = SqlTypeName(dataType, size);
  if (sqlType.empty()) return;
  // The statement rewrites the table, which must not be held open meanwhile.
  const bool wasActive = table.Active();
  table.Close();
  {
    vez::TVEZQuery query;
    query.SetDatabaseName(table.DatabaseName());
    query.SetSQL("ALTER TABLE " + table.TableName() + " ADD (" + fieldName + " " + sqlType + ")");
    query.Prepare();
    AbortWatch watch;
    try {
      query.ExecSQL();
    } catch (...) {
      // The engine's error of a stopped restructure says nothing a user reads.
      if (watch.AbortSeen()) throw ELogUpgradeCancelled();
      throw;
    }
  }
  if (wasActive) table.Open();
}

void TDM_System::InitSystemRecord() {
  std::string version = ProgramVersion;
  if (version.empty()) {
    version = "0.00";
    ProgramVersion = version;
    ProgramVersionInfo.FileVersion = version;
  }
  TVEZTable& t = *TBL_System;
  t.SetFiltered(false);
  t.First();
  const bool hasRow = !t.IsEmpty();
  const bool needsFolder = !hasRow || t.FieldByName("ReportFolder").AsString().empty();
  std::string folder;
  if (needsFolder) {
    folder = DefaultReportFolder();
    if (folder.size() > kReportFolderSize)
      throw platform::Exception("The report folder " + FileNameText(folder) + " is longer than " +
                                Num(static_cast<int>(kReportFolderSize)) +
                                " characters, the most the log database can store");
  }
  if (hasRow)
    t.Edit();
  else
    t.Append();
  try {
    t.FieldByName("Version").SetAsString(version);
    if (needsFolder) t.FieldByName("ReportFolder").SetAsString(folder);
    platform::Field& window = t.FieldByName("RunningAvgWindowSize");
    if (window.IsNull()) window.SetAsInteger(kDefaultRunningAverage);
    platform::Field& minimum = t.FieldByName("RunningAvgMinDataSamplesInWindow");
    if (minimum.IsNull()) minimum.SetAsInteger(kDefaultRunningAverage);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Helpers

bool TDM_System::FindById(TVEZTable& table, int id) {
  table.SetFiltered(false);
  return table.FindKey({IntValue(id)});
}

void TDM_System::SetFilter(TVEZTable& table, const std::string& text) {
  table.SetFilterText(text);
  table.SetFiltered(true);
}

// ---------------------------------------------------------------------------
// Vessels

std::unique_ptr<TVessels> TDM_System::getVessels() {
  CommitPendingData();
  TVEZTable& t = *TBL_Vessel;
  t.SetFiltered(false);
  auto list = std::make_unique<TVessels>();
  for (t.First(); !t.Eof(); t.Next())
    list->add(t.FieldByName("ID").AsInteger(), t.FieldByName("Name").AsString(),
              t.FieldByName("MCRPower").AsInteger(), t.FieldByName("MCRSpeed").AsInteger(),
              t.FieldByName("Shafts").AsInteger(), t.FieldByName("Units").AsString());
  return list;
}

std::string TDM_System::getVesselName(int vesselID) {
  CommitPendingData();
  if (!FindById(*TBL_Vessel, vesselID)) return {};
  return TBL_Vessel->FieldByName("Name").AsString();
}

bool TDM_System::vesselExist(const std::string& vesselName) {
  CommitPendingData();
  TVEZTable& t = *TBL_Vessel;
  t.SetFiltered(false);
  for (t.First(); !t.Eof(); t.Next())
    if (t.FieldByName("Name").AsString() == vesselName) return true;
  return false;
}

void TDM_System::addVessel(const TVessel& newVessel) {
  CommitPendingData();
  TVEZTable& t = *TBL_Vessel;
  t.SetFiltered(false);
  t.Append();
  try {
    t.FieldByName("Name").SetAsString(newVessel.name);
    t.FieldByName("MCRPower").SetAsInteger(newVessel.MCRPower);
    t.FieldByName("MCRSpeed").SetAsInteger(newVessel.MCRSpeed);
    t.FieldByName("MCRTorque").SetAsInteger(newVessel.MCRTorque);
    t.FieldByName("Shafts").SetAsInteger(newVessel.Shafts);
    t.FieldByName("Units").SetAsString(newVessel.Units);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
}

void TDM_System::deleteVessel(int vesselID) {
  CommitPendingData();
  TVEZTable& v = *TBL_Vessel;
  if (!v.FindKey({IntValue(vesselID)})) return;
  TVEZTable& trials = *TBL_Trial;
  try {
    SetFilter(trials, "VesselID = " + Num(vesselID));
    for (;;) {
      trials.First();
      if (trials.Eof()) break;
      const int trialId = trials.FieldByName("ID").AsInteger();
      deleteTrial(trialId);
      // A trial that stays would be found first again.
      trials.First();
      if (!trials.Eof() && trials.FieldByName("ID").AsInteger() == trialId) break;
    }
  } catch (...) {
  }
  trials.SetFiltered(false);
  if (FindById(v, vesselID)) v.Delete();
}

std::unique_ptr<TVessel> TDM_System::GetVesselById(int aVesselID) {
  CommitPendingData();
  if (!FindById(*TBL_Vessel, aVesselID)) return nullptr;
  TVEZTable& t = *TBL_Vessel;
  auto v = std::make_unique<TVessel>();
  v->ID = t.FieldByName("ID").AsInteger();
  v->name = t.FieldByName("Name").AsString();
  v->MCRPower = t.FieldByName("MCRPower").AsInteger();
  v->MCRSpeed = t.FieldByName("MCRSpeed").AsInteger();
  v->MCRTorque = t.FieldByName("MCRTorque").AsInteger();
  v->Shafts = t.FieldByName("Shafts").AsInteger();
  v->Units = t.FieldByName("Units").AsString();
  return v;
}

// ---------------------------------------------------------------------------
// Trials

std::unique_ptr<TTrials> TDM_System::getTrials(int VesselID) {
  CommitPendingData();
  TVEZTable& t = *TBL_Trial;
  SetFilter(t, "VesselID=" + Num(VesselID));
  auto list = std::make_unique<TTrials>();
  for (t.First(); !t.Eof(); t.Next())
    list->add(t.FieldByName("ID").AsInteger(), t.FieldByName("Name").AsString(),
              t.FieldByName("VesselID").AsInteger());
  return list;
}

std::unique_ptr<TTrial> TDM_System::ReadTrial() {
  TVEZTable& t = *TBL_Trial;
  auto trial = std::make_unique<TTrial>();
  trial->ID = t.FieldByName("ID").AsInteger();
  trial->name = t.FieldByName("Name").AsString();
  trial->VesselID = t.FieldByName("VesselID").AsInteger();
  return trial;
}

std::vector<std::unique_ptr<TTrial>> TDM_System::getTrialsByVesselId(int VesselID) {
  CommitPendingData();
  TVEZTable& t = *TBL_Trial;
  SetFilter(t, "VesselID=" + Num(VesselID));
  std::vector<std::unique_ptr<TTrial>> list;
  for (t.First(); !t.Eof(); t.Next())
    list.push_back(ReadTrial());
  return list;
}

std::string TDM_System::getTrialName(int TrialID) {
  CommitPendingData();
  if (!FindById(*TBL_Trial, TrialID)) return {};
  return TBL_Trial->FieldByName("Name").AsString();
}

bool TDM_System::trialExist(int vesselID, const std::string& trialName) {
  CommitPendingData();
  TVEZTable& t = *TBL_Trial;
  SetFilter(t, "vesselID = " + Num(vesselID));
  for (t.First(); !t.Eof(); t.Next())
    if (t.FieldByName("Name").AsString() == trialName) return true;
  return false;
}

void TDM_System::addTrial(const TTrial& newTrial) {
  CommitPendingData();
  if (trialExist(newTrial.VesselID, newTrial.name)) return;
  TVEZTable& t = *TBL_Trial;
  t.SetFiltered(false);
  t.Append();
  try {
    t.FieldByName("Name").SetAsString(newTrial.name);
    t.FieldByName("VesselID").SetAsInteger(newTrial.VesselID);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
}

void TDM_System::deleteTrial(int TrialID) {
  CommitPendingData();
  TVEZTable& t = *TBL_Trial;
  if (!t.FindKey({IntValue(TrialID)})) return;
  TVEZTable& runs = *TBL_Run;
  try {
    SetFilter(runs, "TrialID = " + Num(TrialID));
    for (;;) {
      runs.First();
      if (runs.Eof()) break;
      const int runId = runs.FieldByName("ID").AsInteger();
      deleteRun(runId);
      runs.First();
      if (!runs.Eof() && runs.FieldByName("ID").AsInteger() == runId) break;
    }
  } catch (...) {
  }
  runs.SetFiltered(false);
  // Found again as the caller's filter left the table, which stays in force.
  if (t.FindKey({IntValue(TrialID)})) t.Delete();
}

std::unique_ptr<TTrial> TDM_System::GetTrialById(int aTrialID) {
  CommitPendingData();
  if (!FindById(*TBL_Trial, aTrialID)) return nullptr;
  return ReadTrial();
}

// ---------------------------------------------------------------------------
// Runs

std::vector<std::unique_ptr<TRun>> TDM_System::GetTrialRuns(int aTrialId) {
  CommitPendingData();
  TVEZTable& t = *TBL_Run;
  std::vector<std::unique_ptr<TRun>> list;
  try {
    SetFilter(t, "TrialID = " + Num(aTrialId));
    for (t.First(); !t.Eof(); t.Next()) {
      auto run = std::make_unique<TRun>();
      run->ID = t.FieldByName("ID").AsInteger();
      run->name = t.FieldByName("Name").AsString();
      run->TrialID = t.FieldByName("TrialID").AsInteger();
      platform::Field& start = t.FieldByName("StartTime");
      platform::Field& stop = t.FieldByName("StopTime");
      run->StartTime = start.IsNull() ? 0 : start.AsDateTime();
      run->StopTime = stop.IsNull() ? 0 : stop.AsDateTime();
      run->Comments = t.FieldByName("Comments").AsString();
      list.push_back(std::move(run));
    }
  } catch (...) {
  }
  return list;
}

std::string TDM_System::getRunName(int runID) {
  CommitPendingData();
  if (!FindById(*TBL_Run, runID)) return {};
  return TBL_Run->FieldByName("Name").AsString();
}

bool TDM_System::runExistInTrial(const std::string& name, int aTrialId) {
  CommitPendingData();
  TVEZTable& t = *TBL_Run;
  SetFilter(t, "trialID = " + Num(aTrialId));
  for (t.First(); !t.Eof(); t.Next())
    if (t.FieldByName("Name").AsString() == name) return true;
  return false;
}

void TDM_System::addRun(TRun& Run) {
  CommitPendingData();
  if (runExistInTrial(Run.name, Run.TrialID)) return;
  TVEZTable& t = *TBL_Run;
  t.SetFiltered(false);
  t.Append();
  try {
    t.FieldByName("Name").SetAsString(Run.name);
    t.FieldByName("Comments").SetAsString(Run.Comments);
    t.FieldByName("TrialID").SetAsInteger(Run.TrialID);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
  Run.ID = t.FieldByName("ID").AsInteger();
}

void TDM_System::UpdateRun(const TRun& aRun) {
  CommitPendingData();
  TVEZTable& t = *TBL_Run;
  if (!FindById(t, aRun.ID)) return;
  t.Edit();
  try {
    t.FieldByName("StartTime").SetAsDateTime(aRun.StartTime);
    t.FieldByName("StopTime").SetAsDateTime(aRun.StopTime);
    t.FieldByName("Comments").SetAsString(aRun.Comments);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
}

void TDM_System::MarkRunStarted(const TRun& aRun) {
  CommitPendingData();
  TVEZTable& t = *TBL_Run;
  if (!FindById(t, aRun.ID)) return;
  t.Edit();
  try {
    t.FieldByName("StartTime").SetAsDateTime(aRun.StartTime);
    t.FieldByName("StopTime").Clear();
    t.FieldByName("Comments").SetAsString(aRun.Comments);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
}

void TDM_System::deleteRun(int runID) {
  CommitPendingData();
  TVEZTable& t = *TBL_Run;
  if (t.FindKey({IntValue(runID)})) t.Delete();
}

// ---------------------------------------------------------------------------
// Measurements and samples

void TDM_System::AddMeassurement(TMeassurement& aMeassurement) {
  CommitPendingData();
  TVEZTable& t = *TBL_Measurements;
  t.SetFiltered(false);
  t.Append();
  try {
    t.FieldByName("RunID").SetAsInteger(aMeassurement.RunId);
    t.FieldByName("ShaftID").SetAsInteger(aMeassurement.ShaftId);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
  aMeassurement.ID = t.FieldByName("ID").AsInteger();
}

std::vector<std::unique_ptr<TMeassurement>> TDM_System::GetMeassurements(int aRunId) {
  CommitPendingData();
  TVEZTable& t = *TBL_Measurements;
  SetFilter(t, "RunID=" + Num(aRunId));
  std::vector<std::unique_ptr<TMeassurement>> list;
  for (t.First(); !t.Eof(); t.Next())
    list.push_back(std::make_unique<TMeassurement>(aRunId, t.FieldByName("ShaftID").AsInteger(),
                                                   t.FieldByName("ID").AsInteger()));
  return list;
}

TVEZTable& TDM_System::DataReader(int aMeassurementId) {
  if (!TBL_DataByTime) {
    TBL_DataByTime = openTable("Data");
    TBL_DataByTime->Open();
    // By field list, so an index stored under another name serves as well.
    TBL_DataByTime->SetIndexFieldNames("MeasurementID;Time");
  }
  // A seek and a walk along the index rather than a range: an unrestricted
  // view lets the engine read ahead instead of locking the table per row.
  TVEZTable& t = *TBL_DataByTime;
  t.FindNearest({Variant::FromDouble(aMeassurementId)});
  return t;
}

bool TDM_System::InMeasurement(TVEZTable& t, platform::Field& measurement, int aMeassurementId) {
  return !t.Eof() && !measurement.IsNull() &&
         measurement.AsFloat() == static_cast<double>(aMeassurementId);
}

void TDM_System::DeleteMeassurementData(int aMeassurementId) {
  CommitPendingData();
  TVEZTable& t = DataReader(aMeassurementId);
  platform::Field& measurement = t.FieldByName("MeasurementID");
  while (InMeasurement(t, measurement, aMeassurementId))
    t.Delete();
}

void TDM_System::AddDataToDb(const TMeassurement& aMeassurement, const TDataValue* aPower,
                             const TDataValue* aTorque, const TDataValue* aSpeed) {
  if (aPower == nullptr && aTorque == nullptr && aSpeed == nullptr) return;
  platform::TDateTime time = 0;
  bool isError = false;
  for (const TDataValue* v : {aPower, aTorque, aSpeed}) {
    if (v == nullptr) continue;
    time = v->Time();
    isError = isError || v->IsError();
  }
  auto value = [](const TDataValue* v) { return v ? Variant::FromDouble(v->Value()) : Variant(); };
  ReadingSpan reading;
  reading.Add(time);
  if (group_unsettled_) {
    try {
      SettleFailedGroup();
    } catch (...) {
      unsaved_.Add(reading);
      throw platform::Exception(NotSavedMessage(reading, CurrentExceptionMessage()));
    }
  }
  // A caller's own transaction takes the rows as they come.
  if (!group_open_ && !DB_RVX->InTransaction()) {
    DB_RVX->StartTransaction();
    group_open_ = true;
    group_started_ = platform::TickCount64();
    group_readings_ = {};
  }
  try {
    AgainIfEarlierChangeStood([&] {
      TBL_Data->AppendRecord({Variant(), Variant::FromDouble(aMeassurement.ID),
                              Variant::FromDate(time), value(aPower), value(aSpeed), value(aTorque),
                              Variant::FromBoolean(isError)});
    });
  } catch (...) {
    const std::string cause = CurrentExceptionMessage();
    // The rows before this one are sound: keep them. A group that fails
    // too is counted as not saved by the commit and named here.
    ReadingSpan named = reading;
    const ReadingSpan group = group_readings_;
    try {
      CommitGroup();
    } catch (...) {
      if (!group_written_) named.Add(group);
    }
    unsaved_.Add(reading);
    throw platform::Exception(NotSavedMessage(named, cause));
  }
  if (group_open_) group_readings_.Add(reading);
  CommitDataIfDue();
}

void TDM_System::SettleFailedGroup() {
  if (!group_unsettled_) return;
  bool stood = false;
  try {
    DB_RVX->Rollback();
  } catch (...) {
    // Still refused: the transaction stays for the next try. A rollback that
    // ends it all the same found it stored after all (30546).
    if (DB_RVX->InTransaction()) throw;
    stood = true;
  }
  group_unsettled_ = false;
  unsettled_error_ = nullptr;
  if (stood)
    held_rows_.erase(held_rows_.begin(),
                     held_rows_.begin() + static_cast<std::ptrdiff_t>(unsettled_held_));
  unsettled_held_ = 0;
}

void TDM_System::RollBackOwnTransaction(bool& written) {
  try {
    DB_RVX->Rollback();
  } catch (...) {
    // A rollback that raises and still ends the transaction found the
    // commit standing: what it held is stored, as its error says.
    if (!DB_RVX->InTransaction()) {
      written = true;
      throw;
    }
    // The engine keeps the transaction to undo it later: it is settled
    // before anything else is written.
    group_unsettled_ = true;
    unsettled_error_ = std::current_exception();
  }
}

void TDM_System::CommitOwnTransaction(bool& written) {
  written = false;
  try {
    try {
      DB_RVX->Commit();
    } catch (const vez::EVEZException& e) {
      // An earlier change of the session stood and nothing of this
      // transaction was committed: it is open with all it holds, which goes
      // now.
      if (e.NativeError() != vez::kEarlierChangeMade || !DB_RVX->InTransaction()) throw;
      DB_RVX->Commit();
    }
  } catch (...) {
    // A commit that raises past its commit point has ended the transaction:
    // what it held is stored and only a later step failed.
    written = !DB_RVX->InTransaction();
    if (written) throw;
    RollBackOwnTransaction(written);
    throw;
  }
  written = true;
}

void TDM_System::CommitGroup() {
  group_written_ = false;
  SettleFailedGroup();
  if (!group_open_) return;
  group_open_ = false;
  const ReadingSpan readings = std::exchange(group_readings_, {});
  try {
    CommitOwnTransaction(group_written_);
  } catch (...) {
    if (group_written_) {
      if (readings.count > 0) ++saved_groups_;
      throw;
    }
    unsaved_.Add(readings);
    throw platform::Exception(NotSavedMessage(readings, CurrentExceptionMessage()));
  }
  if (readings.count > 0) ++saved_groups_;
  // The disk took this commit: the rows it refused before go now.
  TryWriteHeldRows();
}

void TDM_System::CommitGroupHoldingFailure() {
  try {
    CommitGroup();
  } catch (...) {
    group_failures_.push_back({std::current_exception(), group_written_});
  }
}

void TDM_System::RaiseHeldGroupFailures() {
  if (group_failures_.empty()) return;
  const std::vector<HeldGroupFailure> failures = std::exchange(group_failures_, {});
  if (failures.size() == 1) {
    group_written_ = failures.front().written;
    std::rethrow_exception(failures.front().error);
  }
  std::string text;
  for (const HeldGroupFailure& failure : failures) {
    std::string said;
    try {
      std::rethrow_exception(failure.error);
    } catch (...) {
      said = CurrentExceptionMessage();
    }
    if (failure.written) said = "Readings saved: " + said;
    text += (text.empty() ? "" : "\n") + said;
  }
  group_written_ = false;
  throw platform::Exception(text);
}

void TDM_System::CommitPendingData() {
  CommitGroupHoldingFailure();
  // Rows held while the disk refused go with the first call once it takes
  // writes, not only with the next group.
  if (group_failures_.empty()) TryWriteHeldRowsIfDue();
  RaiseHeldGroupFailures();
  // The held error rows' write after the commit may have left a transaction
  // the disk would not settle: the caller's change must not join it.
  SettleFailedGroup();
}

void TDM_System::ReadingSpan::Add(platform::TDateTime time) {
  Add(ReadingSpan{1, time, time});
}

void TDM_System::ReadingSpan::Add(const ReadingSpan& other) {
  if (other.count == 0) return;
  if (count == 0 || other.first < first) first = other.first;
  if (count == 0 || other.last > last) last = other.last;
  count += other.count;
}

std::string TDM_System::ReadingSpan::Describe() const {
  constexpr std::string_view kTime = "hh:nn:ss.zzz";
  if (count == 1) return "1 reading recorded at " + platform::FormatDateTime(kTime, first);
  return std::to_string(count) + " readings recorded " + platform::FormatDateTime(kTime, first) +
         " to " + platform::FormatDateTime(kTime, last);
}

std::string TDM_System::NotSavedMessage(const ReadingSpan& readings, const std::string& cause) {
  return "Readings not saved: " + readings.Describe() + ". " + cause;
}

std::uint64_t TDM_System::PendingDataAge() const {
  return group_open_ ? platform::TickCount64() - group_started_ : 0;
}

void TDM_System::CommitDataIfDue() {
  if (group_open_ && platform::TickCount64() - group_started_ >= kDataGroupMs)
    CommitGroupHoldingFailure();
  RaiseHeldGroupFailures();
}

namespace {

// Rows kept in order in chunks of a few megabytes: adding never moves the
// rows before, and a long run's rows cost a few allocations, not one per
// handful of rows.
template <typename T>
class TRowChunks {
 public:
  void Add(const T& row) {
    if (chunks_.empty() || chunks_.back().size() == kChunkRows) {
      chunks_.emplace_back();
      chunks_.back().reserve(kChunkRows);
    }
    chunks_.back().push_back(row);
    ++size_;
  }
  std::size_t Size() const { return size_; }
  template <typename F>
  void ForEach(F&& f) const {
    for (const auto& chunk : chunks_)
      for (const T& row : chunk)
        f(row);
  }
  void Clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  static constexpr std::size_t kChunkRows = 1 << 16;
  std::vector<std::vector<T, platform::LargeBlockAllocator<T>>> chunks_;
  std::size_t size_ = 0;
};

// Reads a number or flag column once per row: a typed field gives the value
// and whether there is one in one call, where IsNull and then AsFloat would
// fetch it twice.
template <typename TTyped, typename T>
class TValueReader {
 public:
  explicit TValueReader(platform::Field& field)
      : field_(field), typed_(dynamic_cast<const TTyped*>(&field)) {}
  // False for NULL.
  bool Read(T& value) const {
    if (typed_) return typed_->GetValue(value);
    if (field_.IsNull()) return false;
    if constexpr (std::is_same_v<T, bool>)
      value = field_.AsBoolean();
    else
      value = field_.AsFloat();
    return true;
  }

 private:
  platform::Field& field_;
  const TTyped* typed_;
};
using TFloatReader = TValueReader<platform::FloatField, double>;
using TFlagReader = TValueReader<platform::BooleanField, bool>;

}  // namespace

std::unique_ptr<TShaftDataSet> TDM_System::GetDataSet(const TRun& aRun,
                                                      const TMeassurement& aMeassurment, int steps,
                                                      const TStepProcedure& StepProcedure,
                                                      int aDataWindowSize,
                                                      int aMinimumDataSamplesInWindow) {
  CommitPendingData();
  auto set = std::make_unique<TShaftDataSet>(aDataWindowSize, aMinimumDataSamplesInWindow);
  auto step = [&] {
    if (StepProcedure) StepProcedure();
  };
  TVEZTable& t = DataReader(aMeassurment.ID);
  struct Row {
    std::int64_t id;
    platform::TDateTime time;
    double power, torque, speed;
    bool isError;
    bool hasPower, hasTorque, hasSpeed;
  };
  const double interval = steps > 0 ? (aRun.StopTime - aRun.StartTime) / steps : 0;
  int i = 0;
  std::uint32_t ordinal = 0;
  // The rows go out in ID order, the order they were recorded in, also when
  // the clock was set back meanwhile (the index walk gives time order). The
  // rows wait in large chunks that never move, and the counts let the data
  // set take its samples without growing either.
  TRowChunks<Row> pending;
  bool in_id_order = true;
  std::int64_t last_id = std::numeric_limits<std::int64_t>::min();
  std::size_t powers = 0, torques = 0, speeds = 0;
  auto flush = [&] {
    set->PowerData().Reserve(powers);
    set->TorqueData().Reserve(torques);
    set->SpeedData().Reserve(speeds);
    auto add = [&](const Row& r) {
      if (r.hasPower) set->AddPower(r.time, r.power, r.isError, ordinal);
      if (r.hasTorque) set->AddTorque(r.time, r.torque, r.isError, ordinal);
      if (r.hasSpeed) set->AddSpeed(r.time, r.speed, r.isError, ordinal);
      ++ordinal;
    };
    if (in_id_order) {
      pending.ForEach(add);
    } else {
      std::vector<Row> sorted;
      sorted.reserve(pending.Size());
      pending.ForEach([&](const Row& r) { sorted.push_back(r); });
      pending.Clear();
      std::sort(sorted.begin(), sorted.end(),
                [](const Row& a, const Row& b) { return a.id < b.id; });
      for (const Row& r : sorted)
        add(r);
    }
    pending.Clear();
  };
  {
    platform::Field& id = t.FieldByName("ID");
    platform::Field& time = t.FieldByName("Time");
    platform::Field& power = t.FieldByName("Power");
    platform::Field& torque = t.FieldByName("Torque");
    platform::Field& speed = t.FieldByName("Speed");
    platform::Field& error = t.FieldByName("IsError");
    platform::Field& measurement = t.FieldByName("MeasurementID");
    const TFloatReader powers_read(power), torques_read(torque), speeds_read(speed);
    const TFloatReader measurements_read(measurement);
    const TFlagReader errors_read(error);
    const double measurement_id = static_cast<double>(aMeassurment.ID);
    double row_measurement = 0;
    for (; !t.Eof() && measurements_read.Read(row_measurement) && row_measurement == measurement_id;
         t.Next()) {
      Row r{};
      r.id = id.AsLargeInt();
      r.time = time.AsDateTime();
      bool flagged = false;
      r.isError = errors_read.Read(flagged) && flagged;
      if (aRun.StartTime + i * interval < r.time && i < steps) {
        ++i;
        step();
      }
      r.hasPower = powers_read.Read(r.power);
      r.hasTorque = torques_read.Read(r.torque);
      r.hasSpeed = speeds_read.Read(r.speed);
      powers += r.hasPower;
      torques += r.hasTorque;
      speeds += r.hasSpeed;
      in_id_order = in_id_order && r.id >= last_id;
      last_id = r.id;
      pending.Add(r);
    }
    flush();
  }
  for (; i < steps; ++i)
    step();
  return set;
}

// ---------------------------------------------------------------------------
// System row

std::string TDM_System::getReportPath() {
  CommitPendingData();
  TVEZTable& t = *TBL_System;
  t.SetFiltered(false);
  t.First();
  std::string folder = t.FieldByName("ReportFolder").AsString();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);  // failures show when writing
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

int TDM_System::GetRunningAverageWindowSize() {
  CommitPendingData();
  TBL_System->SetFiltered(false);
  TBL_System->First();
  return TBL_System->FieldByName("RunningAvgWindowSize").AsInteger();
}

int TDM_System::GetRunningAverageMinimumDataSamplesInWindow() {
  CommitPendingData();
  TBL_System->SetFiltered(false);
  TBL_System->First();
  return TBL_System->FieldByName("RunningAvgMinDataSamplesInWindow").AsInteger();
}

void TDM_System::SetSystemInteger(const char* fieldName, int value) {
  TVEZTable& t = *TBL_System;
  t.SetFiltered(false);
  t.First();
  t.Edit();
  try {
    t.FieldByName(fieldName).SetAsInteger(value);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
}

void TDM_System::SetRunningAverageWindowSize(int aValue) {
  CommitPendingData();
  SetSystemInteger("RunningAvgWindowSize", aValue);
}

void TDM_System::SetRunningAverageMinimumDataSamplesInWindow(int aValue) {
  CommitPendingData();
  SetSystemInteger("RunningAvgMinDataSamplesInWindow", aValue);
}

void TDM_System::GetSummarySelections(bool& make_CSV, bool& make_XLS, bool& make_PDF,
                                      bool& make_Print) {
  CommitPendingData();
  TBL_System->SetFiltered(false);
  TBL_System->First();
  platform::Field& f = TBL_System->FieldByName("SummaryOptions");
  const int options = f.IsNull() ? 0 : f.AsInteger();
  make_CSV = (options & 8) != 0;
  make_XLS = (options & 4) != 0;
  make_PDF = (options & 2) != 0;
  make_Print = (options & 1) != 0;
}

void TDM_System::SetSummarySelections(bool make_CSV, bool make_XLS, bool make_PDF,
                                      bool make_Print) {
  CommitPendingData();
  SetSystemInteger("SummaryOptions", (make_CSV ? 8 : 0) + (make_XLS ? 4 : 0) + (make_PDF ? 2 : 0) +
                                         (make_Print ? 1 : 0));
}

// ---------------------------------------------------------------------------
// Link settings

void TDM_System::EnsureComIndexExists(int aIndex, const std::string& aComMode) {
  CommitPendingData();
  if (FindById(*TBL_Com, aIndex)) return;
  TBL_Com->AppendRecord({IntValue(aIndex), Variant::FromString(aComMode)});
}

std::string TDM_System::getComMode(int aIndex) {
  CommitPendingData();
  if (!TBL_Com->FindKey({IntValue(aIndex)})) return {};
  return TBL_Com->FieldByName("Mode").AsString();
}

void TDM_System::setComMode(int aIndex, const std::string& aComMode) {
  CommitPendingData();
  TVEZTable& t = *TBL_Com;
  if (!FindById(t, aIndex)) return;
  t.Edit();
  try {
    t.FieldByName("Mode").SetAsString(aComMode);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
}

std::unique_ptr<TComPort> TDM_System::getCom(int ComID) {
  CommitPendingData();
  TVEZTable& t = *TBL_Com;
  SetFilter(t, "ID=" + Num(ComID));
  t.First();
  auto port =
      std::make_unique<TComPort>(ComID, t.Eof() ? std::string() : t.FieldByName("Mode").AsString());
  // The key lookups of the link settings expect an unfiltered table.
  t.SetFiltered(false);
  return port;
}

void TDM_System::EnsureAutoComRow(int aIndex) {
  if (FindById(*TBL_AutoCom, aIndex)) return;
  TBL_AutoCom->AppendRecord(
      {IntValue(aIndex), IntValue(DefaultAutoComPort(aIndex)), IntValue(kDefaultBaud)});
  FindById(*TBL_AutoCom, aIndex);
}

void TDM_System::EnsureDemoComRow(int aIndex) {
  if (FindById(*TBL_DemoCom, aIndex)) return;
  TBL_DemoCom->AppendRecord({IntValue(aIndex), IntValue(kDefaultDemoInterval),
                             IntValue(kDefaultDemoPower), IntValue(kDefaultDemoSpeed),
                             Variant::FromDouble(kDefaultDemoSpikeChance)});
  FindById(*TBL_DemoCom, aIndex);
}

int TDM_System::GetAutoComPort(int aIndex) {
  CommitPendingData();
  EnsureAutoComRow(aIndex);
  return TBL_AutoCom->FieldByName("Port").AsInteger();
}

int TDM_System::GetAutoComBaud(int aIndex) {
  CommitPendingData();
  EnsureAutoComRow(aIndex);
  return TBL_AutoCom->FieldByName("Baud").AsInteger();
}

void TDM_System::SetAutoComSettings(int aIndex, int aBaud, int aPort) {
  CommitPendingData();
  EnsureAutoComRow(aIndex);
  TVEZTable& t = *TBL_AutoCom;
  if (!FindById(t, aIndex)) return;
  t.Edit();
  try {
    t.FieldByName("Baud").SetAsInteger(aBaud);
    t.FieldByName("Port").SetAsInteger(aPort);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
}

TVEZTable& TDM_System::DemoComRow(int aIndex) {
  // The simulated meter reads its settings at every reading while
  // recording: a read needs nothing of the open group, whose commit (and its
  // failure) is the recording's. Making a missing row is a write, and
  // commits first as every write does.
  if (!FindById(*TBL_DemoCom, aIndex)) {
    CommitPendingData();
    EnsureDemoComRow(aIndex);
  }
  return *TBL_DemoCom;
}

int TDM_System::GetDemoComInterval(int aIndex) {
  return DemoComRow(aIndex).FieldByName("TimerInterval").AsInteger();
}

int TDM_System::GetDemoComPower(int aIndex) {
  return DemoComRow(aIndex).FieldByName("Power").AsInteger();
}

int TDM_System::GetDemoComSpeed(int aIndex) {
  return DemoComRow(aIndex).FieldByName("Speed").AsInteger();
}

double TDM_System::GetDemoComSpikeChance(int aIndex) {
  return DemoComRow(aIndex).FieldByName("SpikeChance").AsFloat();
}

void TDM_System::SetDemoComSettings(int aIndex, int aInterval, int aPower, int aSpeed,
                                    double aSpikeChance) {
  CommitPendingData();
  TVEZTable& t = *TBL_DemoCom;
  if (!FindById(t, aIndex)) return;
  t.Edit();
  try {
    t.FieldByName("TimerInterval").SetAsInteger(aInterval);
    t.FieldByName("Power").SetAsInteger(aPower);
    t.FieldByName("Speed").SetAsInteger(aSpeed);
    t.FieldByName("SpikeChance").SetAsFloat(aSpikeChance);
    t.Post();
  } catch (...) {
    CancelKeepingError(t);
    throw;
  }
}

// ---------------------------------------------------------------------------
// Error log

void TDM_System::PrepareToLog() {
  // An error row never joins a group of readings: a group whose commit
  // failed would take it along, unsaid.
  if (group_open_) CommitGroupHoldingFailure();
  // Rows held earlier go first, in the order they came.
  TryWriteHeldRows();
}

std::size_t TDM_System::RowCount() {
  TBL_ErrorLog->SetFiltered(false);
  return static_cast<std::size_t>(std::max(0, TBL_ErrorLog->RecordCount()));
}

void TDM_System::DeleteOldestErrorRow() {
  // The lowest ID is the oldest row wherever the engine stored it.
  TVEZTable& t = *TBL_ErrorLog;
  t.SetFiltered(false);
  platform::Field& id = t.FieldByName("ID");
  std::int64_t lowest = std::numeric_limits<std::int64_t>::max();
  platform::TBookmark oldest;
  for (t.First(); !t.Eof(); t.Next()) {
    const std::int64_t v = id.AsLargeInt();
    if (v < lowest) {
      lowest = v;
      oldest = t.GetBookmark();
    }
  }
  if (lowest == std::numeric_limits<std::int64_t>::max()) return;
  t.GotoBookmark(oldest);
  t.Delete();
}

void TDM_System::AppendErrorRow(const Row& row) {
  TBL_ErrorLog->SetFiltered(false);
  AgainIfEarlierChangeStood([&] {
    TBL_ErrorLog->AppendRecord(
        {Variant(), Variant::FromDate(row.Time), Variant::FromString(row.UnitName),
         Variant::FromString(row.FunctionName), Variant::FromString(row.Message)});
  });
}

void TDM_System::DeleteOldestRow() {
  // Not into a failed transaction, which nothing would commit.
  SettleFailedGroup();
  DeleteOldestErrorRow();
}

void TDM_System::AppendRow(platform::TDateTime Time, const std::string& UnitName,
                           const std::string& FunctionName, const std::string& Message) {
  SettleFailedGroup();
  Row row{Time, UnitName, FunctionName, Message};
  if (held_rows_.empty() || DB_RVX->InTransaction()) {
    AppendErrorRow(row);
    return;
  }
  // Older rows are still held (PrepareToLog could not write them): this one
  // goes after them, in their transaction, or not at all.
  held_rows_.push_back(std::move(row));
  const std::size_t rows = held_rows_.size();
  try {
    WriteHeldRows();
    held_write_failed_ = false;
  } catch (...) {
    held_write_failed_ = true;
    held_write_failed_at_ = platform::TickCount64();
    // Written all the same: it left the hold with the others, as the error
    // says.
    if (held_rows_.size() != rows) throw;
    // Not stored, as the raise says: it is not held either.
    held_rows_.pop_back();
    if (unsettled_held_ == rows) {
      // In the transaction the disk would not settle: the settle decides it,
      // and the rollback's answer (not settled) is its own.
      --unsettled_held_;
      if (unsettled_error_) std::rethrow_exception(unsettled_error_);
    }
    throw;
  }
}

void TDM_System::WriteHeldRows() {
  SettleFailedGroup();
  // A caller's own transaction is left alone: the rows wait for its end.
  if (held_rows_.empty() || DB_RVX->InTransaction()) return;
  const std::size_t rows = held_rows_.size();
  bool written = false;
  DB_RVX->StartTransaction();
  try {
    try {
      for (std::size_t i = 0; i < rows; ++i) {
        if (RowCount() > kMaxRows) DeleteOldestErrorRow();
        AppendErrorRow(held_rows_[i]);
      }
    } catch (...) {
      RollBackOwnTransaction(written);
      throw;
    }
    CommitOwnTransaction(written);
  } catch (...) {
    if (written)
      held_rows_.erase(held_rows_.begin(), held_rows_.begin() + static_cast<std::ptrdiff_t>(rows));
    else if (group_unsettled_)
      unsettled_held_ = rows;
    throw;
  }
  held_rows_.erase(held_rows_.begin(), held_rows_.begin() + static_cast<std::ptrdiff_t>(rows));
}

void TDM_System::TryWriteHeldRowsIfDue() noexcept {
  if (held_rows_.empty()) return;
  if (!held_write_failed_ || platform::TickCount64() - held_write_failed_at_ >= kHeldRetryMs)
    TryWriteHeldRows();
}

void TDM_System::TryWriteHeldRows() noexcept {
  try {
    WriteHeldRows();
    held_write_failed_ = false;
  } catch (...) {
    // They stay held for the next chance.
    held_write_failed_ = true;
    held_write_failed_at_ = platform::TickCount64();
  }
}

void TDM_System::LogOrHold(std::string_view UnitName, std::string_view FunctionName,
                           std::string_view MessageStr) noexcept {
  try {
    // The log keeps no more rows than this; the oldest held goes first,
    // unless a failed transaction still to settle holds it.
    if (held_rows_.size() > kMaxRows && held_rows_.size() > unsettled_held_)
      held_rows_.erase(held_rows_.begin() + static_cast<std::ptrdiff_t>(unsettled_held_));
    held_rows_.push_back(MakeRow(UnitName, FunctionName, MessageStr));
  } catch (...) {
    ErrorLog::LogOrHold(UnitName, FunctionName, MessageStr);
    return;
  }
  // While a group is open the row waits for the group's commit, which writes
  // the held rows after it: a noisy meter's rows cost no commit each.
  if (!group_open_) TryWriteHeldRowsIfDue();
}

}  // namespace rvx
