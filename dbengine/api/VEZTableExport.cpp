// The table component's SQL script export. The script is the engine's own
// dialect: DROP/CREATE TABLE for the structure and one INSERT per record.
#include "dbengine/api/VEZTableExport.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbengine/api/VEZAdvancedDefs.h"
#include "dbengine/api/VEZDefConverters.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/api/VEZTableCopy.h"
#include "dbengine/foundation/VEZAssignFieldValue.h"
#include "dbengine/foundation/VEZBase64.h"
#include "dbengine/foundation/VEZErrorText.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZLexer.h"
#include "dbengine/foundation/VEZReservedWords.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/foundation/VEZVariant.h"
#include "dbengine/storage/VEZBaseExpression.h"
#include "platform/core/CodePage.h"
#include "platform/core/Collation.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/Format.h"
#include "platform/dataset/Field.h"
#include "platform/os/File.h"
#include "platform/os/FileQueries.h"

namespace vez {

void TVEZExportToSqlOptions::Assign(const TVEZExportToSqlOptions& source) {
  FStructure = source.FStructure;
  FAddDropTable = source.FAddDropTable;
  FBlobSettings = source.FBlobSettings;
  FData = source.FData;
  FFieldNamesInInserts = source.FFieldNamesInInserts;
}

namespace {

constexpr std::string_view kCRLF = "\r\n";

std::string QuotedString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return out;
}

// A name the lexer would split, read as a number or a parameter, or take for
// a keyword goes in quotes, or the script would not read back. Letters beyond
// ASCII are word characters to the lexer.
std::string SqlName(std::string_view name) {
  const auto word_char = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || u == '_' || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') ||
           (u >= 'a' && u <= 'z');
  };
  const bool needs_quotes = name.empty() || (name.front() >= '0' && name.front() <= '9') ||
                            !std::all_of(name.begin(), name.end(), word_char) ||
                            FindReservedWord(name) >= 0;
  return needs_quotes ? QuotedString(name) : std::string(name);
}

// Shortest text that reads back to the same value, independent of the
// process's number format.
template <typename T>
std::string ShortestNumber(T value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

bool IsStringAdvType(TVEZAdvancedFieldType type) {
  return (type >= aftChar && type <= aftWideString) || type == aftGuid || type == aftMemo;
}

bool IsSizedAdvType(TVEZAdvancedFieldType type) {
  return (type >= aftChar && type <= aftWideString) || type == aftBytes || type == aftVarBytes;
}

bool IsBlobAdvType(TVEZAdvancedFieldType type) {
  return type >= aftBlob && type <= aftWideMemo;
}

// CREATE TABLE keeps a default that is a moment function by its name and
// stores a quoted default quoted, so the engine evaluates both again; it
// evaluates any other expression once, when it reads it.
std::optional<std::string> TextDefault(const TVEZVariant& value) {
  static constexpr std::string_view kMomentFunctions[] = {
      "NOW", "CURRENT_TIMESTAMP", "CURRENT_TIME", "CURRENT_DATE", "SYSDATE"};
  const std::string text = value.GetAsAnsiString();
  const std::string upper = platform::AnsiUpperCase(text);
  for (std::string_view name : kMomentFunctions)
    if (upper == name) return upper;
  // One quoted string, in either quotes, is evaluated to its contents.
  try {
    const TVEZLexer lexer(text, nullptr, true);
    if (lexer.NumCommands() == 1 && lexer.Commands[0].NumTokens() == 1 &&
        lexer.Commands[0].Tokens[0].TokenType == tktQuotedString)
      return QuotedString(lexer.Commands[0].Tokens[0].Text);
  } catch (const std::exception&) {
    // Text the lexer cannot read is no expression.
  }
  TVEZExpressionFactory* const factory = ExpressionFactory();
  if (factory != nullptr && factory->IsDefaultValueExpression(value)) return std::nullopt;
  return QuotedString(text);
}

std::string Digits(int value, int width) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.*d", width, value);
  return buffer;
}

