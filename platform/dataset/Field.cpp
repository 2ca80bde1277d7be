/*
 * Implements the typed field classes on top of a dataset's record buffers. Each typed read calls
 * Field::GetData, which asks the owning dataset to copy the field's bytes into a local buffer and
 * returns false for a null value. Each write builds a buffer and passes it to SetData, which
 * checks ReadOnly against the dataset state before handing the bytes over. The base Field raises
 * an access error for every typed accessor, and each subclass overrides the ones its storage
 * supports, converting between strings, numbers, booleans, dates and Variants; fixed-width values
 * are stored little-endian through LoadLE and StoreLE. BLOB fields move whole values through a
 * stream the dataset creates, and CreateFieldOfType picks the class for a field type.
 */
#include "platform/dataset/Field.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "platform/core/CheckedMath.h"
#include "platform/core/CodePage.h"
#include "platform/core/Collation.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/core/TextConvert.h"
#include "platform/dataset/ByteOrder.h"
#include "platform/dataset/DBConsts.h"
#include "platform/dataset/DataSet.h"
#include "platform/dataset/DatabaseError.h"
#include "platform/dataset/FieldDefs.h"

namespace platform {

namespace {

// The SetVarValue overrides use this to send text through SetAsString, so text follows the field's
// own string rules, for example an empty string clearing the field.
bool IsTextVariant(const Variant& v) {
  const auto t = v.VarType();
  return t == varString || t == varUString || t == varOleStr;
}

bool IsIntegerVariant(const Variant& v) {
  switch (v.VarType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varBoolean:
      return true;
    default:
      return false;
  }
}

// Round half to even, as the platform's Round does.
double RoundEven(double v) {
  // std::nearbyint rounds in the current floating-point rounding mode; under the default
  // to-nearest mode 2.5 gives 2 and 3.5 gives 4, and it raises no inexact exception.
  return std::nearbyint(v);
}

}  // namespace

// Empty and null give an empty string, which the numeric, boolean and date setters treat as Clear.
// Wide strings are narrowed with WideToAnsi. Any other type that is not integral raises
// EInvalidCast.
std::string VariantToText(const Variant& value) {
  switch (value.VarType()) {
    case varEmpty:
    case varNull:
      return {};
    case varString:
      return value.ToAnsiString();
    case varUString:
    case varOleStr:
      return WideToAnsi(value.ToWideString());
    case varBoolean:
      // The same true and false texts are what BooleanField::SetAsString accepts, so a boolean
      // survives a round trip through text.
      return value.ToBoolean() ? dbconsts::STextTrue : dbconsts::STextFalse;
    case varDate:
      return DateTimeToStr(value.ToDouble());
    case varSingle:
    case varDouble:
      return FloatToStr(value.ToDouble());
    case varCurrency:
      return CurrToStr(value.ToDouble());
    // Handled before the integer default because IsIntegerVariant excludes varUInt64, and ToInt64
    // cannot hold values above the Int64 maximum.
    case varUInt64:
      return UIntToStr(value.ToUInt64());
    default:
      if (IsIntegerVariant(value)) return IntToStr(value.ToInt64());
      throw EInvalidCast("Invalid variant type conversion");
  }
}

// ---- Field

Field::Field(TFieldType type, int size) : type_(type), size_(size) {}

// Raises SDataSetMissing when the field is not attached to a dataset. IsNull passes a null buffer
// and uses only the returned flag.
bool Field::GetData(void* buffer, bool native_format) const {
  if (dataset_ == nullptr) DatabaseError(Format(dbconsts::SDataSetMissing, {DisplayName()}));
  return dataset_->GetFieldData(*this, buffer, native_format);
}

void Field::SetData(const void* buffer, bool native_format) {
  if (dataset_ == nullptr) DatabaseError(Format(dbconsts::SDataSetMissing, {DisplayName()}));
  // A ReadOnly field can still be written while the dataset computes calculated or internal-calc
  // fields, sets key values or filters; in any other state the write raises SFieldReadOnly,
  // prefixed by the dataset's name.
  const TDataSetState s = dataset_->State();
  if (ReadOnly && s != TDataSetState::dsCalcFields && s != TDataSetState::dsSetKey &&
      s != TDataSetState::dsFilter && s != TDataSetState::dsInternalCalc)
    DatabaseError(Format(dbconsts::SFieldReadOnly, {DisplayName()}), dataset_->Name);
  dataset_->SetFieldData(*this, buffer, native_format);
}

bool Field::IsNull() const {
  return !GetData(nullptr);
}

// While attached, this may only change while the dataset is inactive, and a field may not look up
// into its own dataset. A detached field just stores the pointer.
void Field::SetLookupDataSet(DataSet* value) {
  if (dataset_ != nullptr) {
    dataset_->CheckInactive();
    if (value == dataset_) DatabaseError(dbconsts::SCircularDataLink, dataset_->Name);
    // The dataset hears when the lookup dataset goes away and clears the
    // link, so no field keeps a pointer to a freed dataset.
    if (value != nullptr) dataset_->FreeNotification(*value);
  }
  lookup_dataset_ = value;
}

// The lookup key and result setters share this rule: check inactive when attached, then store the
// text unchanged.
void Field::SetKeyFields(std::string value) {
  if (dataset_ != nullptr) dataset_->CheckInactive();
  key_fields_ = std::move(value);
}

void Field::SetLookupKeyFields(std::string value) {
  if (dataset_ != nullptr) dataset_->CheckInactive();
  lookup_key_fields_ = std::move(value);
}

void Field::SetLookupResultField(std::string value) {
  if (dataset_ != nullptr) dataset_->CheckInactive();
  lookup_result_field_ = std::move(value);
}

// Without an OnValidate handler, validation does nothing and accepts the buffer.
void Field::Validate(const void* buffer) {
  if (OnValidate) OnValidate(*this, buffer);
}

void Field::Change() {
  if (OnChange) OnChange(*this);
}

// DatabaseError never returns, so every accessor below that calls this always throws and needs no
// return value.
void Field::AccessError(const char* type_name) const {
  DatabaseError(Format(dbconsts::SFieldAccessError, {DisplayName(), type_name}));
}

// The value and bounds are all formatted through FloatToStr, so integer bounds appear in float
// notation.
void Field::RangeError(long double value, long double min, long double max) const {
  DatabaseError(Format(dbconsts::SFieldRangeError,
                       {FloatToStr(value), DisplayName(), FloatToStr(min), FloatToStr(max)}));
}

// The base accessors raise SFieldAccessError naming the field and the requested type. Subclasses
// override only the accessors their storage supports.
std::string Field::AsString() const {
  AccessError("String");
}
void Field::SetAsString(const std::string&) {
  AccessError("String");
}
std::int32_t Field::AsInteger() const {
  AccessError("Integer");
}
void Field::SetAsInteger(std::int32_t) {
  AccessError("Integer");
}
// The default falls back to AsInteger, so a subclass that overrides only AsInteger still serves
// 64-bit reads.
std::int64_t Field::AsLargeInt() const {
  return AsInteger();
}
// Range-checked before narrowing: 3000000000 raises RangeError with bounds -2147483648 and
// 2147483647 instead of being truncated.
void Field::SetAsLargeInt(std::int64_t value) {
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max())
    RangeError(static_cast<long double>(value), std::numeric_limits<std::int32_t>::min(),
               std::numeric_limits<std::int32_t>::max());
  SetAsInteger(static_cast<std::int32_t>(value));
}
double Field::AsFloat() const {
  AccessError("Float");
}
void Field::SetAsFloat(double) {
  AccessError("Float");
}
bool Field::AsBoolean() const {
  AccessError("Boolean");
}
void Field::SetAsBoolean(bool) {
  AccessError("Boolean");
}
TDateTime Field::AsDateTime() const {
  AccessError("DateTime");
}
void Field::SetAsDateTime(TDateTime) {
  AccessError("DateTime");
}
// The wide accessors default to the narrow string accessors, so a field without string support
// fails here in the same way.
std::u16string Field::AsWideString() const {
  return AnsiToWide(AsString());
}
void Field::SetAsWideString(const std::u16string& value) {
  SetAsString(WideToAnsi(value));
}
Variant Field::Value() const {
  AccessError("Variant");
}
void Field::SetVarValue(const Variant&) {
  AccessError("Variant");
}

