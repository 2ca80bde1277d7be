/*
 * Sits between the platform DataSet framework and one engine cursor (FHandle). Each framework hook
 * for open, close, navigation, bookmarks, edit, post and cancel points the cursor's
 * CurrentRecordBuffer at the right dataset buffer, calls the cursor, and then turns the cursor's
 * error fields into an exception through CheckEngineResult. A 16-bit set of database-use flags
 * holds the database open while any flag is set, and flag 0 stands for the open cursor. Field
 * values pass through the record buffers, with date-times converted between the engine's day and
 * milliseconds pair and the framework's forms. Key buffers, BLOB streams, filters, locate and
 * lookup, a direct append that skips the record buffers, and provider hooks are built on the same
 * cursor.
 */
#include "dbengine/api/VEZDataSet.h"

#include <cassert>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "dbengine/api/VEZBLOBStream.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZDefConverters.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZSession.h"
#include "dbengine/api/VEZSessionList.h"
#include "dbengine/foundation/VEZAssignFieldValue.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZMemoryManager.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZDesignMode.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"
#include "dbengine/storage/VEZDiskTableData.h"
#include "platform/core/Collation.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/dataset/ByteOrder.h"
#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DatabaseError.h"

namespace vez {

using platform::TBookmarkFlag;
using platform::TDataSetState;
using platform::TGetResult;
using platform::TRecordBuffer;

namespace {

// The database-use flag held while a projection reopens the dataset.
constexpr int kProjectionFlag = 15;
// A BLOB stream the cursor would not open.
constexpr std::int32_t kBlobNotOpened = 10109;
constexpr const char* kNilPointer = "Nil pointer occured";
// The bookmark flag byte sits directly after the encoded record ID in a buffer's bookmark area.
constexpr std::int32_t kFlagOffset = TVEZPageItemID::kSize;
constexpr double kMSecsPerDay = platform::MSecsPerDay;

// Restores the cursor's current record buffer when it goes.
class TCurrentBufferScope {
 public:
  // Used wherever a call borrows the cursor's current buffer, so that a throw from the cursor
  // still puts the earlier buffer back.
  TCurrentBufferScope(TVEZCursor& cursor, std::uint8_t* buffer)
      : FCursor(cursor), FSaved(cursor.CurrentRecordBuffer) {
    cursor.CurrentRecordBuffer = buffer;
  }
  TCurrentBufferScope(const TCurrentBufferScope&) = delete;
  TCurrentBufferScope& operator=(const TCurrentBufferScope&) = delete;
  ~TCurrentBufferScope() { FCursor.CurrentRecordBuffer = FSaved; }

 private:
  TVEZCursor& FCursor;
  std::uint8_t* FSaved;
};

// Saves the cursor's position and puts it back (and frees it) when it goes.
class TPositionScope {
 public:
  // The position is taken in the constructor, so the scope must be made before the cursor moves.
  // The destructor restores the position and then frees it, in that order.
  explicit TPositionScope(TVEZCursor& cursor) : FCursor(cursor), FPosition(cursor.SavePosition()) {}
  TPositionScope(const TPositionScope&) = delete;
  TPositionScope& operator=(const TPositionScope&) = delete;
  ~TPositionScope() {
    FCursor.RestorePosition(FPosition);
    FCursor.FreePosition(FPosition);
  }

 private:
  TVEZCursor& FCursor;
  void* FPosition;
};

// The engine's date-time pair as the field buffer's milliseconds since
// 0001-01-01: exact for every day, also before 1899-12-30.
double EngineDateTimeToMSecs(const TVEZDateTime& value) {
  // Example: Date 2 and Time 3,600,000 give 2 × 86,400,000 + 3,600,000 = 176,400,000 ms. Whole
  // days multiply exactly in a double, so no day is rounded.
  return static_cast<double>(value.Date) * kMSecsPerDay + value.Time;
}

TVEZDateTime MSecsToEngineDateTime(double msecs) {
  // The value is rounded to a whole millisecond first and then split. For example, 176,400,000.4
  // becomes 176,400,000, which gives Date 2 and Time 3,600,000. A day count outside 1..3652059
  // raises EConvertError before the int32 casts; so does NaN, which fails both comparisons.
  const double whole = std::nearbyint(msecs);
  const double days = std::floor(whole / kMSecsPerDay);
  if (!(days >= 1 && days <= 3652059)) throw platform::EConvertError("Invalid date-time value");
  TVEZDateTime result;
  result.Date = static_cast<std::int32_t>(days);
  result.Time = static_cast<std::int32_t>(whole - days * kMSecsPerDay);
  return result;
}

}  // namespace

TVEZDataSet::TVEZDataSet(platform::Component* owner)
    : platform::DataSet(owner), FIndexDefs(this), FAdvIndexDefs([this] { UpdateIndexDefs(); }) {}

TVEZDataSet::~TVEZDataSet() {
  // The order matters: close first, then drop any database-use flags that are still set, then free
  // the edit and key buffers.
  DestroyingClose();
  // A failed close can leave flags set; the database must not keep listing
  // a freed dataset.
  try {
    DetachAll();
  } catch (...) {
  }
  FreeEditRecordBuffer();
  FreeKeyBuffers();
  // An external cursor belongs to whoever set it and is left alone.
  if (FExternalHandle == nullptr) delete FHandle;
}

std::string TVEZDataSet::CurrentVersion() {
  return "7.50 ";
}

void TVEZDataSet::Disconnect() {
  Close();
  // Flags other than the cursor's (a prepared query, a schema operation)
  // would keep a database that is closing listing this dataset.
  DetachAll();
}

void TVEZDataSet::DetachAll() {
  // Collapsing all set flags into flag 0 and then clearing it sends every case down the single
  // release path in SetDBFlag. That path unlists the dataset and closes the database once,
  // whichever flags were set.
  if (FDBFlags == 0) return;
  FDBFlags = 1;
  SetDBFlag(0, false);
}

void TVEZDataSet::SetSessionName(const std::string& session_name) {
  CheckInactive();
  FSessionName = session_name;
  DataEvent(platform::TDataEvent::dePropertyChange, 0);
}

void TVEZDataSet::SetDatabaseName(const std::string& value) {
  if (value == FDatabaseName) return;
  CheckInactive();
  // A database already attached, meaning some flag is set, cannot be renamed away; DatabaseError
  // throws.
  if (FDatabase != nullptr) platform::DatabaseError(platform::dbconsts::SDatabaseOpen, Name);
  FDatabaseName = value;
  // The name MEMORY in any letter case selects the in-memory database, and any other name clears
  // FInMemory.
  FInMemory = platform::AnsiSameText(value, "MEMORY");
  DataEvent(platform::TDataEvent::dePropertyChange, 0);
}

void TVEZDataSet::SetInMemory(bool value) {
  CheckInactive();
  FInMemory = value;
  // Turning the setting off leaves FDatabaseName as it was.
  if (value) FDatabaseName = "MEMORY";
}

TVEZSession* TVEZDataSet::DBSession() const {
  // Preference order: the attached database's session, then the session found by name, then the
  // default session.
  if (FDatabase != nullptr) return FDatabase->Session();
  if (TVEZSession* session = Sessions().FindSession(FSessionName)) return session;
  return &DefaultSession();
}

void TVEZDataSet::GetDatabaseNameList(std::vector<std::string>& list) const {
  list.clear();
  TVEZSession* session = DBSession();
  if (session == nullptr) return;
  for (std::int32_t i = 0; i < session->DatabaseCount(); ++i)
    list.push_back(session->GetDatabase(i)->DatabaseName());
}

bool TVEZDataSet::DBFlag(int flag) const {
  // Flags 0..15 map to the bits of the 16-bit FDBFlags; the range is only asserted here, whereas
  // SetDBFlag throws.
  assert(flag >= 0 && flag <= 15);
  return (FDBFlags & (1u << flag)) != 0;
}

TVEZDatabase& TVEZDataSet::OpenDatabase() {
  TVEZSession& session = Sessions().GetSessionByName(FSessionName);
  return session.DoOpenDatabase(FDatabaseName, Owner());
}

void TVEZDataSet::CloseDatabase(TVEZDatabase* database) {
  if (database == nullptr) return;
  database->Session()->CloseDatabase(database);
}

void TVEZDataSet::SyncDatabaseSession() {
  // When the named session lacks this database but the default session has it, that database is
  // attached to a session (AttachSession(true)) before OpenDatabase looks it up by name.
  if (FSessionName.empty() || FDatabaseName.empty()) return;
  TVEZSession* session = Sessions().FindSession(FSessionName);
  if (session == nullptr || session->DoFindDatabase(FDatabaseName, Owner()) != nullptr) return;
  TVEZSession* default_session = Sessions().FindSession("");
  if (default_session == nullptr) return;
  if (TVEZDatabase* database = default_session->DoFindDatabase(FDatabaseName, Owner())) {
    database->AttachSession(true);
  }
}

void TVEZDataSet::SetDBFlag(int flag, bool value) {
  if (flag < 0 || flag > 15) throw std::out_of_range("database-use flag out of range");
  const auto bit = static_cast<std::uint16_t>(1u << flag);
  if (value) {
    if ((FDBFlags & bit) != 0) return;
    // Only the first flag set opens the database and lists this dataset with it. Later flags only
    // add bits, and setting a flag that is already set does nothing.
    if (FDBFlags == 0) {
      SyncDatabaseSession();
      FDatabase = &OpenDatabase();
      FDatabase->AddDataSet(*this);
    }
    FDBFlags = static_cast<std::uint16_t>(FDBFlags | bit);
    return;
  }
  if ((FDBFlags & bit) == 0) return;
  FDBFlags = static_cast<std::uint16_t>(FDBFlags & ~bit);
  // Only clearing the last flag lets go of the database. FDatabase is nulled before RemoveDataSet
  // and CloseDatabase run, and the session lock is released on both the normal and the throwing
  // path.
  if (FDBFlags != 0 || FDatabase == nullptr) return;
  TVEZSession* session = FDatabase->Session();
  session->LockSession();
  try {
    TVEZDatabase* database = FDatabase;
    FDatabase = nullptr;
    database->RemoveDataSet(*this);
    session->CloseDatabase(database);
  } catch (...) {
    session->UnlockSession();
    throw;
  }
  session->UnlockSession();
}

// ---- cursor handle

TVEZCursor& TVEZDataSet::CheckHandle(std::int32_t number) const {
  // Each caller passes its own error number, so a missing cursor is reported with the caller's
  // code, for example 10041 from GetRecord.
  if (FHandle == nullptr) throw EVEZException(number, kNilPointer);
  return *FHandle;
}

void TVEZDataSet::CheckEngineResult() {
  // Reads the error code, message and native error that the last cursor call left, so it belongs
  // directly after the cursor call it checks.
  vez::CheckEngineResult(FHandle->ErrorCode, FHandle->ErrorMessage, FHandle->ErrorNativeError);
}

void TVEZDataSet::DestroyHandle() {
  // FSettingProjection is cleared before an owned cursor is deleted. An external cursor is only
  // forgotten, and both pointers end null either way.
  if (FExternalHandle == nullptr && FHandle != nullptr) {
    FHandle->FSettingProjection = false;
    delete FHandle;
  }
  FHandle = nullptr;
  FExternalHandle = nullptr;
}

void TVEZDataSet::OpenCursor(bool info_query) {
  if (FDatabaseName.empty())
    platform::DatabaseError(platform::dbconsts::SDatabaseNameMissing, Name);
  // Flag 0 is taken before the cursor exists, so the database is open when CreateHandle runs.
  // CloseCursor clears the flag only after the cursor is gone.
  SetDBFlag(0, true);
  if (FHandle == nullptr) {
    // An external cursor, such as the one ApplyProjection sets, is reused as it is instead of a
    // new one being made.
    FHandle = FExternalHandle != nullptr ? FExternalHandle : CreateHandle();
    if (FHandle == nullptr) throw EVEZException(20001, "Error creating table handle");
  }
  try {
    platform::DataSet::OpenCursor(info_query);
  } catch (...) {
    // The hint that field defs came from a new cursor is dropped whether the open succeeds or
    // throws, so it covers one open only.
    FFieldDefsReadFromNewHandle = false;
    throw;
  }
  FFieldDefsReadFromNewHandle = false;
}

void TVEZDataSet::CloseCursor() {
  platform::DataSet::CloseCursor();
  if (FHandle != nullptr) DestroyHandle();
  SetDBFlag(0, false);
}

void TVEZDataSet::SetActive(bool value) {
  // The cursor's edit locks go before the dataset closes.
  if (!value && (State() == TDataSetState::dsEdit || State() == TDataSetState::dsInsert) &&
      FHandle != nullptr) {
    InternalCancel();
  }
  platform::DataSet::SetActive(value);
}

void TVEZDataSet::InternalOpen() {
  if (FHandle == nullptr) return;
  SetBookmarkSize(kBookmarkSize);
  // Field defs read when the cursor was made are kept only while the framework still marks them
  // updated. Otherwise they are read again from the cursor.
  const bool fresh = FFieldDefsReadFromNewHandle && FieldDefs().Updated();
  FFieldDefsReadFromNewHandle = false;
  if (!fresh) {
    FieldDefs().SetUpdated(false);
    InitFieldDefs();
  }
  BuildIndexFieldMap();
  FreeEditRecordBuffer();
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    platform::FieldDef& def = FieldDefs().Items(i);
    // GUID fields get the fixed GUID size, whatever size the cursor reported.
    if (def.DataType == platform::ftGuid) def.Size = platform::kGuidSize;
  }
  if (DefaultFields()) CreateFields();
  BindFields(true);
  FHandle->Dataset = this;
  // Calculated fields are stored in a tail after the record, so the cursor's buffer size grows by
  // their total. Buffers come from the cursor, so this must happen before the framework allocates
  // any.
  FHandle->RecordBufferSize += CalcFieldsSize();
  if (Filtered())
    ActivateFilters();
  else
    DeactivateFilters();
  // Key buffers are made before the range reset because ResetCursorRange reads their modified
  // flags; the master range is applied against the fresh buffers.
  AllocKeyBuffers();
  ResetCursorRange();
  ApplyMasterRange();
}