// CREATE TABLE reads a bound as a whole number only, so a bound has a
// literal when a whole number gives it back exactly (an integer, 300.0, the
// text "42"); a fractional, date or other text bound has none.
std::optional<std::string> BoundText(const TVEZVariant& bound) {
  std::int64_t n = 0;
  try {
    if (bound.IsStringDataType() || bound.IsWideStringDataType()) {
      const std::string text = bound.GetAsAnsiString();
      const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    } else if (bound.IsNumericDataType()) {
      const TVEZBaseFieldType type = bound.GetDataType();
      if (type == bftSingle || type == bftDouble || type == bftExtended || type == bftCurrency) {
        // Read as an extended, which holds every whole number of 64 bits;
        // a zero with its sign has no whole-number form.
        const long double d = bound.GetAsExtended();
        if (!std::isfinite(d) || d != std::trunc(d) || (d == 0 && std::signbit(d)) ||
            d < -9223372036854775808.0L || d >= 9223372036854775808.0L)
          return std::nullopt;
        n = static_cast<std::int64_t>(d);
      } else {
        n = bound.GetAsInt64();
      }
    } else {
      return std::nullopt;
    }
    TVEZVariant back(bftSignedInt64);
    back.SetAsInt64(n);
    back.Cast(bound.GetDataType());
    if (back.Compare(bound, false, false, false) != cmprEqual) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return ShortestNumber(n);
}

const char* CompressionName(TCompressionAlgorithm algorithm) {
  switch (algorithm) {
    case TCompressionAlgorithm::caZLIB:
      return "ZLIB";
    case TCompressionAlgorithm::caBZIP:
      return "BZIP";
    case TCompressionAlgorithm::caPPM:
      return "PPM";
    case TCompressionAlgorithm::caNone:
      break;
  }
  return "NONE";
}

bool ContainsName(const std::vector<std::string>& names, const std::string& name) {
  const std::string upper = platform::AnsiUpperCase(name);
  for (const std::string& n : names)
    if (platform::AnsiUpperCase(n) == upper) return true;
  return false;
}

std::string IndexLine(const TVEZAdvIndexDef& def) {
  std::string line;
  if (def.Options & platform::ixPrimary)
    line = "  PRIMARY KEY";
  else if (def.Options & platform::ixUnique)
    line = "  UNIQUE INDEX";
  else
    line = "  INDEX";
  if (!def.Name.empty()) line += " " + SqlName(def.Name);
  std::vector<std::string> columns, desc, case_ins;
  SplitFieldNames(&columns, def.Fields);
  SplitFieldNames(&desc, def.DescFields);
  SplitFieldNames(&case_ins, def.CaseInsFields);
  line += " (";
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) line += ", ";
    line += SqlName(columns[i]);
    if (ContainsName(desc, columns[i])) line += " DESC";
    if (ContainsName(case_ins, columns[i])) line += " NOCASE";
  }
  line += ")";
  return line;
}

std::string BinaryLiteral(std::string_view bytes) {
  return "MimeToBin('" + Base64Encode(bytes) + "')";
}

// A float as a literal that reads back as the same float: a whole number
// beyond the 64-bit integers gets a fraction, or it would be read as an
// integer literal that does not fit. Infinity and NaN have no literal.
template <typename T>
std::optional<std::string> FloatLiteral(T value) {
  if (!std::isfinite(value)) return std::nullopt;
  // "-0" is read as the integer 0; a negated float zero keeps its sign.
  if (value == 0 && std::signbit(value)) return "-0.0";
  std::string text = ShortestNumber(value);
  if (text.find_first_of(".eE") == std::string::npos) {
    std::int64_t whole = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (ec != std::errc() || ptr != text.data() + text.size()) text += ".0";
  }
  return text;
}

std::string Milliseconds(int msec) {
  return msec == 0 ? std::string() : "." + Digits(msec, 3);
}

bool IsWideStringAdvType(TVEZAdvancedFieldType type) {
  return type == aftWideChar || type == aftWideString;
}

// The script is single-byte text: a wide text with a character its code page
// lacks has no literal.
bool HeldBySingleByteText(const std::u16string& text) {
  return platform::AnsiToWide(platform::WideToAnsi(text)) == text;
}

// A value to write as a literal, read from a record's field or from a column
// definition, so that one writer serves rows and defaults alike.
class LiteralSource {
 public:
  virtual ~LiteralSource() = default;
  virtual bool IsNull() const = 0;
  virtual std::int64_t Whole() const = 0;
  virtual long double Real() const = 0;
  // A platform date-time.
  virtual double Moment() const = 0;
  virtual bool Logical() const = 0;
  virtual std::string Text() const = 0;
  virtual std::u16string WideText() const = 0;
  // A binary or BLOB value's stored bytes.
  virtual std::string Bytes() const = 0;
};