void Field::SetValue(const Variant& value) {
  // Empty clears too: an empty value in AppendRecord leaves the column to
  // the engine (autoincrement) instead of storing 0.
  if (value.IsNull() || value.IsEmpty())
    Clear();
  else
    SetVarValue(value);
}

// Copying goes through Variant, so the target's SetVarValue does the conversion; an IntegerField
// holding 42 assigned to a StringField stores the text "42".
void Field::Assign(const Field& source) {
  if (&source == this) return;
  if (source.IsNull())
    Clear();
  else
    SetValue(source.Value());
}

// ---- StringField

bool StringField::GetValue(std::string& value) const {
  // The dataset writes at most DataSize bytes. The text ends at the first NUL or after Size bytes,
  // whichever comes first, so a value of Size 5 holding "ABCDE" with no terminator still reads as
  // five characters.
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(DataSize()), 0);
  if (!GetData(buf.data())) return false;
  const auto* p = reinterpret_cast<const char*>(buf.data());
  value.assign(p, strnlen(p, static_cast<std::size_t>(Size())));
  return true;
}

std::string StringField::AsString() const {
  std::string s;
  return GetValue(s) ? s : std::string();
}

void StringField::SetAsString(const std::string& value) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(DataSize()), 0);
  // The copy stops at the first embedded NUL and at Size: for Size 3, "abcdef" stores "abc". The
  // rest of the zero-filled buffer terminates shorter values.
  const std::size_t n =
      std::min(strnlen(value.c_str(), value.size()), static_cast<std::size_t>(Size()));
  std::memcpy(buf.data(), value.data(), n);
  SetData(buf.data());
}

