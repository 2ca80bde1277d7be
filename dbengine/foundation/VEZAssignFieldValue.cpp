/*
 * Copies a field's value into another field by choosing one path from the two field types.
 * Identical fixed-size types get a raw byte copy. BLOBs move through streams, with an 8-byte
 * picture header stripped when present, and UTF-16 text moves into and out of BLOBs as bytes.
 * 64-bit integers use the large-int setters, and every other pair falls back to the destination's
 * own Assign. OpenBlob, ReadBlob and WriteBlob carry each BLOB transfer and refuse sizes beyond
 * the 32-bit stream range.
 */
#include "dbengine/foundation/VEZAssignFieldValue.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/core/Exceptions.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/dataset/Stream.h"

namespace vez {

namespace {

using platform::Field;
using platform::Stream;
using platform::TBlobStreamMode;

// Gets the stream from the field's dataset; a field with no dataset, or whose dataset returns no
// stream, goes to DatabaseError naming the field.
std::unique_ptr<Stream> OpenBlob(const Field& field, TBlobStreamMode mode) {
  platform::DataSet* ds = field.GetDataSet();
  std::unique_ptr<Stream> s =
      ds != nullptr ? ds->CreateBlobStream(const_cast<Field&>(field), mode) : nullptr;
  if (!s) platform::DatabaseError("Field '" + field.DisplayName() + "' has no BLOB stream");
  return s;
}

std::string ReadBlob(const Field& field) {
  auto s = OpenBlob(field, TBlobStreamMode::bmRead);
  const std::int64_t size = s->GetSize();
  // Stream reads take a 32-bit count, so a negative or larger size stops here before the buffer is
  // sized.
  if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) throw platform::EIntOverflow();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // Rewinds first; an empty BLOB skips Read and yields an empty string, while a short read throws.
  if (s->Seek(0, platform::soBeginning) != 0 ||
      (size > 0 && s->Read(bytes.data(), static_cast<std::int32_t>(size)) != size))
    throw platform::EReadError("Stream read error");
  return bytes;
}

void WriteBlob(Field& field, const char* data, std::size_t size) {
  if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw platform::EIntOverflow();
  auto s = OpenBlob(field, TBlobStreamMode::bmWrite);
  const auto n = static_cast<std::int32_t>(size);
  // An empty source still opens the write stream but calls no Write.
  if (n > 0 && s->Write(data, n) != n) throw platform::EWriteError("Stream write error");
}

// A picture stored with the platform's graphic header: Count = 1,
// HType = 0x0100 and the size of what follows.
bool HasGraphicHeader(const std::string& bytes) {
  if (bytes.size() < 8) return false;
  std::uint16_t count, type;
  std::int32_t size;
  std::memcpy(&count, bytes.data(), 2);
  std::memcpy(&type, bytes.data() + 2, 2);
  std::memcpy(&size, bytes.data() + 4, 4);
  // The stored size must match the remainder exactly: 108 bytes with a stored size of 100 count as
  // headed, with 99 they do not.
  return count == 1 && type == 0x0100 && static_cast<std::size_t>(size) == bytes.size() - 8;
}

}  // namespace

bool CopiesAsBytes(platform::TFieldType type, bool& native) {
  switch (type) {
    case platform::ftInteger:
    case platform::ftSmallint:
    case platform::ftWord:
    case platform::ftAutoInc:
    case platform::ftFloat:
      native = true;
      return true;
    case platform::ftDate:
    case platform::ftTime:
    case platform::ftDateTime:
      native = false;
      return true;
    default:
      return false;
  }
}

void AssignFieldValue(const Field& Source, Field& Dest) {
  using platform::ftLargeint;
  using platform::ftVarBytes;
  using platform::ftWideMemo;
  using platform::ftWideString;
  // Runs before the null check: when GetData yields nothing, Dest is cleared, so a same-typed NULL
  // is handled here too.
  if (bool native = true;
      Source.DataType() == Dest.DataType() && CopiesAsBytes(Source.DataType(), native)) {
    // Every such value fits 8 bytes, a date in either form included.
    alignas(8) std::uint8_t bytes[8] = {};
    if (Source.GetData(bytes, native))
      Dest.SetData(bytes, native);
    else
      Dest.Clear();
    return;
  }
  if (Source.IsNull()) {
    Dest.Clear();
    return;
  }
  const platform::TFieldType st = Source.DataType(), dt = Dest.DataType();
  if (st == ftVarBytes) {
    const platform::Variant v = Source.Value();
    // Writes only when the values differ, leaving an equal destination untouched.
    if (!(Dest.Value() == v)) Dest.SetValue(v);
  } else if (st == ftLargeint) {
    if (dt == ftLargeint)
      Dest.SetAsLargeInt(Source.AsLargeInt());
    else
      Dest.Assign(Source);
  } else if (st == ftWideMemo) {
    Dest.SetAsWideString(Source.AsWideString());
  } else if (Source.IsBlob() && Dest.IsBlob()) {
    if (dt == ftWideMemo) {
      Dest.SetAsWideString(Source.AsWideString());
    } else {
      const std::string bytes = ReadBlob(Source);
      // A headed picture loses its 8 header bytes: 108 bytes become the 100 after them.
      const std::size_t skip = HasGraphicHeader(bytes) ? 8 : 0;
      WriteBlob(Dest, bytes.data() + skip, bytes.size() - skip);
    }
  } else if (st == ftWideString && Dest.IsBlob()) {
    const std::u16string text = Source.AsWideString();
    // Two bytes per UTF-16 unit: "ab" becomes 4 bytes.
    std::string bytes(text.size() * 2, '\0');
    std::memcpy(bytes.data(), text.data(), bytes.size());
    WriteBlob(Dest, bytes.data(), bytes.size());
  } else if (dt == ftWideString && Source.IsBlob()) {
    const std::string bytes = ReadBlob(Source);
    // An odd byte count drops the last byte: 5 bytes give 2 units.
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    Dest.SetAsWideString(text);
  } else if (dt == ftLargeint) {
    // Any other source reaches a 64-bit destination through its integer reading.
    Dest.SetAsLargeInt(Source.AsInteger());
  } else {
    Dest.Assign(Source);
  }
}

}  // namespace vez
