/*
 * Runs SQL text as a dataset through a processor made by the registered factory. QueryChanged
 * turns the SQL into parameter-marked text and a parameter list; SetPrepState creates and prepares
 * the statement handle; RunQuery prepares, fills unbound parameters from a master dataset, then
 * ExecuteStatement copies parameter values into the handle and either executes or opens a result
 * cursor. CreateHandle runs this when the dataset opens, and the data link reruns the query when
 * the master moves. The prepared flag and the exec flag share SetDBFlag, which frees the handle
 * once no flag is left set.
 */
#include "dbengine/api/VEZQuery.h"

#include <atomic>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLParams.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/storage/VEZCursor.h"
#include "platform/core/CheckedMath.h"
#include "platform/core/CodePage.h"
#include "platform/core/Format.h"
#include "platform/dataset/DBCommon.h"
#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/dataset/Field.h"

namespace vez {

namespace {

// Read and written atomically so registration on one thread is seen by queries on others; null
// means no engine, which SetPrepState reports as 30143.
std::atomic<TVEZSQLProcessorFactory*> g_processor_factory{nullptr};

// A colon between two double quotes is text, not a parameter marker; it is
// hidden from the parameter scan and put back afterwards.
constexpr std::string_view kQuotedColon = "\":\"";
// The marker holds no colon, so ParseSQL cannot take it for a parameter; it is swapped back after
// parsing.
constexpr std::string_view kCutColon = "\"<cut colon>\"";

std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skipping past the inserted text keeps a replacement that contains from from being matched
    // again.
    pos += to.size();
  }
  return text;
}

}  // namespace

void RegisterSQLProcessorFactory(TVEZSQLProcessorFactory* factory) {
  g_processor_factory.store(factory);
}

TVEZSQLProcessorFactory* SQLProcessorFactory() {
  return g_processor_factory.load();
}

// ---------------------------------------------------------------------------
// TVEZQueryDataLink

platform::DataSet* TVEZQueryDataLink::GetDetailDataSet() {
  // The detail dataset of this link is always the owning query.
  return &FQuery;
}

void TVEZQueryDataLink::ActiveChanged() {
  if (FQuery.Active()) FQuery.RefreshParams();
}

void TVEZQueryDataLink::RecordChanged(platform::Field* field) {
  // Reacts only when no single field is named, so an edit to one master field does not reopen the
  // query.
  if (field == nullptr && FQuery.Active()) FQuery.RefreshParams();
}

void TVEZQueryDataLink::CheckBrowseMode() {
  if (FQuery.Active()) FQuery.CheckBrowseMode();
}

// ---------------------------------------------------------------------------
// TVEZQuery

TVEZQuery::TVEZQuery(platform::Component* owner)
    : TVEZDataSet(owner), FDataLink(std::make_unique<TVEZQueryDataLink>(*this)) {}

TVEZQuery::~TVEZQuery() {
  // Set before Disconnect so code run during the close can see the query is being destroyed.
  FDestroying = true;
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the base still detaches the database.
  }
  // Detached last, so the master no longer calls back into a query being destroyed.
  FDataLink->SetDataSource(nullptr);
}

void TVEZQuery::Disconnect() {
  // Close first: SetPrepState refuses to prepare while a cursor is held, and UnPrepare then frees
  // the handle.
  Close();
  UnPrepare();
  TVEZDataSet::Disconnect();
}

void TVEZQuery::SetDBFlag(int flag, bool value) {
  if (!value && DBFlag(flag)) {
    const auto bit = static_cast<std::uint16_t>(1u << flag);
    // Clearing the last set flag unprepares. Example: ExecSQL without Prepare sets only the exec
    // bit, so clearing it leaves 0 and the handle is freed; after Prepare the prepared bit remains
    // and the statement is kept.
    if ((DBFlags() & ~bit) == 0) SetPrepState(false);
  }
  TVEZDataSet::SetDBFlag(flag, value);
}

void TVEZQuery::SetSQL(const std::string& value) {
  // Unchanged text keeps the prepared statement and the open data.
  if (value == FSQL) return;
  Disconnect();
  FSQL = value;
  QueryChanged();
}

void TVEZQuery::QueryChanged() {
  if (FParamCheck) {
    const std::string hidden = ReplaceAll(FSQL, kQuotedColon, kCutColon);
    platform::Params new_params;
    const std::string parsed = new_params.ParseSQL(hidden, true);
    FText = ReplaceAll(parsed, kCutColon, kQuotedColon);
    // The freshly parsed list takes over the earlier values, then replaces the old list.
    new_params.AssignValues(FParams);
    FParams.Assign(new_params);
  } else {
    FText = FSQL;
  }
  DataEvent(platform::TDataEvent::dePropertyChange, 0);
}

void TVEZQuery::SetDataSource(platform::DataSource* source) {
  if (source != nullptr && IsLinkedTo(source))
    platform::DatabaseError(platform::dbconsts::SCircularDataLink, Name);
  FDataLink->SetDataSource(source);
}