// A null value gives 0 instead of calling the parser; the numeric and date getters below follow
// the same pattern.
std::int32_t StringField::AsInteger() const {
  std::string s;
  return GetValue(s) ? StrToInt(s) : 0;
}
void StringField::SetAsInteger(std::int32_t value) {
  SetAsString(IntToStr(value));
}
std::int64_t StringField::AsLargeInt() const {
  std::string s;
  return GetValue(s) ? StrToInt64(s) : 0;
}
void StringField::SetAsLargeInt(std::int64_t value) {
  SetAsString(IntToStr(value));
}
double StringField::AsFloat() const {
  std::string s;
  return GetValue(s) ? static_cast<double>(StrToFloat(s)) : 0.0;
}
void StringField::SetAsFloat(double value) {
  SetAsString(FloatToStr(value));
}
// Only the first character counts: "Yes", "true" and "t" read as true, while any other text, empty
// or null reads as false.
bool StringField::AsBoolean() const {
  const std::string s = AsString();
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}
void StringField::SetAsBoolean(bool value) {
  // "T" and "F" are what AsBoolean reads back as true and false.
  SetAsString(value ? "T" : "F");
}
TDateTime StringField::AsDateTime() const {
  std::string s;
  return GetValue(s) ? StrToDateTime(s) : 0.0;
}
void StringField::SetAsDateTime(TDateTime value) {
  SetAsString(DateTimeToStr(value));
}
Variant StringField::Value() const {
  std::string s;
  // A null field gives a Null variant rather than an empty string, so SetValue and Assign on the
  // receiving field clear it instead of storing text.
  return GetValue(s) ? Variant::FromString(std::move(s)) : Variant::Null();
}
void StringField::SetVarValue(const Variant& value) {
  SetAsString(VariantToText(value));
}

// ---- WideStringField

bool WideStringField::GetValue(std::u16string& value) const {
  // Size counts UTF-16 units here. The extra slot keeps the buffer terminated, and reading stops
  // at the first zero unit or after Size units.
  std::vector<char16_t> buf(static_cast<std::size_t>(Size()) + 1, 0);
  if (!GetData(buf.data())) return false;
  std::size_t n = 0;
  while (n < static_cast<std::size_t>(Size()) && buf[n] != 0)
    ++n;
  value.assign(buf.data(), n);
  return true;
}

std::u16string WideStringField::AsWideString() const {
  std::u16string s;
  return GetValue(s) ? s : std::u16string();
}

void WideStringField::SetAsWideString(const std::u16string& value) {
  std::vector<char16_t> buf(static_cast<std::size_t>(Size()) + 1, 0);
  std::size_t n = 0;
  // Copies at most Size units and stops at an embedded zero; the last slot stays zero as the
  // terminator.
  while (n < value.size() && n < static_cast<std::size_t>(Size()) && value[n] != 0)
    ++n;
  std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), buf.begin());
  SetData(buf.data());
}

std::string WideStringField::AsString() const {
  return WideToAnsi(AsWideString());
}
void WideStringField::SetAsString(const std::string& value) {
  SetAsWideString(AnsiToWide(value));
}
Variant WideStringField::Value() const {
  std::u16string s;
  return GetValue(s) ? Variant::FromUString(std::move(s)) : Variant::Null();
}
void WideStringField::SetVarValue(const Variant& value) {
  // Wide variants stay wide, so no text is narrowed through WideToAnsi before it is stored; other
  // kinds go through VariantToText.
  if (value.VarType() == varUString || value.VarType() == varOleStr)
    SetAsWideString(value.ToWideString());
  else
    SetAsString(VariantToText(value));
}

// ---- IntegerField

IntegerField::IntegerField(TFieldType type) : Field(type, 0) {
  // Bounds by type: Smallint -32768 to 32767, Word 0 to 65535, Largeint the full Int64 range, and
  // any other type the Int32 range. SetAsLargeInt enforces them.
  switch (type) {
    case ftSmallint:
      min_ = std::numeric_limits<std::int16_t>::min();
      max_ = std::numeric_limits<std::int16_t>::max();
      break;
    case ftWord:
      min_ = 0;
      max_ = std::numeric_limits<std::uint16_t>::max();
      break;
    case ftLargeint:
      min_ = std::numeric_limits<std::int64_t>::min();
      max_ = std::numeric_limits<std::int64_t>::max();
      break;
    default:
      min_ = std::numeric_limits<std::int32_t>::min();
      max_ = std::numeric_limits<std::int32_t>::max();
      break;
  }
}

// These widths match the byte counts GetValue decodes and SetAsLargeInt encodes for each type.
int IntegerField::DataSize() const {
  switch (DataType()) {
    case ftSmallint:
    case ftWord:
      return 2;
    case ftLargeint:
      return 8;
    default:
      return 4;
  }
}

