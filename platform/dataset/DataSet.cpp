/*
 * Implements the base dataset: its state machine, opening and closing through virtual Internal
 * hooks, a cursor over a single record buffer, navigation, editing and posting, field lists, the
 * calculated-field area and notices to linked data sources. Most public operations run inside an
 * Operation guard, which counts nesting depth and refuses an operation started mid-way by an event
 * handler; helper steps such as CheckBrowseModeNested run inside the caller's guard. After events
 * go through FireAfter, which lets the handler of an outermost operation start the next one.
 * Records are read with GetRecord into the spare slot buffers_[record_count_] and then moved into
 * place, and Resync re-reads them after a change. All notices pass through DataEvent and are held
 * back while DisableControls is counted.
 */
#include "platform/dataset/DataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core/Collation.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/dataset/ByteOrder.h"
#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/ui/EngineUi.h"

namespace platform {

using enum TDataSetState;
using enum TDataEvent;
using enum TGetMode;
using enum TGetResult;

namespace {

// These are the states in which field values may be written: edit, insert and set-key, plus the
// temporary states used while computing fields, filtering or reading new values. UpdateRecord and
// CheckWriteMode refuse every other state with SNotEditing.
bool InWriteMode(TDataSetState s) {
  switch (s) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      return true;
    default:
      return false;
  }
}

}  // namespace

DataSet::DataSet(Component* owner) : Component(owner), field_defs_(this) {}

// SetDestroying comes first so that close paths skip the Before/After close events. The list is
// copied and cleared before the loop, so a DataSetGone handler that unlinks its own source finds
// nothing left to remove, and the loop walks a vector that no handler can change.
DataSet::~DataSet() {
  SetDestroying();
  const std::vector<DataSource*> sources = data_sources_;
  data_sources_.clear();
  for (DataSource* s : sources)
    s->DataSetGone();
}

void DataSet::Fire(const TDataSetNotifyEvent& event, DataSet& self) {
  if (event) event(self);
}

// When the operation is outermost (depth exactly 1 and not held), the handler runs with
// operation_depth_ at 0, so it may call Post, First and similar without SDataSetBusy. Release puts
// the depth back to 1 even if the handler throws, and the Operation destructor then brings it to
// 0. In a nested operation, or while hold_after_ is set, the handler runs at the current depth.
void DataSet::FireAfter(const TDataSetNotifyEvent& event) {
  if (!event) return;
  if (operation_depth_ != 1 || hold_after_) {
    event(*this);
    return;
  }
  struct Release {
    DataSet& ds;
    explicit Release(DataSet& d) : ds(d) { ds.operation_depth_ = 0; }
    ~Release() { ds.operation_depth_ = 1; }
  } release(*this);
  event(*this);
}

void DataSet::DoBeforeScroll() {
  Fire(BeforeScroll, *this);
}
void DataSet::DoAfterScroll() {
  FireAfter(AfterScroll);
}

// ---- re-entrancy

DataSet::Operation::Operation(DataSet& dataset)
    : dataset_(dataset), saved_nested_(dataset.nested_ok_) {
  // An operation may start inside another only as one of its own steps;
  // an event handler or a pumped event that starts one mid-way is refused.
  if (dataset.operation_depth_ > 0 && !dataset.nested_ok_)
    DatabaseError(dbconsts::SDataSetBusy, dataset.Name);
  // The depth is raised only after the check, so a refused start leaves the count as it was.
  // Clearing nested_ok_ makes steps started by handlers inside this operation be refused, and
  // saved_nested_ lets the destructor give back the caller's setting.
  ++dataset.operation_depth_;
  dataset.nested_ok_ = false;
}

// Runs during unwinding as well, so an operation that throws still leaves the dataset free for the
// next one.
DataSet::Operation::~Operation() {
  --dataset_.operation_depth_;
  dataset_.nested_ok_ = saved_nested_;
}

// ---- state

void DataSet::SetState(TDataSetState value) {
  // A real change of state clears modified_ and broadcasts deUpdateState. Setting the state the
  // dataset is already in sends nothing and keeps modified_.
  if (state_ != value) {
    state_ = value;
    modified_ = false;
    DataEvent(deUpdateState, 0);
  }
}

void DataSet::CheckActive() const {
  if (state_ == dsInactive) DatabaseError(dbconsts::SDataSetClosed, Name);
}

void DataSet::CheckInactive() const {
  if (state_ != dsInactive) DatabaseError(dbconsts::SDataSetOpen, Name);
}

void DataSet::CheckCanModify() {
  if (!GetCanModify()) DatabaseError(dbconsts::SDataSetReadOnly, Name);
}

void DataSet::CheckWriteMode() {
  if (!InWriteMode(state_)) DatabaseError(dbconsts::SNotEditing, Name);
}

// For deFieldChange, info holds the Field pointer cast to an integer. Only data and internal-calc
// fields mark the record modified, so values written by CalculateFields do not turn a cancel into
// a post in CheckBrowseModeNested. In dsSetKey, calculated fields are not recomputed and the
// field's Change is not called.
void DataSet::DataEvent(TDataEvent event, std::intptr_t info) {
  if (event == deFieldChange) {
    auto* field = reinterpret_cast<Field*>(info);
    if (field->FieldKind() == TFieldKind::fkData ||
        field->FieldKind() == TFieldKind::fkInternalCalc)
      modified_ = true;
    if (state_ != dsSetKey) {
      if (calc_fields_size_ != 0 && AutoCalcFields && field->FieldKind() == TFieldKind::fkData)
        GetCalcFields(ActiveBuffer());
      field->Change();
    }
  } else if (event == dePropertyChange) {
    field_defs_.SetUpdated(false);
  }
  // While controls are disabled, notices are dropped. A close or a layout change is still
  // remembered, so that EnableControls sends deLayoutChange instead of the default
  // deDataSetChange.
  if (disable_count_ == 0) {
    // Checked here, not in the call: most datasets have no sources.
    if (!data_sources_.empty()) NotifyDataSources(event, info);
  } else if ((event == deUpdateState && state_ == dsInactive) || event == deLayoutChange)
    enable_event_ = deLayoutChange;
}