class FieldSource final : public LiteralSource {
 public:
  explicit FieldSource(const platform::Field& field) : FField(field) {}
  bool IsNull() const override { return FField.IsNull(); }
  std::int64_t Whole() const override { return FField.AsLargeInt(); }
  long double Real() const override { return FField.AsFloat(); }
  double Moment() const override { return FField.AsDateTime(); }
  bool Logical() const override { return FField.AsBoolean(); }
  std::string Text() const override { return FField.AsString(); }
  std::u16string WideText() const override { return FField.AsWideString(); }
  std::string Bytes() const override {
    std::string bytes;
    if (const auto* b = dynamic_cast<const platform::BytesField*>(&FField)) {
      b->GetValue(bytes);
      return bytes;
    }
    // A BLOB's bytes as they are (a wide memo's UTF-16 too), not the field's
    // converted text.
    if (const auto* blob = dynamic_cast<const platform::BlobField*>(&FField))
      return blob->BlobField::AsString();
    return FField.AsString();
  }

 private:
  const platform::Field& FField;
};

class VariantSource final : public LiteralSource {
 public:
  explicit VariantSource(const TVEZVariant& value) : FValue(value) {}
  bool IsNull() const override { return FValue.GetIsNull(); }
  std::int64_t Whole() const override { return FValue.GetAsInt64(); }
  long double Real() const override { return FValue.GetAsExtended(); }
  double Moment() const override {
    switch (FValue.GetDataType()) {
      case bftDate:
        return FValue.GetAsTDate();
      case bftTime:
        return FValue.GetAsTTime();
      default:
        return FValue.GetAsTDateTime();
    }
  }
  bool Logical() const override { return FValue.GetAsBoolean(); }
  std::string Text() const override { return FValue.GetAsAnsiString(); }
  std::u16string WideText() const override { return FValue.GetAsWideString(); }
  std::string Bytes() const override {
    const auto* data = static_cast<const char*>(FValue.GetPData());
    return std::string(data, data + FValue.GetDataSize());
  }

 private:
  const TVEZVariant& FValue;
};

// Where a literal goes. INSERT casts a text to the column's type; CREATE
// TABLE stores a default as the literal's own value, so a date or date-time
// default needs a literal of that type.
enum class LiteralUse { Row, Default };

std::string DateDigits(double value) {
  int year = 0, month = 0, day = 0;
  platform::DecodeDate(value, year, month, day);
  return Digits(year, 4) + "-" + Digits(month, 2) + "-" + Digits(day, 2);
}

// The time of day; a fraction of a second only when there is one.
std::string TimeDigits(double value, int& msec) {
  int hour = 0, minute = 0, second = 0;
  platform::DecodeTime(value, hour, minute, second, msec);
  return Digits(hour, 2) + ":" + Digits(minute, 2) + ":" + Digits(second, 2) + Milliseconds(msec);
}

// The date literals hold the years 1 to 9999.
bool InCalendar(double moment) {
  return moment > platform::EncodeDate(1, 1, 1) - 1 &&
         moment < platform::EncodeDate(9999, 12, 31) + 1;
}

// A value of a column of the given type as a literal; none when the dialect
// has no literal that reads back as the same value.
std::optional<std::string> Literal(const LiteralSource& value, TVEZAdvancedFieldType type,
                                   LiteralUse use) {
  if (value.IsNull()) return "NULL";
  int msec = 0;
  switch (type) {
    case aftMemo: {
      // The text literal ends at a 0 byte; the bytes go as they are.
      const std::string text = value.Text();
      if (text.empty()) return std::nullopt;
      if (text.find('\0') != std::string::npos) return BinaryLiteral(text);
      return QuotedString(text);
    }
    case aftSingle: {
      // The literal is read as a double and then narrowed: the float's
      // shortest text when that gives the float back within its range
      // (3.4028235e+38 lies beyond it), else the float's exact double value.
      const auto single = static_cast<float>(value.Real());
      std::optional<std::string> text = FloatLiteral(single);
      if (!text) return text;
      double read = 0;
      std::from_chars(text->data(), text->data() + text->size(), read);
      if (std::fabs(read) > std::numeric_limits<float>::max() || static_cast<float>(read) != single)
        text = FloatLiteral(static_cast<double>(single));
      return text;
    }
    case aftDouble:
    case aftCurrency:
      return FloatLiteral(static_cast<double>(value.Real()));
    case aftExtended: {
      // A float literal is read as a double and an integer one as 64 bits:
      // an extended value finer than both has none.
      const long double real = value.Real();
      const auto as_double = static_cast<double>(real);
      if (std::isfinite(real) && static_cast<long double>(as_double) != real) {
        if (real != std::trunc(real) || real < -9223372036854775808.0L ||
            real >= 9223372036854775808.0L)
          return std::nullopt;
        return std::to_string(static_cast<std::int64_t>(real));
      }
      return FloatLiteral(as_double);
    }
    case aftDate: {
      const double moment = value.Moment();
      if (!InCalendar(moment)) return std::nullopt;
      if (use == LiteralUse::Default) return "DATE '" + DateDigits(moment) + "'";
      return "'" + DateDigits(moment) + "'";
    }
    case aftTime: {
      const double moment = value.Moment();
      // A time before midnight would be written as one after it.
      if (!(moment >= 0 && moment < 1)) return std::nullopt;
      const std::string time = TimeDigits(moment, msec);
      // The time template has no milliseconds; the TIME literal reads them.
      if (msec != 0 || use == LiteralUse::Default) return "TIME '" + time + "'";
      return "ToDate('" + time + "','HH24:NN:SS')";
    }
    case aftDateTime:
    case aftTimeStamp: {
      const double moment = value.Moment();
      if (!InCalendar(moment)) return std::nullopt;
      const std::string text = DateDigits(moment) + " " + TimeDigits(moment, msec);
      if (use == LiteralUse::Row) return "'" + text + "'";
      return "TIMESTAMP '" + text + "'";
    }
    case aftBoolean:
      return value.Logical() ? "True" : "False";
    case aftBytes:
    case aftVarBytes: {
      // MimeToBin gives a BLOB, which CREATE TABLE cannot cast to a binary
      // column's default.
      if (use == LiteralUse::Default) return std::nullopt;
      const std::string bytes = value.Bytes();
      // No literal of the dialect is an empty value: '' and MimeToBin('') are NULL.
      if (bytes.empty()) return std::nullopt;
      return BinaryLiteral(bytes);
    }
    default:
      break;
  }
  if (IsStringAdvType(type)) {
    if (IsWideStringAdvType(type) && !HeldBySingleByteText(value.WideText())) return std::nullopt;
    const std::string text = value.Text();
    if (text.empty()) return std::nullopt;
    return QuotedString(text);
  }
  if (IsBlobAdvType(type)) {
    const std::string bytes = value.Bytes();
    if (bytes.empty()) return std::nullopt;
    return BinaryLiteral(bytes);
  }
  return std::to_string(value.Whole());
}

