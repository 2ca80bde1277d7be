/*
 * Builds and compares B-tree keys for record indexes and page indexes. Assign lays out each index
 * column as a part with running offsets into the short and full key buffers. The Make functions
 * fill those buffers from a memory record buffer. CompareShortKeys compares stored prefixes; when
 * a truncated part ties, it may rebuild full keys from records read through the table data and let
 * CompareFullKeys decide. MakeShortKeyFromRecordBuffer remembers its record buffer, which
 * CompareShortKeys uses for key1 when no reference1 is given. The per-part lengths that
 * SetPartialCompare sets hold for both comparisons until they are reset.
 */
#include "dbengine/storage/VEZBTreeKey.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZMemoryManager.h"
#include "dbengine/foundation/VEZVariant.h"
#include "dbengine/storage/VEZIndexDef.h"
#include "platform/core/CheckedMath.h"

namespace vez {

using platform::CheckedAdd;

namespace {

// Only these types get a character limit in CompareKeyPartValues and a prefix length in
// SetPartialCompare.
bool IsStringType(TVEZBaseFieldType t) {
  return t == bftChar || t == bftVarchar || t == bftWideChar || t == bftWideVarchar;
}

// Values compared as a run of characters or bytes, whose prefix orders like
// the value. A number, date or logical value cut short would neither keep its
// order nor fit the width its comparison reads, so it is always kept whole.
bool IsTruncatableType(TVEZBaseFieldType t) {
  return IsStringType(t) || t == bftBytes || t == bftVarBytes;
}

// Two bytes per character: byte counts halve to characters, and a truncated prefix is rounded down
// to an even byte count.
bool IsWideType(TVEZBaseFieldType t) {
  return t == bftWideChar || t == bftWideVarchar;
}

// Uses only operator<, so any ordered type gives -1, 0 or 1.
template <typename T>
std::int32_t Order(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The locale identifier every caller of the typed value comparison passes.
constexpr std::int32_t kUserDefaultLocale = 0x400;

}  // namespace

std::int32_t CompareKeyPartValues(const std::uint8_t* v1, const std::uint8_t* v2,
                                  TVEZBaseFieldType data_type, bool is_null1, bool is_null2,
                                  std::int32_t max_chars, bool case_insensitive,
                                  std::int32_t value_bytes) {
  // Whole-number parts (most index keys) are ordered here directly; every
  // other type goes through the typed value's comparison.
  if (is_null1 || is_null2) return is_null1 == is_null2 ? 0 : (is_null1 ? -1 : 1);
  // Values are read little-endian at their own width; any other type falls through to the typed
  // comparison below.
  switch (data_type) {
    case bftSignedInt8:
      return Order(GetLE<std::int8_t>(v1), GetLE<std::int8_t>(v2));
    case bftSignedInt16:
      return Order(GetLE<std::int16_t>(v1), GetLE<std::int16_t>(v2));
    case bftSignedInt32:
    // Dates and times are ordered as their signed 32-bit form.
    case bftDate:
    case bftTime:
      return Order(GetLE<std::int32_t>(v1), GetLE<std::int32_t>(v2));
    case bftSignedInt64:
      return Order(GetLE<std::int64_t>(v1), GetLE<std::int64_t>(v2));
    case bftUnsignedInt8:
      return Order(v1[0], v2[0]);
    case bftUnsignedInt16:
      return Order(GetLE<std::uint16_t>(v1), GetLE<std::uint16_t>(v2));
    case bftUnsignedInt32:
      return Order(GetLE<std::uint32_t>(v1), GetLE<std::uint32_t>(v2));
    default:
      break;
  }
  // max_chars only limits strings; every other type gets -1. value_bytes bounds both values alike.
  return CompareTypedValuesOrder(v1, v2, data_type, data_type, is_null1, is_null2,
                                 IsStringType(data_type) ? max_chars : -1, case_insensitive,
                                 kUserDefaultLocale, value_bytes, value_bytes);
}

// ---------------------------------------------------------------------------
// TVEZBTreeKeyRef

void TVEZBTreeKeyRef::SetPartCount(std::int32_t value) {
  // Existing parts are kept and new ones start from their defaults.
  parts_.resize(static_cast<std::size_t>(value));
}

bool TVEZBTreeKeyRef::HasTruncatedParts() const {
  return std::any_of(parts_.begin(), parts_.end(),
                     [](const TVEZKeyPart& p) { return p.AddedSize != 0; });
}

// At least one byte, so a key with no parts still gets a real buffer.
std::uint8_t* TVEZBTreeKeyRef::AllocShortKeyBuffer() const {
  return static_cast<std::uint8_t*>(MemoryManager().AllocMem(std::max(short_key_size_, 1)));
}

std::uint8_t* TVEZBTreeKeyRef::AllocFullKeyBuffer() const {
  return static_cast<std::uint8_t*>(MemoryManager().AllocMem(std::max(full_key_size_, 1)));
}

// A null buffer is left alone.
void TVEZBTreeKeyRef::FreeAndNilKeyBuffer(std::uint8_t*& buffer) {
  if (buffer) MemoryManager().FreeAndNillMem(buffer);
}

std::int32_t TVEZBTreeKeyRef::CompareReferences(const std::uint8_t* r1, const std::uint8_t* r2,
                                                std::int32_t size) {
  // A 6-byte reference is decoded and ordered by PageNo, then PageItemNo, rather than by its raw
  // bytes.
  if (size == 6) {
    const TVEZPageItemID a = TVEZPageItemID::Decode(r1), b = TVEZPageItemID::Decode(r2);
    const std::int32_t r = Order(a.PageNo, b.PageNo);
    return r != 0 ? r : Order(a.PageItemNo, b.PageItemNo);
  }
  // Unsigned lexicographic order: 01 00 against 00 FF differs at the first byte, giving 1.
  for (std::int32_t i = 0; i < size; ++i)
    if (r1[i] != r2[i]) return r1[i] < r2[i] ? -1 : 1;
  return 0;
}

// ---------------------------------------------------------------------------
// TVEZRecordKeyRef

namespace {

// A key buffer from the engine allocator, freed on every path.
struct KeyBuffer {
  // Owns one key buffer for a scope. The destructor swallows errors so that unwinding from a throw
  // cannot terminate, and copying is deleted so the buffer is freed only once.
  explicit KeyBuffer(std::uint8_t* b) : p(b) {}
  ~KeyBuffer() {
    try {
      TVEZBTreeKeyRef::FreeAndNilKeyBuffer(p);
    } catch (...) {
    }
  }
  KeyBuffer(const KeyBuffer&) = delete;
  KeyBuffer& operator=(const KeyBuffer&) = delete;
  std::uint8_t* p;
};

}  // namespace

void TVEZRecordKeyRef::SetPartCount(std::int32_t value) {
  TVEZBTreeKeyRef::SetPartCount(value);
  // -1 in every part means the whole value is compared.
  compare_lengths_.assign(static_cast<std::size_t>(value), -1);
}

void TVEZRecordKeyRef::Assign(const std::vector<TVEZKeyColumn>& columns,
                              TVEZKeyRecordSource* table_data) {
  table_data_ = table_data;
  SetPartCount(static_cast<std::int32_t>(columns.size()));
  compare_field_count_ = PartCount();
  short_key_size_ = 0;
  full_key_size_ = 0;
  // These checks run after the part count was reset, so a throw leaves the parts defaulted and
  // both sizes at zero.
  if (!table_data || !table_data->HasFieldManager()) throw EVEZException(20044, "Pointer is nil");
  if (!table_data->HasFieldDefs()) throw EVEZException(20045, "Pointer is nil");
  auto& parts = MutableParts();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const TVEZKeyColumn& col = columns[i];
    TVEZKeyPart& part = parts[i];
    // Offsets are the running sums before this part. Example: an Int32 field (4 bytes), then a
    // varchar of 21 bytes indexed to 10. Part 0 takes 5 bytes in each buffer, so part 1 starts at
    // 5 in both.
    part.OffsetInShortKeyBuffer = short_key_size_;
    part.OffsetInFullKeyBuffer = full_key_size_;
    TVEZKeyRecordSource::TFieldLayout field;
    if (!table_data->FindField(col.FieldName, field))
      throw EVEZException(20043, "Cannot find index field '%s'", {col.FieldName});
    if (field.BaseType == bftBlob || field.BaseType == bftClob || field.BaseType == bftWideClob)
      throw EVEZException(
          20295,
          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, "
          "please use CAST(blob_field, string) function to convert BLOB field to a string "
          "expression before indexing.",
          {col.FieldName});
    part.OffsetInRecordBuffer = field.MemoryOffset;
    part.FieldNo = field.FieldNo;
    part.DataType = field.BaseType;
    part.Descending = col.Descending;
    part.CaseInsensitive = col.CaseInsensitive;
    // Text and byte strings are cut short where the column indexes fewer
    // bytes than the field holds; a wide prefix keeps whole UTF-16 units.
    std::int32_t max_indexed = std::max(col.MaxIndexedSize, 0);
    // An odd limit is rounded down, so 11 becomes 10.
    if (IsWideType(field.BaseType)) max_indexed &= ~1;
    if (IsTruncatableType(field.BaseType) && max_indexed < field.MemoryDataSize) {
      // Null flag, the kept bytes and two zero bytes. The varchar above gets 10 + 3 = 13 bytes,
      // while its full part is 22; the key sizes become 18 and 27.
      part.ShortSize = CheckedAdd(max_indexed, 3);
      part.AddedSize = 2;
    } else {
      part.ShortSize = CheckedAdd(field.MemoryDataSize, 1);
      part.AddedSize = 0;
    }
    part.FullSize = CheckedAdd(field.MemoryDataSize, 1);
    short_key_size_ = CheckedAdd(short_key_size_, part.ShortSize);
    full_key_size_ = CheckedAdd(full_key_size_, part.FullSize);
  }
}

// Copies each index column's settings into a key column and lays the key out as the vector
// overload does.
void TVEZRecordKeyRef::Assign(const TVEZIndexDef& index_def, TVEZKeyRecordSource* table_data) {
  std::vector<TVEZKeyColumn> columns;
  columns.reserve(static_cast<std::size_t>(index_def.ColumnCount()));
  for (std::int32_t i = 0; i < index_def.ColumnCount(); ++i) {
    const TVEZIndexColumn* c = index_def.GetIndexColumn(i);
    columns.push_back({c->FieldName, c->Descending, c->CaseInsensitive, c->MaxIndexedSize});
  }
  Assign(columns, table_data);
}

namespace {

// One key part: the null flag, then (for a value) value_bytes bytes of the
// field and added_bytes zero bytes. A NULL part keeps its value bytes as they were.
void PutKeyPart(const TVEZKeyPart& part, const std::uint8_t* record_buffer, std::uint8_t* k,
                std::int32_t value_bytes, std::int32_t added_bytes) {
  // The record's null bit marks NULL. Only the flag byte is written, so whatever value bytes the
  // buffer already held stay in the key.
  if (GetBufferBit(part.FieldNo, record_buffer)) {
    k[0] = 1;
    return;
  }
  k[0] = 0;
  std::memcpy(k + 1, record_buffer + part.OffsetInRecordBuffer,
              static_cast<std::size_t>(value_bytes));
  if (added_bytes) std::memset(k + 1 + value_bytes, 0, static_cast<std::size_t>(added_bytes));
}

}  // namespace

// For the truncated varchar, 13 - 2 - 1 = 10 bytes are copied and then two zero bytes. The buffer
// is remembered for CompareShortKeys, so it must stay valid while such comparisons run.
void TVEZRecordKeyRef::MakeShortKeyFromRecordBuffer(const std::uint8_t* record_buffer,
                                                    std::uint8_t* key_buffer) {
  for (std::int32_t i = 0; i < PartCount(); ++i) {
    const TVEZKeyPart& part = Part(i);
    PutKeyPart(part, record_buffer, key_buffer + part.OffsetInShortKeyBuffer,
               part.ShortSize - part.AddedSize - 1, part.AddedSize);
  }
  record_buffer_ = record_buffer;
}

// Each part gets its whole MemoryDataSize bytes after its flag.
void TVEZRecordKeyRef::MakeFullKeyFromRecordBuffer(const std::uint8_t* record_buffer,
                                                   std::uint8_t* key_buffer) const {
  for (std::int32_t i = 0; i < PartCount(); ++i) {
    const TVEZKeyPart& part = Part(i);
    PutKeyPart(part, record_buffer, key_buffer + part.OffsetInFullKeyBuffer, part.FullSize - 1, 0);
  }
}

// The record is read into a temporary buffer that KeyBuffer frees on every path. A missing table
// data and a failed read both raise 20170.
void TVEZRecordKeyRef::MakeFullKeyByRecordID(TVEZPageItemID record_id, std::uint8_t* key_buffer,
                                             std::int32_t session_id) {
  if (!table_data_)
    throw EVEZException(kErrorCannotRetrieveIndexRecord, "Cannot retrieve record for index");
  const std::int32_t size = std::max(table_data_->GetMemoryRecordBufferSize(), 1);
  KeyBuffer record(static_cast<std::uint8_t*>(MemoryManager().AllocMem(size)));
  if (table_data_->ReadRecord(session_id, record_id, record.p) != grrOK)
    throw EVEZException(kErrorCannotRetrieveIndexRecord, "Cannot retrieve record for index");
  MakeFullKeyFromRecordBuffer(record.p, key_buffer);
}

// The truncated varchar gives 12 bytes (10 stored plus the two zeros); a wide part of that size
// would give 6 characters.
std::int32_t TVEZRecordKeyRef::ShortPartChars(const TVEZKeyPart& part) const {
  const std::int32_t bytes = part.ShortSize - 1;  // value bytes, added bytes included
  return IsWideType(part.DataType) ? bytes / 2 : bytes;
}

std::int32_t TVEZRecordKeyRef::FullPartChars(const TVEZKeyPart& part) const {
  const std::int32_t bytes = part.FullSize - 1;
  return IsWideType(part.DataType) ? bytes / 2 : bytes;
}

namespace {

// -1 means no limit, so everything available is compared.
std::int32_t Limit(std::int32_t compare_length, std::int32_t available) {
  return compare_length < 0 ? available : std::min(compare_length, available);
}

}  // namespace

std::int32_t TVEZRecordKeyRef::CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2,
                                                bool may_use_full_keys, std::int32_t session_id,
                                                const std::uint8_t* reference1,
                                                const std::uint8_t* reference2) {
  // CompareFieldCount can restrict the comparison to leading parts.
  const std::int32_t n = std::min(compare_field_count_, PartCount());
  for (std::int32_t i = 0; i < n; ++i) {
    const TVEZKeyPart& part = Part(i);
    const std::uint8_t* p1 = key1 + part.OffsetInShortKeyBuffer;
    const std::uint8_t* p2 = key2 + part.OffsetInShortKeyBuffer;
    // Truncated parts are read within their own bytes (the two added zero
    // bytes included), whatever the character width.
    const std::int32_t length = Limit(
        std::min(compare_lengths_[static_cast<std::size_t>(i)], part.ShortSize - part.AddedSize),
        ShortPartChars(part));
    std::int32_t r = CompareKeyPartValues(p1 + 1, p2 + 1, part.DataType, p1[0] == 1, p2[0] == 1,
                                          length, part.CaseInsensitive, part.ShortSize - 1);
    // A truncated part that ties without permission to use full keys ends the comparison as equal,
    // and later parts are not looked at. Without reference2, the tie stands and the next part is
    // compared.
    if (r == 0 && part.AddedSize != 0) {
      if (!may_use_full_keys) return 0;
      if (reference2) {
        // Key1 made one character longer than its stored prefix: still equal
        // means its value ended inside the prefix, so the values are equal.
        const std::int32_t value_bytes = part.ShortSize - 1;
        // A copy of key1's value on the stack, or on the heap when the value is longer than 64
        // bytes.
        std::uint8_t local[64];
        std::unique_ptr<std::uint8_t[]> heap;
        std::uint8_t* copy = local;
        if (value_bytes > static_cast<std::int32_t>(sizeof(local))) {
          heap.reset(new std::uint8_t[static_cast<std::size_t>(value_bytes)]);
          copy = heap.get();
        }
        std::memcpy(copy, p1 + 1, static_cast<std::size_t>(value_bytes));
        // Sets the first added byte, at index 10 for the varchar above. If key1's terminator lies
        // before it, the comparison still stops there and the result stays equal.
        copy[part.ShortSize - part.AddedSize - 1] = 1;
        const std::int32_t again =
            CompareKeyPartValues(copy, p2 + 1, part.DataType, p1[0] == 1, p2[0] == 1, length,
                                 part.CaseInsensitive, part.ShortSize - 1);
        // A difference means key1 filled its whole prefix, so only the full values decide.
        if (again != 0) {
          KeyBuffer full1(AllocFullKeyBuffer());
          KeyBuffer full2(AllocFullKeyBuffer());
          // Key1's record comes from reference1, or else from the record buffer remembered by
          // MakeShortKeyFromRecordBuffer; with neither, 20170 is raised.
          if (reference1) {
            MakeFullKeyByRecordID(TVEZPageItemID::Decode(reference1), full1.p, session_id);
          } else {
            if (!record_buffer_)
              throw EVEZException(kErrorCannotRetrieveIndexRecord,
                                  "Cannot retrieve record for index");
            MakeFullKeyFromRecordBuffer(record_buffer_, full1.p);
          }
          MakeFullKeyByRecordID(TVEZPageItemID::Decode(reference2), full2.p, session_id);
          // The full comparison covers every compared part and applies Descending itself, so its
          // result is returned as it is.
          return CompareFullKeys(full1.p, full2.p);
        }
        // r is 0 here, so skipping the Descending step changes nothing.
        continue;
      }
    }
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

std::int32_t TVEZRecordKeyRef::CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) {
  const std::int32_t n = std::min(compare_field_count_, PartCount());
  for (std::int32_t i = 0; i < n; ++i) {
    const TVEZKeyPart& part = Part(i);
    const std::uint8_t* p1 = key1 + part.OffsetInFullKeyBuffer;
    const std::uint8_t* p2 = key2 + part.OffsetInFullKeyBuffer;
    // Full parts are limited only by a partial length, or else by their whole width.
    const std::int32_t length =
        Limit(compare_lengths_[static_cast<std::size_t>(i)], FullPartChars(part));
    std::int32_t r = CompareKeyPartValues(p1 + 1, p2 + 1, part.DataType, p1[0] == 1, p2[0] == 1,
                                          length, part.CaseInsensitive, part.FullSize - 1);
    if (part.Descending) r = -r;
    if (r != 0) return r;
  }
  return 0;
}

// Sets one length per part; only non-NULL string parts get a real length when partial_compare is
// set.
void TVEZRecordKeyRef::SetPartialCompare(const std::uint8_t* record_buffer, bool partial_compare) {
  for (std::int32_t i = 0; i < PartCount(); ++i) {
    const TVEZKeyPart& part = Part(i);
    std::int32_t len = -1;
    if (partial_compare && IsStringType(part.DataType) &&
        !GetBufferBit(part.FieldNo, record_buffer)) {
      const std::uint8_t* v = record_buffer + part.OffsetInRecordBuffer;
      const std::int32_t chars = FullPartChars(part);
      len = 0;
      if (IsWideType(part.DataType)) {
        // Wide strings are counted in 16-bit units.
        while (len < chars && GetLE<std::uint16_t>(v + 2 * len) != 0)
          ++len;
      } else {
        while (len < chars && v[len] != 0)
          ++len;
      }
    }
    compare_lengths_[static_cast<std::size_t>(i)] = len;
  }
}

// ---------------------------------------------------------------------------
// TVEZPageKeyRef

TVEZPageKeyRef::TVEZPageKeyRef() {
  // One untruncated Int32 part four bytes long, with 2-byte references; there is no null flag.
  SetPartCount(1);
  TVEZKeyPart& part = MutableParts()[0];
  part.ShortSize = part.FullSize = kKeySize;
  part.AddedSize = 0;
  part.DataType = bftSignedInt32;
  short_key_size_ = full_key_size_ = kKeySize;
  reference_size_ = kReferenceSize;
  compare_field_count_ = 1;
}

std::int32_t TVEZPageKeyRef::CompareShortKeys(const std::uint8_t* key1, const std::uint8_t* key2,
                                              bool, std::int32_t, const std::uint8_t*,
                                              const std::uint8_t*) {
  // Only the first four bytes are read, as a signed little-endian Int32. No full-key or reference
  // arguments are used.
  return Order(GetLE<std::int32_t>(key1), GetLE<std::int32_t>(key2));
}

std::int32_t TVEZPageKeyRef::CompareFullKeys(const std::uint8_t* key1, const std::uint8_t* key2) {
  // Short and full page keys are the same bytes.
  return CompareShortKeys(key1, key2, false, -1, nullptr, nullptr);
}

}  // namespace vez