// Walks a copy of the list and notifies only sources that are still linked. A handler that removes
// a source therefore neither breaks the loop nor lets the removed source receive further notices.
void DataSet::NotifyDataSources(TDataEvent event, std::intptr_t info) {
  const std::vector<DataSource*> sources = data_sources_;
  for (DataSource* s : sources)
    if (std::find(data_sources_.begin(), data_sources_.end(), s) != data_sources_.end())
      s->DataEvent(event, info);
}

// Only the outermost call records the state and resets the catch-up event; nested calls only
// count.
void DataSet::DisableControls() {
  if (disable_count_ == 0) {
    disable_state_ = state_;
    enable_event_ = deDataSetChange;
  }
  ++disable_count_;
}

// A call with the count already at zero is ignored. On the last enable, a state that differs from
// the saved one sends deUpdateState. If the dataset was open both then and now, the remembered
// event tells controls to re-read everything.
void DataSet::EnableControls() {
  if (disable_count_ == 0) return;
  if (--disable_count_ == 0) {
    if (disable_state_ != state_) DataEvent(deUpdateState, 0);
    if (disable_state_ != dsInactive && state_ != dsInactive) DataEvent(enable_event_, 0);
  }
}

// Follows the chain source, its dataset, that dataset's own source, and so on. The result is true
// when the chain reaches this dataset, and false when it ends at a source that has no dataset.
bool DataSet::IsLinkedTo(const DataSource* source) const {
  while (source != nullptr) {
    const DataSet* ds = source->GetDataSet();
    if (ds == nullptr) break;
    if (ds == this) return true;
    source = ds->GetDataSource();
  }
  return false;
}

namespace {

// Calls visit for each name of a ';'-separated list, without the blanks
// around it; empty names are skipped. Stops when visit answers false.
template <class Visit>
bool ForEachListName(const std::string& names, Visit visit) {
  // For example, "A; B;;C " visits A, B and C. A trailing ';' leads to one last empty name, which
  // is skipped, and the loop ends once pos passes the size. The result is false only when visit
  // stopped the walk.
  std::size_t pos = 0;
  while (pos <= names.size()) {
    std::size_t end = names.find(';', pos);
    if (end == std::string::npos) end = names.size();
    std::string_view name(names.data() + pos, end - pos);
    while (!name.empty() && name.front() == ' ')
      name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ')
      name.remove_suffix(1);
    if (!name.empty() && !visit(name)) return false;
    pos = end + 1;
  }
  return true;
}

}  // namespace

// Appends without clearing the list. FieldByName raises SFieldNotFound for an unknown name, so the
// list may already be partly filled when it throws.
void DataSet::GetFieldList(std::vector<Field*>& list, const std::string& names) const {
  ForEachListName(names, [&](std::string_view name) {
    list.push_back(&FieldByName(name));
    return true;
  });
}

// The result is true for an empty list and false at the first name that has no field.
bool DataSet::HasFields(const std::string& names) const {
  return ForEachListName(names, [&](std::string_view name) { return FindField(name) != nullptr; });
}

// ---- opening and closing

void DataSet::SetActive(bool value) {
  // A call that asks for the current state returns before the guard, so it is allowed even during
  // another operation.
  if (Active() == value) return;
  Operation op(*this);
  DoSetActive(value);
}

// Unless the state is dsOpening, OpenCursorComplete runs after both a successful and a failed
// OpenCursor. After a throw it finds internal_open_complete_ false and closes again, so a failed
// open leaves the dataset inactive before the error goes on.
void DataSet::DoSetActive(bool value) {
  if (value) {
    Fire(BeforeOpen, *this);
    try {
      OpenCursor(false);
    } catch (...) {
      if (state_ != dsOpening) OpenCursorComplete();
      throw;
    }
    if (state_ != dsOpening) OpenCursorComplete();
  } else {
    if (!Destroying()) Fire(BeforeClose, *this);
    // The state goes to inactive before CloseCursor, so controls receive deUpdateState while the
    // buffers still exist.
    SetState(dsInactive);
    CloseCursor();
    if (!Destroying()) FireAfter(AfterClose);
  }
}

// An info query only reads the field definitions; nothing is opened.
void DataSet::OpenCursor(bool info_query) {
  if (info_query)
    InternalInitFieldDefs();
  else if (state_ != dsOpening)
    DoInternalOpen();
}

void DataSet::DoInternalOpen() {
  internal_open_complete_ = false;
  // default_fields_ is true when no data field was added before opening; only calculated or lookup
  // fields, or no fields at all, may exist.
  default_fields_ = std::none_of(fields_.begin(), fields_.end(), [](const auto& f) {
    return f->FieldKind() == TFieldKind::fkData;
  });
  InternalOpen();
  AllocateBuffers();
  ClearBuffers();
  GetNextRecords();
  bof_ = true;
  // Only now: a failure above must close again rather than leave an open
  // dataset without its first record.
  internal_open_complete_ = true;
}

// When the open completed, the dataset enters browse mode and fires AfterOpen. An empty dataset
// gets no AfterScroll.
void DataSet::OpenCursorComplete() {
  if (internal_open_complete_) {
    SetState(dsBrowse);
    FireAfter(AfterOpen);
    if (!IsEmpty()) DoAfterScroll();
  } else {
    SetState(dsInactive);
    CloseCursor();
  }
}

// The buffers are freed before InternalClose; CloseCursor also tidies up after a half-finished
// open.
void DataSet::CloseCursor() {
  internal_open_complete_ = false;
  ClearBuffers();
  FreeBuffers();
  InternalClose();
  default_fields_ = false;
}

// Never throws: an error from closing is reported through InternalHandleException and not raised.
void DataSet::DestroyingClose() noexcept {
  SetDestroying();
  try {
    if (Active()) {
      SetActive(false);
    } else if (buffers_allocated_) {
      CloseCursor();
    }
  } catch (...) {
    InternalHandleException();
  }
  // Whatever failed above, no buffer may outlive the dataset.
  try {
    FreeBuffers();
  } catch (...) {
  }
}

// All or nothing: if one AllocRecordBuffer throws, the buffers already made are freed,
// buffers_allocated_ stays false and the error goes on.
void DataSet::AllocateBuffers() {
  if (buffers_allocated_) return;
  try {
    for (auto& b : buffers_)
      b = AllocRecordBuffer();
  } catch (...) {
    for (auto& b : buffers_)
      if (b != nullptr) FreeRecordBuffer(b);
    throw;
  }
  buffers_allocated_ = true;
}