void TVEZDataSet::InternalClose() {
  if (FHandle != nullptr) {
    // An unfinished direct append is dropped without showing its rows. Buffers freed through the
    // cursor are released while the cursor still exists.
    EndDirectAppend(false);
    FreeEditRecordBuffer();
    FreeKeyBuffers();
  }
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  FAdvFieldDefs.Clear();
  FVEZFieldDefs.Clear();
  FAdvIndexDefs.Clear();
  FVEZIndexDefs.Clear();
  FIndexFieldCount = 0;
  FIndexFieldMap.clear();
  FKeySize = 0;
}

void TVEZDataSet::InternalInitFieldDefs() {
  FieldDefs().Clear();
  if (FHandle == nullptr) return;
  // With FIgnoreDesignMode set, the cursor's design-mode setting is left as it was.
  if (!FIgnoreDesignMode) FHandle->IsDesignMode = DesignMode();
  // Defs the cursor already read are used once without reading them again; clearing the flag makes
  // the next init read them.
  if (FCursorFieldDefsFresh)
    FCursorFieldDefsFresh = false;
  else
    FHandle->InternalInitFieldDefs();
  // The same visible defs feed three views: the engine copy, the framework FieldDefs, and the
  // advanced defs. The advanced defs are also copied as the starting point for a restructure.
  FVEZFieldDefs.Assign(FHandle->VisibleFieldDefs());
  VEZFieldDefsToFieldDefs(FHandle->VisibleFieldDefs(), FHandle->FieldDefs(),
                          FHandle->ConstraintDefs(), FieldDefs());
  VEZFieldDefsToAdvFieldDefs(FHandle->VisibleFieldDefs(), FHandle->FieldDefs(),
                             FHandle->ConstraintDefs(), FAdvFieldDefs);
  FRestructureFieldDefs.Assign(FAdvFieldDefs);
}

// ---- record buffers and bookmarks

TRecordBuffer TVEZDataSet::GetActiveRecordBuffer() const {
  // Picks the buffer that field reads and writes use in the current state. Browse on an empty
  // dataset, and any state not listed, give null, which GetFieldData reports as no value.
  switch (State()) {
    case TDataSetState::dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
      return ActiveBuffer();
    case TDataSetState::dsSetKey:
      return KeyBuffer();
    case TDataSetState::dsCalcFields:
      return CalcBuffer();
    case TDataSetState::dsFilter:
      return FFilterBuffer;
    case TDataSetState::dsOldValue:
      // dsOldValue reads the copy InternalEdit took, so the old values stay readable until a post,
      // a cancel or a new edit frees it.
      return FEditRecordBuffer;
    default:
      return nullptr;
  }
}

bool TVEZDataSet::HasCurrentIndex() const {
  return CheckHandle(10381).IndexID != -1;
}

TRecordBuffer TVEZDataSet::AllocRecordBuffer() {
  return CheckHandle(10052).AllocateRecordBuffer();
}

void TVEZDataSet::FreeRecordBuffer(TRecordBuffer& buffer) {
  CheckHandle(10053).FreeRecordBuffer(buffer);
}

void TVEZDataSet::FreeEditRecordBuffer() {
  if (FEditRecordBuffer == nullptr) return;
  if (FHandle != nullptr) {
    // The cursor's pointer to the same buffer is cleared first so that it is not left on freed
    // memory. With no cursor, the memory manager frees the buffer.
    if (FHandle->EditRecordBuffer == FEditRecordBuffer) FHandle->EditRecordBuffer = nullptr;
    FHandle->FreeRecordBuffer(FEditRecordBuffer);
  } else {
    MemoryManager().FreeAndNillMem(FEditRecordBuffer);
  }
  FEditRecordBuffer = nullptr;
}

void TVEZDataSet::GetBookmarkData(TRecordBuffer buffer, std::uint8_t* data) {
  if (buffer == nullptr) throw EVEZException(10034, kNilPointer);
  if (data == nullptr) throw EVEZException(10035, kNilPointer);
  const TVEZCursor& cursor = CheckHandle(10036);
  // A bookmark is the encoded record ID, TVEZPageItemID::kSize bytes copied from the bookmark
  // area; the flag byte after it is not part of the bookmark.
  std::memcpy(data, buffer + cursor.BookmarkOffset, TVEZPageItemID::kSize);
}

void TVEZDataSet::SetBookmarkData(TRecordBuffer buffer, const std::uint8_t* data) {
  const TVEZCursor& cursor = CheckHandle(10058);
  if (buffer == nullptr) throw EVEZException(10061, kNilPointer);
  // A null bookmark leaves the buffer as it is, whereas a null buffer throws 10061.
  if (data == nullptr) return;
  std::memcpy(buffer + cursor.BookmarkOffset, data, TVEZPageItemID::kSize);
}