// The stored bytes of two values agree.
bool SameBytes(const TVEZVariant& a, const TVEZVariant& b) {
  return a.GetDataType() == b.GetDataType() && a.GetDataSize() == b.GetDataSize() &&
         std::memcmp(a.GetPData(), b.GetPData(), static_cast<std::size_t>(a.GetDataSize())) == 0;
}

// A date, time or date-time default as the dialect's DATE, TIME or
// TIMESTAMP literal when that gives the stored value back. A day or a time
// the literal cannot hold (day 0, a negative time, which CREATE TABLE lets
// in as numbers) is written as the stored number, which CREATE TABLE keeps
// as it is; a date-time has no such form.
std::optional<std::string> MomentDefault(const TVEZVariant& value) {
  const TVEZBaseFieldType base = value.GetDataType();
  try {
    const double moment = VariantSource(value).Moment();
    TVEZVariant back(base);
    std::string literal;
    double read = 0;
    int msec = 0;
    if (base == bftDate) {
      const std::string digits = DateDigits(moment);
      if (TryParseSQLDate(digits, read)) back.SetAsTDate(read);
      literal = "DATE '" + digits + "'";
    } else if (base == bftTime) {
      const std::string digits = TimeDigits(moment, msec);
      if (TryParseSQLTime(digits, read)) back.SetAsTTime(read);
      literal = "TIME '" + digits + "'";
    } else {
      const std::string digits = DateDigits(moment) + " " + TimeDigits(moment, msec);
      if (TryParseSQLTimestamp(digits, read)) back.SetAsTDateTime(read);
      literal = "TIMESTAMP '" + digits + "'";
    }
    if (!back.GetIsNull() && SameBytes(back, value)) return literal;
  } catch (const std::exception&) {
    // A value outside the calendar has no literal of these.
  }
  if (base == bftDateTime) return std::nullopt;
  std::int32_t stored = 0;
  std::memcpy(&stored, value.GetPData(), sizeof stored);
  return std::to_string(stored);
}

// A column default as CREATE TABLE reads it. A text default (also a moment
// function or a quoted text in a column of another type) and a BLOB column's
// default, which stays text, are written as text; any other default is the
// column's own value.
std::optional<std::string> DefaultText(const TVEZVariant& value, TVEZAdvancedFieldType type) {
  if (value.IsWideStringDataType() && !HeldBySingleByteText(value.GetAsWideString()))
    return std::nullopt;
  if (value.IsStringDataType() || value.IsWideStringDataType() || IsBlobAdvType(type))
    return TextDefault(value);
  const TVEZBaseFieldType base = value.GetDataType();
  if (base == bftDate || base == bftTime || base == bftDateTime) return MomentDefault(value);
  return Literal(VariantSource(value), type, LiteralUse::Default);
}