void DataSet::FreeBuffers() {
  for (auto& b : buffers_)
    if (b != nullptr) FreeRecordBuffer(b);
  for (auto& b : buffers_)
    b = nullptr;
  buffers_allocated_ = false;
  // calc_buffer_ pointed into a record buffer chosen by CalculateFields, and that buffer is now
  // gone.
  calc_buffer_ = nullptr;
}

// ---- buffers

void DataSet::ClearBuffers() {
  // current_record_ set to -1 matches no slot, so the next SetCurrentRecord always positions the
  // underlying cursor again.
  record_count_ = 0;
  active_record_ = 0;
  current_record_ = -1;
  bof_ = true;
  eof_ = true;
}

void DataSet::ActivateBuffers() {
  record_count_ = 1;
  active_record_ = 0;
  current_record_ = 0;
  bof_ = false;
  eof_ = false;
}

void DataSet::MoveBuffer(int cur_index, int new_index) {
  // With the active buffer and the spare, moving one buffer across the
  // others is a swap.
  static_assert(kBufferCount == 1);
  // The static_assert keeps this true: with more buffers, moving one would mean a rotation, not a
  // swap.
  if (cur_index != new_index) std::swap(buffers_[cur_index], buffers_[new_index]);
}

// Places the underlying cursor on the record held in the slot. Stored and inserted records are
// found through InternalSetToRecord; BOF and EOF markers go to the first or last record.
// current_record_ caches the slot, so a repeated call does nothing.
void DataSet::SetCurrentRecord(int index) {
  if (current_record_ == index) return;
  TRecordBuffer b = buffers_[index];
  switch (GetBookmarkFlag(b)) {
    case bfCurrent:
    case bfInserted:
      InternalSetToRecord(b);
      break;
    case bfBOF:
      InternalFirst();
      break;
    case bfEOF:
      InternalLast();
      break;
  }
  current_record_ = index;
}

void DataSet::UpdateCursorPos() {
  if (record_count_ > 0) SetCurrentRecord(active_record_);
}