TBookmarkFlag TVEZDataSet::GetBookmarkFlag(TRecordBuffer buffer) {
  if (buffer == nullptr) throw EVEZException(10059, kNilPointer);
  const TVEZCursor& cursor = CheckHandle(10060);
  const std::uint8_t flag = buffer[cursor.BookmarkOffset + kFlagOffset];
  // Any byte other than 1 to 3 reads as bfCurrent, so a flag that was never written counts as a
  // current record.
  return flag >= 1 && flag <= 3 ? static_cast<TBookmarkFlag>(flag) : platform::bfCurrent;
}

void TVEZDataSet::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag value) {
  const TVEZCursor& cursor = CheckHandle(10057);
  if (buffer == nullptr) throw EVEZException(10057, kNilPointer);
  // Values above 3 are ignored, the same range GetBookmarkFlag accepts.
  if (value > 3) return;
  buffer[cursor.BookmarkOffset + kFlagOffset] = value;
}

TGetResult TVEZDataSet::GetRecord(TRecordBuffer buffer, platform::TGetMode mode, bool do_check) {
  TVEZCursor& cursor = CheckHandle(10041);
  // FInsertPosted is consumed by the first call of any mode, so the shortcut below can apply at
  // most once after each post.
  const bool posted = std::exchange(FInsertPosted, false);
  if (posted && mode == platform::TGetMode::gmCurrent && State() == TDataSetState::dsBrowse &&
      buffer != nullptr && !IsEmpty() && ActiveBuffer() != buffer) {
    // The post left the cursor on the new record and the values it stored
    // (autoincrements filled in) in the active buffer.
    std::memcpy(buffer, ActiveBuffer(), static_cast<std::size_t>(cursor.BookmarkOffset));
    // Only the record part up to the bookmark area is copied from the active buffer. The bookmark
    // and flag are written from the cursor's current ID, the same tail the grrOK path writes.
    cursor.CurrentRecordID.Encode(buffer + cursor.BookmarkOffset);
    buffer[cursor.BookmarkOffset + kFlagOffset] = platform::bfCurrent;
    ClearCalcFields(buffer);
    GetCalcFields(buffer);
    return TGetResult::grOK;
  }
  // The cursor reads straight into the framework's buffer. The mode is cast through int, so both
  // enums must number their modes alike.
  cursor.CurrentRecordBuffer = buffer;
  const TVEZGetRecordResult result =
      cursor.GetRecordBuffer(static_cast<TVEZGetRecordMode>(static_cast<int>(mode)));
  switch (result) {
    case grrOK:
      cursor.CurrentRecordID.Encode(buffer + cursor.BookmarkOffset);
      buffer[cursor.BookmarkOffset + kFlagOffset] = platform::bfCurrent;
      ClearCalcFields(buffer);
      GetCalcFields(buffer);
      return TGetResult::grOK;
    case grrBOF:
      return TGetResult::grBOF;
    case grrEOF:
      return TGetResult::grEOF;
    default:
      // Any other result is an error. It is thrown as 10026 when the caller asked for checks;
      // otherwise grError is returned so that navigation can stop without an exception.
      if (do_check) throw EVEZException(10026, "Cannot retrieve record");
      return TGetResult::grError;
  }
}

int TVEZDataSet::GetRecordSize() {
  // The cursor's record size includes the bookmark area, and the framework is given the size
  // without it.
  return CheckHandle(10055).RecordSize - kBookmarkSize;
}

bool TVEZDataSet::GetCurrentRecord(TRecordBuffer buffer) {
  // Only a stored record, whose flag is bfCurrent, can be read again. An empty dataset or an
  // inserted buffer gives false.
  if (FHandle == nullptr || IsEmpty() || GetBookmarkFlag(ActiveBuffer()) != platform::bfCurrent)
    return false;
  // The cursor is first synced to the active record. The scope then points the read at the
  // caller's buffer and puts the cursor's own buffer back afterwards.
  UpdateCursorPos();
  TCurrentBufferScope scope(*FHandle, buffer);
  return FHandle->GetRecordBuffer(grmCurrent) == grrOK;
}

void TVEZDataSet::InitRecord(TRecordBuffer buffer) {
  platform::DataSet::InitRecord(buffer);
  const TVEZCursor& cursor = CheckHandle(10054);
  // A new record gets page -1 and item 0xFFFF as its ID, plus the bfInserted flag, which
  // GetCurrentRecord refuses to read again.
  TVEZPageItemID inserted;
  inserted.PageNo = -1;
  inserted.PageItemNo = 0xFFFF;
  inserted.Encode(buffer + cursor.BookmarkOffset);
  buffer[cursor.BookmarkOffset + kFlagOffset] = platform::bfInserted;
}

void TVEZDataSet::InternalInitRecord(TRecordBuffer buffer) {
  CheckHandle(10054).InternalInitRecord(buffer, true);
}

void TVEZDataSet::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer == nullptr) throw EVEZException(10039, kNilPointer);
  const TVEZCursor& cursor = CheckHandle(10040);
  // Only the calculated-fields tail from CalculatedFieldsOffset is zeroed; with no calculated
  // fields nothing is touched.
  if (CalcFieldsSize() > 0)
    std::memset(buffer + cursor.CalculatedFieldsOffset, 0,
                static_cast<std::size_t>(CalcFieldsSize()));
}

// ---- navigation

void TVEZDataSet::InternalFirst() {
  CheckHandle(10044).InternalFirst();
}

void TVEZDataSet::InternalLast() {
  CheckHandle(10045).InternalLast();
}

void TVEZDataSet::InternalGotoBookmark(const std::uint8_t* bookmark) {
  if (bookmark == nullptr) throw EVEZException(10037, kNilPointer);
  TVEZCursor& cursor = CheckHandle(10038);
  // This only sets the cursor's target, and the record is read by the next GetRecord. Clearing the
  // first and last markers makes the cursor start from this ID instead of from a table end.
  cursor.CurrentRecordID = TVEZPageItemID::Decode(bookmark);
  cursor.FirstPosition = false;
  cursor.LastPosition = false;
}

void TVEZDataSet::InternalSetToRecord(TRecordBuffer buffer) {
  const TVEZCursor& cursor = CheckHandle(10046);
  if (buffer == nullptr) throw EVEZException(10047, kNilPointer);
  InternalGotoBookmark(buffer + cursor.BookmarkOffset);
}

int TVEZDataSet::GetRecordCount() {
  if (!Active()) return 0;
  return static_cast<int>(CheckHandle(10056).GetRecordCount());
}

int TVEZDataSet::GetRecNo() {
  // The result is -1 while inserting, while closed, on an empty dataset, or with no buffer.
  if (State() == TDataSetState::dsInsert || !Active()) return -1;
  TVEZCursor& cursor = CheckHandle(10043);
  if (IsEmpty()) return -1;
  TRecordBuffer buffer = State() == TDataSetState::dsCalcFields ? CalcBuffer() : ActiveBuffer();
  if (buffer == nullptr) return -1;
  cursor.CurrentRecordBuffer = buffer;
  // The scope returns the cursor to where it was after the ID from the buffer's bookmark has been
  // numbered.
  TPositionScope position(cursor);
  cursor.FirstPosition = false;
  cursor.LastPosition = false;
  cursor.CurrentRecordID = TVEZPageItemID::Decode(buffer + cursor.BookmarkOffset);
  return static_cast<int>(cursor.GetRecNo());
}

void TVEZDataSet::SetRecNo(int value) {
  // The scroll events bracket the cursor move, and Resync with rmCenter refills the framework's
  // buffers around the new record.
  Operation op(*this);
  Nested nested(*this);
  CheckBrowseMode();
  TVEZCursor& cursor = CheckHandle(10042);
  DoBeforeScroll();
  cursor.SetRecNo(static_cast<std::int64_t>(value));
  Resync(platform::rmCenter);
  DoAfterScroll();
}