[[noreturn]] void RaiseNoLiteral(const std::string& table, const std::string& what,
                                 const std::string& column) {
  throw EVEZException(TVEZTable::kErrExportValue,
                      "Cannot write the %s of table '%s', column '%s' as an SQL literal that "
                      "reads back as the same value",
                      {what, table, column});
}

std::string ColumnLine(const std::string& table, const TVEZAdvFieldDef& def, bool blob_settings) {
  std::string line = "  " + SqlName(def.Name);
  if (def.DataType == aftString)
    line += " VARCHAR";
  else
    line += " " + AdvancedTypeToSQLTypeName(def.DataType);
  if (IsSizedAdvType(def.DataType)) line += "(" + std::to_string(def.Size) + ")";
  if (blob_settings && IsBlobAdvType(def.DataType)) {
    line += " BLOBBlockSize " + std::to_string(def.BLOBBlockSize);
    line += " BLOBCompressionAlgorithm ";
    line += CompressionName(def.BLOBCompressionAlgorithm);
    line += " BLOBCompressionMode " + std::to_string(def.BLOBCompressionMode);
  }
  if (!def.DefaultValue.GetIsNull()) {
    const std::optional<std::string> text = DefaultText(def.DefaultValue, def.DataType);
    if (!text) RaiseNoLiteral(table, "default", def.Name);
    line += " DEFAULT " + *text;
  }
  if (def.Required) line += " NOT NULL";
  if (!def.MinValue.GetIsNull()) {
    const std::optional<std::string> text = BoundText(def.MinValue);
    if (!text) RaiseNoLiteral(table, "minimum", def.Name);
    line += " MINVALUE " + *text;
  }
  if (!def.MaxValue.GetIsNull()) {
    const std::optional<std::string> text = BoundText(def.MaxValue);
    if (!text) RaiseNoLiteral(table, "maximum", def.Name);
    line += " MAXVALUE " + *text;
  }
  return line;
}

// Collects the script and hands it on in pieces.
class ScriptWriter {
 public:
  explicit ScriptWriter(std::function<void(std::string_view)> sink) : FSink(std::move(sink)) {}
  void Write(std::string_view text) {
    FBuffer += text;
    if (FBuffer.size() >= kFlushSize) Flush();
  }
  void Flush() {
    if (!FBuffer.empty()) FSink(FBuffer);
    FBuffer.clear();
  }

 private:
  static constexpr std::size_t kFlushSize = 1 << 16;
  std::function<void(std::string_view)> FSink;
  std::string FBuffer;
};

}  // namespace

void TVEZTable::WriteSQLScript(const std::function<void(std::string_view)>& sink) {
  CheckInactive();
  Open();
  try {
    ScriptWriter out(sink);
    const TVEZExportToSqlOptions& options = FExportToSqlOptions;
    const std::string table_name = SqlName(TableName());
    if (options.Structure()) {
      // A column that cannot be written stops the export before the line
      // that drops the table.
      std::vector<std::string> column_lines;
      for (std::int32_t i = 0; i < AdvFieldDefs().Count(); ++i)
        column_lines.push_back(
            ColumnLine(TableName(), *AdvFieldDefs().GetDef(i), options.BlobSettings()));
      if (options.AddDropTable()) {
        out.Write("DROP TABLE " + table_name + ";");
        out.Write(kCRLF);
      }
      out.Write("CREATE TABLE " + table_name + " (");
      out.Write(kCRLF);
      for (std::size_t i = 0; i < column_lines.size(); ++i) {
        if (i > 0) {
          out.Write(",");
          out.Write(kCRLF);
        }
        out.Write(column_lines[i]);
      }
      for (std::int32_t i = 0; i < AdvIndexDefs().Count(); ++i) {
        out.Write(", ");
        out.Write(kCRLF);
        out.Write(IndexLine(*AdvIndexDefs().GetDef(i)));
      }
      out.Write(kCRLF);
      out.Write(");");
      out.Write(kCRLF);
    }
    if (options.Data()) {
      std::string prefix = "INSERT INTO " + table_name + " ";
      if (options.FieldNamesInInserts()) {
        prefix += "(";
        for (std::int32_t i = 0; i < AdvFieldDefs().Count(); ++i) {
          if (i > 0) prefix += ", ";
          prefix += SqlName(AdvFieldDefs().GetDef(i)->Name);
        }
        prefix += ") ";
      }
      prefix += "values (";
      std::vector<std::pair<const platform::Field*, TVEZAdvancedFieldType>> columns;
      for (std::int32_t i = 0; i < AdvFieldDefs().Count(); ++i) {
        const TVEZAdvFieldDef& def = *AdvFieldDefs().GetDef(i);
        columns.emplace_back(&FieldByName(def.Name), def.DataType);
      }
      First();
      std::int64_t row = 0;
      while (!Eof()) {
        ++row;
        out.Write(prefix);
        for (std::size_t i = 0; i < columns.size(); ++i) {
          if (i > 0) out.Write(", ");
          const std::optional<std::string> text =
              Literal(FieldSource(*columns[i].first), columns[i].second, LiteralUse::Row);
          if (!text) {
            throw EVEZException(kErrExportValue,
                                "Cannot write the value of table '%s', row %s, column '%s' as an "
                                "SQL literal that reads back as the same value",
                                {TableName(), std::to_string(row), columns[i].first->FieldName()});
          }
          out.Write(*text);
        }
        out.Write(");");
        out.Write(kCRLF);
        Next();
      }
    }
    out.Write(kCRLF);
    out.Flush();
  } catch (...) {
    platform::CleanUpKeepingError([this] { Close(); });
    throw;
  }
  Close();
}

