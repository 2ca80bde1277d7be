/*
 * Holds one field's definition: its base and advanced type, its declared size, the disk and memory
 * data sizes derived from them, its record offsets, its default value, BLOB compression settings
 * and autoincrement settings. It reads and writes all of these in a def stream. Data sizes come
 * from RecalcDataSizes, which SetFieldDefDataType and LoadFromStream run after the size is set;
 * offsets are filled later for the whole list by RecalcFieldOffsets. A record starts with one null
 * bit per field, rounded up to whole bytes, followed by the fields in list order. Memory and disk
 * get separate layouts because a BLOB keeps only its reference on disk.
 */
#include "dbengine/storage/VEZFieldDef.h"

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/storage/VEZDefStreamIO.h"
#include "platform/core/CheckedMath.h"
#include "platform/core/Exceptions.h"

namespace vez {

namespace {

// Error numbers raised from more than one place in this file.
constexpr std::int32_t kErrorFieldType = 10187;             // the stored field type
constexpr std::int32_t kErrorAdvancedType = 10188;          // the stored advanced type
constexpr std::int32_t kErrorFieldSize = 10189;             // the stored field size
constexpr std::int32_t kErrorCompressionAlgorithm = 10192;  // the stored compression algorithm
constexpr std::int32_t kErrorBlobBlockSize = 10194;         // the stored BLOB block size

}  // namespace

namespace {
// A BLOB field's disk record holds the 6-byte item reference of its data.
constexpr std::int32_t kDiskBLOBReferenceSize = 6;
}  // namespace

TVEZFieldDef::TVEZFieldDef() = default;
TVEZFieldDef::~TVEZFieldDef() = default;

// Self-assignment returns at once. The default expression is not taken from the source; it is
// rebuilt from the copied default value.
void TVEZFieldDef::Assign(const TVEZMetaObjectDef& source) {
  const auto* src = &CheckedDefSource<TVEZFieldDef>(source);
  if (src == this) return;
  TVEZMetaObjectDef::Assign(source);
  BaseFieldType = src->BaseFieldType;
  AdvancedFieldType = src->AdvancedFieldType;
  FieldSize = src->FieldSize;
  DiskDataSize = src->DiskDataSize;
  MemoryDataSize = src->MemoryDataSize;
  DiskOffset = src->DiskOffset;
  MemoryOffset = src->MemoryOffset;
  DefaultValue.Assign(src->DefaultValue, true);
  RebuildDefaultValueExpression();
  BLOBCompressionAlgorithm = src->BLOBCompressionAlgorithm;
  BLOBCompressionMode = src->BLOBCompressionMode;
  BLOBBlockSize = src->BLOBBlockSize;
  AutoincIncrement = src->AutoincIncrement;
  AutoincInitialValue = src->AutoincInitialValue;
  AutoincMinValue = src->AutoincMinValue;
  AutoincMaxValue = src->AutoincMaxValue;
  AutoincCycled = src->AutoincCycled;
}

// If the data sizes cannot be computed for the new size, FieldSize goes back to its previous value
// and the same exception passes on.
void TVEZFieldDef::SetFieldDefDataType(TVEZAdvancedFieldType advanced_field_type,
                                       std::int32_t field_size) {
  AdvancedFieldType = advanced_field_type;
  const TVEZBaseFieldType base = AdvancedTypeToBaseType(advanced_field_type);
  BaseFieldType = base;
  if (base == bftUnknown) {
    throw EVEZException(30007, "Unsupported data type '%s'",
                        {AdvancedTypeToSQLTypeName(advanced_field_type)});
  }
  const std::int32_t old_size = FieldSize;
  FieldSize = field_size;
  try {
    RecalcDataSizes();
  } catch (...) {
    FieldSize = old_size;
    throw;
  }
}

// Memory size comes from the base type and declared size. On disk a BLOB holds only its 6-byte
// reference, so its disk size is 6 whatever its memory size, while every other field has equal
// sizes. Offsets are not touched here, so the list's RecalcFieldOffsets must run afterwards.
void TVEZFieldDef::RecalcDataSizes() {
  const std::int32_t memory_size = GetValueSize(BaseFieldType, FieldSize);
  MemoryDataSize = memory_size;
  DiskDataSize = IsBlobBaseFieldType(BaseFieldType) ? kDiskBLOBReferenceSize : memory_size;
}

// The old expression is dropped first. A def with no factory, or whose default is a plain value,
// ends with no expression, and its stored default is then used as it is.
void TVEZFieldDef::RebuildDefaultValueExpression() {
  DefaultValueExpr.reset();
  TVEZExpressionFactory* factory = ExpressionFactory();
  if (factory == nullptr || !factory->IsDefaultValueExpression(DefaultValue)) return;
  DefaultValueExpr = factory->CreateExpression();
  // The parse verdict is not needed: IsDefaultValueExpression already parsed it.
  (void)DefaultValueExpr->ParseForDefaultValueExpression(DefaultValue.GetAsAnsiString());
}

// Reads in exactly the order SaveToStream writes: the head, base type, advanced type and size,
// then BLOB settings only for BLOB base types, then four int64 autoinc values, the cycled flag and
// the default value. Each read passes its own error number, and each enum or size is range-checked
// before it is assigned.
void TVEZFieldDef::LoadFromStream(TVEZStream& stream) {
  LoadHead(stream);
  const std::uint8_t base = defstream::ReadUInt8(stream, kErrorFieldType);
  // The byte is unsigned, so only values above the last base type need rejecting.
  if (base > bftBFile) {
    throw EVEZException(kErrorFieldType, "Invalid field type in stream: %d", {base});
  }
  BaseFieldType = static_cast<TVEZBaseFieldType>(base);
  const std::uint8_t advanced = defstream::ReadUInt8(stream, kErrorAdvancedType);
  if (advanced > aftGuid) {
    throw EVEZException(kErrorAdvancedType, "Invalid field type in stream: %d", {advanced});
  }
  AdvancedFieldType = static_cast<TVEZAdvancedFieldType>(advanced);
  // Every def is made with the base type its advanced type has: any other
  // pair is damage, whose reads would size values by the one and store them
  // by the other.
  if (AdvancedTypeToBaseType(AdvancedFieldType) != BaseFieldType) {
    throw EVEZException(kErrorAdvancedType, "Invalid field type in stream: %d", {advanced});
  }
  const std::int32_t field_size = defstream::ReadInt32(stream, kErrorFieldSize);
  // A negative size would give data sizes below one byte and offsets that
  // run backwards into the null bitmap.
  if (field_size < 0) {
    throw EVEZException(kErrorFieldSize, "Invalid field size in stream: %d", {field_size});
  }
  FieldSize = field_size;
  if (IsBlobBaseFieldType(BaseFieldType)) {
    const std::uint8_t algorithm = defstream::ReadUInt8(stream, kErrorCompressionAlgorithm);
    if (algorithm > acaPPM) {
      throw EVEZException(kErrorCompressionAlgorithm, "Invalid compression algorithm in stream: %d",
                          {algorithm});
    }
    BLOBCompressionAlgorithm = static_cast<TVEZCompressionAlgorithm>(algorithm);
    // Any mode byte is accepted; only the algorithm and the block size are checked.
    BLOBCompressionMode = defstream::ReadUInt8(stream, 10193);
    const std::int32_t block_size = defstream::ReadInt32(stream, kErrorBlobBlockSize);
    // A block size of 0 would later divide by zero when the BLOB stream opens, so anything below 1
    // is rejected here.
    if (block_size < 1) {
      throw EVEZException(kErrorBlobBlockSize, "Invalid BLOB block size in stream: %d",
                          {block_size});
    }
    BLOBBlockSize = block_size;
  }
  AutoincIncrement = defstream::ReadInt64(stream, 30407);
  AutoincInitialValue = defstream::ReadInt64(stream, 30408);
  AutoincMinValue = defstream::ReadInt64(stream, 30409);
  AutoincMaxValue = defstream::ReadInt64(stream, 30410);
  AutoincCycled = defstream::ReadBoolByte(stream, 30411);
  DefaultValue.LoadFromStream(stream);
  // The expression is rebuilt from the default just read, so it never reflects the def's previous
  // contents.
  RebuildDefaultValueExpression();
  // Sizes are computed last. An integer overflow there, from a declared size too large for the
  // derived sizes, is reported as a bad field size rather than as an overflow.
  try {
    RecalcDataSizes();
  } catch (const platform::EIntOverflow&) {
    throw EVEZException(kErrorFieldSize, "Invalid field size in stream: %d", {FieldSize});
  }
}

// Must write in the same order LoadFromStream reads. The BLOB block is present only for BLOB base
// types, so the base type decides the layout of everything after the size.
void TVEZFieldDef::SaveToStream(TVEZStream& stream) const {
  SaveHead(stream);
  defstream::WriteUInt8(stream, BaseFieldType, 10170);
  defstream::WriteUInt8(stream, AdvancedFieldType, 10171);
  defstream::WriteInt32(stream, FieldSize, 10172);
  if (IsBlobBaseFieldType(BaseFieldType)) {
    defstream::WriteUInt8(stream, BLOBCompressionAlgorithm, 10175);
    defstream::WriteUInt8(stream, BLOBCompressionMode, 10176);
    defstream::WriteInt32(stream, BLOBBlockSize, 10177);
  }
  defstream::WriteInt64(stream, AutoincIncrement, 30412);
  defstream::WriteInt64(stream, AutoincInitialValue, 30413);
  defstream::WriteInt64(stream, AutoincMinValue, 30414);
  defstream::WriteInt64(stream, AutoincMaxValue, 30415);
  defstream::WriteBoolByte(stream, AutoincCycled, 30416);
  DefaultValue.SaveToStream(stream);
}

// ---------------------------------------------------------------------------
// TVEZFieldDefs

std::int32_t TVEZFieldDefs::NullBitmapSize() const {
  // One bit per field, rounded up to whole bytes. Nine fields give 9 / 8 = 1 byte plus 1 for the
  // remainder, so 2 bytes; 16 fields give 2 bytes; 0 fields give 0.
  const std::int32_t n = GetCount();
  return n / 8 + (n % 8 > 0 ? 1 : 0);
}

// Lays the fields end to end after the bitmap in list order, once for memory and once for disk,
// and needs each def's data sizes computed first. For example, with 2 fields, a 1-byte bitmap and
// memory sizes 4 and 8 (disk sizes 4 and 6), both offsets are 1 and 5. That gives a 13-byte memory
// record and an 11-byte disk record.
void TVEZFieldDefs::RecalcFieldOffsets() {
  const std::int32_t bitmap = NullBitmapSize();
  std::int32_t memory_offset = bitmap;
  std::int32_t disk_offset = bitmap;
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    TVEZFieldDef* def = GetDef(i);
    def->MemoryOffset = memory_offset;
    def->DiskOffset = disk_offset;
    memory_offset = platform::CheckedAdd(memory_offset, def->MemoryDataSize);
    disk_offset = platform::CheckedAdd(disk_offset, def->DiskDataSize);
  }
}

// Gives the same total as the end of the last field laid out by RecalcFieldOffsets. The memory and
// disk totals differ only where a field's disk size differs from its memory size.
std::int32_t TVEZFieldDefs::GetMemoryRecordBufferSize() const {
  std::int32_t size = NullBitmapSize();
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    size = platform::CheckedAdd(size, GetDef(i)->MemoryDataSize);
  }
  return size;
}

std::int32_t TVEZFieldDefs::GetDiskRecordBufferSize() const {
  std::int32_t size = NullBitmapSize();
  for (std::int32_t i = 0; i < GetCount(); ++i) {
    size = platform::CheckedAdd(size, GetDef(i)->DiskDataSize);
  }
  return size;
}

}  // namespace vez