int TVEZDataSet::CompareBookmarks(const platform::TBookmark& bookmark1,
                                  const platform::TBookmark& bookmark2) {
  // Empty bookmarks sort after any non-empty one and equal each other; for example, (empty, X)
  // gives 1 and (X, empty) gives -1.
  if (bookmark1.empty()) return bookmark2.empty() ? 0 : 1;
  if (bookmark2.empty()) return -1;
  TVEZCursor& cursor = CheckHandle(10063);
  // A bookmark shorter than an encoded ID is refused with 10063 instead of being read past its
  // end.
  if (bookmark1.size() < TVEZPageItemID::kSize || bookmark2.size() < TVEZPageItemID::kSize)
    throw EVEZException(10063, kNilPointer);
  const std::int32_t result = cursor.CompareRecordsOrder(TVEZPageItemID::Decode(bookmark1.data()),
                                                         TVEZPageItemID::Decode(bookmark2.data()));
  // The cursor's answer is clamped to -1, 0 or 1.
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

bool TVEZDataSet::BookmarkValid(const platform::TBookmark& bookmark) {
  if (FHandle == nullptr || bookmark.size() < TVEZPageItemID::kSize) return false;
  TVEZCursor& cursor = *FHandle;
  // Checks a bookmark by reading its record into a scratch buffer. Both scopes sit inside the try,
  // so the buffer and position are restored before the scratch buffer is freed on either path.
  CursorPosChanged();
  std::uint8_t* scratch = cursor.AllocateRecordBuffer();
  bool result = false;
  try {
    TPositionScope position(cursor);
    TCurrentBufferScope current(cursor, scratch);
    cursor.FirstPosition = false;
    cursor.LastPosition = false;
    cursor.CurrentRecordID = TVEZPageItemID::Decode(bookmark.data());
    result = cursor.GetRecordBuffer(grmCurrent) == grrOK;
  } catch (...) {
    cursor.FreeRecordBuffer(scratch);
    throw;
  }
  cursor.FreeRecordBuffer(scratch);
  return result;
}

// ---- record operations

void TVEZDataSet::InternalInsert() {
  // On a read-only dataset insert and edit do nothing; InternalPost is where read-only throws.
  if (FReadOnly) return;
  CheckHandle(10065).InternalInsert();
}

void TVEZDataSet::InternalEdit() {
  if (FReadOnly) return;
  TVEZCursor& cursor = CheckHandle(10065);
  TRecordBuffer active = ActiveBuffer();
  if (active == nullptr) throw EVEZException(10067, kNilPointer);
  FreeEditRecordBuffer();
  FEditRecordBuffer = AllocRecordBuffer();
  // The whole record, bookmark area included, is copied into FEditRecordBuffer before the cursor
  // edits; this is the old image dsOldValue and InternalPost use. A failed edit frees the copy.
  std::memcpy(FEditRecordBuffer, active, static_cast<std::size_t>(cursor.RecordSize));
  cursor.CurrentRecordBuffer = active;
  try {
    cursor.InternalEdit();
    CheckEngineResult();
  } catch (...) {
    FreeEditRecordBuffer();
    throw;
  }
}

void TVEZDataSet::InternalPost() {
  // The base post runs first, and the checks after it throw 10029, 10030 or 10032.
  platform::DataSet::InternalPost();
  if (!Active()) throw EVEZException(10029, "Dataset is not opened");
  const bool inserting = State() == TDataSetState::dsInsert;
  if (!inserting && State() != TDataSetState::dsEdit)
    throw EVEZException(10030, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EVEZException(10032, "Dataset is in read only mode");
  TVEZCursor& cursor = CheckHandle(10048);
  cursor.CurrentRecordBuffer = GetActiveRecordBuffer();
  // An edit also hands the cursor the old image, while an insert has none.
  if (!inserting) cursor.EditRecordBuffer = FEditRecordBuffer;
  // Cleared before the post, so a post that throws leaves no shortcut for GetRecord.
  FInsertPosted = false;
  cursor.InternalPost(inserting);
  // An edit made, if only all the same, keeps no old image for a retry.
  if (!inserting &&
      (cursor.ErrorCode == cecOK || (cursor.ErrorCode == cecErrorMessage &&
                                     NativeErrorIn(cursor.ErrorMessage) == kChangeMadeAllSame)))
    FreeEditRecordBuffer();
  // An edit that failed for any other reason keeps FEditRecordBuffer, so the old image is still
  // there for a retry.
  CheckEngineResult();
  // Set only after a successful insert, and only with FKeepPostedInserts, so the next gmCurrent
  // GetRecord copies the posted values instead of reading the record again.
  FInsertPosted = inserting && FKeepPostedInserts;
}

void TVEZDataSet::InternalCancel() {
  TVEZCursor& cursor = CheckHandle(10066);
  // The old image is freed before the cursor is told, and the flag tells the cursor whether the
  // cancelled record was an insert.
  FreeEditRecordBuffer();
  cursor.CurrentRecordBuffer = GetActiveRecordBuffer();
  cursor.InternalCancel(State() == TDataSetState::dsInsert);
  CheckEngineResult();
}

void TVEZDataSet::InternalDelete() {
  if (!Active()) throw EVEZException(10068, "Dataset is not opened");
  if (FReadOnly) throw EVEZException(10069, "Dataset is in read only mode");
  TVEZCursor& cursor = CheckHandle(10070);
  TRecordBuffer active = ActiveBuffer();
  if (active == nullptr) throw EVEZException(10071, kNilPointer);
  cursor.CurrentRecordBuffer = active;
  cursor.InternalDelete();
  CheckEngineResult();
}

// This must run inside a catch handler: in the batch case the bare throw rethrows the exception
// being handled.
void TVEZDataSet::ReReadFailedAfterChange(const std::exception& error) {
  // A lock another user holds is passing.
  if (IsLockRefusal(error)) return;
  // In a batch the change waits for the batch's end, which its owner gives
  // up on any error (every statement does): the re-read's own error is true.
  if (FHandle != nullptr && FHandle->InBatchUpdate) throw;
  // In a transaction the change waits for the commit, which answers for it:
  // it is made there, and nothing is made for good yet.
  if (FHandle != nullptr && FHandle->Session != nullptr && FHandle->Session->InTransaction) return;
  // The commit stood before the re-read began: a retry on any answer but
  // "made" would store the change twice.
  throw EVEZException(kChangeMadeAllSame, "The change was made, but reading it back failed: %s",
                      {std::string(error.what())});
}

bool TVEZDataSet::ChangeWasMadeAllSame(const std::exception& error) {
  return SaysChangeMade(error);
}

bool TVEZDataSet::AnswerSaidOnce(const std::exception& error) {
  return IsAnswerSaidOnce(error);
}

// Posts the caller's buffer directly as an insert. The append flag is ignored, so where the row
// lands is left to the cursor.
void TVEZDataSet::InternalAddRecord(TRecordBuffer buffer, bool /*append*/) {
  if (!Active()) throw EVEZException(10075, "Dataset is not opened");
  if (State() != TDataSetState::dsInsert)
    throw EVEZException(10076, "Dataset is not in insert or edit mode");
  if (FReadOnly) throw EVEZException(10077, "Dataset is in read only mode");
  TVEZCursor& cursor = CheckHandle(10078);
  cursor.CurrentRecordBuffer = buffer;
  cursor.InternalPost(true);
  CheckEngineResult();
}

void TVEZDataSet::InternalRefresh() {
  // The cursor's record bitmap is dropped only when a filter event is active, so that it is not
  // reused after the refresh.
  if (Active() && IsFilterEventActive() && FHandle != nullptr) FHandle->DisableRecordBitmap();
}

// ---- key buffers and the current index

void TVEZDataSet::InitKeyBuffer(TRecordBuffer buffer, int /*size*/) {
  InitKeyBuffer(buffer);
}

TRecordBuffer TVEZDataSet::InitKeyBuffer(TRecordBuffer buffer) {
  CheckHandle(10280).InternalInitKeyBuffer(buffer);
  return buffer;
}

void TVEZDataSet::AllocKeyBuffers() {
  TVEZCursor& cursor = CheckHandle(10281);
  try {
    // Every key-buffer slot is allocated and initialized. If any step throws, all slots are freed,
    // including those already made, because FreeKeyBuffers skips null slots.
    for (auto& key : FKeyBuffers) {
      key = cursor.AllocateKeyRecordBuffer();
      InitKeyBuffer(key);
    }
  } catch (...) {
    FreeKeyBuffers();
    throw;
  }
}

void TVEZDataSet::FreeKeyBuffers() {
  for (auto& key : FKeyBuffers) {
    if (key == nullptr) continue;
    if (FHandle != nullptr) {
      // A range in force names the buffers; the cursor must not keep them.
      if (FHandle->RangeStartBuffer == key) FHandle->RangeStartBuffer = nullptr;
      if (FHandle->RangeEndBuffer == key) FHandle->RangeEndBuffer = nullptr;
      if (FHandle->KeyBuffer == key) FHandle->KeyBuffer = nullptr;
    }
    MemoryManager().FreeAndNillMem(key);
    key = nullptr;
  }
}

bool TVEZDataSet::KeyModified(const std::uint8_t* key) const {
  // Key state lives in bytes past KeyOffset in each key buffer: a modified byte, an exclusive byte
  // and a little-endian int32 field count.
  return key[CheckHandle(10280).KeyOffset + kKeyModifiedOffset] != 0;
}

void TVEZDataSet::SetKeyModified(std::uint8_t* key, bool value) const {
  key[CheckHandle(10280).KeyOffset + kKeyModifiedOffset] = value ? 1 : 0;
}

bool TVEZDataSet::KeyExclusive(const std::uint8_t* key) const {
  return key[CheckHandle(10280).KeyOffset + kKeyExclusiveOffset] != 0;
}

void TVEZDataSet::SetKeyExclusive(std::uint8_t* key, bool value) const {
  key[CheckHandle(10280).KeyOffset + kKeyExclusiveOffset] = value ? 1 : 0;
}

std::int32_t TVEZDataSet::KeyFieldCount(const std::uint8_t* key) const {
  return GetLE<std::int32_t>(key + CheckHandle(10280).KeyOffset + kKeyFieldCountOffset);
}

void TVEZDataSet::SetKeyFieldCount(std::uint8_t* key, std::int32_t value) const {
  PutLE<std::int32_t>(key + CheckHandle(10280).KeyOffset + kKeyFieldCountOffset, value);
}

bool TVEZDataSet::ResetCursorRange() {
  TVEZCursor& cursor = CheckHandle(10287);
  std::uint8_t* start = FKeyBuffers[kiCurRangeStart];
  std::uint8_t* end = FKeyBuffers[kiCurRangeEnd];
  // A range counts as in force if either bound was modified; only then are both key buffers
  // emptied before the cursor's range is reset. Returns whether a range was in force.
  const bool in_force =
      (start != nullptr && KeyModified(start)) || (end != nullptr && KeyModified(end));
  if (!in_force) {
    cursor.ResetRange();
    return false;
  }
  InitKeyBuffer(start);
  InitKeyBuffer(end);
  cursor.ResetRange();
  return true;
}

void TVEZDataSet::SwitchToIndex(const std::string& index_name) {
  // The range is dropped and the cursor synced to the active record before the index changes; the
  // key size and the field map are then rebuilt for the new index.
  ResetCursorRange();
  UpdateCursorPos();
  FHandle->SetIndexName(index_name);
  FKeySize = 0;
  FIndexFieldCount = 0;
  BuildIndexFieldMap();
}

void TVEZDataSet::BuildIndexFieldMap() {
  FIndexFieldMap.clear();
  FIndexFieldCount = 0;
  FKeySize = 0;
  // With no cursor or no current index, the map is left empty and the key size is 0.
  if (FHandle == nullptr || FHandle->IndexName().empty()) return;
  TVEZIndexDefs& index_defs = *FHandle->GetIndexDefs();
  const TVEZIndexDef* index = index_defs.GetIndexDefByName(FHandle->IndexName());
  if (index == nullptr) throw EVEZException(10325, "Cannot find index %s", {FHandle->IndexName()});
  const TVEZFieldDefs& fields = FHandle->FieldDefs();
  FIndexFieldCount = index->ColumnCount();
  FIndexFieldMap.resize(static_cast<std::size_t>(FIndexFieldCount));
  for (int i = 0; i < FIndexFieldCount; ++i) {
    const std::int32_t no = fields.GetDefNumberByName(index->GetIndexColumn(i)->FieldName);
    // Field numbers are stored 1-based to match Field::FieldNo, so a column name that is not found
    // (-1) stores 0 and adds nothing to FKeySize. Example: an index over MeasurementID;Time whose
    // columns are defs 1 and 2 gives the map {2, 3}.
    FIndexFieldMap[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(no + 1);
    if (no >= 0) FKeySize += fields.GetDef(no)->MemoryDataSize;
  }
}

bool TVEZDataSet::GetIsIndexField(const platform::Field& field) {
  // A field numbered 0 or below is never an index field, so map entries of 0 never match.
  if (field.FieldNo() <= 0) return false;
  for (int i = 0; i < FIndexFieldCount; ++i)
    if (FIndexFieldMap[static_cast<std::size_t>(i)] == field.FieldNo()) return true;
  return false;
}

// ---- field data

void TVEZDataSet::ConvertDateTimeValue(const platform::Field& field, const void* source,
                                       bool to_native, void* dest) {
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(dest);
  // ftDate and ftTime use the base conversion. ftDateTime and ftTimeStamp are turned into or out
  // of the engine's day and milliseconds pair through a TTimeStamp, and other types are left
  // untouched.
  switch (field.DataType()) {
    case platform::ftDate:
    case platform::ftTime:
      platform::DataSet::DataConvert(field, source, dest, to_native);
      break;
    case platform::ftDateTime:
      // The date-time double and the engine's day and milliseconds pair.
      if (to_native) {
        platform::TDateTime value = 0;
        std::memcpy(&value, source, sizeof value);
        const platform::TTimeStamp ts = platform::DateTimeToTimeStamp(value);
        TVEZDateTime{ts.Date, ts.Time}.Encode(dst);
      } else {
        const TVEZDateTime value = TVEZDateTime::Decode(src);
        platform::TTimeStamp ts;
        ts.Date = value.Date;
        ts.Time = value.Time;
        const platform::TDateTime result = platform::TimeStampToDateTime(ts);
        std::memcpy(dest, &result, sizeof result);
      }
      break;
    case platform::ftTimeStamp:
      if (to_native) {
        // The SQL timestamp record becomes a date-time double first, and then it is split into
        // days and milliseconds.
        const platform::TSQLTimeStamp stamp = platform::DecodeSQLTimeStamp(src);
        const platform::TTimeStamp ts =
            platform::DateTimeToTimeStamp(platform::SQLTimeStampToDateTime(stamp));
        TVEZDateTime{ts.Date, ts.Time}.Encode(dst);
      } else {
        const TVEZDateTime value = TVEZDateTime::Decode(src);
        platform::TTimeStamp ts;
        ts.Date = value.Date;
        ts.Time = value.Time;
        platform::EncodeSQLTimeStamp(
            platform::DateTimeToSQLTimeStamp(platform::TimeStampToDateTime(ts)), dst);
      }
      break;
    default:
      break;
  }
}

void TVEZDataSet::DataConvert(const platform::Field& field, const void* source, void* dest,
                              bool to_native) {
  // ftDateTime is not routed here, so it takes the base conversion; GetFieldData and SetFieldData
  // handle its engine form themselves.
  switch (field.DataType()) {
    case platform::ftDate:
    case platform::ftTime:
    case platform::ftTimeStamp:
      ConvertDateTimeValue(field, source, to_native, dest);
      break;
    default:
      platform::DataSet::DataConvert(field, source, dest, to_native);
      break;
  }
}

bool TVEZDataSet::GetFieldData(const platform::Field& field, void* buffer) {
  // Returns false when the dataset is closed, when there is no active buffer, or when the cursor
  // reports no value. Fields that are not data fields read from the calculated tail.
  TRecordBuffer record = GetActiveRecordBuffer();
  if (!Active() || record == nullptr) return false;
  TVEZCursor& cursor = CheckHandle(10050);
  if (field.FieldKind() != platform::TFieldKind::fkData)
    return ReadCalcField(record + cursor.CalculatedFieldsOffset, field, buffer);
  if (!cursor.GetFieldData(field.FieldNo() - 1, buffer, record)) return false;
  // Converted in place: the cursor has written the pair into buffer, and buffer, sized for the
  // field's double, is overwritten with the little-endian millisecond double.
  if (buffer != nullptr && field.DataType() == platform::ftDateTime) {
    // The engine's day and milliseconds pair, as milliseconds since
    // 0001-01-01, without a detour through a date-time double.
    const TVEZDateTime value = TVEZDateTime::Decode(buffer);
    platform::StoreLE(static_cast<std::uint8_t*>(buffer), EngineDateTimeToMSecs(value));
  }
  return true;
}

namespace {

// Column types the record keeps as the field buffer's bytes, unconverted
// and without a range narrower than the buffer's.
bool IsPlainColumnType(TVEZAdvancedFieldType type) {
  switch (type) {
    case aftSmallint:
    case aftInteger:
    case aftWord:
    case aftAutoInc:
    case aftAutoIncInteger:
    case aftDouble:
      return true;
    default:
      return false;
  }
}

// The physical column behind a visible field number; null when either
// number is outside the cursor's defs.
const TVEZFieldDef* PhysicalDefOf(const TVEZCursor& cursor, std::int32_t field_no,
                                  std::int32_t& physical) {
  const TVEZFieldDefs& visible = cursor.VisibleFieldDefs();
  if (field_no < 0 || field_no >= visible.GetCount()) return nullptr;
  physical = visible.GetDef(field_no)->FieldNoReference;
  const TVEZFieldDefs& defs = cursor.FieldDefs();
  if (physical < 0 || physical >= defs.GetCount()) return nullptr;
  return defs.GetDef(physical);
}

}  // namespace

// A value may be copied as raw column bytes only if these hold. Both fields have the same copyable
// type. Each field belongs to its own open dataset as a data field. Both columns have the same
// advanced type and size. The column is either a date-time pair or a plain column of 1 to 8 bytes.
// The plan records both cursors, so it stays usable only while they do.
bool TVEZDataSet::PlanFieldBytes(const TVEZDataSet& source, const platform::Field& source_field,
                                 const platform::Field& field, TFieldBytes& plan) const {
  const platform::TFieldType type = field.DataType();
  const bool date_time = type == platform::ftDateTime;
  bool native = false;
  // CopiesAsBytes also reports whether the type is native; a non-native type passes only when it
  // is ftDateTime.
  if (source_field.DataType() != type || !CopiesAsBytes(type, native) || (!date_time && !native))
    return false;
  if (field.GetDataSet() != this || source_field.GetDataSet() != &source) return false;
  if (field.FieldKind() != platform::TFieldKind::fkData ||
      source_field.FieldKind() != platform::TFieldKind::fkData)
    return false;
  if (FHandle == nullptr || source.FHandle == nullptr) return false;
  std::int32_t no = 0;
  std::int32_t source_no = 0;
  const TVEZFieldDef* def = PhysicalDefOf(*FHandle, field.FieldNo() - 1, no);
  const TVEZFieldDef* source_def =
      PhysicalDefOf(*source.FHandle, source_field.FieldNo() - 1, source_no);
  if (def == nullptr || source_def == nullptr) return false;
  const std::int32_t size = def->MemoryDataSize;
  if (def->AdvancedFieldType != source_def->AdvancedFieldType || size != source_def->MemoryDataSize)
    return false;
  if (date_time ? def->AdvancedFieldType != aftDateTime || size != TVEZDateTime::kSize
                : !IsPlainColumnType(def->AdvancedFieldType) || size <= 0 || size > 8)
    return false;
  plan = {source.FHandle,           FHandle,           source_no, no,
          source_def->MemoryOffset, def->MemoryOffset, size,      date_time};
  return true;
}

bool TVEZDataSet::CopyFieldBytes(TVEZDataSet& source, const platform::Field& source_field,
                                 platform::Field& field, const TFieldBytes& plan) {
  // A plan made for other cursors, for example before a reopen, is refused with false and nothing
  // is written.
  if (FHandle != plan.Cursor || source.FHandle != plan.SourceCursor) return false;
  const TDataSetState state = State();
  if ((state != TDataSetState::dsInsert && state != TDataSetState::dsEdit) || field.ReadOnly)
    return false;
  TRecordBuffer record = ActiveBuffer();
  if (record == nullptr) return false;
  // An inactive source or one without a record reads as NULL.
  const TRecordBuffer source_record = source.Active() ? source.GetActiveRecordBuffer() : nullptr;
  // A set bit means NULL, as the SetBufferBit call below with !has_value shows; no source record
  // also counts as NULL.
  const bool has_value = source_record != nullptr && !GetBufferBit(plan.SourceNo, source_record);
  const auto size = static_cast<std::size_t>(plan.Size);
  alignas(8) std::uint8_t bytes[8] = {};
  if (has_value) {
    const std::uint8_t* src = source_record + plan.SourceOffset;
    if (plan.DateTime) {
      // Through the date-time double both fields exchange, as a copy by
      // value goes: a value it cannot hold exactly is stored as read back.
      platform::StoreLE(bytes, EngineDateTimeToMSecs(TVEZDateTime::Decode(src)));
      alignas(8) std::uint8_t exchange[8] = {};
      source.DataConvert(source_field, bytes, exchange, false);
      std::memset(bytes, 0, sizeof bytes);
      DataConvert(field, exchange, bytes, true);
    } else {
      std::memcpy(bytes, src, size);
    }
  }
  // Validate sees the value, or null for NULL, before the record changes, so a rejected value
  // leaves the record as it was.
  field.Validate(has_value ? bytes : nullptr);
  SetBufferBit(!has_value, plan.No, record);
  if (has_value) {
    std::uint8_t* dst = record + plan.Offset;
    if (plan.DateTime)
      MSecsToEngineDateTime(platform::LoadLE<double>(bytes)).Encode(dst);
    else
      std::memcpy(dst, bytes, size);
  }
  // Like SetFieldData in edit state, the copy ends with one field-change notice, and true means it
  // was done.
  DataEvent(platform::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
  return true;
}

void TVEZDataSet::SetFieldData(platform::Field& field, const void* buffer) {
  const TDataSetState state = State();
  switch (state) {
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsSetKey:
    case TDataSetState::dsCalcFields:
    case TDataSetState::dsFilter:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsInternalCalc:
      break;
    default:
      throw EVEZException(10007, "Dataset not in edit or insert mode");
  }
  // In dsSetKey only fields of the current index may be set, and a negative field number is
  // refused. With no index columns, every field numbered 0 or above passes.
  if (state == TDataSetState::dsSetKey &&
      (field.FieldNo() < 0 || (FIndexFieldCount > 0 && !GetIsIndexField(field)))) {
    throw EVEZException(20019, "Field %s is not in the current index", {field.DisplayName()});
  }
  TRecordBuffer record = GetActiveRecordBuffer();
  TVEZCursor& cursor = CheckHandle(10051);
  if (record == nullptr) throw EVEZException(10051, kNilPointer);
  if (field.FieldKind() != platform::TFieldKind::fkData) {
    WriteCalcField(record + cursor.CalculatedFieldsOffset, field, buffer);
  } else {
    // Validate sees the framework's double. Only after that is a date-time turned into the engine
    // pair in a local array, so the caller's buffer is not changed.
    field.Validate(buffer);
    std::uint8_t date_time[TVEZDateTime::kSize];
    const void* value = buffer;
    if (buffer != nullptr && field.DataType() == platform::ftDateTime) {
      MSecsToEngineDateTime(platform::LoadLE<double>(static_cast<const std::uint8_t*>(buffer)))
          .Encode(date_time);
      value = date_time;
    }
    cursor.SetFieldData(field.FieldNo() - 1, value, record);
  }
  // Writes in the filter, calculation and new-value states are internal and send no field-change
  // notice.
  if (state != TDataSetState::dsCalcFields && state != TDataSetState::dsFilter &&
      state != TDataSetState::dsNewValue) {
    DataEvent(platform::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
  }
}

// ---- engine-level values

void TVEZDataSet::GetFieldValue(TVEZVariant& value, std::int32_t field_no, bool direct_access) {
  TVEZCursor& cursor = CheckHandle(10315);
  cursor.CurrentRecordBuffer = GetActiveRecordBuffer();
  // With direct_access, field_no counts physical columns; otherwise it counts visible fields.
  const TVEZFieldDefs& defs = direct_access ? cursor.FieldDefs() : cursor.VisibleFieldDefs();
  const TVEZFieldDef* def =
      field_no >= 0 && field_no < defs.GetCount() ? defs.GetDef(field_no) : nullptr;
  const bool blob =
      def != nullptr && (def->BaseFieldType == bftBlob || def->BaseFieldType == bftClob ||
                         def->BaseFieldType == bftWideClob);
  if (!blob) {
    cursor.GetFieldValue(value, field_no, direct_access);
    return;
  }
  // BLOB columns are read through a TVEZBLOBStream on the matching framework field. The value
  // starts as a NULL of the BLOB type and stays NULL when the stream is empty.
  value.SetNull(def->BaseFieldType);
  std::int32_t visible_no = field_no;
  if (direct_access) {
    visible_no = -1;
    const TVEZFieldDefs& visible = cursor.VisibleFieldDefs();
    // A physical number is mapped back to its visible position through FieldNoReference; a column
    // with no visible field throws 10315.
    for (std::int32_t i = 0; i < visible.GetCount(); ++i) {
      if (visible.GetDef(i)->FieldNoReference == field_no) {
        visible_no = i;
        break;
      }
    }
    if (visible_no < 0) throw EVEZException(10315, kNilPointer);
  }
  platform::Field& field = Fields(FieldIndexOfFieldNo(visible_no + 1));
  TVEZBLOBStream stream(field, platform::TBlobStreamMode::bmRead);
  const std::int64_t size = stream.GetSize();
  if (size <= 0) return;
  // Values over INT32_MAX bytes raise EIntOverflow because the stream read and SetData take an
  // int32 size.
  if (size > INT32_MAX) throw platform::EIntOverflow();
  std::vector<std::uint8_t> data(static_cast<std::size_t>(size));
  stream.ReadBuffer(data.data(), static_cast<std::int32_t>(size));
  value.SetData(data.data(), static_cast<std::int32_t>(size), def->BaseFieldType, true);
}

void TVEZDataSet::SetFieldValue(TVEZVariant& value, std::int32_t field_no, bool direct_access) {
  TVEZCursor& cursor = CheckHandle(10316);
  if (FDirectRecord != nullptr) {
    // No BLOB column here (see BeginDirectAppend): the cursor writes it all.
    cursor.SetFieldValue(value, field_no, direct_access, FDirectRecord);
    return;
  }
  cursor.CurrentRecordBuffer = GetActiveRecordBuffer();
  const int index = FieldIndexOfFieldNo(field_no + 1);
  platform::Field* field = index >= 0 ? &Fields(index) : nullptr;
  // Non-BLOB fields, numbers with no framework field, and NULL values go straight to the cursor's
  // active buffer. A non-null BLOB is written through a bmWrite stream, which empties the old
  // value and sends the change notice when it is destroyed.
  if (field == nullptr || !field->IsBlob() || value.GetIsNull()) {
    cursor.SetFieldValue(value, field_no, direct_access, cursor.CurrentRecordBuffer);
    return;
  }
  TVEZBLOBStream stream(*field, platform::TBlobStreamMode::bmWrite);
  stream.WriteBuffer(value.GetPData(), value.GetDataSize());
}

void TVEZDataSet::CopyFieldValue(std::int32_t src_field_no, bool use_direct_field_access,
                                 std::int32_t dest_field_no, TVEZDataSet* dest_dataset) {
  TVEZCursor& cursor = CheckHandle(10500);
  if (dest_dataset == nullptr) throw EVEZException(10503, kNilPointer);
  if (dest_dataset->FHandle == nullptr) throw EVEZException(10504, kNilPointer);
  cursor.CurrentRecordBuffer = GetActiveRecordBuffer();
  // The destination writes into its direct record while a direct append runs, and otherwise into
  // its active buffer.
  dest_dataset->FHandle->CurrentRecordBuffer = dest_dataset->FDirectRecord != nullptr
                                                   ? dest_dataset->FDirectRecord
                                                   : dest_dataset->GetActiveRecordBuffer();
  cursor.CopyFieldValue(src_field_no, use_direct_field_access, dest_field_no,
                        dest_dataset->FHandle);
}

bool TVEZDataSet::BeginDirectAppend() {
  // Refused with false while a direct append already runs, when the dataset is closed or not
  // browsing, when it is read-only, or when any physical column is a BLOB.
  if (FDirectRecord != nullptr || !Active() || State() != TDataSetState::dsBrowse || FReadOnly ||
      FHandle == nullptr)
    return false;
  const TVEZFieldDefs& defs = FHandle->FieldDefs();
  for (std::int32_t i = 0; i < defs.GetCount(); ++i)
    if (IsBlobBaseFieldType(defs.GetDef(i)->BaseFieldType)) return false;
  FDirectRecord = FHandle->AllocateRecordBuffer();
  // Tracks whether any row was stored, so that EndDirectAppend reads the table again only when
  // something was added.
  FDirectRowStored = false;
  return true;
}

void TVEZDataSet::InitDirectRecord() {
  if (FDirectRecord == nullptr) throw EVEZException(10054, kNilPointer);
  // Each row starts from InitRecord, which gives it the inserted bookmark and flag.
  InitRecord(FDirectRecord);
}

void TVEZDataSet::PostDirectRecord() {
  if (FDirectRecord == nullptr) throw EVEZException(10048, kNilPointer);
  TVEZCursor& cursor = CheckHandle(10048);
  cursor.CurrentRecordBuffer = FDirectRecord;
  // The cursor gives the dataset's buffer back whatever the post did: the
  // direct record is freed at the end, the active buffer is not.
  struct TRestore {
    TVEZDataSet& dataset;
    ~TRestore() { dataset.FHandle->CurrentRecordBuffer = dataset.GetActiveRecordBuffer(); }
  } restore{*this};
  cursor.InternalPost(true);
  CheckEngineResult();
  // Set only after the post has been checked, so a failed row does not count as stored.
  FDirectRowStored = true;
}

void TVEZDataSet::EndDirectAppend(bool show_rows) {
  if (FDirectRecord == nullptr) return;
  // The cursor's pointer is cleared before the buffer is freed so that it does not keep the freed
  // record.
  if (FHandle != nullptr && FHandle->CurrentRecordBuffer == FDirectRecord)
    FHandle->CurrentRecordBuffer = nullptr;
  if (FHandle != nullptr)
    FHandle->FreeRecordBuffer(FDirectRecord);
  else
    MemoryManager().FreeAndNillMem(FDirectRecord);
  FDirectRecord = nullptr;
  // The buffers never saw the rows: the dataset reads them afresh.
  if (show_rows && FDirectRowStored) First();
  FDirectRowStored = false;
}

int TVEZDataSet::FieldIndexOfFieldNo(int field_no) const {
  // Linear search over the framework fields. Only data fields can match, and -1 means none did.
  for (int i = 0; i < FieldCount(); ++i)
    if (Fields(i).FieldKind() == platform::TFieldKind::fkData && Fields(i).FieldNo() == field_no)
      return i;
  return -1;
}

// ---- SQL engine hooks

void TVEZDataSet::SetSQLFilter(TVEZBaseExpression* filter_expr, TVEZAO* parent_query_ao,
                               TVEZCursor* parent_cursor) {
  CheckHandle(10300).SetSQLFilter(filter_expr, parent_query_ao, parent_cursor);
}

void TVEZDataSet::ApplyProjection(const std::vector<std::string>& field_names,
                                  const std::vector<std::string>& alias_list) {
  TVEZCursor& cursor = CheckHandle(10320);
  cursor.ApplyProjection(field_names, alias_list);
  // The dataset reopens on the same cursor; as the external cursor it is
  // not freed by the close. Only a failed reopen frees it (the dataset is
  // then closed and nothing else refers to it).
  TVEZCursor* projected = &cursor;
  const bool owned = FExternalHandle == nullptr;
  projected->FSettingProjection = true;
  // Holds the database through the close, so the cursor's session stays
  // connected while the dataset reopens on it.
  SetDBFlag(kProjectionFlag, true);
  struct TFlagRelease {
    TVEZDataSet& dataset;
    ~TFlagRelease() {
      try {
        dataset.SetDBFlag(kProjectionFlag, false);
      } catch (...) {
        dataset.HandleException();
      }
    }
  } release{*this};
  try {
    // FExternalHandle is set before Close so that DestroyHandle forgets the cursor instead of
    // deleting it. It is set again before Open because DestroyHandle cleared it, and OpenCursor
    // then reuses the projected cursor.
    FExternalHandle = projected;
    projected->FirstPosition = true;
    Close();
    FExternalHandle = projected;
    Open();
    if (FDatabase != nullptr) projected->Session = FDatabase->Handle();
  } catch (...) {
    if (FHandle == nullptr) {
      // Closed with the cursor forgotten: ours to free unless someone else
      // owns it.
      FExternalHandle = nullptr;
      projected->FSettingProjection = false;
      if (owned) delete projected;
    } else {
      projected->FSettingProjection = false;
      if (owned) FExternalHandle = nullptr;
    }
    throw;
  }
  projected->FSettingProjection = false;
  // A cursor this dataset owned becomes owned again, so a later close deletes it; an external
  // cursor stays external.
  if (owned) FExternalHandle = nullptr;
}

// ---- BLOB fields

std::unique_ptr<platform::Stream> TVEZDataSet::CreateBlobStream(platform::Field& field,
                                                                platform::TBlobStreamMode mode) {
  // Read-only refuses writing modes here with 10107, before any stream is made.
  if (mode != platform::TBlobStreamMode::bmRead && FReadOnly)
    throw EVEZException(10107, "Dataset is in read only mode");
  try {
    return std::make_unique<TVEZBLOBStream>(field, mode);
  } catch (const EVEZException& e) {
    // The cursor gave no stream (its shared lock refused, or the record
    // gone): one refresh, then the second refusal stands. A pending edit is
    // not refreshed away.
    if (e.NativeError() != kBlobNotOpened || FIsRefreshing || State() != TDataSetState::dsBrowse)
      throw;
  }
  // FIsRefreshing marks the single retry, so a refusal during this Refresh is not retried again.
  // The second construction below is outside any handler and throws as is.
  FIsRefreshing = true;
  try {
    Refresh();
  } catch (...) {
    FIsRefreshing = false;
    throw;
  }
  FIsRefreshing = false;
  return std::make_unique<TVEZBLOBStream>(field, mode);
}

TVEZStream* TVEZDataSet::OpenFieldBlobStream(platform::Field& field,
                                             platform::TBlobStreamMode mode) {
  TVEZCursor& cursor = CheckHandle(10108);
  const TDataSetState state = State();
  // Outside edit and insert only bmRead is allowed; other modes throw 10111.
  if (mode != platform::TBlobStreamMode::bmRead && state != TDataSetState::dsEdit &&
      state != TDataSetState::dsInsert) {
    throw EVEZException(10111, "Dataset not in edit or insert mode");
  }
  const TVEZBLOBOpenMode open_mode = mode == platform::TBlobStreamMode::bmWrite       ? bomWrite
                                     : mode == platform::TBlobStreamMode::bmReadWrite ? bomReadWrite
                                                                                      : bomRead;
  TRecordBuffer record = GetActiveRecordBuffer();
  TCurrentBufferScope current(cursor, record);
  // With no active buffer, the stream is asked for with the insert flag set.
  if (record == nullptr)
    return cursor.InternalCreateBlobStream(true, false, field.FieldNo() - 1, open_mode, false);
  // For the open, the cursor is moved to the record in the active buffer and put back afterwards.
  // The last argument is true only in browse state.
  TPositionScope position(cursor);
  cursor.CurrentRecordID = TVEZPageItemID::Decode(record + cursor.BookmarkOffset);
  return cursor.InternalCreateBlobStream(state == TDataSetState::dsInsert,
                                         state == TDataSetState::dsEdit, field.FieldNo() - 1,
                                         open_mode, state == TDataSetState::dsBrowse);
}

void TVEZDataSet::CloseBlob(platform::Field& field) {
  TVEZCursor& cursor = CheckHandle(10108);
  TCurrentBufferScope current(cursor, GetActiveRecordBuffer());
  cursor.InternalCloseBLOB(field.FieldNo() - 1);
}

void TVEZDataSet::CloseBlobStream(platform::Field& field, TVEZStream* stream) {
  TVEZCursor& cursor = CheckHandle(10108);
  TCurrentBufferScope current(cursor, GetActiveRecordBuffer());
  cursor.InternalCloseBLOBStream(field.FieldNo() - 1, stream);
}

void TVEZDataSet::BlobFieldChanged(platform::Field& field) {
  // TVEZBLOBStream calls this from its destructor only when the stream or the cursor's stream was
  // written.
  field.Modified = true;
  DataEvent(platform::TDataEvent::deFieldChange, reinterpret_cast<std::intptr_t>(&field));
}

// ---- filters

void TVEZDataSet::ApplyFilterCallback() {
  if (FHandle == nullptr) return;
  // The static FilterRecord is installed only while an OnFilterRecord handler exists, so a filter
  // without a handler never calls back.
  if (OnFilterRecord())
    FHandle->FilterRecord = &TVEZDataSet::FilterRecord;
  else
    FHandle->FilterRecord = nullptr;
}

void TVEZDataSet::ActivateFilters() {
  TVEZCursor& cursor = CheckHandle(10269);
  if (!Filter().empty()) {
    // Case-insensitivity and partial compare come from FilterOptions, and partial compare is on
    // unless foNoPartialCompare is set. Empty text clears the text filter but keeps the handler
    // callback, and the record bitmap is dropped in every case.
    cursor.ActivateFilters(Filter(), (FilterOptions() & platform::foCaseInsensitive) != 0,
                           (FilterOptions() & platform::foNoPartialCompare) == 0);
  } else {
    cursor.DeactivateFilters();
  }
  ApplyFilterCallback();
  cursor.DisableRecordBitmap();
}

void TVEZDataSet::DeactivateFilters() {
  TVEZCursor& cursor = CheckHandle(10270);
  cursor.DeactivateFilters();
  cursor.FilterRecord = nullptr;
  cursor.DisableRecordBitmap();
}

void TVEZDataSet::SetFilterData(const std::string& text, platform::TFilterOptions options) {
  if (Active()) {
    CheckBrowseMode();
    CheckHandle(10266);
  }
  platform::DataSet::SetFilterText(text);
  platform::DataSet::SetFilterOptions(options);
  // The new text takes effect at once only when the dataset is open and filtered, and then it
  // moves to the first matching record.
  if (Active() && Filtered()) {
    ActivateFilters();
    First();
  }
}

void TVEZDataSet::SetFilterText(const std::string& value) {
  SetFilterData(value, FilterOptions());
}

void TVEZDataSet::SetFilterOptions(platform::TFilterOptions value) {
  SetFilterData(Filter(), value);
}

void TVEZDataSet::SetFiltered(bool value) {
  if (!Active()) {
    platform::DataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  CheckHandle(10267);
  // The cursor's filters change only when the flag flips. Either way the dataset then goes to the
  // first record when filtering, or refreshes when not.
  if (value != Filtered()) {
    if (value)
      ActivateFilters();
    else
      DeactivateFilters();
    platform::DataSet::SetFiltered(value);
  }
  if (value)
    First();
  else
    Refresh();
}

void TVEZDataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (!Active()) {
    platform::DataSet::SetOnFilterRecord(std::move(handler));
    return;
  }
  CheckHandle(10275);
  CheckBrowseMode();
  const bool had = static_cast<bool>(OnFilterRecord());
  const bool has = static_cast<bool>(handler);
  platform::DataSet::SetOnFilterRecord(std::move(handler));
  // Adding or removing the handler activates or clears the filters again so that the callback is
  // installed or removed.
  if (had != has) {
    if (Filtered())
      ActivateFilters();
    else
      DeactivateFilters();
  } else if (has && Filtered()) {
    // The view the old handler chose must not outlive it.
    FHandle->DisableRecordBitmap();
  }
  if (Filtered()) First();
}

bool TVEZDataSet::InternalFilterRecord(TRecordBuffer buffer) {
  if (!IsFilterEventActive()) return true;
  // FFilterBuffer points at the candidate so that field reads in dsFilter see it. The previous
  // buffer is restored even when the handler throws.
  std::uint8_t* saved = FFilterBuffer;
  FFilterBuffer = buffer;
  bool accept = true;
  try {
    accept = FilterRecordThroughHandler(buffer);
  } catch (...) {
    FFilterBuffer = saved;
    throw;
  }
  FFilterBuffer = saved;
  return accept;
}

bool TVEZDataSet::FilterRecord(std::uint8_t* buffer, void* dataset) {
  // Static callback for the cursor; its void* argument is this dataset.
  return static_cast<TVEZDataSet*>(dataset)->InternalFilterRecord(buffer);
}

// ---- search

bool TVEZDataSet::FindRecord(bool restart, bool go_forward) {
  Operation op(*this);
  Nested nested(*this);
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  TVEZCursor& cursor = CheckHandle(10268);
  UpdateCursorPos();
  CursorPosChanged();
  // An unfiltered dataset has its filters switched on for this search only, and they are switched
  // off again on both the normal and the throwing path.
  const bool search_filter = !Filtered();
  if (search_filter) ActivateFilters();
  std::uint8_t* scratch = nullptr;
  TGetResult result = TGetResult::grError;
  try {
    scratch = AllocRecordBuffer();
    if (go_forward) {
      if (restart) InternalFirst();
      // GetRecord with do_check false returns grError instead of throwing; only grOK moves the
      // dataset, through a Resync centered on the found record.
      result = GetRecord(scratch, platform::TGetMode::gmNext, false);
    } else {
      if (restart) InternalLast();
      result = GetRecord(scratch, platform::TGetMode::gmPrior, false);
    }
  } catch (...) {
    cursor.FreeRecordBuffer(scratch);
    if (search_filter) DeactivateFilters();
    throw;
  }
  cursor.FreeRecordBuffer(scratch);
  if (search_filter) DeactivateFilters();
  if (result == TGetResult::grOK) {
    Resync(platform::rmExact | platform::rmCenter);
    SetFound(true);
  }
  // The after-scroll event fires only on success, although before-scroll fired in every case.
  if (Found()) DoAfterScroll();
  return Found();
}

bool TVEZDataSet::LocateRecord(const std::string& key_fields, const platform::Variant& key_values,
                               platform::TLocateOptions options) {
  if (FHandle == nullptr) throw EVEZException(10271, "Cannot perform LOCATE on a closed dataset");
  TVEZCursor& cursor = *FHandle;
  CheckBrowseMode();
  CursorPosChanged();
  // Runs in dsFilter with FFilterBuffer and the cursor's buffer on TempBuffer, so compares and any
  // filter handler read the candidate there and the active record is not touched.
  TempState temp(*this, TDataSetState::dsFilter);
  std::uint8_t* saved = FFilterBuffer;
  FFilterBuffer = TempBuffer();
  cursor.CurrentRecordBuffer = TempBuffer();
  bool found = false;
  try {
    found = cursor.Locate(key_fields, key_values, (options & platform::loCaseInsensitive) != 0,
                          (options & platform::loPartialKey) != 0);
  } catch (...) {
    FFilterBuffer = saved;
    throw;
  }
  FFilterBuffer = saved;
  return found;
}

bool TVEZDataSet::Locate(const std::string& key_fields, const platform::Variant& key_values,
                         platform::TLocateOptions options) {
  Operation op(*this);
  Nested nested(*this);
  CheckActive();
  DoBeforeScroll();
  const bool found = LocateRecord(key_fields, key_values, options);
  if (found) {
    Resync(platform::rmExact | platform::rmCenter);
    DoAfterScroll();
  }
  return found;
}

platform::Variant TVEZDataSet::Lookup(const std::string& key_fields,
                                      const platform::Variant& key_values,
                                      const std::string& result_fields) {
  Operation op(*this);
  Nested nested(*this);
  CheckActive();
  // With no match the result is a Null variant. Lookup never moves the dataset or fires scroll
  // events.
  if (!LocateRecord(key_fields, key_values, 0)) return platform::Variant::Null();
  TRecordBuffer found = TempBuffer();
  // The cursor read the record but the bookmark area is the dataset's.
  FHandle->CurrentRecordID.Encode(found + FHandle->BookmarkOffset);
  found[FHandle->BookmarkOffset + kFlagOffset] = platform::bfCurrent;
  ClearCalcFields(found);
  GetCalcFields(found);
  // The values are read from the found record, not the active one.
  TempState temp(*this, TDataSetState::dsFilter);
  std::uint8_t* saved = FFilterBuffer;
  FFilterBuffer = found;
  platform::Variant result;
  try {
    result = FieldValues(result_fields);
  } catch (...) {
    FFilterBuffer = saved;
    throw;
  }
  FFilterBuffer = saved;
  return result;
}

// ---------------------------------------------------------------------------
// Provider support

std::int64_t TVEZDataSet::PSExecuteStatement(const std::string& sql,
                                             const platform::Params& params) {
  platform::DataSet* result_set = nullptr;
  return PSExecuteStatement(sql, params, result_set);
}

std::int64_t TVEZDataSet::PSExecuteStatement(const std::string& sql, const platform::Params& params,
                                             platform::DataSet*& result_set) {
  // A temporary query on the same database, session and in-memory setting runs the statement.
  // result_set points at it only while it executes, because the query is destroyed on return.
  TVEZQuery query;
  query.SetDatabaseName(FDatabaseName);
  query.SetSessionName(FSessionName);
  query.SetInMemory(FInMemory);
  query.SetSQL(sql);
  query.Params().Assign(params);
  result_set = &query;
  try {
    query.ExecSQL();
  } catch (...) {
    result_set = nullptr;
    throw;
  }
  result_set = nullptr;
  return query.RowsAffected();
}

bool TVEZDataSet::PSInTransaction() {
  return FHandle != nullptr && FHandle->Session != nullptr && FHandle->Session->InTransaction;
}

void TVEZDataSet::PSReset() {
  platform::DataSet::PSReset();
  // An open dataset is closed and reopened so that it reads the table afresh after the base reset.
  if (Active()) {
    Close();
    Open();
  }
}

void TVEZDataSet::PSStartTransaction() {
  // A start refused while an earlier provider transaction runs must not let
  // go of the database under that transaction.
  const bool held = DBFlag(kProviderTransactionFlag);
  SetDBFlag(kProviderTransactionFlag, true);
  try {
    FDatabase->StartTransaction();
  } catch (...) {
    if (!held) SetDBFlag(kProviderTransactionFlag, false);
    throw;
  }
}

void TVEZDataSet::PSEndTransaction(bool commit) {
  try {
    // The provider flag is released whether the commit or rollback succeeds or throws, so the
    // database is not held after the end.
    if (FDatabase == nullptr) platform::DatabaseError(platform::dbconsts::SDatabaseClosed, Name);
    if (commit)
      FDatabase->Commit(true);
    else
      FDatabase->Rollback();
  } catch (...) {
    SetDBFlag(kProviderTransactionFlag, false);
    throw;
  }
  SetDBFlag(kProviderTransactionFlag, false);
}

bool TVEZDataSet::PSUpdateRecord(platform::TUpdateKind update_kind, platform::DataSet& /*delta*/) {
  // Without an OnUpdateRecord handler the answer is false. The handler starts from uaFail, and
  // only uaApplied counts as done.
  if (!OnUpdateRecord) return false;
  platform::TUpdateAction action = platform::TUpdateAction::uaFail;
  OnUpdateRecord(*this, update_kind, action);
  return action == platform::TUpdateAction::uaApplied;
}

}  // namespace vez