namespace {

// Holds a script until it is whole: in memory while it is small, then in an
// unlinked temporary file, so a big table's script does not have to fit in
// memory.
class ScriptSpool {
 public:
  void Write(std::string_view text) {
    if (!FFile && FMemory.size() + text.size() > kMemoryLimit) {
      FFile = platform::DefaultFileSystem().CreateTempFile(nullptr);
      Append(FMemory);
      FMemory = std::string();
    }
    if (FFile)
      Append(text);
    else
      FMemory += text;
  }

  // Hands the script on in pieces of at most 1 MiB.
  void CopyTo(platform::Stream& stream) {
    constexpr std::size_t kPiece = 1 << 20;
    std::string piece;
    for (std::int64_t done = 0; done < Size();) {
      const auto count = static_cast<std::size_t>(
          std::min<std::int64_t>(Size() - done, static_cast<std::int64_t>(kPiece)));
      std::string_view view;
      if (FFile) {
        piece.resize(count);
        FFile->ReadAt(done, piece.data(), count);
        view = piece;
      } else {
        view = std::string_view(FMemory).substr(static_cast<std::size_t>(done), count);
      }
      const auto n = static_cast<std::int32_t>(count);
      if (stream.Write(view.data(), n) != n) throw platform::EWriteError("Stream write error");
      done += static_cast<std::int64_t>(count);
    }
  }

 private:
  static constexpr std::size_t kMemoryLimit = std::size_t{4} << 20;

  std::int64_t Size() const {
    return FFile ? FFileSize : static_cast<std::int64_t>(FMemory.size());
  }
  void Append(std::string_view text) {
    FFile->WriteAt(FFileSize, text.data(), text.size());
    FFileSize += static_cast<std::int64_t>(text.size());
  }

  std::string FMemory;
  std::unique_ptr<platform::File> FFile;
  std::int64_t FFileSize = 0;
};

}  // namespace

void TVEZTable::ExportToSQL(platform::Stream& stream) {
  // The caller's stream gets nothing of a script a refused value cut short.
  ScriptSpool spool;
  WriteSQLScript([&spool](std::string_view text) { spool.Write(text); });
  spool.CopyTo(stream);
}

void TVEZTable::ExportToSQL(const std::string& file_name) {
  // The script takes the file's name only whole and durable: one cut short
  // by a refused value would drop the table when run. It is written beside
  // the file under a name no other file has, with the file's permissions; a
  // link keeps pointing at the file, which gets the script.
  const std::string target = platform::CanonicalPath(file_name);
  platform::ReplaceFileWhole(target, target + ".part-",
                             [this](platform::File& file, const std::string&) {
                               std::int64_t size = 0;
                               WriteSQLScript([&file, &size](std::string_view text) {
                                 file.WriteAt(size, text.data(), text.size());
                                 size += static_cast<std::int64_t>(text.size());
                               });
                             });
  try {
    platform::DefaultFileSystem().SyncFolder(platform::DirectoryOf(target));
  } catch (...) {
    // The file holds the new script by now: the error must not read as an
    // export that left the file as it was.
    throw EVEZException(kErrExportNotSynced,
                        "The script was written to '%s', but its folder could not be synced, so "
                        "the new file may not survive a power cut: %s",
                        {target, MessageOf(std::current_exception())});
  }
}

std::string TVEZTable::ExportToSQL() {
  std::string script;
  WriteSQLScript([&script](std::string_view text) { script += text; });
  return script;
}

// ---- batch move