bool IntegerField::GetValue(std::int64_t& value) const {
  // Eight zeroed bytes fit every width. Word is zero-extended and the signed widths are
  // sign-extended into the Int64 result.
  std::uint8_t buf[8] = {};
  if (!GetData(buf)) return false;
  switch (DataType()) {
    case ftSmallint:
      value = LoadLE<std::int16_t>(buf);
      break;
    case ftWord:
      value = LoadLE<std::uint16_t>(buf);
      break;
    case ftLargeint:
      value = LoadLE<std::int64_t>(buf);
      break;
    default:
      value = LoadLE<std::int32_t>(buf);
      break;
  }
  return true;
}

std::int64_t IntegerField::AsLargeInt() const {
  std::int64_t v = 0;
  return GetValue(v) ? v : 0;
}

void IntegerField::SetAsLargeInt(std::int64_t value) {
  // Checking before the narrowing cast keeps values from wrapping: 70000 in a Smallint raises
  // RangeError with bounds -32768 and 32767.
  if (value < min_ || value > max_)
    RangeError(static_cast<long double>(value), static_cast<long double>(min_),
               static_cast<long double>(max_));
  std::uint8_t buf[8] = {};
  switch (DataType()) {
    case ftSmallint:
      StoreLE(buf, static_cast<std::int16_t>(value));
      break;
    case ftWord:
      StoreLE(buf, static_cast<std::uint16_t>(value));
      break;
    case ftLargeint:
      StoreLE(buf, value);
      break;
    default:
      StoreLE(buf, static_cast<std::int32_t>(value));
      break;
  }
  SetData(buf);
}

std::int32_t IntegerField::AsInteger() const {
  // A Largeint value outside Int32 raises here instead of being truncated by the cast.
  const std::int64_t v = AsLargeInt();
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    RangeError(static_cast<long double>(v), std::numeric_limits<std::int32_t>::min(),
               std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(v);
}

void IntegerField::SetAsInteger(std::int32_t value) {
  SetAsLargeInt(value);
}

std::string IntegerField::AsString() const {
  std::int64_t v = 0;
  return GetValue(v) ? IntToStr(v) : std::string();
}

void IntegerField::SetAsString(const std::string& value) {
  // An empty string clears the field instead of parsing as zero.
  if (value.empty()) {
    Clear();
    return;
  }
  SetAsLargeInt(StrToInt64(value));
}

double IntegerField::AsFloat() const {
  return static_cast<double>(AsLargeInt());
}

void IntegerField::SetAsFloat(double value) {
  // Rounding happens before the range test, and RangeError reports the unrounded value: 32767.5
  // rounds to 32768, which fails r < 32768 for a Smallint. NaN fails both comparisons, so it
  // raises as well.
  const double r = RoundEven(value);
  // Compared as doubles first: casting an out-of-range double is undefined.
  // max_ + 1 is exact for every width (2^63 for Int64, where max_ rounds up).
  if (!(r >= static_cast<double>(min_) && r < static_cast<double>(max_) + 1.0))
    RangeError(value, static_cast<long double>(min_), static_cast<long double>(max_));
  SetAsLargeInt(static_cast<std::int64_t>(r));
}

Variant IntegerField::Value() const {
  std::int64_t v = 0;
  if (!GetValue(v)) return Variant::Null();
  // Word falls to the default and returns an Integer variant, because 65535 does not fit a
  // Smallint.
  switch (DataType()) {
    case ftSmallint:
      return Variant::FromSmallint(static_cast<std::int16_t>(v));
    case ftLargeint:
      return Variant::FromInt64(v);
    default:
      return Variant::FromInteger(static_cast<std::int32_t>(v));
  }
}

void IntegerField::SetVarValue(const Variant& value) {
  if (IsTextVariant(value))
    SetAsString(VariantToText(value));
  else if (value.VarType() == varUInt64) {
    // The test is unsigned and there is no lower bound to check, so a value above the field's
    // maximum raises before the cast could turn it negative.
    const std::uint64_t u = value.ToUInt64();
    if (u > static_cast<std::uint64_t>(max_))
      RangeError(static_cast<long double>(u), static_cast<long double>(min_),
                 static_cast<long double>(max_));
    SetAsLargeInt(static_cast<std::int64_t>(u));
  } else if (IsIntegerVariant(value))
    SetAsLargeInt(value.ToInt64());
  else
    SetAsFloat(value.ToDouble());
}

// ---- FloatField

bool FloatField::GetValue(double& value) const {
  // A float is stored as an 8-byte little-endian double.
  std::uint8_t buf[8] = {};
  if (!GetData(buf)) return false;
  value = LoadLE<double>(buf);
  return true;
}

double FloatField::AsFloat() const {
  double v = 0;
  return GetValue(v) ? v : 0.0;
}

void FloatField::SetAsFloat(double value) {
  std::uint8_t buf[8];
  StoreLE(buf, value);
  SetData(buf);
}

std::string FloatField::AsString() const {
  double v = 0;
  return GetValue(v) ? FloatToStr(v) : std::string();
}

void FloatField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  double v = 0;
  // Unparseable text raises EConvertError quoting the text, and the field is left unchanged.
  if (!TryStrToFloat(value, v))
    throw EConvertError(Format("'%s' is not a valid floating point value", {value}));
  SetAsFloat(v);
}

