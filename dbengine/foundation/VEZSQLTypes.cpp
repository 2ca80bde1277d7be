/*
 * Defines the table of SQL data types and the lookups that scan it in row order, taking the first
 * row that matches. It also computes value sizes and makes owned copies of values in MemoryManager
 * blocks that are freed if the copy fails. It converts platform date-times to and from the
 * engine's day number and milliseconds. It provides a LIKE matcher with a single backtrack point
 * that allocates nothing, and parsers for SQL date and time literals built on TryReadDigits and
 * ReadFields.
 */
#include "dbengine/foundation/VEZSQLTypes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZMemoryManager.h"
#include "platform/core/CheckedMath.h"
#include "platform/core/Collation.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/TextConvert.h"

namespace vez {

// clang-format off
const std::array<TSQLFieldType, kSQLFieldTypeCount> SQLFieldTypes = {{
    {"CHAR", aftChar, bftChar, platform::ftFixedChar},  // 1
    {"FIXEDCHAR", aftChar, bftChar, platform::ftFixedChar},  // 2
    {"STRING", aftString, bftVarchar, platform::ftString},  // 3
    {"VARCHAR", aftString, bftVarchar, platform::ftString},  // 4
    {"VARCHAR2", aftString, bftVarchar, platform::ftString},  // 5
    {"WIDECHAR", aftWideChar, bftWideChar, platform::ftWideString},  // 6
    {"FIXEDWIDECHAR", aftWideChar, bftWideChar, platform::ftWideString},  // 7
    {"WIDESTRING", aftWideString, bftWideVarchar, platform::ftWideString},  // 8
    {"WIDEVARCHAR", aftWideString, bftWideVarchar, platform::ftWideString},  // 9
    {"SMALLINT", aftSmallint, bftSignedInt16, platform::ftSmallint},  // 10
    {"SIGNEDINT16", aftSmallint, bftSignedInt16, platform::ftSmallint},  // 11
    {"SHORTINT", aftShortint, bftSignedInt8, platform::ftSmallint},  // 12
    {"SIGNEDINT8", aftShortint, bftSignedInt8, platform::ftSmallint},  // 13
    {"INTEGER", aftInteger, bftSignedInt32, platform::ftInteger},  // 14
    {"SIGNEDINT32", aftInteger, bftSignedInt32, platform::ftInteger},  // 15
    {"LARGEINT", aftLargeint, bftSignedInt64, platform::ftLargeint},  // 16
    {"INT64", aftLargeint, bftSignedInt64, platform::ftLargeint},  // 17
    {"SIGNEDINT64", aftLargeint, bftSignedInt64, platform::ftLargeint},  // 18
    {"WORD", aftWord, bftUnsignedInt16, platform::ftWord},  // 19
    {"UNSIGNEDINT16", aftWord, bftUnsignedInt16, platform::ftWord},  // 20
    {"BYTE", aftByte, bftUnsignedInt8, platform::ftWord},  // 21
    {"UNSIGNEDINT8", aftByte, bftUnsignedInt8, platform::ftWord},  // 22
    {"CARDINAL", aftCardinal, bftUnsignedInt32, platform::ftLargeint},  // 23
    {"UNSIGNEDINT32", aftCardinal, bftUnsignedInt32, platform::ftLargeint},  // 24
    {"AUTOINC", aftAutoInc, bftSignedInt32, platform::ftAutoInc},  // 25
    {"AUTOINCSHORTINT", aftAutoIncShortint, bftSignedInt8, platform::ftAutoInc},  // 26
    {"AUTOINCSMALLINT", aftAutoIncSmallint, bftSignedInt16, platform::ftAutoInc},  // 27
    {"AUTOINCINTEGER", aftAutoIncInteger, bftSignedInt32, platform::ftAutoInc},  // 28
    {"AUTOINCLARGEINT", aftAutoIncLargeint, bftSignedInt64, platform::ftLargeint},  // 29
    {"AUTOINCBYTE", aftAutoIncByte, bftUnsignedInt8, platform::ftAutoInc},  // 30
    {"AUTOINCWORD", aftAutoIncWord, bftUnsignedInt16, platform::ftAutoInc},  // 31
    {"AUTOINCCARDINAL", aftAutoIncCardinal, bftUnsignedInt32, platform::ftAutoInc},  // 32
    {"FLOAT", aftDouble, bftDouble, platform::ftFloat},  // 33
    {"FLOAT", aftDouble, bftDouble, platform::ftBCD},  // 34
    {"SINGLE", aftSingle, bftSingle, platform::ftFloat},  // 35
    {"DOUBLE", aftDouble, bftDouble, platform::ftFloat},  // 36
    {"EXTENDED", aftExtended, bftExtended, platform::ftFloat},  // 37
    {"LOGICAL", aftBoolean, bftLogical, platform::ftBoolean},  // 38
    {"BOOLEAN", aftBoolean, bftLogical, platform::ftBoolean},  // 39
    {"BOOL", aftBoolean, bftLogical, platform::ftBoolean},  // 40
    {"BIT", aftBoolean, bftLogical, platform::ftBoolean},  // 41
    {"CURRENCY", aftCurrency, bftCurrency, platform::ftCurrency},  // 42
    {"MONEY", aftCurrency, bftCurrency, platform::ftCurrency},  // 43
    {"DATE", aftDate, bftDate, platform::ftDate},  // 44
    {"TIME", aftTime, bftTime, platform::ftTime},  // 45
    {"DATETIME", aftDateTime, bftDateTime, platform::ftDateTime},  // 46
    {"TIMESTAMP", aftTimeStamp, bftDateTime, platform::ftTimeStamp},  // 47
    {"BYTES", aftBytes, bftBytes, platform::ftBytes},  // 48
    {"VARBYTES", aftVarBytes, bftVarBytes, platform::ftVarBytes},  // 49
    {"BLOB", aftBlob, bftBlob, platform::ftBlob},  // 50
    {"BLOB", aftBlob, bftBlob, platform::ftParadoxOle},  // 51
    {"BLOB", aftBlob, bftBlob, platform::ftTypedBinary},  // 52
    {"BLOB", aftBlob, bftBlob, platform::ftDBaseOle},  // 53
    {"BLOB", aftBlob, bftBlob, platform::ftOraBlob},  // 54
    {"BLOB", aftBlob, bftBlob, platform::ftOraClob},  // 55
    {"GRAPHIC", aftGraphic, bftBlob, platform::ftGraphic},  // 56
    {"MEMO", aftMemo, bftClob, platform::ftMemo},  // 57
    {"CLOB", aftMemo, bftClob, platform::ftMemo},  // 58
    {"FORMATTEDMEMO", aftFormattedMemo, bftClob, platform::ftFmtMemo},  // 59
    {"WIDEMEMO", aftWideMemo, bftWideClob, platform::ftWideMemo},  // 60
    {"WIDECLOB", aftWideMemo, bftWideClob, platform::ftWideMemo},  // 61
    {"GUID", aftGuid, bftChar, platform::ftGuid},  // 62
}};
// clang-format on

namespace {

// Added to a platform day offset to give the engine's day number; VEZDateToTDate subtracts it
// again.
constexpr std::int32_t kDateDelta = platform::DateDelta;
constexpr std::int32_t kMSecsPerDay = platform::MSecsPerDay;

// A linear scan of the 62 rows in table order. Duplicate keys go to the earlier row.
// SQLTypeNameToAdvancedType("FLOAT") and AdvancedTypeToVCLType(aftDouble) both use row 33
// (ftFloat), while VCLTypeToAdvancedType(ftBCD) can only find row 34.
const TSQLFieldType* FindRow(auto matches) {
  for (const TSQLFieldType& row : SQLFieldTypes)
    if (matches(row)) return &row;
  return nullptr;
}

[[noreturn]] void InvalidDateTime() {
  throw platform::EConvertError("Invalid date-time value");
}

// The day offset from 1899-12-30 and the milliseconds of the day, rounded and
// carried; refuses what is not finite.
double SplitDateTime(double D, std::int32_t& ms) {
  // NaN and infinity are refused before the split, because neither has a day or a time of day.
  if (!std::isfinite(D)) InvalidDateTime();
  double days;
  platform::SplitDateTime(D, days, ms);
  return days;
}

// The engine's day number of a day offset; refuses what Int32 cannot hold.
std::int32_t DayNumber(double days) {
  // The range is checked while the value is still a double. Casting an out-of-range double to
  // Int32 is undefined behaviour in C++.
  const double day = days + kDateDelta;
  if (day < static_cast<double>(std::numeric_limits<std::int32_t>::min()) ||
      day > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    InvalidDateTime();
  return static_cast<std::int32_t>(day);
}

[[noreturn]] void CannotCopy() {
  throw EVEZException(30054, "Cannot copy data into new memory");
}

// Allocates size bytes and lets fill write them; frees the block when fill
// fails, so a failed copy leaves nothing behind.
template <typename Fill>
void CopyInto(std::int32_t size, void*& Buffer, std::int32_t& Size, Fill fill) {
  // GetMem runs outside the try, so an allocator failure keeps its own exception and leaves
  // nothing to free. Any exception from fill is replaced by 30054. Buffer and Size are written
  // only after fill succeeds.
  void* block = MemoryManager().GetMem(size);
  try {
    fill(static_cast<std::uint8_t*>(block));
  } catch (...) {
    MemoryManager().FreeMem(block);
    CannotCopy();
  }
  Buffer = block;
  Size = size;
}

// ---- LIKE

template <typename Char>
std::basic_string_view<Char> UpToZero(std::basic_string_view<Char> s) {
  // Cuts the view at the first zero character; a view with no zero is returned whole.
  const auto z = s.find(Char(0));
  return z == std::basic_string_view<Char>::npos ? s : s.substr(0, z);
}

// Greedy match with one resumable '%': on a mismatch, the last '%' takes one
// more character and the rest is retried. A later '%' supersedes an earlier
// one, so no position is retried more than once per pattern position:
// O(n x m), and no allocation (LIKE runs once per row of a filter).
template <typename Char, typename Eq>
bool MatchLike(std::basic_string_view<Char> value, std::basic_string_view<Char> pattern,
               bool has_escape, Char escape, Eq eq) {
  value = UpToZero(value);
  pattern = UpToZero(pattern);
  // none (m + 1) marks that no '%' has been seen, since star can be at most m. mark is the value
  // position at which the current '%' stopped absorbing characters.
  const std::size_t n = value.size(), m = pattern.size(), none = m + 1;
  std::size_t i = 0, j = 0, star = none, mark = 0;
  while (i < n) {
    bool step = false;
    std::size_t width = 1;
    // Records the pattern position after the '%' and lets it match nothing at first. For "abc"
    // against "a%c": after 'a', star = 2 and mark = 1. Then 'b' fails against 'c', so i goes back
    // to mark + 1 = 2, and 'c' matches, giving true.
    if (j < m && pattern[j] == Char('%')) {
      star = ++j;  // a run of '%' means the same as one
      mark = i;
      continue;
    }
    if (j < m && pattern[j] == Char('_')) {
      step = true;
    } else if (j < m) {
      // After the escape character the next one is literal; an escape at the
      // very end matches nothing.
      if (has_escape && pattern[j] == escape) width = 2;
      // With an escape, the value character is compared with the pattern character after the
      // escape, and the pattern advances by two. An escape in the last position makes j + 2 > m,
      // so nothing can step.
      step = j + width <= m && eq(value[i], pattern[j + width - 1]);
    }
    if (step) {
      ++i;
      j += width;
    } else if (star != none) {
      // Backtracking: the last '%' takes one more value character and the pattern resumes just
      // after it.
      j = star;
      i = ++mark;
    } else {
      return false;
    }
  }
  // The value is used up; only trailing '%' may remain, so "ab" matches "ab%%" but not "ab_".
  while (j < m && pattern[j] == Char('%'))
    ++j;
  return j == m;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

TVEZBaseFieldType AdvancedTypeToBaseType(TVEZAdvancedFieldType AdvancedFieldType) {
  const auto* row =
      FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedFieldType; });
  // Through FindRow: aftDouble stops at row 33. An advanced type that is not in the table gives
  // bftUnknown.
  return row ? row->BaseFieldType : bftUnknown;
}

TVEZAdvancedFieldType BaseTypeToAdvancedType(TVEZBaseFieldType BaseFieldType) {
  const auto* row =
      FindRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseFieldType; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

// Unlike its siblings, this lookup raises on a miss instead of returning an unknown value. The
// message shows the enum's ordinal because a missing type has no name row.
TVEZAdvancedFieldType VCLTypeToAdvancedType(platform::TFieldType FieldType) {
  const auto* row = FindRow([&](const TSQLFieldType& r) { return r.FieldType == FieldType; });
  if (row == nullptr)
    throw EVEZException(30289, "Unknown DataType: '%s'",
                        {platform::IntToStr(static_cast<int>(FieldType))});
  return row->AdvancedFieldType;
}

platform::TFieldType AdvancedTypeToVCLType(TVEZAdvancedFieldType AdvancedFieldType) {
  const auto* row =
      FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedFieldType; });
  return row ? row->FieldType : platform::ftUnknown;
}

std::string AdvancedTypeToSQLTypeName(TVEZAdvancedFieldType AdvancedFieldType) {
  const auto* row =
      FindRow([&](const TSQLFieldType& r) { return r.AdvancedFieldType == AdvancedFieldType; });
  return row ? std::string(row->SqlName) : std::string("Unknown");
}

std::string BaseTypeToSQLTypeName(TVEZBaseFieldType BaseFieldType) {
  const auto* row =
      FindRow([&](const TSQLFieldType& r) { return r.BaseFieldType == BaseFieldType; });
  return row ? std::string(row->SqlName) : std::string("Unknown");
}

TVEZAdvancedFieldType SQLTypeNameToAdvancedType(std::string_view SqlName) {
  // The table names are all upper case, so upper-casing the input makes the comparison
  // case-insensitive. "varchar" finds row 4.
  const std::string name = platform::UpperCase(SqlName);
  const auto* row = FindRow([&](const TSQLFieldType& r) { return r.SqlName == name; });
  return row ? row->AdvancedFieldType : aftUnknown;
}

// String and byte types reserve room for a terminating zero: VARCHAR length 10 takes 11 bytes and
// WIDEVARCHAR length 10 takes 22. Checked arithmetic raises EIntOverflow when the size leaves
// Int32, for example Length 2147483647. Blob types and Extended take a fixed 10 bytes.
std::int32_t GetValueSize(TVEZBaseFieldType DataType, std::int32_t Length) {
  using platform::CheckedAdd;
  using platform::CheckedMul;
  switch (DataType) {
    case bftChar:
    case bftVarchar:
    case bftBytes:
    case bftVarBytes:
      // The explicit check is needed because CheckedAdd would accept -5 and return -4 without
      // complaint.
      if (Length < 0) throw platform::EIntOverflow();
      return CheckedAdd<std::int32_t>(Length, 1);
    case bftWideChar:
    case bftWideVarchar:
      if (Length < 0) throw platform::EIntOverflow();
      return CheckedMul<std::int32_t>(CheckedAdd<std::int32_t>(Length, 1), 2);
    case bftSignedInt8:
    case bftUnsignedInt8:
      return 1;
    case bftSignedInt16:
    case bftUnsignedInt16:
    case bftLogical:
      return 2;
    case bftSignedInt32:
    case bftUnsignedInt32:
    case bftSingle:
    case bftDate:
    case bftTime:
      return 4;
    case bftSignedInt64:
    case bftDouble:
    case bftDateTime:
    case bftCurrency:
      return 8;
    case bftExtended:
    case bftBlob:
    case bftClob:
    case bftWideClob:
      return 10;
    default:
      // bftUnknown and any type missing from the switch end here. BaseTypeToSQLTypeName returns
      // "Unknown" for types the table lacks.
      throw EVEZException(30050, "Unknown DataType: '%s'", {BaseTypeToSQLTypeName(DataType)});
  }
}

void CopyValueToNewBuffer(TVEZBaseFieldType DataType, std::string_view Source, void*& Buffer,
                          std::int32_t& Size) {
  // Only the narrow text types are accepted; anything else raises before any allocation.
  if (DataType != bftChar && DataType != bftVarchar) CannotCopy();
  Source = UpToZero(Source);
  const auto length = platform::CheckedCast<std::int32_t>(Source.size());
  // Text after an embedded zero is dropped: "abc\0def" gives a 4-byte block, "abc" plus the zero.
  const std::int32_t size = platform::CheckedAdd<std::int32_t>(length, 1);
  CopyInto(size, Buffer, Size, [&](std::uint8_t* p) {
    std::memcpy(p, Source.data(), Source.size());
    p[Source.size()] = 0;
  });
}

void CopyValueToNewBuffer(TVEZBaseFieldType DataType, std::u16string_view Source, void*& Buffer,
                          std::int32_t& Size) {
  if (DataType != bftWideChar && DataType != bftWideVarchar) CannotCopy();
  Source = UpToZero(Source);
  const auto length = platform::CheckedCast<std::int32_t>(Source.size());
  const std::int32_t size =
      platform::CheckedMul<std::int32_t>(platform::CheckedAdd<std::int32_t>(length, 1), 2);
  CopyInto(size, Buffer, Size, [&](std::uint8_t* p) {
    // Writes Source.size() + 1 units little-endian, the last one zero, so u"hi" becomes 6 bytes
    // whatever the host byte order.
    for (std::size_t i = 0; i <= Source.size(); ++i)
      PutLE<std::uint16_t>(p + 2 * i, i < Source.size() ? Source[i] : 0);
  });
}

void CopyValueToNewBuffer(TVEZBaseFieldType DataType, const void* Source, void*& Buffer,
                          std::int32_t& Size) {
  if (Source == nullptr) CannotCopy();
  const auto* src = static_cast<const std::uint8_t*>(Source);
  if (DataType == bftChar || DataType == bftVarchar) {
    // The string_view is built from a char pointer, so the length comes from the first zero byte;
    // the source must be zero-terminated.
    CopyValueToNewBuffer(DataType, std::string_view(reinterpret_cast<const char*>(src)), Buffer,
                         Size);
    return;
  }
  if (DataType == bftWideChar || DataType == bftWideVarchar) {
    std::u16string text;
    // Collects 2-byte little-endian units up to the first zero unit. The UTF-16 overload then
    // makes the block, so the text is built twice.
    for (const std::uint8_t* p = src;; p += 2) {
      const auto c = GetLE<std::uint16_t>(p);
      if (c == 0) break;
      text.push_back(static_cast<char16_t>(c));
    }
    CopyValueToNewBuffer(DataType, std::u16string_view(text), Buffer, Size);
    return;
  }
  // Fixed-size types copy GetValueSize(DataType, 0) bytes. An unknown type raises there, before
  // any allocation.
  const std::int32_t size = GetValueSize(DataType, 0);
  CopyInto(size, Buffer, Size,
           [&](std::uint8_t* p) { std::memcpy(p, src, static_cast<std::size_t>(size)); });
}

std::u16string VEZWideUpperCase(std::u16string_view S) {
  return platform::WideUpperCase(S);
}

std::u16string VEZWideLowerCase(std::u16string_view S) {
  return platform::WideLowerCase(S);
}

std::int32_t TDateToVEZDate(double D) {
  if (!std::isfinite(D)) InvalidDateTime();
  // trunc rounds toward zero, so -1.5 becomes day -1 before the delta is added.
  return DayNumber(std::trunc(D));
}

double VEZDateToTDate(std::int32_t Day) {
  // Subtracting in 64 bits keeps Day values near the Int32 minimum from overflowing.
  return static_cast<double>(std::int64_t{Day} - kDateDelta);
}

std::int32_t TTimeToVEZTime(double D) {
  std::int32_t ms;
  // The day part is thrown away; only the milliseconds of the rounded time are kept.
  SplitDateTime(D, ms);  // a time that rounds to midnight is 0 of the next day
  return ms;
}

double VEZTimeToTTime(std::int32_t Milliseconds) {
  // The absolute value is taken in 64 bits because negating the Int32 minimum overflows Int32. The
  // modulo then drops whole days, so 86400005 gives 5 ms, about 0.0000000579 of a day.
  const std::int64_t ms =
      std::int64_t{Milliseconds} < 0 ? -std::int64_t{Milliseconds} : std::int64_t{Milliseconds};
  return static_cast<double>(ms % kMSecsPerDay) / kMSecsPerDay;
}

TVEZDateTime TDateTimeToVEZDateTime(double D) {
  TVEZDateTime dt;
  const double days = SplitDateTime(D, dt.Time);
  dt.Date = DayNumber(days);
  return dt;
}

double VEZDateTimeToTDateTime(const TVEZDateTime& DT) {
  const double day = VEZDateToTDate(DT.Date);
  const double time = VEZTimeToTTime(DT.Time);
  // Before the base date the time is subtracted: day -1 with time 0.25 gives -1.25.
  return day < 0 ? day - time : day + time;
}

bool IsBlobBaseFieldType(TVEZBaseFieldType T) {
  return T == bftBlob || T == bftClob || T == bftWideClob;
}

bool IsBlobAdvancedFieldType(TVEZAdvancedFieldType T) {
  return T == aftBlob || T == aftGraphic || T == aftMemo || T == aftFormattedMemo ||
         T == aftWideMemo;
}

bool IsStringBaseFieldType(TVEZBaseFieldType T) {
  return T == bftChar || T == bftWideChar || T == bftVarchar || T == bftWideVarchar;
}

bool IsStringAdvancedFieldType(TVEZAdvancedFieldType T) {
  return T == aftChar || T == aftString || T == aftWideChar || T == aftWideString || T == aftGuid;
}

bool IsWideStringBaseFieldType(TVEZBaseFieldType T) {
  return T == bftWideChar || T == bftWideVarchar;
}

bool IsWideStringAdvancedFieldType(TVEZAdvancedFieldType T) {
  return T == aftWideChar || T == aftWideString;
}

bool IsBytesAdvancedFieldType(TVEZAdvancedFieldType T) {
  return T == aftBytes || T == aftVarBytes;
}

bool IsAutoincAdvancedFieldType(TVEZAdvancedFieldType T) {
  // A range test over the enumerators from aftAutoInc to aftAutoIncCardinal, so a new enumerator
  // placed between them would count as auto-increment.
  return T >= aftAutoInc && T <= aftAutoIncCardinal;
}

bool IsNumericBaseFieldType(TVEZBaseFieldType T) {
  // Relies on the base enumerators from bftSignedInt8 to bftExtended all being numeric; currency
  // lies outside that range and is added by name.
  return (T >= bftSignedInt8 && T <= bftExtended) || T == bftCurrency;
}

bool IsNumericAdvancedFieldType(TVEZAdvancedFieldType T) {
  // Goes through the table. An advanced type with no row maps to bftUnknown and so is never
  // numeric.
  return IsNumericBaseFieldType(AdvancedTypeToBaseType(T));
}

bool IsDateTimeBaseFieldType(TVEZBaseFieldType T) {
  return T == bftDate || T == bftTime || T == bftDateTime;
}

bool IsDateTimeAdvancedFieldType(TVEZAdvancedFieldType T) {
  return IsDateTimeBaseFieldType(AdvancedTypeToBaseType(T));
}

bool IsSizedAdvancedFieldType(TVEZAdvancedFieldType T) {
  return T == aftChar || T == aftString || T == aftWideChar || T == aftWideString ||
         T == aftBytes || T == aftVarBytes;
}

bool IsComparableAdvancedFieldType(TVEZAdvancedFieldType T) {
  // Blob and graphic types fall outside the range and are not comparable; only the memo kinds are
  // added back.
  return (T >= aftChar && T <= aftTimeStamp) || T == aftMemo || T == aftFormattedMemo ||
         T == aftWideMemo;
}

bool MatchLikeAnsi(std::string_view Value, std::string_view Pattern, bool HasEscape,
                   char EscapeChar, bool CaseInsensitive) {
  // Character equality is delegated to the engine collation, so case folding never depends on the
  // process locale.
  return MatchLike<char>(Value, Pattern, HasEscape, EscapeChar, [&](char a, char b) {
    return platform::AnsiCharsEqual(a, b, CaseInsensitive);
  });
}

bool MatchLikeWide(std::u16string_view Value, std::u16string_view Pattern, bool HasEscape,
                   char16_t EscapeChar, bool CaseInsensitive) {
  return MatchLike<char16_t>(Value, Pattern, HasEscape, EscapeChar, [&](char16_t a, char16_t b) {
    return platform::WideCharsEqual(a, b, CaseInsensitive);
  });
}

bool TryReadDigits(std::string_view Text, int Count, std::uint16_t& Value, int& Pos) {
  // Positions are 1-based; Pos 0 or below fails at once.
  if (Pos < 1) return false;
  const int start = Pos;
  std::uint32_t v = 0;
  while (Pos <= static_cast<int>(Text.size()) && IsDigit(Text[static_cast<std::size_t>(Pos - 1)])) {
    // Digits stop accumulating once v passes 0xFFFF. A long run cannot overflow the 32-bit value,
    // yet it still ends above 0xFFFF and so is refused.
    if (v <= 0xFFFF)
      v = v * 10 + static_cast<std::uint32_t>(Text[static_cast<std::size_t>(Pos - 1)] - '0');
    ++Pos;
  }
  const int digits = Pos - start;
  // Pos steps over the terminator even at the end of the text. "2024-01-05" read from Pos 1 with
  // Count 4 gives 2024 and leaves Pos at 6.
  ++Pos;  // over the character that ended the number
  // The number of digits must be exact: "24-01-05" fails the 4-digit year, and "2024-1-05" fails
  // the month.
  if (digits != Count || v > 0xFFFF) return false;
  Value = static_cast<std::uint16_t>(v);
  return true;
}

namespace {

// Reads fields of the given digit counts; then at most one character may
// follow the last one.
template <std::size_t N>
bool ReadFields(std::string_view Text, const int (&counts)[N], std::uint16_t (&values)[N]) {
  int pos = 1;
  for (std::size_t k = 0; k < N; ++k)
    if (!TryReadDigits(Text, counts[k], values[k], pos)) return false;
  // After the last field, pos already stands past one more character. "2024-01-05" (size 10) ends
  // with pos 12, "2024-01-05Z" (size 11) also passes, and "2024-01-05ZZ" (size 12) fails.
  return static_cast<int>(Text.size()) < pos;
}

}  // namespace

bool TryParseSQLDate(std::string_view Text, double& Value) {
  static constexpr int kCounts[] = {4, 2, 2};
  std::uint16_t v[3];
  // The fields only show the shape of the text; TryEncodeDate rejects values such as month 13 or
  // February 30.
  return ReadFields(Text, kCounts, v) && platform::TryEncodeDate(v[0], v[1], v[2], Value);
}

namespace {

// Takes "." and one to three digits (a fraction of a second) off Text into
// msec, where the dot directly follows the fields (length characters); false
// (Text left as it is) when there is none. Tried only when the fields alone do
// not read, so "12.30.45" keeps its seconds and "12:30:45Z.5" stays refused.
bool SplitMilliseconds(std::string_view& Text, std::size_t length, int& msec) {
  msec = 0;
  // The dot must sit exactly at length. Text is cut back to the fields only on success, so a
  // failed split leaves it usable.
  if (Text.size() <= length || Text[length] != '.') return false;
  const std::string_view digits = Text.substr(length + 1);
  if (digits.empty() || digits.size() > 3 || !std::all_of(digits.begin(), digits.end(), IsDigit))
    return false;
  int value = 0;
  for (char c : digits)
    value = value * 10 + (c - '0');
  // The fraction is scaled to milliseconds: ".5" gives 500, ".05" gives 50, ".123" gives 123.
  for (std::size_t n = digits.size(); n < 3; ++n)
    value *= 10;
  msec = value;
  Text = Text.substr(0, length);
  return true;
}

}  // namespace

bool TryParseSQLTime(std::string_view Text, double& Value) {
  static constexpr int kCounts[] = {2, 2, 2};
  std::uint16_t v[3];
  int msec = 0;
  if (!ReadFields(Text, kCounts, v)) {
    // Eight is the length of "HH:NN:SS". "12:30:45.250" fails the plain read because of its tail,
    // then splits off 250 ms and reads again.
    if (!SplitMilliseconds(Text, 8, msec) || !ReadFields(Text, kCounts, v)) return false;
  }
  return platform::TryEncodeTime(v[0], v[1], v[2], msec, Value);
}

bool TryParseSQLTimestamp(std::string_view Text, double& Value) {
  static constexpr int kCounts[] = {4, 2, 2, 2, 2, 2};
  std::uint16_t v[6];
  int msec = 0;
  if (!ReadFields(Text, kCounts, v)) {
    // Nineteen is the length of "YYYY-MM-DD HH:NN:SS", where the fraction has to begin.
    if (!SplitMilliseconds(Text, 19, msec) || !ReadFields(Text, kCounts, v)) return false;
  }
  return platform::TryEncodeDateTime(v[0], v[1], v[2], v[3], v[4], v[5], msec, Value);
}

}  // namespace vez