void TVEZQuery::GetDetailLinkFields(std::vector<platform::Field*>& master_fields,
                                    std::vector<platform::Field*>& detail_fields) {
  master_fields.clear();
  detail_fields.clear();
  platform::DataSource* source = DataSource();
  if (source == nullptr || source->GetDataSet() == nullptr) return;
  platform::DataSet* master = source->GetDataSet();
  for (int i = 0; i < FParams.Count(); ++i) {
    platform::Field* master_field = master->FindField(FParams.Items(i).Name);
    if (master_field == nullptr) continue;
    master_fields.push_back(master_field);
    // A detail field is added only when the query has a field of that name, so the two lists can
    // differ in length.
    if (platform::Field* own = FindField(FParams.Items(i).Name)) detail_fields.push_back(own);
  }
}

void TVEZQuery::Prepare() {
  SetDBFlag(kPreparedFlag, true);
  try {
    SetPrepState(true);
  } catch (...) {
    // Undoes the flag if preparing fails; clearing it as the only flag also frees any partly made
    // handle.
    SetDBFlag(kPreparedFlag, false);
    throw;
  }
}

void TVEZQuery::UnPrepare() {
  SetPrepState(false);
  SetDBFlag(kPreparedFlag, false);
}

void TVEZQuery::ExecSQL() {
  CheckInactive();
  SetDBFlag(kExecSQLFlag, true);
  try {
    // The exec flag keeps the query prepared only for this run unless Prepare also set its flag.
    RunQuery(false);
  } catch (...) {
    SetDBFlag(kExecSQLFlag, false);
    throw;
  }
  SetDBFlag(kExecSQLFlag, false);
}

std::int64_t TVEZQuery::RowsAffected() const {
  // While prepared the handle reports the count; afterwards the value kept at unprepare, or -1.
  if (FStmtHandle != nullptr) return FStmtHandle->RowsAffected();
  return FRowsAffected;
}

void TVEZQuery::SetPrepState(bool value) {
  if (FHandle != nullptr) {
    if (value) throw EVEZException(30141, "Cannot perform this operation on an open dataset");
    // The processor owns the result cursor.
    FHandle = nullptr;
    SetExternalHandle(nullptr);
  }
  if (value == FPrepared) return;
  if (value) {
    FRowsAffected = -1;
    FCheckRowsAffected = true;
    // Empty text is caught earlier by RunQuery as 20034; a one-character text reaches this check
    // as 30142.
    if (FSQL.size() < 2) throw EVEZException(30142, "No SQL statement available");
    TVEZSQLProcessorFactory* factory = SQLProcessorFactory();
    if (factory == nullptr) throw EVEZException(30143, "SQL engine is not registered");
    std::unique_ptr<TVEZSQLStatementHandle> handle = factory->CreateProcessor(*this);
    handle->SetRequestLive(FRequestLive);
    handle->SetInMemory(InMemory());
    handle->PrepareStatement(FSQL);
    FStmtHandle = std::move(handle);
  } else {
    // Captured only when the last run opened no cursor; after a query that returned rows it stays
    // -1.
    if (FCheckRowsAffected && FStmtHandle != nullptr) FRowsAffected = FStmtHandle->RowsAffected();
    FStmtHandle.reset();
  }
  FPrepared = value;
}

TVEZCursor* TVEZQuery::RunQuery(bool return_cursor) {
  if (FSQL.empty()) throw EVEZException(20034, "No SQL statement available");
  // True only while preparing for ExecSQL, so the processor can see which kind of run it is made
  // for.
  FExecSQL = !return_cursor;
  try {
    SetPrepState(true);
  } catch (...) {
    FExecSQL = false;
    throw;
  }
  FExecSQL = false;
  // Master values go in after preparing and before each execution, so every master record gets its
  // own run.
  if (DataSource() != nullptr) SetParamsFromMaster();
  TVEZCursor* cursor = ExecuteStatement(return_cursor);
  FCheckRowsAffected = cursor == nullptr;
  return cursor;
}