namespace {

int PercentOf(std::int64_t done, std::int64_t total) {
  // The synchronize pass may look at one record twice when it deletes the
  // last one, so done can pass total.
  if (total <= 0 || done >= total) return 100;
  return static_cast<int>(std::lround(static_cast<double>(done) * 100.0 / total));
}

// Fills the key being edited in `keyed` from the fields of the same names in
// `values`; a column `values` does not have stays empty.
void FillKey(TVEZTable& keyed, const platform::DataSet& values) {
  for (int i = 0; i < keyed.IndexFieldCount(); ++i) {
    platform::Field& key_field = keyed.GetIndexField(i);
    if (const platform::Field* value = values.FindField(key_field.FieldName()))
      AssignFieldValue(*value, key_field);
  }
}

}  // namespace

void TVEZTable::CopyBatchMoveRecord(platform::DataSet& source) {
  for (int i = 0; i < source.FieldCount(); ++i) {
    const platform::Field& field = source.Fields(i);
    if (!FieldDefExists(FieldDefs(), field.FieldName())) continue;
    if (platform::Field* dest = FindField(field.FieldName())) AssignFieldValue(field, *dest);
  }
}

void TVEZTable::BatchMove(TVEZDataSet& source, TVEZBatchMoveType move_type,
                          const std::string& key_index_name) {
  FLastBatchMoveSkipped = 0;
  source.DisableControls();
  DisableControls();
  const platform::TBookmark source_bookmark =
      source.Active() ? source.GetBookmark() : platform::TBookmark();
  const platform::TBookmark table_bookmark = Active() ? GetBookmark() : platform::TBookmark();
  const std::string saved_index_field_names = IndexFieldNames();
  const std::string saved_index_name = IndexName();
  platform::DataSource* const saved_master = MasterSource();
  SetMasterSource(nullptr);
  SetIndexFieldNames({});

  std::string created_index;         // made over the common fields
  std::string created_source_index;  // made in the source for the reverse search
  auto* source_table = dynamic_cast<TVEZTable*>(&source);
  std::string source_index_field_names, source_index_name;
  bool source_index_changed = false;

  // Every step is tried even when one fails, so a failure cannot leave the
  // controls disabled or the move's index behind; the first failure is
  // raised afterwards.
  auto restore = [&] {
    std::exception_ptr first;
    auto step = [&first](auto&& action) {
      try {
        action();
      } catch (...) {
        if (!first) first = std::current_exception();
      }
    };
    step([&] {
      if (source_index_changed) {
        if (!source_index_field_names.empty())
          source_table->SetIndexFieldNames(source_index_field_names);
        else
          source_table->SetIndexName(source_index_name);
      }
    });
    step([&] {
      if (!saved_index_field_names.empty())
        SetIndexFieldNames(saved_index_field_names);
      else
        SetIndexName(saved_index_name);
    });
    step([&] { SetMasterSource(saved_master); });
    step([&] {
      if (!created_index.empty()) DeleteIndex(created_index);
    });
    step([&] {
      if (!created_source_index.empty()) source_table->DeleteIndex(created_source_index);
    });
    EnableControls();
    source.EnableControls();
    step([&] {
      if (!source_bookmark.empty() && source.Active()) source.GotoBookmark(source_bookmark);
    });
    step([&] {
      if (!table_bookmark.empty() && Active() && BookmarkValid(table_bookmark))
        GotoBookmark(table_bookmark);
    });
    if (first) std::rethrow_exception(first);
  };

  // What stands once the table is made, for an answer after it.
  std::string done;
  try {
    source.Open();
    if (move_type == bmtCopy || !Exists()) {
      // The create (a drop first, over a table of the name) is written by
      // the database's own session, the rows by this table's: that
      // session's earlier change is said before anything is dropped or made.
      RefuseIfEarlierChangeStands(*this);
      const bool replaces = Exists();
      Close();
      FieldDefs().Clear();
      IndexDefs().Clear();
      AdvFieldDefs().Assign(source.AdvFieldDefs());
      AdvIndexDefs().Assign(source.AdvIndexDefs(), true);
      if (AdvFieldDefs().Count() == 0) FieldDefs().Assign(source.FieldDefs());
      CreateTable();
      done = platform::Format(
          replaces ? "Table '%s' was dropped and made again" : "Table '%s' was made",
          {TableName()});
    }
    Open();
    source.First();

    // The index that matches records.
    std::string key_index = key_index_name;
    for (std::int32_t i = 0; key_index.empty() && i < AdvIndexDefs().Count(); ++i)
      if (AdvIndexDefs().GetDef(i)->Options & platform::ixPrimary)
        key_index = AdvIndexDefs().GetDef(i)->Name;
    if (key_index.empty()) {
      std::vector<std::string> columns;
      for (int f = 0; f < source.FieldCount(); ++f)
        if (FieldDefExists(FieldDefs(), source.Fields(f).FieldName()))
          columns.push_back(source.Fields(f).FieldName());
      bool is_created = false;
      key_index = FindOrCreateIndex(columns, std::vector<std::string>(columns.size(), "ASC"),
                                    std::vector<std::string>(columns.size(), "CASE"), is_created);
      if (is_created) created_index = key_index;
    }
    SetIndexName(key_index);

    std::int64_t total = source.RecordCount();
    if (move_type == bmtSynchronize) total += RecordCount();
    std::int64_t i = 1;
    bool cont = true;
    InternalBeforeBatchMove(source);
    try {
      while (!source.Eof()) {
        InternalOnBatchMoveProgress(source, PercentOf(i, total), cont);
        if (!cont) break;
        bool found = false;
        if (move_type != bmtCopy) {
          SetKey();
          FillKey(*this, source);
          found = GotoKey();
        }
        if (found) {
          if (move_type == bmtAppendUpdate || move_type == bmtUpdate ||
              move_type == bmtSynchronize) {
            Edit();
            CopyBatchMoveRecord(source);
            Post();
          } else if (move_type == bmtDelete) {
            Delete();
          }
        } else if (move_type != bmtDelete && move_type != bmtUpdate) {
          Insert();
          try {
            CopyBatchMoveRecord(source);
            Post();
          } catch (...) {
            // An answer said once (the row made all the same, not settled,
            // or an earlier change standing) is no skip: the move ends with
            // it. A row left in insert mode would be posted by the next
            // step: the move ends with the post's own error then.
            if (IsAnswerSaidOnce(std::current_exception()) ||
                !platform::CleanUpKeepingError([this] { Cancel(); }))
              throw;
            ++FLastBatchMoveSkipped;
          }
        }
        source.Next();
        ++i;
      }

      if (move_type == bmtSynchronize && cont) {
        total = source.RecordCount() + RecordCount();
        First();
        const TVEZAdvIndexDef& key_def = *AdvIndexDefs().Find(key_index);
        std::vector<std::string> columns, desc, case_ins;
        SplitFieldNames(&columns, key_def.Fields);
        SplitFieldNames(&desc, key_def.DescFields);
        SplitFieldNames(&case_ins, key_def.CaseInsFields);
        std::vector<std::string> directions, cases;
        for (const std::string& column : columns) {
          directions.push_back(ContainsName(desc, column) ? "DESC" : "ASC");
          cases.push_back(ContainsName(case_ins, column) ? "NO_CASE" : "CASE");
        }
        if (source_table != nullptr) {
          source_index_field_names = source_table->IndexFieldNames();
          source_index_name = source_table->IndexName();
          source_index_changed = true;
          bool is_created = false;
          const std::string index =
              source_table->FindOrCreateIndex(columns, directions, cases, is_created);
          if (is_created) created_source_index = index;
          source_table->SetIndexName(index);
        }
        std::string locate_fields;
        for (const std::string& column : columns)
          locate_fields += (locate_fields.empty() ? "" : ";") + column;
        while (!Eof()) {
          InternalOnBatchMoveProgress(source, PercentOf(i, total), cont);
          if (!cont) break;
          bool found = false;
          if (source_table != nullptr) {
            source_table->SetKey();
            FillKey(*source_table, *this);
            found = source_table->GotoKey();
          } else {
            std::vector<platform::Variant> values;
            for (const std::string& column : columns)
              values.push_back(FieldByName(column).Value());
            found = source.Locate(
                locate_fields,
                values.size() == 1 ? values.front() : platform::Variant::FromArray(values), 0);
          }
          // A delete leaves the cursor on the next record already.
          if (found)
            Next();
          else
            Delete();
          ++i;
        }
      }
    } catch (...) {
      platform::CleanUpKeepingError([&] { InternalAfterBatchMove(source); });
      throw;
    }
    InternalAfterBatchMove(source);
  } catch (...) {
    try {
      // An update that failed to post leaves its edit open; it must not be
      // posted again by what follows.
      if (State() == platform::TDataSetState::dsEdit ||
          State() == platform::TDataSetState::dsInsert)
        Cancel();
    } catch (...) {
    }
    try {
      restore();
    } catch (...) {
      // The first failure is the one to report.
    }
    if (done.empty()) throw;
    RaiseAfterFirstStep(done, std::current_exception());
  }
  restore();
}

}  // namespace vez
