// Each table of the sea-trial log exported as an SQL script (structure and
// one INSERT per row) and the script run through the query component into
// another database file: the same columns and every row equal, NULLs,
// quotes, fractions and date-times included; and a table whose defaults and
// bounds need exact literals.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "dbengine/api/VEZAdvancedDefs.h"
#include "dbengine/foundation/VEZVariant.h"
#include "platform/core/DateTime.h"
#include "platform/core/Variant.h"
#include "platform/dataset/Field.h"
#include "tests/dbengine/api/LogSchemaTestSupport.h"
#include "tests/dbengine/sql/StatementTestSupport.h"

namespace vez::test {
namespace {

using platform::Variant;

// A value for column c of row r; some rows leave optional columns NULL.
Variant SampleValue(const LogColumn& c, int r) {
  if (!c.required && r % 4 == 3) return Variant::Null();
  switch (c.type) {
    case platform::ftAutoInc:
      return Variant::Null();
    case platform::ftInteger:
      return Variant::FromInteger(r * 37 - 50);
    case platform::ftFloat:
      return Variant::FromDouble(r * 1234.5678 - 0.125);
    case platform::ftBoolean:
      return Variant::FromBoolean(r % 2 == 0);
    case platform::ftDateTime:
      return Variant::FromDate(45000.0 + r / 7.0 + 1.0 / 86400.0);
    case platform::ftString: {
      std::string text = "it's row " + std::to_string(r);
      const int size = c.size == 0 ? 20 : c.size;
      if (static_cast<int>(text.size()) > size) text.resize(static_cast<std::size_t>(size));
      return Variant::FromString(text);
    }
    default:
      return Variant::Null();
  }
}

// A table's SQL script with its rows, and a new database Copy to run it in.
struct ScriptAndCopy {
  std::string script;
  std::unique_ptr<TVEZDatabase> copy;
};

ScriptAndCopy ExportWithNewCopy(TVEZTable& source, const std::string& file) {
  source.ExportToSqlOptions().SetData(true);
  ScriptAndCopy exported{source.ExportToSQL(), MakeDatabase("Copy", file)};
  exported.copy->CreateDatabase();
  return exported;
}

class ScriptRoundTripTest : public StatementTest, public ::testing::WithParamInterface<LogTable> {};

TEST_P(ScriptRoundTripTest, EveryRowComesBack) {
  const LogTable& def = GetParam();
  TVEZTable& source = NewTable("");
  DeclareLogTable(source, def);
  source.CreateTable();
  source.Open();
  for (int r = 0; r < 12; ++r) {
    std::vector<Variant> values;
    for (const LogColumn& c : def.columns)
      values.push_back(SampleValue(c, r));
    source.AppendRecord(values);
  }
  source.Close();
  auto [script, copy] = ExportWithNewCopy(source, Path("copy.vez"));
  {
    TVEZQuery query;
    query.SetDatabaseName("Copy");
    query.SetSQL(script);
    query.ExecSQL();
    EXPECT_EQ(query.RowsAffected(), 12) << script;
  }
  TVEZTable& target = NewTable(def.name, "Copy");
  target.FieldDefs().Update();
  ASSERT_EQ(target.FieldDefs().Count(), static_cast<int>(def.columns.size()));
  EXPECT_EQ(Rows(def.name), [&] {
    std::vector<std::string> rows;
    target.Open();
    for (target.First(); !target.Eof(); target.Next()) {
      std::string row;
      for (int i = 0; i < target.FieldCount(); ++i) {
        if (i > 0) row += "|";
        const platform::Field& f = target.Fields(i);
        row += f.IsNull() ? "NULL" : f.AsString();
      }
      rows.push_back(row);
    }
    target.Close();
    return rows;
  }()) << script;
  tables_.clear();
  copy.reset();
}

INSTANTIATE_TEST_SUITE_P(LogTables, ScriptRoundTripTest, ::testing::ValuesIn(LogTables()),
                         [](const auto& info) { return std::string(info.param.name); });

// Every row of t, numbers and date-times in their shortest exact form, so a
// negative zero or a day off shows.
std::vector<std::string> ExactRowsOf(TVEZTable& t) {
  const auto number = [](double v) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
  };
  std::vector<std::string> rows;
  t.Open();
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (int i = 0; i < t.FieldCount(); ++i) {
      const platform::Field& f = t.Fields(i);
      row += i > 0 ? "|" : "";
      if (f.IsNull())
        row += "NULL";
      else if (f.DataType() == platform::ftFloat || f.DataType() == platform::ftCurrency)
        row += number(f.AsFloat());
      else if (f.DataType() == platform::ftDate || f.DataType() == platform::ftTimeStamp)
        row += number(f.AsDateTime());
      else
        row += f.AsString();
    }
    rows.push_back(row);
  }
  t.Close();
  return rows;
}