// The next record is read into the spare slot buffers_[record_count_]. In dsInsert, when the
// cursor stands on the active record and its flag is bfCurrent, gmCurrent reads that record itself
// instead of the one after it.
bool DataSet::GetNextRecord() {
  TGetMode mode = gmNext;
  if (record_count_ > 0) {
    SetCurrentRecord(record_count_ - 1);
    if (state_ == dsInsert && current_record_ == active_record_ &&
        GetBookmarkFlag(ActiveBuffer()) == bfCurrent)
      mode = gmCurrent;
  }
  bool ok;
  try {
    ok = GetRecord(buffers_[record_count_], mode, true) == grOK;
  } catch (...) {
    // The cursor may have moved: put it back before the next read.
    CursorPosChanged();
    throw;
  }
  // With one buffer: the first read activates it. Later reads find record_count_ 1, which is not
  // below kBufferCount, so MoveBuffer(0, 1) swaps the new record into slot 0 and the old one
  // becomes the spare. current_record_ is then 0.
  if (ok) {
    if (record_count_ == 0)
      ActivateBuffers();
    else if (record_count_ < kBufferCount)
      ++record_count_;
    else
      MoveBuffer(0, record_count_);
    current_record_ = record_count_ - 1;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// The record that was read lands in slot 0 through MoveBuffer(record_count_, 0). With one buffer,
// record_count_ stays 1 and active_record_ stays 0.
bool DataSet::GetPriorRecord() {
  if (record_count_ > 0) SetCurrentRecord(0);
  bool ok;
  try {
    ok = GetRecord(buffers_[record_count_], gmPrior, true) == grOK;
  } catch (...) {
    CursorPosChanged();
    throw;
  }
  if (ok) {
    if (record_count_ == 0) {
      ActivateBuffers();
    } else {
      MoveBuffer(record_count_, 0);
      if (record_count_ < kBufferCount) {
        ++record_count_;
        ++active_record_;
      }
    }
    current_record_ = 0;
  } else {
    CursorPosChanged();
  }
  return ok;
}

// Stops when the buffers are full or a read fails; with one buffer this is at most one read, and
// only when the dataset is empty.
void DataSet::GetNextRecords() {
  while (record_count_ < kBufferCount && GetNextRecord()) {
  }
}

void DataSet::GetPriorRecords() {
  while (record_count_ < kBufferCount && GetPriorRecord()) {
  }
}

// With rmExact, the record at the cursor must still exist, or SRecordNotFound is raised. Otherwise
// the current record is tried first, then the next and then the prior one. If none is found, the
// dataset shows as empty. A record that is found is swapped into slot 0 and becomes the active
// one.
void DataSet::Resync(TResyncMode mode) {
  if ((mode & rmExact) != 0) {
    CursorPosChanged();
    if (GetRecord(buffers_[record_count_], gmCurrent, true) != grOK)
      DatabaseError(dbconsts::SRecordNotFound, Name);
  } else if (GetRecord(buffers_[record_count_], gmCurrent, false) != grOK &&
             GetRecord(buffers_[record_count_], gmNext, false) != grOK &&
             GetRecord(buffers_[record_count_], gmPrior, false) != grOK) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    return;
  }
  MoveBuffer(record_count_, 0);
  ActivateBuffers();
  // With one buffer there is nothing to fill around the active record.
  DataEvent(deDataSetChange, 0);
}

void DataSet::ResyncAfterChange() {
  // The change is made: what its re-read raises is answered by
  // ReReadFailedAfterChange, and no half-read record is left shown.
  try {
    // Catches only std::exception: the re-read failure is handed to ReReadFailedAfterChange after
    // the buffers are cleared, so controls show no stale record.
    Resync(0);
  } catch (const std::exception& e) {
    ClearBuffers();
    DataEvent(deDataSetChange, 0);
    ReReadFailedAfterChange(e);
  }
}

void DataSet::EndChangeMadeAllSame() {
  // Runs while the post or delete error is on its way out: the dataset goes back to browse and
  // re-reads. A failing re-read also clears the buffers before it is thrown, and
  // CleanUpKeepingError decides which error leaves.
  CleanUpKeepingError([this] {
    SetState(dsBrowse);
    try {
      Resync(0);
    } catch (...) {
      ClearBuffers();
      DataEvent(deDataSetChange, 0);
      throw;
    }
  });
}

// ---- navigation

void DataSet::CheckBrowseMode() {
  // Only a pending edit makes this an operation (it posts or cancels).
  if (state_ == dsEdit || state_ == dsInsert || state_ == dsSetKey) {
    Operation op(*this);
    CheckBrowseModeNested(true);
  } else {
    // Without a pending edit nothing is posted, so no guard is taken and this call is allowed
    // during another operation.
    CheckBrowseModeNested(true);
  }
}

void DataSet::CheckBrowseModeNested(bool whole_operation) {
  // Unless this is the whole operation, the post or cancel made here is only
  // its first step: their After events still run inside the operation.
  struct Hold {
    bool& flag;
    bool saved;
    // The saved value keeps an outer hold in place: for example, nested holds end with the flag as
    // the outermost caller left it, never cleared early.
    Hold(bool& f, bool hold) : flag(f), saved(f) { flag = f || hold; }
    ~Hold() { flag = saved; }
  } hold(hold_after_, !whole_operation);
  CheckActive();
  DataEvent(deCheckBrowseMode, 0);
  // UpdateRecord first pushes control edits into the fields; only after that does modified_ tell
  // whether anything changed. An untouched edit or insert is cancelled instead of posted. dsSetKey
  // commits the key.
  switch (state_) {
    case dsEdit:
    case dsInsert:
      UpdateRecord();
      if (modified_)
        DoPost();
      else
        DoCancel();
      break;
    case dsSetKey:
      DoPost();
      break;
    default:
      break;
  }
}

void DataSet::UpdateRecord() {
  if (!InWriteMode(state_)) DatabaseError(dbconsts::SNotEditing, Name);
  DataEvent(deUpdateRecord, 0);
}

// The buffers are cleared before the move. If reading fails, bof_ is still set and controls are
// told to re-read, so they show no stale record, and AfterScroll fires only on success.
void DataSet::First() {
  Operation op(*this);
  CheckBrowseModeNested();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalFirst();
    GetNextRecords();
  } catch (...) {
    bof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  bof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

void DataSet::Last() {
  Operation op(*this);
  CheckBrowseModeNested();
  DoBeforeScroll();
  ClearBuffers();
  try {
    InternalLast();
    GetPriorRecords();
  } catch (...) {
    eof_ = true;
    DataEvent(deDataSetChange, 0);
    throw;
  }
  eof_ = true;
  DataEvent(deDataSetChange, 0);
  DoAfterScroll();
}

// Returns the number of records actually moved, with its sign. With one buffer, each step reads a
// record: MoveBy(3) with only one record after the current one reads once, fails on the second
// read and sets eof_, then returns 1. BeforeScroll fires even when nothing moves, but AfterScroll
// fires only after an attempted move.
int DataSet::MoveBy(int distance) {
  Operation op(*this);
  CheckBrowseModeNested();
  int result = 0;
  DoBeforeScroll();
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    bof_ = false;
    eof_ = false;
    const int old_record_count = record_count_;
    auto finish = [&] {
      // A change in how many records are held means a full re-read (deDataSetChange); otherwise
      // controls only scroll.
      DataEvent(record_count_ != old_record_count ? deDataSetChange : deDataSetScroll, 0);
    };
    try {
      while (distance > 0) {
        if (active_record_ < record_count_ - 1) {
          ++active_record_;
        } else if (!GetNextRecord()) {
          eof_ = true;
          break;
        }
        --distance;
        ++result;
      }
      while (distance < 0) {
        if (active_record_ > 0) {
          --active_record_;
        } else if (!GetPriorRecord()) {
          bof_ = true;
          break;
        }
        ++distance;
        --result;
      }
    } catch (...) {
      finish();
      throw;
    }
    finish();
    DoAfterScroll();
  }
  return result;
}

void DataSet::Refresh() {
  Operation op(*this);
  // BeforeRefresh fires before a pending edit is posted or cancelled.
  Fire(BeforeRefresh, *this);
  CheckBrowseModeNested();
  UpdateCursorPos();
  InternalRefresh();
  Resync(0);
  FireAfter(AfterRefresh);
}

// ---- editing

void DataSet::BeginInsertAppend() {
  CheckBrowseModeNested();
  CheckCanModify();
  Fire(BeforeInsert, *this);
}

// modified_ is cleared again after OnNewRecord, so default values set by that handler do not count
// as changes. An untouched new record is then cancelled, not posted, by CheckBrowseModeNested.
void DataSet::EndInsertAppend() {
  SetState(dsInsert);
  try {
    modified_ = false;
    DoOnNewRecord();
  } catch (...) {
    // The new record's own error goes out, not the re-read's.
    CleanUpKeepingError([this] {
      UpdateCursorPos();
      SetState(dsBrowse);
      Resync(0);
    });
    throw;
  }
  modified_ = false;
  DataEvent(deDataSetChange, 0);
  FireAfter(AfterInsert);
}

void DataSet::Insert() {
  Operation op(*this);
  DoInsert();
}

void DataSet::DoInsert() {
  BeginInsertAppend();
  // The bookmark is taken before the active buffer is reused. The new record carries it, so the
  // cursor can be placed at the record it is inserted before. An empty dataset gets bfBOF instead.
  const TBookmark old_current = GetBookmark();
  MoveBuffer(record_count_, active_record_);
  TRecordBuffer buffer = ActiveBuffer();
  InitRecord(buffer);
  if (record_count_ == 0)
    SetBookmarkFlag(buffer, bfBOF);
  else if (!old_current.empty())
    SetBookmarkData(buffer, old_current.data());
  // Goes from 0 to 1 on an empty dataset. Otherwise it stays 1, and the old record waits in the
  // spare slot for Cancel's re-read.
  if (record_count_ < kBufferCount) ++record_count_;
  InternalInsert();
  EndInsertAppend();
}

void DataSet::Append() {
  Operation op(*this);
  BeginInsertAppend();
  // Slot 0 becomes the only record, marked bfEOF. With record_count_ already 1, GetPriorRecords
  // reads nothing, and InternalLast moves the underlying cursor to the end.
  ClearBuffers();
  TRecordBuffer buffer = buffers_[0];
  InitRecord(buffer);
  SetBookmarkFlag(buffer, bfEOF);
  record_count_ = 1;
  bof_ = false;
  GetPriorRecords();
  InternalLast();
  EndInsertAppend();
}

void DataSet::Edit() {
  // Already editing: no guard and no events. An empty dataset turns an edit into an insert.
  if (state_ == dsEdit || state_ == dsInsert) return;
  Operation op(*this);
  if (record_count_ == 0) {
    DoInsert();
    return;
  }
  CheckBrowseModeNested();
  CheckCanModify();
  Fire(BeforeEdit, *this);
  // OnEditError may ask for InternalEdit to be retried; see CheckOperation.
  CheckOperation(&DataSet::InternalEdit, OnEditError);
  GetCalcFields(ActiveBuffer());
  SetState(dsEdit);
  DataEvent(deRecordChange, 0);
  FireAfter(AfterEdit);
}

void DataSet::Post() {
  Operation op(*this);
  DoPost();
}

// UpdateRecord raises SNotEditing outside the write states. The temporary write states pass that
// check but return below without posting.
void DataSet::DoPost() {
  UpdateRecord();
  if (state_ == dsSetKey) {
    PostKeyBuffer(true);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforePost, *this);
  try {
    CheckOperation(&DataSet::InternalPost, OnPostError);
  } catch (const std::exception& e) {
    // Left in Edit or Insert, a made change would be posted again.
    if (ChangeWasMadeAllSame(e)) EndChangeMadeAllSame();
    throw;
  }
  // Browse is set before the re-read, so an error from ResyncAfterChange never leaves the posted
  // record editable and posted twice.
  SetState(dsBrowse);
  ResyncAfterChange();
  FireAfter(AfterPost);
}

void DataSet::Cancel() {
  Operation op(*this);
  DoCancel();
}

void DataSet::DoCancel() {
  if (state_ == dsSetKey) {
    PostKeyBuffer(false);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeCancel, *this);
  // Only a cancelled insert shows a different record afterwards, so only that case gets scroll
  // events.
  const bool scroll_events = state_ == dsInsert;
  if (scroll_events) DoBeforeScroll();
  UpdateCursorPos();
  InternalCancel();
  SetState(dsBrowse);
  Resync(0);
  FireAfter(AfterCancel);
  if (scroll_events) DoAfterScroll();
}

void DataSet::Delete() {
  Operation op(*this);
  CheckActive();
  // In dsInsert or dsSetKey, deleting means discarding the unsaved record or key, so it becomes a
  // cancel.
  if (state_ == dsInsert || state_ == dsSetKey) {
    DoCancel();
    return;
  }
  if (record_count_ == 0) DatabaseError(dbconsts::SDataSetEmpty, Name);
  DataEvent(deCheckBrowseMode, 0);
  Fire(BeforeDelete, *this);
  DoBeforeScroll();
  try {
    CheckOperation(&DataSet::InternalDelete, OnDeleteError);
  } catch (const std::exception& e) {
    if (ChangeWasMadeAllSame(e)) EndChangeMadeAllSame();
    throw;
  }
  SetState(dsBrowse);
  ResyncAfterChange();
  FireAfter(AfterDelete);
  DoAfterScroll();
}

// Each try first puts the cursor back on the active record. EAbort and anything that is not an
// Exception pass straight through. The handler is skipped when there is none or when
// AnswerSaidOnce holds. Its answer starts as daFail: daFail rethrows, daAbort raises a silent
// EAbort, and any other answer retries the step.
void DataSet::CheckOperation(void (DataSet::*step)(), const TDataSetErrorEvent& error_event) {
  for (;;) {
    try {
      UpdateCursorPos();
      (this->*step)();
      return;
    } catch (const EAbort&) {
      throw;
    } catch (const Exception& e) {
      if (!error_event || AnswerSaidOnce(e)) throw;
      TDataAction action = TDataAction::daFail;
      error_event(*this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort();
    }
    // daRetry: the failed step may have moved the cursor.
    CursorPosChanged();
  }
}

void DataSet::DoOnNewRecord() {
  Fire(OnNewRecord, *this);
}

void DataSet::InternalPost() {
  CheckRequiredFields();
}

// Only data fields that are required, writable and null fail. A read-only field is not checked,
// since nothing here could fill it.
void DataSet::CheckRequiredFields() {
  for (const auto& f : fields_)
    if (f->Required && !f->ReadOnly && f->FieldKind() == TFieldKind::fkData && f->IsNull())
      DatabaseError(Format(dbconsts::SFieldRequired, {f->DisplayName()}), Name);
}

// Values go to fields by position. Fields beyond the values given keep what they hold; more values
// than fields raise SFieldIndexError before anything is set.
void DataSet::SetFields(std::span<const Variant> values) {
  if (values.size() > fields_.size()) throw EListError(dbconsts::SFieldIndexError);
  for (std::size_t i = 0; i < values.size(); ++i)
    fields_[i]->SetValue(values[i]);
}

// The record is built and added in one step through InternalAddRecord. state_ is set directly, not
// through SetState, so controls receive no state notices for the brief insert, and modified_ is
// reset by hand. AfterInsert and BeforePost fire through Fire, inside the guard. On failure, the
// buffer swap is undone so the previous record shows again.
void DataSet::InsertAppendRecord(std::span<const Variant> values, bool append) {
  Operation op(*this);
  BeginInsertAppend();
  if (!append) UpdateCursorPos();
  MoveBuffer(record_count_, active_record_);
  try {
    TRecordBuffer buffer = ActiveBuffer();
    InitRecord(buffer);
    state_ = dsInsert;
    try {
      modified_ = false;
      DoOnNewRecord();
      Fire(AfterInsert, *this);
      SetFields(values);
      Fire(BeforePost, *this);
      InternalAddRecord(buffer, append);
    } catch (...) {
      state_ = dsBrowse;
      modified_ = false;
      throw;
    }
    state_ = dsBrowse;
    modified_ = false;
  } catch (...) {
    MoveBuffer(active_record_, record_count_);
    throw;
  }
  ResyncAfterChange();
  FireAfter(AfterPost);
}

void DataSet::InsertRecord(std::span<const Variant> values) {
  InsertAppendRecord(values, false);
}
void DataSet::AppendRecord(std::span<const Variant> values) {
  InsertAppendRecord(values, true);
}

// ---- key editing, searching, filter handler

void DataSet::SetKeyBuffer(TRecordBuffer key, TRecordBuffer save, int size, bool clear) {
  Operation op(*this);
  CheckBrowseModeNested();
  // The key is copied first, so PostKeyBuffer(false) can restore it byte for byte; size is in
  // bytes.
  std::memcpy(save, key, static_cast<std::size_t>(size));
  key_buffer_ = key;
  key_save_ = save;
  key_size_ = size;
  if (clear) InitKeyBuffer(key, size);
  SetState(dsSetKey);
  DataEvent(deDataSetChange, 0);
}

void DataSet::InitKeyBuffer(TRecordBuffer buffer, int size) {
  std::memset(buffer, 0, static_cast<std::size_t>(size));
}

void DataSet::PostKeyBuffer(bool commit) {
  DataEvent(deCheckBrowseMode, 0);
  // Cancelling restores the saved key; committing keeps the edited one. In both cases the dataset
  // returns to browse.
  if (!commit && key_buffer_ != nullptr)
    std::memcpy(key_buffer_, key_save_, static_cast<std::size_t>(key_size_));
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

bool DataSet::FindRecord(bool, bool) {
  // By default no record is ever found, and found_ shows the last answer.
  found_ = false;
  return false;
}

bool DataSet::Locate(const std::string&, const Variant&, TLocateOptions) {
  return false;
}

Variant DataSet::Lookup(const std::string&, const Variant&, const std::string&) {
  // The base has no records to search; a lookup field computed against it is therefore set to
  // Null.
  return Variant::Null();
}

// No handler means every record passes. TempState makes field reads use filter_buffer_, which is
// saved and restored so that nested filtering works. An exception from the handler is reported,
// not raised, and accept keeps whatever value it held when the handler threw (true unless the
// handler had changed it).
bool DataSet::FilterRecordThroughHandler(TRecordBuffer buffer) {
  if (!on_filter_record_) return true;
  TempState temp(*this, dsFilter);
  const TRecordBuffer saved = filter_buffer_;
  filter_buffer_ = buffer;
  bool accept = true;
  try {
    on_filter_record_(*this, accept);
  } catch (...) {
    InternalHandleException();
  }
  filter_buffer_ = saved;
  return accept;
}

// ---- record buffers

void DataSet::InitRecord(TRecordBuffer buffer) {
  // Every new record starts with its calculated fields cleared and the bfInserted flag, so
  // GetBookmark yields nothing for it until it is posted.
  InternalInitRecord(buffer);
  ClearCalcFields(buffer);
  SetBookmarkFlag(buffer, bfInserted);
}

void DataSet::ClearCalcFields(TRecordBuffer) {}

bool DataSet::GetCurrentRecord(TRecordBuffer) {
  return false;
}

void DataSet::GetCalcFields(TRecordBuffer buffer) {
  // Datasets without calculated or lookup fields have no calc area (BindFields leaves its size at
  // 0) and skip this.
  if (calc_fields_size_ <= 0) return;
  TempState temp(*this, dsCalcFields);
  CalculateFields(buffer);
}

void DataSet::CalculateFields(TRecordBuffer buffer) {
  // calc_buffer_ directs calculated-field reads and writes to this buffer. Lookups are computed
  // before OnCalcFields, so that handler can use them.
  calc_buffer_ = buffer;
  ClearCalcFields(buffer);
  for (const auto& f : fields_)
    if (f->FieldKind() == TFieldKind::fkLookup) CalcLookupValue(*f);
  Fire(OnCalcFields, *this);
}

void DataSet::CalcLookupValue(Field& field) {
  DataSet* lookup = field.LookupDataSet();
  // Without an active lookup dataset, the field keeps the cleared value from ClearCalcFields.
  if (lookup == nullptr || !lookup->Active()) return;
  field.SetValue(lookup->Lookup(field.LookupKeyFields(), FieldValues(field.KeyFields()),
                                field.LookupResultField()));
}

void DataSet::CheckLookupField(const Field& field) {
  // Checks that all four settings are given, opens the lookup dataset, checks that both key lists
  // resolve, and checks that the result field exists; a missing result field raises SFieldNotFound
  // from FieldByName.
  if (field.LookupDataSet() == nullptr || field.KeyFields().empty() ||
      field.LookupKeyFields().empty() || field.LookupResultField().empty())
    DatabaseError(Format(dbconsts::SLookupInfoError, {field.DisplayName()}), Name);
  std::vector<Field*> keys;
  GetFieldList(keys, field.KeyFields());
  DataSet& lookup = *field.LookupDataSet();
  lookup.Open();
  std::vector<Field*> lookup_keys;
  lookup.GetFieldList(lookup_keys, field.LookupKeyFields());
  // Each key field is compared with the lookup key field in its place.
  if (lookup_keys.size() != keys.size())
    DatabaseError(Format(dbconsts::SLookupInfoError, {field.DisplayName()}), Name);
  lookup.FieldByName(field.LookupResultField());
}

// One name gives that field's value; several give an array in list order; an empty list gives an
// empty array.
Variant DataSet::FieldValues(const std::string& names) const {
  std::vector<Field*> list;
  GetFieldList(list, names);
  if (list.size() == 1) return list[0]->Value();
  std::vector<Variant> values;
  values.reserve(list.size());
  for (const Field* f : list)
    values.push_back(f->Value());
  return Variant::FromArray(std::move(values));
}

void DataSet::Notification(Component& component, TOperation operation) noexcept {
  Component::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // A lookup dataset being removed is dropped from every field that uses it, so no field keeps a
  // pointer to it.
  for (const auto& f : fields_)
    if (f->lookup_dataset_ == &component) f->lookup_dataset_ = nullptr;
}

// Each calculated field takes one flag byte followed by DataSize bytes, starting at Offset. With
// fields of sizes 8 and 4, the offsets are 0 and 9 and the area is 14 bytes. A null buffer only
// asks whether the value is set.
bool DataSet::ReadCalcField(const std::uint8_t* calc_area, const Field& field, void* buffer) {
  const std::uint8_t* p = calc_area + field.Offset();
  if (p[0] == 0) return false;
  if (buffer != nullptr) std::memcpy(buffer, p + 1, static_cast<std::size_t>(field.DataSize()));
  return true;
}

void DataSet::WriteCalcField(std::uint8_t* calc_area, const Field& field, const void* buffer) {
  std::uint8_t* p = calc_area + field.Offset();
  // A null buffer stores a null: the flag byte becomes 0 and the data is zeroed.
  p[0] = buffer != nullptr ? 1 : 0;
  if (buffer != nullptr)
    std::memcpy(p + 1, buffer, static_cast<std::size_t>(field.DataSize()));
  else
    std::memset(p + 1, 0, static_cast<std::size_t>(field.DataSize()));
}

// ---- bookmarks

TBookmark DataSet::GetBookmark() {
  // Only a stored record in slot bfCurrent has a bookmark; inserted records and BOF or EOF markers
  // give an empty one.
  if ((state_ == dsBrowse || state_ == dsEdit || state_ == dsInsert) && record_count_ > 0 &&
      GetBookmarkFlag(ActiveBuffer()) == bfCurrent) {
    TBookmark b(static_cast<std::size_t>(bookmark_size_));
    GetBookmarkData(ActiveBuffer(), b.data());
    return b;
  }
  return {};
}

void DataSet::GotoBookmark(const TBookmark& bookmark) {
  // An empty bookmark is ignored. One of the wrong size raises SRecordNotFound before any scroll
  // event. rmExact makes a vanished record raise as well.
  if (bookmark.empty()) return;
  Operation op(*this);
  CheckBrowseModeNested();
  if (bookmark.size() != static_cast<std::size_t>(bookmark_size_))
    DatabaseError(dbconsts::SRecordNotFound, Name);
  DoBeforeScroll();
  InternalGotoBookmark(bookmark.data());
  Resync(rmExact | rmCenter);
  DoAfterScroll();
}

bool DataSet::BookmarkValid(const TBookmark&) {
  return false;
}

// Empty bookmarks sort after all others: both empty gives 0, the first empty gives 1, the second
// empty gives -1. Two non-empty bookmarks compare equal in the base.
int DataSet::CompareBookmarks(const TBookmark& bookmark1, const TBookmark& bookmark2) {
  if (bookmark1.empty()) return bookmark2.empty() ? 0 : 1;
  if (bookmark2.empty()) return -1;
  return 0;
}

// ---- fields

Field& DataSet::Fields(int index) const {
  if (index < 0 || index >= FieldCount()) throw EListError(dbconsts::SFieldIndexError);
  return *fields_[static_cast<std::size_t>(index)];
}

Field* DataSet::FindField(std::string_view name) const {
  // The comparison ignores case through AnsiSameText, and the first match wins.
  for (const auto& f : fields_)
    if (AnsiSameText(f->FieldName(), name)) return f.get();
  return nullptr;
}

Field& DataSet::FieldByName(std::string_view name) const {
  Field* f = FindField(name);
  if (f == nullptr) DatabaseError(Format(dbconsts::SFieldNotFound, {name}), Name);
  return *f;
}

Field& DataSet::AddCalculatedField(std::string_view name, TFieldType type, int size) {
  return AddVirtualField(name, type, size, TFieldKind::fkCalculated);
}

Field& DataSet::AddLookupField(std::string_view name, TFieldType type, int size) {
  return AddVirtualField(name, type, size, TFieldKind::fkLookup);
}

// Only while inactive, and only for names not already used. A sized type given size 0 gets a
// default size (kGuidSize for ftGuid). field_no_ -1 marks a field with no column. Indexes are
// renumbered after the append.
Field& DataSet::AddVirtualField(std::string_view name, TFieldType type, int size, TFieldKind kind) {
  CheckInactive();
  if (FindField(name) != nullptr)
    DatabaseError(Format(dbconsts::SDuplicateFieldName, {name}), Name);
  if (IsSizedFieldType(type) && size == 0) size = type == ftGuid ? kGuidSize : kDefaultStringSize;
  std::unique_ptr<Field> f = CreateFieldOfType(type, size);
  if (!f || f->IsBlob()) DatabaseError(Format(dbconsts::SUnknownFieldType, {name}), Name);
  f->SetFieldName(std::string(name));
  f->kind_ = kind;
  f->field_no_ = -1;
  f->dataset_ = this;
  fields_.push_back(std::move(f));
  for (std::size_t i = 0; i < fields_.size(); ++i)
    fields_[i]->index_ = static_cast<int>(i);
  return *fields_.back();
}

void DataSet::InitFieldDefs() {
  InternalInitFieldDefs();
  field_defs_.SetUpdated(true);
}

// The fields are first built in a separate vector, so a duplicate name raises before fields_
// changes.
void DataSet::CreateFields() {
  std::vector<std::unique_ptr<Field>> made;
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const FieldDef& def = field_defs_.Items(i);
    if (FindField(def.Name) != nullptr)
      DatabaseError(Format(dbconsts::SDuplicateFieldName, {def.Name}), Name);
    std::unique_ptr<Field> f = def.CreateField();
    f->dataset_ = this;
    made.push_back(std::move(f));
  }
  // Data fields come first, in definition order; calculated ones follow.
  fields_.insert(fields_.begin(), std::make_move_iterator(made.begin()),
                 std::make_move_iterator(made.end()));
  for (std::size_t i = 0; i < fields_.size(); ++i)
    fields_[i]->index_ = static_cast<int>(i);
}

// Only data fields are removed; calculated and lookup fields stay, renumbered from 0.
void DataSet::DestroyFields() {
  // Not held back by DisableControls: links must not keep pointers to the
  // fields across the close and reopen that batched notices would hide.
  for (DataSource* s : data_sources_)
    s->FieldsDestroying();
  std::erase_if(fields_, [](const auto& f) { return f->FieldKind() == TFieldKind::fkData; });
  for (std::size_t i = 0; i < fields_.size(); ++i)
    fields_[i]->index_ = static_cast<int>(i);
}

// Binding matches each data field to its definition by name and type and takes its FieldNo.
// Non-data fields get running offsets in the calc area, each DataSize plus one flag byte; lookups
// are checked first. Unbinding resets field_no_ to 0 and the calc area size to 0.
void DataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  for (const auto& f : fields_) {
    if (f->FieldKind() == TFieldKind::fkData) {
      if (binding) {
        const int i = field_defs_.IndexOf(f->FieldName());
        if (i < 0) DatabaseError(Format(dbconsts::SFieldNotFound, {f->FieldName()}), Name);
        const FieldDef& def = field_defs_.Items(i);
        if (def.DataType != f->DataType())
          DatabaseError(
              Format("Type mismatch for field '%s', expecting: %s actual: %s",
                     {f->DisplayName(), FieldTypeName(f->DataType()), FieldTypeName(def.DataType)}),
              Name);
        f->field_no_ = def.FieldNo;
      } else {
        f->field_no_ = 0;
      }
    } else if (binding) {
      if (f->FieldKind() == TFieldKind::fkLookup) CheckLookupField(*f);
      f->offset_ = calc_fields_size_;
      calc_fields_size_ += f->DataSize() + 1;
    }
  }
  if (!binding) calc_fields_size_ = 0;
}

// ---- field data

namespace {

// A native-form value converted on its way in or out: small ones (dates,
// times, numbers; read once per row and field) stay on the stack.
class TConvertBuffer {
 public:
  // At least one byte is used. Values up to 64 bytes stay on the stack; larger ones go to a zeroed
  // vector.
  explicit TConvertBuffer(const Field& field)
      : size_(static_cast<std::size_t>(std::max(field.DataSize(), 1))) {
    if (size_ > sizeof small_) large_.assign(size_, 0);
  }
  std::uint8_t* data() { return size_ > sizeof small_ ? large_.data() : small_; }

 private:
  std::size_t size_;
  alignas(8) std::uint8_t small_[64] = {};
  std::vector<std::uint8_t> large_;
};

}  // namespace

bool DataSet::GetFieldData(const Field& field, void* buffer, bool native_format) {
  // Native requests go straight to the native overload. So does a null buffer, which only asks
  // whether the value is null, so nothing is converted.
  if (native_format || buffer == nullptr) return GetFieldData(field, buffer);
  TConvertBuffer temp(field);
  const bool result = GetFieldData(field, temp.data());
  if (result) DataConvert(field, temp.data(), buffer, false);
  return result;
}

void DataSet::SetFieldData(Field& field, const void* buffer, bool native_format) {
  if (native_format || buffer == nullptr) {
    SetFieldData(field, buffer);
    return;
  }
  TConvertBuffer temp(field);
  DataConvert(field, buffer, temp.data(), true);
  SetFieldData(field, temp.data());
}

// Only date and time types differ between the two forms. The native form is little-endian: a
// date-time is milliseconds as a double, a date is days as int32, and a time is milliseconds as
// int32. The exchange form is a TDateTime. Every other type is copied byte for byte.
void DataSet::DataConvert(const Field& field, const void* source, void* dest, bool to_native) {
  switch (field.DataType()) {
    case ftDate:
    case ftTime:
    case ftDateTime: {
      const auto* src = static_cast<const std::uint8_t*>(source);
      auto* dst = static_cast<std::uint8_t*>(dest);
      if (to_native) {
        // The exchange form is the caller's double, in host order.
        TDateTime d;
        std::memcpy(&d, source, sizeof d);
        const TTimeStamp ts = DateTimeToTimeStamp(d);
        if (field.DataType() == ftDateTime)
          StoreLE(dst, static_cast<double>(ts.Date) * MSecsPerDay + ts.Time);
        else
          StoreLE(dst, field.DataType() == ftDate ? ts.Date : ts.Time);
      } else {
        TTimeStamp ts;
        if (field.DataType() == ftDateTime) {
          const double ms = LoadLE<double>(src);
          // Rounded first: a product like (D + 693594) * 86400000 often lands a
          // hair below the whole millisecond, and truncating it lost one.
          const double whole = std::nearbyint(ms);
          const double days = std::floor(whole / MSecsPerDay);
          // The day number must lie in this range; any other value, NaN included, raises
          // EConvertError.
          if (!(days >= 1 && days <= 3652059)) throw EConvertError("Invalid date-time value");
          ts.Date = static_cast<std::int32_t>(days);
          // For example, whole = 2 * MSecsPerDay + 5000 gives a Date of 2 and a Time of 5000.
          ts.Time = static_cast<std::int32_t>(whole - days * MSecsPerDay);
        } else if (field.DataType() == ftDate) {
          ts.Date = LoadLE<std::int32_t>(src);
        } else {
          // A time alone still needs a date for TimeStampToDateTime, so it gets DateDelta.
          ts.Date = DateDelta;
          ts.Time = LoadLE<std::int32_t>(src);
        }
        const TDateTime d = TimeStampToDateTime(ts);
        std::memcpy(dest, &d, sizeof d);
      }
      break;
    }
    default:
      std::memcpy(dest, source, static_cast<std::size_t>(field.DataSize()));
      break;
  }
}

// ---- provider support

std::int64_t DataSet::PSExecuteStatement(const std::string&, const Params&) {
  // DatabaseError raises, so this never returns a value.
  DatabaseError(dbconsts::SProviderSQLNotSupported, Name);
}

std::int64_t DataSet::PSExecuteStatement(const std::string& sql, const Params& params, DataSet*&) {
  return PSExecuteStatement(sql, params);
}

void DataSet::PSExecute() {
  DatabaseError(dbconsts::SProviderExecuteNotSupported, Name);
}

EUpdateError DataSet::PSGetUpdateException(const Exception& error, const EUpdateError* previous) {
  // Only the message and the previous error's code carry over; the code is 0 when there is no
  // previous error.
  return EUpdateError(error.Message(), {}, 0, previous != nullptr ? previous->ErrorCode() : 0);
}

std::unique_ptr<Stream> DataSet::CreateBlobStream(Field&, TBlobStreamMode) {
  // The base gives no BLOB stream, so callers get nullptr.
  return nullptr;
}

// ---- filter settings

void DataSet::SetFilterText(const std::string& value) {
  // A pending edit is posted or cancelled before a filter setting changes, but only while a filter
  // is in effect; SetFiltered and SetOnFilterRecord do so whenever the dataset is open.
  if (Active() && filtered_) CheckBrowseMode();
  filter_text_ = value;
}

void DataSet::SetFiltered(bool value) {
  if (Active()) CheckBrowseMode();
  filtered_ = value;
}

void DataSet::SetFilterOptions(TFilterOptions value) {
  if (Active() && filtered_) CheckBrowseMode();
  filter_options_ = value;
}

void DataSet::SetOnFilterRecord(TFilterRecordEvent handler) {
  if (Active()) CheckBrowseMode();
  on_filter_record_ = std::move(handler);
}

void DataSet::InternalHandleException() noexcept {
  ReportCurrentException();
}

}  // namespace platform