std::int64_t FloatField::AsLargeInt() const {
  // Rounds half to even, then checks the range. The upper bound is exclusive because the largest
  // Int64 cannot be represented as a double; NaN fails both tests.
  const double r = RoundEven(AsFloat());
  // 2^63 is the first double past the largest Int64.
  if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
    RangeError(r, std::numeric_limits<std::int64_t>::min(),
               std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(r);
}

std::int32_t FloatField::AsInteger() const {
  const double r = RoundEven(AsFloat());
  // Both Int32 bounds are exact doubles, so the upper test can be inclusive: 2147483647.4 rounds
  // to 2147483647 and passes.
  if (!(r >= -2147483648.0 && r <= 2147483647.0))
    RangeError(r, std::numeric_limits<std::int32_t>::min(),
               std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(r);
}

void FloatField::SetAsInteger(std::int32_t value) {
  SetAsFloat(value);
}
void FloatField::SetAsLargeInt(std::int64_t value) {
  // Int64 values beyond 2^53 round to the nearest representable double, so 2^53 + 1 is stored as
  // 2^53.
  SetAsFloat(static_cast<double>(value));
}

Variant FloatField::Value() const {
  double v = 0;
  return GetValue(v) ? Variant::FromDouble(v) : Variant::Null();
}

void FloatField::SetVarValue(const Variant& value) {
  if (IsTextVariant(value))
    SetAsString(VariantToText(value));
  else
    SetAsFloat(value.ToDouble());
}

// CurrencyField shares FloatField's storage and accessors; only the Variant kind it returns
// differs.
Variant CurrencyField::Value() const {
  double v = 0;
  return GetValue(v) ? Variant::FromCurrency(v) : Variant::Null();
}

// ---- BooleanField

bool BooleanField::GetValue(bool& value) const {
  // A boolean is a 2-byte little-endian integer. Any nonzero value reads as true, and SetAsBoolean
  // writes -1 for true.
  std::uint8_t buf[2] = {};
  if (!GetData(buf)) return false;
  value = LoadLE<std::int16_t>(buf) != 0;
  return true;
}

bool BooleanField::AsBoolean() const {
  bool v = false;
  return GetValue(v) && v;
}

void BooleanField::SetAsBoolean(bool value) {
  std::uint8_t buf[2];
  StoreLE(buf, static_cast<std::int16_t>(value ? -1 : 0));
  SetData(buf);
}

std::string BooleanField::AsString() const {
  bool v = false;
  if (!GetValue(v)) return {};
  return v ? dbconsts::STextTrue : dbconsts::STextFalse;
}

void BooleanField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  const std::string_view t = dbconsts::STextTrue, f = dbconsts::STextFalse;
  // Any case-insensitive prefix of the false text is accepted, then any prefix of the true text;
  // false is tested first, so a prefix common to both reads as false. Any other text raises
  // SInvalidBoolValue.
  if (value.size() <= f.size() && AnsiSameText(value, f.substr(0, value.size())))
    SetAsBoolean(false);
  else if (value.size() <= t.size() && AnsiSameText(value, t.substr(0, value.size())))
    SetAsBoolean(true);
  else
    DatabaseError(Format(dbconsts::SInvalidBoolValue, {value, DisplayName()}));
}

Variant BooleanField::Value() const {
  bool v = false;
  return GetValue(v) ? Variant::FromBoolean(v) : Variant::Null();
}

void BooleanField::SetVarValue(const Variant& value) {
  if (IsTextVariant(value))
    SetAsString(VariantToText(value));
  else
    SetAsBoolean(value.ToBoolean());
}

// ---- DateTimeField (and date, time)

int DateTimeField::DataSize() const {
  // Date and time store 4 bytes in native format, and date-time stores 8.
  return DataType() == ftDateTime ? 8 : 4;
}

bool DateTimeField::GetValue(TDateTime& value) const {
  double v = 0;
  // Read with native_format false, so the dataset always delivers a double, whatever the native
  // width.
  if (!GetData(&v, false)) return false;
  value = v;
  return true;
}

TDateTime DateTimeField::AsDateTime() const {
  TDateTime v = 0;
  return GetValue(v) ? v : 0.0;
}

void DateTimeField::SetAsDateTime(TDateTime value) {
  SetData(&value, false);
}
double DateTimeField::AsFloat() const {
  return AsDateTime();
}
void DateTimeField::SetAsFloat(double value) {
  SetAsDateTime(value);
}

std::string DateTimeField::AsString() const {
  TDateTime v = 0;
  if (!GetValue(v)) return {};
  // The formatter follows the type, so a date field shows no time part and a time field shows no
  // date part.
  switch (DataType()) {
    case ftDate:
      return DateToStr(v);
    case ftTime:
      return TimeToStr(v);
    default:
      return DateTimeToStr(v);
  }
}

void DateTimeField::SetAsString(const std::string& value) {
  if (value.empty()) {
    Clear();
    return;
  }
  // The parser follows the type in the same way as AsString, so text produced by AsString parses
  // back on each type.
  switch (DataType()) {
    case ftDate:
      SetAsDateTime(StrToDate(value));
      break;
    case ftTime:
      SetAsDateTime(StrToTime(value));
      break;
    default:
      SetAsDateTime(StrToDateTime(value));
      break;
  }
}

Variant DateTimeField::Value() const {
  TDateTime v = 0;
  return GetValue(v) ? Variant::FromDate(v) : Variant::Null();
}

void DateTimeField::SetVarValue(const Variant& value) {
  if (IsTextVariant(value))
    SetAsString(VariantToText(value));
  else
    SetAsDateTime(value.ToDouble());
}

// ---- SQL time stamps

void EncodeSQLTimeStamp(const TSQLTimeStamp& v, std::uint8_t* out) {
  // Layout: six 16-bit fields at byte offsets 0 to 10, then a 32-bit Fractions value at offset 12,
  // all little-endian whatever the host byte order.
  StoreLE(out + 0, v.Year);
  StoreLE(out + 2, v.Month);
  StoreLE(out + 4, v.Day);
  StoreLE(out + 6, v.Hour);
  StoreLE(out + 8, v.Minute);
  StoreLE(out + 10, v.Second);
  StoreLE(out + 12, v.Fractions);
}

TSQLTimeStamp DecodeSQLTimeStamp(const std::uint8_t* in) {
  TSQLTimeStamp v;
  v.Year = LoadLE<std::uint16_t>(in + 0);
  v.Month = LoadLE<std::uint16_t>(in + 2);
  v.Day = LoadLE<std::uint16_t>(in + 4);
  v.Hour = LoadLE<std::uint16_t>(in + 6);
  v.Minute = LoadLE<std::uint16_t>(in + 8);
  v.Second = LoadLE<std::uint16_t>(in + 10);
  v.Fractions = LoadLE<std::uint32_t>(in + 12);
  return v;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  int y, mo, d, h, mi, s, ms;
  DecodeDateTime(value, y, mo, d, h, mi, s, ms);
  TSQLTimeStamp r;
  r.Year = static_cast<std::uint16_t>(y);
  r.Month = static_cast<std::uint16_t>(mo);
  r.Day = static_cast<std::uint16_t>(d);
  r.Hour = static_cast<std::uint16_t>(h);
  r.Minute = static_cast<std::uint16_t>(mi);
  r.Second = static_cast<std::uint16_t>(s);
  // Milliseconds go into Fractions, so Fractions counts milliseconds from 0 to 999 in both
  // directions of conversion.
  r.Fractions = static_cast<std::uint32_t>(ms);
  return r;
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& v) {
  // Fractions above 999 are rejected because they are passed to EncodeDateTime as milliseconds.
  if (v.Fractions > 999) throw EConvertError("Invalid argument to time encode");
  return EncodeDateTime(v.Year, v.Month, v.Day, v.Hour, v.Minute, v.Second,
                        static_cast<int>(v.Fractions));
}

bool SQLTimeStampField::GetValue(TSQLTimeStamp& value) const {
  // Read in the non-native layout that DecodeSQLTimeStamp expects.
  std::uint8_t buf[kSQLTimeStampSize] = {};
  if (!GetData(buf, false)) return false;
  value = DecodeSQLTimeStamp(buf);
  return true;
}

TDateTime SQLTimeStampField::AsDateTime() const {
  TSQLTimeStamp v;
  // A null value gives 0.0 without any conversion.
  return GetValue(v) ? SQLTimeStampToDateTime(v) : 0.0;
}

void SQLTimeStampField::SetAsDateTime(TDateTime value) {
  std::uint8_t buf[kSQLTimeStampSize];
  EncodeSQLTimeStamp(DateTimeToSQLTimeStamp(value), buf);
  SetData(buf, false);
}

double SQLTimeStampField::AsFloat() const {
  return AsDateTime();
}

std::string SQLTimeStampField::AsString() const {
  TSQLTimeStamp v;
  return GetValue(v) ? DateTimeToStr(SQLTimeStampToDateTime(v)) : std::string();
}

void SQLTimeStampField::SetAsString(const std::string& value) {
  if (value.empty())
    Clear();
  else
    SetAsDateTime(StrToDateTime(value));
}

Variant SQLTimeStampField::Value() const {
  TSQLTimeStamp v;
  return GetValue(v) ? Variant::FromDate(SQLTimeStampToDateTime(v)) : Variant::Null();
}

void SQLTimeStampField::SetVarValue(const Variant& value) {
  if (IsTextVariant(value))
    SetAsString(VariantToText(value));
  else
    SetAsDateTime(value.ToDouble());
}

// ---- BytesField

bool BytesField::GetValue(std::string& bytes) const {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(DataSize()), 0);
  if (!GetData(buf.data())) return false;
  // VarBytes data starts with a 2-byte little-endian length, capped at Size: a prefix of 10 with
  // Size 4 yields 4 bytes. Fixed Bytes return the whole buffer, trailing zeros included.
  if (DataType() == ftVarBytes) {
    const std::size_t n =
        std::min<std::size_t>(LoadLE<std::uint16_t>(buf.data()), static_cast<std::size_t>(Size()));
    bytes.assign(reinterpret_cast<const char*>(buf.data()) + 2, n);
  } else {
    bytes.assign(reinterpret_cast<const char*>(buf.data()), buf.size());
  }
  return true;
}