// The stored bytes of each column's bounds.
std::vector<std::string> BoundsOf(TVEZTable& t) {
  const auto bytes = [](const TVEZVariant& v) {
    if (v.GetIsNull()) return std::string("NULL");
    const auto* p = static_cast<const unsigned char*>(v.GetPData());
    std::string out = std::to_string(v.GetDataType()) + ":";
    for (std::int32_t i = 0; i < v.GetDataSize(); ++i)
      out += std::to_string(p[i]) + ".";
    return out;
  };
  std::vector<std::string> bounds;
  t.Open();
  for (std::int32_t i = 0; i < t.AdvFieldDefs().Count(); ++i) {
    const TVEZAdvFieldDef& def = *t.AdvFieldDefs().GetDef(i);
    bounds.push_back(def.Name + " " + bytes(def.MinValue) + " " + bytes(def.MaxValue));
  }
  t.Close();
  return bounds;
}

// Defaults and bounds the script carries exactly: a date and a date-time on
// the day the calendar counts from, negative zeros, quoted defaults the
// engine evaluates, 64-bit whole numbers in an extended column. Rows made
// from the defaults come back, and the copy makes the same rows from them.
TEST_F(StatementTest, DefaultsAndBoundsComeBackThroughTheScript) {
  TVEZTable& source = NewTable("Odd");
  source.AdvFieldDefs().Add("ID", aftInteger, 0, false);
  const auto with_default = [&](const char* name, TVEZAdvancedFieldType type,
                                TVEZBaseFieldType base) -> TVEZAdvFieldDef& {
    TVEZAdvFieldDef& def = *source.AdvFieldDefs().Add(name, type, 0, false);
    def.DefaultValue = TVEZVariant(base);
    return def;
  };
  with_default("D", aftDate, bftDate).DefaultValue.SetAsTDate(0.0);
  with_default("TS", aftTimeStamp, bftDateTime)
      .DefaultValue.SetAsTDateTime(platform::EncodeDateTime(1899, 12, 30, 10, 20, 30, 0));
  with_default("F", aftDouble, bftDouble).DefaultValue.SetAsDouble(-0.0);
  with_default("C", aftCurrency, bftDouble).DefaultValue.SetAsDouble(-0.0);
  with_default("N", aftInteger, bftVarchar).DefaultValue.SetAsAnsiString("'5'");
  with_default("E", aftInteger, bftVarchar).DefaultValue.SetAsAnsiString("''");
  TVEZAdvFieldDef& x = with_default("X", aftExtended, bftSignedInt64);
  x.DefaultValue.SetAsInt64(9007199254740993);
  x.MinValue = TVEZVariant(bftSignedInt64);
  x.MinValue.SetAsInt64(-9007199254740993);
  x.MaxValue = TVEZVariant(bftSignedInt64);
  x.MaxValue.SetAsInt64(std::numeric_limits<std::int64_t>::max());
  source.CreateTable();
  Exec("INSERT INTO Odd (ID) VALUES (1)");
  auto [script, copy] = ExportWithNewCopy(source, Path("copy.vez"));
  TVEZQuery query;
  query.SetDatabaseName("Copy");
  query.SetSQL(script);
  ASSERT_NO_THROW(query.ExecSQL()) << script;
  query.SetSQL("INSERT INTO Odd (ID) VALUES (2)");
  ASSERT_NO_THROW(query.ExecSQL()) << script;
  Exec("INSERT INTO Odd (ID) VALUES (2)");
  TVEZTable& target = NewTable("Odd", "Copy");
  const std::vector<std::string> rows = ExactRowsOf(source);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "1|0|0.4309027777777778|-0|-0|5|NULL|9007199254740992");
  EXPECT_EQ(ExactRowsOf(target), rows) << script;
  EXPECT_EQ(BoundsOf(target), BoundsOf(source)) << script;
  tables_.clear();
  copy.reset();
}

}  // namespace
}  // namespace vez::test