TVEZCursor* TVEZQuery::ExecuteStatement(bool return_cursor) {
  using platform::TFieldType;
  // FStmtHandle is set here because RunQuery prepared just before.
  TVEZSQLParams& list = FStmtHandle->SQLParams();
  if (FParams.Count() > 0) {
    list.Clear();
    for (int i = 0; i < FParams.Count(); ++i) {
      const platform::Param& param = FParams.Items(i);
      TVEZSQLParam& value = list.AddCreated();
      value.Name = param.Name;
      // The typed null is set first, so a null parameter still tells the engine its type.
      if (param.DataType != TFieldType::ftUnknown)
        value.SetNull(AdvancedTypeToBaseType(VCLTypeToAdvancedType(param.DataType)));
      if (param.IsNull()) continue;
      switch (param.DataType) {
        case TFieldType::ftTime:
          value.SetAsTTime(param.AsDateTime());
          break;
        case TFieldType::ftBlob:
        case TFieldType::ftGraphic: {
          const std::string bytes = param.AsString();
          value.SetNull(bftBlob);
          // A value holds at most 2 GiB - 1 bytes: a longer one is refused, not cut.
          if (!bytes.empty()) {
            // CheckedCast refuses a size above the 32-bit signed range instead of truncating it.
            value.SetData(bytes.data(), platform::CheckedCast<std::int32_t>(bytes.size()), bftBlob,
                          true);
          }
          break;
        }
        case TFieldType::ftMemo:
        case TFieldType::ftFmtMemo:
          value.SetNull(bftVarchar);
          value.SetAsAnsiString(param.AsString());
          break;
        case TFieldType::ftWideMemo:
          // Two bytes a character: the engine's wide text.
          value.SetNull(bftWideVarchar);
          value.SetAsWideString(platform::AnsiToWide(param.AsString()));
          break;
        case TFieldType::ftUnknown:
          break;
        default:
          value.SetAsVariant(param.Value());
          break;
      }
    }
  }
  if (!return_cursor) {
    FStmtHandle->ExecuteQuery();
    return nullptr;
  }
  TVEZCursor* cursor = FStmtHandle->OpenQuery();
  if (cursor != nullptr) {
    cursor->FSettingProjection = true;
    SetExternalHandle(cursor);
    // The result is read-only if the statement or the database says so.
    if (FStmtHandle->ReadOnly() || (Database() != nullptr && Database()->ReadOnly()))
      SetReadOnly(true);
  }
  return cursor;
}

TVEZCursor* TVEZQuery::CreateHandle() {
  TVEZDatabase* database = Database();
  const bool silent = database != nullptr && database->SilentMode();
  // Silent mode is forced during the open and restored on both the normal and the error path.
  if (database != nullptr) database->SetSilentMode(true);
  try {
    // A cursor already set by an earlier ExecuteStatement is reused instead of running the query
    // again.
    TVEZCursor* cursor = FExternalHandle != nullptr ? FExternalHandle : RunQuery(true);
    if (database != nullptr) database->SetSilentMode(silent);
    if (cursor == nullptr) throw EVEZException(30139, "The SQL statement returns no result set");
    return cursor;
  } catch (...) {
    if (database != nullptr) database->SetSilentMode(silent);
    throw;
  }
}

void TVEZQuery::InternalRefresh() {
  // A read-only result is refreshed by running the whole query again.
  if (Active() && ReadOnly()) {
    Close();
    Open();
    return;
  }
  TVEZDataSet::InternalRefresh();
}

void TVEZQuery::SetParamsFromMaster() {
  platform::DataSource* source = DataSource();
  platform::DataSet* master = source != nullptr ? source->GetDataSet() : nullptr;
  if (master == nullptr) return;
  master->FieldDefs().Update();
  for (int i = 0; i < FParams.Count(); ++i) {
    platform::Param& param = FParams.Items(i);
    // A parameter the user set explicitly keeps its value and is never overwritten from the
    // master.
    if (param.Bound) continue;
    platform::Field* field = master->FindField(param.Name);
    if (field == nullptr)
      platform::DatabaseError(platform::Format(platform::dbconsts::SFieldNotFound, {param.Name}),
                              Name);
    param.AssignField(*field);
    // Cleared again so the next master record overwrites this value too.
    param.Bound = false;
    // A null master value gets an integer type so the engine receives a typed null.
    if (param.IsNull()) param.DataType = platform::TFieldType::ftInteger;
  }
}

void TVEZQuery::RefreshParams() {
  DisableControls();
  try {
    platform::DataSource* source = DataSource();
    platform::DataSet* master = source != nullptr ? source->GetDataSet() : nullptr;
    // While the master is entering a search key its values are not a record, so no rerun.
    if (master != nullptr && master->Active() &&
        master->State() != platform::TDataSetState::dsSetKey) {
      Close();
      Open();
    }
  } catch (...) {
    // Controls are enabled again on both paths so an error never leaves them disabled.
    EnableControls();
    throw;
  }
  EnableControls();
}

// ---------------------------------------------------------------------------
// Provider support

std::string TVEZQuery::PSGetTableName() {
  return platform::GetTableNameFromSQL(FSQL);
}

std::optional<platform::IndexDef> TVEZQuery::PSGetDefaultOrder() {
  std::optional<platform::IndexDef> order = TVEZDataSet::PSGetDefaultOrder();
  // With no index order from the base, the order is derived from the SQL's ORDER BY.
  if (!order) order = platform::GetIndexForOrderBy(FSQL, *this);
  return order;
}

void TVEZQuery::PSSetCommandText(const std::string& command_text) {
  // An empty command text keeps the current SQL.
  if (!command_text.empty()) SetSQL(command_text);
}

void TVEZQuery::PSSetParams(const platform::Params& params) {
  // An empty list keeps the existing parameters; the query closes in either case so the next open
  // uses them.
  if (params.Count() > 0) FParams.Assign(params);
  Close();
}

}  // namespace vez