std::string BytesField::AsString() const {
  std::string s;
  return GetValue(s) ? s : std::string();
}

void BytesField::SetAsString(const std::string& value) {
  std::vector<std::uint8_t> buf(static_cast<std::size_t>(DataSize()), 0);
  // Bytes beyond Size are dropped. VarBytes records the stored count in its 2-byte prefix, and
  // fixed Bytes leave the remainder zero.
  const std::size_t n = std::min(value.size(), static_cast<std::size_t>(Size()));
  if (DataType() == ftVarBytes) {
    StoreLE(buf.data(), static_cast<std::uint16_t>(n));
    std::memcpy(buf.data() + 2, value.data(), n);
  } else {
    std::memcpy(buf.data(), value.data(), n);
  }
  SetData(buf.data());
}

Variant BytesField::Value() const {
  std::string s;
  if (!GetValue(s)) return Variant::Null();
  // The value becomes a Variant array with one byte variant per byte, which SetVarValue accepts
  // back.
  std::vector<Variant> items;
  items.reserve(s.size());
  for (const char c : s)
    items.push_back(Variant::FromByte(static_cast<std::uint8_t>(c)));
  return Variant::FromArray(std::move(items));
}

void BytesField::SetVarValue(const Variant& value) {
  // Each array item must lie in 0 to 255, or EInvalidCast is raised before anything is written.
  // Any other value stores its text bytes.
  if (value.IsArray()) {
    std::string s;
    for (const Variant& item : value.Items()) {
      const std::int64_t b = item.ToInt64();
      if (b < 0 || b > 255) throw EInvalidCast("Invalid variant type conversion");
      s.push_back(static_cast<char>(b));
    }
    SetAsString(s);
  } else {
    SetAsString(VariantToText(value));
  }
}

// ---- BLOB fields

namespace {

// The const_cast is needed because CreateBlobStream takes a non-const Field while the readers are
// const. A missing dataset or a null stream raises.
std::unique_ptr<Stream> OpenBlob(const Field& field, TBlobStreamMode mode) {
  DataSet* ds = field.GetDataSet();
  if (ds == nullptr) DatabaseError(Format(dbconsts::SDataSetMissing, {field.DisplayName()}));
  std::unique_ptr<Stream> s = ds->CreateBlobStream(const_cast<Field&>(field), mode);
  if (!s) DatabaseError(Format(dbconsts::SNoBlobStream, {field.DisplayName()}));
  return s;
}

std::string ReadAll(Stream& s) {
  const std::int64_t size = s.GetSize();
  // The size must fit the Int32 count Read takes. Seeking to the start first makes ReadAll return
  // the whole value wherever the stream was positioned, and a short read raises EReadError.
  if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) throw EIntOverflow();
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (s.Seek(0, soBeginning) != 0) throw EReadError("Stream read error");
  if (size > 0 && s.Read(bytes.data(), static_cast<std::int32_t>(size)) != size)
    throw EReadError("Stream read error");
  return bytes;
}

// Writes at the stream's current position. An empty value writes nothing, and a short write raises
// EWriteError.
void WriteAll(Stream& s, std::string_view bytes) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    throw EIntOverflow();
  const auto n = static_cast<std::int32_t>(bytes.size());
  if (n > 0 && s.Write(bytes.data(), n) != n) throw EWriteError("Stream write error");
}

}  // namespace

std::string BlobField::AsString() const {
  // A null BLOB gives an empty string without opening a stream.
  if (IsNull()) return {};
  auto s = OpenBlob(*this, TBlobStreamMode::bmRead);
  return ReadAll(*s);
}

void BlobField::SetAsString(const std::string& value) {
  auto s = OpenBlob(*this, TBlobStreamMode::bmWrite);
  WriteAll(*s, value);
}

std::int64_t BlobField::BlobSize() const {
  // The temporary stream is released at the end of the statement, once its size has been read.
  if (IsNull()) return 0;
  return OpenBlob(*this, TBlobStreamMode::bmRead)->GetSize();
}

Variant BlobField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromString(AsString());
}

void BlobField::SetVarValue(const Variant& value) {
  // Array items become bytes through ToInt64, one byte per item.
  if (value.IsArray()) {
    std::string s;
    for (const Variant& item : value.Items())
      s.push_back(static_cast<char>(item.ToInt64()));
    SetAsString(s);
  } else {
    SetAsString(VariantToText(value));
  }
}

void BlobField::LoadFromStream(Stream& stream) {
  // Reads from the current position to the end: at position 4 of a 10-byte stream, 6 bytes are
  // read. A position past the end or more than Int32 bytes raises.
  const std::int64_t pos = stream.Seek(0, soCurrent);
  const std::int64_t size = stream.GetSize();
  if (pos < 0 || size < pos || size - pos > std::numeric_limits<std::int32_t>::max())
    throw EReadError("Stream read error");
  std::string bytes(static_cast<std::size_t>(size - pos), '\0');
  if (!bytes.empty() && stream.Read(bytes.data(), static_cast<std::int32_t>(bytes.size())) !=
                            static_cast<std::int32_t>(bytes.size()))
    throw EReadError("Stream read error");
  SetAsString(bytes);
}

void BlobField::SaveToStream(Stream& stream) const {
  WriteAll(stream, AsString());
}

// A BLOB source copies its raw bytes through streams, and a null source clears. The read stream is
// released before the write stream opens, so the two are never open together. Any other source
// goes through Field::Assign.
void BlobField::Assign(const Field& source) {
  if (&source == this) return;
  if (source.IsBlob()) {
    if (source.IsNull()) {
      Clear();
      return;
    }
    auto in = OpenBlob(source, TBlobStreamMode::bmRead);
    const std::string bytes = ReadAll(*in);
    in.reset();
    auto out = OpenBlob(*this, TBlobStreamMode::bmWrite);
    WriteAll(*out, bytes);
    return;
  }
  Field::Assign(source);
}

// Stores UTF-16 units as raw bytes, two per character; an odd trailing byte is dropped by the
// division.
std::u16string WideMemoField::AsWideString() const {
  const std::string bytes = BlobField::AsString();
  std::u16string s(bytes.size() / 2, u'\0');
  std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

void WideMemoField::SetAsWideString(const std::u16string& value) {
  std::string bytes(value.size() * 2, '\0');
  std::memcpy(bytes.data(), value.data(), bytes.size());
  BlobField::SetAsString(bytes);
}

std::string WideMemoField::AsString() const {
  return WideToAnsi(AsWideString());
}
void WideMemoField::SetAsString(const std::string& value) {
  SetAsWideString(AnsiToWide(value));
}
Variant WideMemoField::Value() const {
  if (IsNull()) return Variant::Null();
  return Variant::FromUString(AsWideString());
}
void WideMemoField::SetVarValue(const Variant& value) {
  if (value.VarType() == varUString || value.VarType() == varOleStr)
    SetAsWideString(value.ToWideString());
  else
    SetAsString(VariantToText(value));
}

// ---- field classes by type

std::unique_ptr<Field> CreateFieldOfType(TFieldType type, int size) {
  // Size matters only for string, wide string and bytes classes; the other classes fix their own
  // width. Unlisted types return null, so callers must check the result.
  switch (type) {
    case ftString:
    case ftFixedChar:
      return std::make_unique<StringField>(size, type);
    case ftGuid:
      return std::make_unique<GuidField>();
    case ftWideString:
      return std::make_unique<WideStringField>(size);
    case ftSmallint:
      return std::make_unique<SmallintField>();
    case ftWord:
      return std::make_unique<WordField>();
    case ftInteger:
      return std::make_unique<IntegerField>();
    case ftAutoInc:
      return std::make_unique<AutoIncField>();
    case ftLargeint:
      return std::make_unique<LargeintField>();
    case ftFloat:
      return std::make_unique<FloatField>();
    case ftCurrency:
      return std::make_unique<CurrencyField>();
    case ftBoolean:
      return std::make_unique<BooleanField>();
    case ftDate:
      return std::make_unique<DateField>();
    case ftTime:
      return std::make_unique<TimeField>();
    case ftDateTime:
      return std::make_unique<DateTimeField>();
    case ftTimeStamp:
      return std::make_unique<SQLTimeStampField>();
    case ftBytes:
      return std::make_unique<BytesField>(size);
    case ftVarBytes:
      return std::make_unique<VarBytesField>(size);
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob:
      return std::make_unique<MemoField>(type);
    case ftWideMemo:
      return std::make_unique<WideMemoField>();
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return std::make_unique<BlobField>(type);
    default:
      return nullptr;
  }
}

}  // namespace platform
