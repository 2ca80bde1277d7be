// The table component's SQL script export: its options, the structure part
// (columns, indexes, quoted names, defaults and bounds, BLOB settings), the
// INSERT lines in every value form, the stream, file and string forms, and
// the table left closed whatever happens, and scripts run back through a
// query.
#include "dbengine/api/VEZTableExport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "dbengine/api/VEZAdvancedDefs.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/foundation/VEZVariant.h"
#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/FormatSettings.h"
#include "platform/dataset/Field.h"
#include "platform/os/File.h"
#include "platform/os/FileQueries.h"
#include "tests/common/NativeError.h"
#include "tests/common/VEZTestSQLEngine.h"
#include "tests/dbengine/api/SessionTestSupport.h"

namespace vez::test {
namespace {

// A stream over a string; refuses writes once fail_after bytes are in.
class StringStream : public platform::Stream {
 public:
  // Every byte accepted so far, in write order; tests compare it with the text form of the same
  // export.
  std::string bytes;
  // A negative value means no limit. Otherwise a write that would take the total past this many
  // bytes is refused whole and nothing of it is appended. For example, with 3 bytes held and
  // fail_after 5, a 4-byte write would reach 7, so it returns 0 and bytes stays at 3.
  std::int64_t fail_after = -1;

  std::int64_t GetSize() override { return static_cast<std::int64_t>(bytes.size()); }
  void SetSize(std::int64_t new_size) override { bytes.resize(static_cast<std::size_t>(new_size)); }
  // The stream is only written to here, so a read yields nothing.
  std::int32_t Read(void*, std::int32_t) override { return 0; }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    // An empty or negative count changes nothing and reports no bytes written.
    if (count < 1) return 0;
    // The check covers the whole request, so a refused write never leaves a partial tail in bytes.
    if (fail_after >= 0 && static_cast<std::int64_t>(bytes.size()) + count > fail_after) return 0;
    bytes.append(static_cast<const char*>(buffer), static_cast<std::size_t>(count));
    return count;
  }
  // Nothing moves. The offset comes back as given, and later writes still append.
  std::int64_t Seek(std::int64_t offset, platform::TSeekOrigin) override { return offset; }
};

// Checks the option defaults: structure and the DROP TABLE line on, BLOB settings, data and field
// names in INSERTs off. Then checks that Assign copies each of the five flags.
TEST(ExportToSqlOptionsTest, DefaultsAndAssign) {
  TVEZExportToSqlOptions options;
  EXPECT_TRUE(options.Structure());
  EXPECT_TRUE(options.AddDropTable());
  EXPECT_FALSE(options.BlobSettings());
  EXPECT_FALSE(options.Data());
  EXPECT_FALSE(options.FieldNamesInInserts());

  TVEZExportToSqlOptions other;
  other.SetStructure(false);
  other.SetAddDropTable(false);
  other.SetBlobSettings(true);
  other.SetData(true);
  other.SetFieldNamesInInserts(true);
  // Every flag in other is the opposite of the default, so each expectation below shows that one
  // flag was copied.
  options.Assign(other);
  EXPECT_FALSE(options.Structure());
  EXPECT_FALSE(options.AddDropTable());
  EXPECT_TRUE(options.BlobSettings());
  EXPECT_TRUE(options.Data());
  EXPECT_TRUE(options.FieldNamesInInserts());
}

// Each test gets a freshly created database registered as "RVX_Database". Every table the test
// makes is owned by tables_, so references stay valid until TearDown.
class TableExportTest : public SessionLayerTest {
 protected:
  void SetUp() override {
    SessionLayerTest::SetUp();
    // The database's file goes under the test's own folder through Path.
    db_ = MakeDatabase("RVX_Database", Path("RVX_Log.vez"));
    db_->SetSilentMode(true);
    db_->CreateDatabase();
  }
  void TearDown() override {
    // Tables are released before the database object, so no table outlives the database it names.
    tables_.clear();
    db_.reset();
    SessionLayerTest::TearDown();
  }

  // Makes a table bound to the test database under the given name. The table is held by
  // unique_ptr, so the returned reference survives later growth of tables_.
  TVEZTable& NewTable(const std::string& name) {
    tables_.push_back(std::make_unique<TVEZTable>());
    TVEZTable& t = *tables_.back();
    t.SetDatabaseName("RVX_Database");
    t.SetTableName(name);
    return t;
  }

  // Runs: a primary key, a text column and a descending, case-insensitive
  // index over it; two rows.
  TVEZTable& Runs() {
    // ID is required, which the script writes as NOT NULL. Name has size 30, which the script
    // writes as VARCHAR(30).
    TVEZTable& t = NewTable("Runs");
    t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
    t.AdvFieldDefs().Add("Name", aftString, 30, false);
    t.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
    // The last two arguments name the fields that the expected script marks DESC and NOCASE.
    t.AdvIndexDefs().Add("ByName", "Name", 0, false, "Name", "Name");
    t.CreateTable();
    t.Open();
    t.AppendRecord({platform::Variant::FromInteger(1), platform::Variant::FromString("first")});
    // The apostrophe checks quote doubling in INSERT literals: it comes out as 'it''s'.
    t.AppendRecord({platform::Variant::FromInteger(2), platform::Variant::FromString("it's")});
    // Left closed, because ExportToSQL refuses an open table.
    t.Close();
    return t;
  }

  // Runs sql through a new query on the test database.
  static void Exec(const std::string& sql) {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL(sql);
    query.Prepare();
    query.ExecSQL();
  }

  // Reset in TearDown after the tables.
  std::unique_ptr<TVEZDatabase> db_;
  std::vector<std::unique_ptr<TVEZTable>> tables_;
};

// Pins the default script byte for byte: CRLF line ends, a space after the comma that ends the
// last column and the primary key line, and a closing blank line. No INSERT lines, since Data is
// off.
TEST_F(TableExportTest, DefaultOptionsWriteStructureOnly) {
  TVEZTable& t = Runs();
  EXPECT_EQ(t.ExportToSQL(),
            "DROP TABLE Runs;\r\n"
            "CREATE TABLE Runs (\r\n"
            "  ID INTEGER NOT NULL,\r\n"
            "  Name VARCHAR(30), \r\n"
            "  PRIMARY KEY PK (ID), \r\n"
            "  INDEX ByName (Name DESC NOCASE)\r\n"
            ");\r\n"
            "\r\n");
  // The export opens the table only for its own work and leaves it closed, as it found it.
  EXPECT_FALSE(t.Active());
}

// With structure off and data on, only INSERT lines are written, without column names. The
// apostrophe in row 2 is doubled.
TEST_F(TableExportTest, DataWithAndWithoutColumnNames) {
  TVEZTable& t = Runs();
  t.ExportToSqlOptions().SetStructure(false);
  t.ExportToSqlOptions().SetData(true);
  EXPECT_EQ(t.ExportToSQL(),
            "INSERT INTO Runs values (1, 'first');\r\n"
            "INSERT INTO Runs values (2, 'it''s');\r\n"
            "\r\n");
  // Turns on column names in INSERTs and structure, but drops the DROP TABLE line. The script must
  // then start at CREATE TABLE, with the INSERTs right after the closing ");".
  t.ExportToSqlOptions().SetFieldNamesInInserts(true);
  t.ExportToSqlOptions().SetStructure(true);
  t.ExportToSqlOptions().SetAddDropTable(false);
  const std::string script = t.ExportToSQL();
  // "CREATE TABLE Runs (" is 19 characters, and CRLF makes it 21, so this compares the script's
  // exact first line.
  EXPECT_EQ(script.substr(0, 21), "CREATE TABLE Runs (\r\n");
  EXPECT_NE(script.find(");\r\nINSERT INTO Runs (ID, Name) values (1, 'first');\r\n"
                        "INSERT INTO Runs (ID, Name) values (2, 'it''s');\r\n\r\n"),
            std::string::npos)
      << script;
}

// The string, stream and file forms of one export must give the same bytes.
TEST_F(TableExportTest, StreamFileAndStringFormsAgree) {
  TVEZTable& t = Runs();
  t.ExportToSqlOptions().SetData(true);
  const std::string text = t.ExportToSQL();
  StringStream stream;
  t.ExportToSQL(stream);
  EXPECT_EQ(stream.bytes, text);
  const std::string file = Path("runs.sql");
  {
    // The old file is filled with 10000 bytes, far more than the script. Any leftover tail would
    // show if the export overwrote in place instead of replacing the content.
    std::ofstream old(file, std::ios::binary);
    old << std::string(10000, 'x');  // truncated by the export
  }
  t.ExportToSQL(file);
  std::ifstream in(file, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ(read.str(), text);
  EXPECT_FALSE(t.Active());
}

// A value refused after much of the script was written leaves no script
// that would drop the table when run: the file keeps what it held.
TEST_F(TableExportTest, AFileExportRefusedPartWayLeavesTheFileAsItWas) {
  // 2000 rows of 60-character notes make the script large, so much of it is produced before the
  // refused value is reached.
  TVEZTable& t = NewTable("Many");
  t.AdvFieldDefs().Add("N", aftInteger, 0, false);
  t.AdvFieldDefs().Add("Note", aftString, 100, false);
  t.AdvFieldDefs().Add("Power", aftDouble, 0, false);
  t.CreateTable();
  t.Open();
  for (int i = 1; i <= 2000; ++i)
    t.AppendRecord({platform::Variant::FromInteger(i),
                    platform::Variant::FromString(std::string(60, 'n')),
                    platform::Variant::FromDouble(i)});
  // The last row holds a Power of infinity, the only value here with no literal. The export
  // reaches it only after every other row.
  t.Append();
  t.FieldByName("Power").SetAsFloat(std::numeric_limits<double>::infinity());
  t.Post();
  t.Close();
  t.ExportToSqlOptions().SetData(true);
  const std::string file = Path("many.sql");
  // Content the failed export must leave in place.
  std::ofstream(file, std::ios::binary) << "kept";
  // The export must fail with the value error code, not a write or OS error.
  EXPECT_EQ(NativeErrorOf([&] { t.ExportToSQL(file); }), TVEZTable::kErrExportValue);
  std::ifstream in(file, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ(read.str(), "kept");
  // No part file named after the target remains beside it.
  EXPECT_FALSE(std::filesystem::exists(file + ".part"));
}

// An open table is refused with EDatabaseError and stays open. A stream that refuses writes makes
// the export fail and still closes the table.
TEST_F(TableExportTest, OpenTableIsRefusedAndFailureLeavesItClosed) {
  TVEZTable& t = Runs();
  t.Open();
  EXPECT_THROW(t.ExportToSQL(), platform::EDatabaseError);
  EXPECT_TRUE(t.Active());
  t.Close();

  StringStream broken;
  // Any write that takes the total past 5 bytes is refused, so the script cannot go out whole, and
  // the export reports EWriteError.
  broken.fail_after = 5;
  EXPECT_THROW(t.ExportToSQL(broken), platform::EWriteError);
  EXPECT_FALSE(t.Active());
  // Nothing in the table changed.
  t.ExportToSqlOptions().SetStructure(false);
  t.ExportToSqlOptions().SetData(true);
  EXPECT_EQ(t.ExportToSQL(),
            "INSERT INTO Runs values (1, 'first');\r\n"
            "INSERT INTO Runs values (2, 'it''s');\r\n"
            "\r\n");
}

// Each column name paired with how the script must write it. A plain name stays bare. Names with a
// space or a hyphen, keywords in either case, words like Power and Date, and a name with an
// apostrophe are single-quoted, with inner quotes doubled.
TEST_F(TableExportTest, NamesNeedingQuotesAreQuoted) {
  struct Case {
    std::string name, written;
  };
  const std::vector<Case> cases = {
      {"Torque", "Torque"},     {"Shaft Power", "'Shaft Power'"},
      {"rpm-max", "'rpm-max'"}, {"SELECT", "'SELECT'"},
      {"where", "'where'"},     {"Power", "'Power'"},
      {"Date", "'Date'"},       {"Ship's", "'Ship''s'"},
  };
  TVEZTable& t = NewTable("Trial Log");
  for (const Case& c : cases)
    t.AdvFieldDefs().Add(c.name, aftInteger, 0, false);
  t.CreateTable();
  const std::string script = t.ExportToSQL();
  // The table name is quoted by the same rule, here in the DROP TABLE line.
  EXPECT_NE(script.find("DROP TABLE 'Trial Log';\r\n"), std::string::npos) << script;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The search starts at "\r\n  ", so a match must begin a column line. Searching for "'Power'"
    // therefore cannot match inside "'Shaft Power'".
    EXPECT_NE(script.find("\r\n  " + c.written + " INTEGER"), std::string::npos) << script;
  }
}

// Checks DEFAULT, NOT NULL, MINVALUE and MAXVALUE on columns, and shows that BLOB settings appear
// only when asked for.
TEST_F(TableExportTest, DefaultsBoundsAndBlobSettings) {
  TVEZTable& t = NewTable("Settings");
  TVEZAdvFieldDef* note = t.AdvFieldDefs().Add("Note", aftString, 20, false);
  note->DefaultValue = TVEZVariant(bftVarchar);
  // The default's apostrophe must be doubled inside the DEFAULT literal.
  note->DefaultValue.SetAsAnsiString("it's");
  // The variable is named power, but the column is Speed. It is required, so NOT NULL follows
  // DEFAULT and comes before the bounds.
  TVEZAdvFieldDef* power = t.AdvFieldDefs().Add("Speed", aftDouble, 0, true);
  power->DefaultValue = TVEZVariant(bftDouble);
  power->DefaultValue.SetAsDouble(0.1);
  power->MinValue = TVEZVariant(bftDouble);
  power->MinValue.SetAsDouble(-2.0);
  power->MaxValue = TVEZVariant(bftDouble);
  power->MaxValue.SetAsDouble(1e6);
  // A BLOB column with compression algorithm caZLIB and mode 5, which show up in the script only
  // when BlobSettings is on.
  t.AdvFieldDefs().Add("Raw", aftBlob, 0, false, TCompressionAlgorithm::caZLIB, 5);
  t.CreateTable();

  std::string script = t.ExportToSQL();
  EXPECT_NE(script.find("  Note VARCHAR(20) DEFAULT 'it''s',\r\n"), std::string::npos) << script;
  // Bounds of -2.0 and 1e6 are written as -2 and 1000000: no fraction and no exponent for whole
  // values.
  EXPECT_NE(script.find("  Speed FLOAT DEFAULT 0.1 NOT NULL MINVALUE -2 MAXVALUE 1000000,\r\n"),
            std::string::npos)
      << script;
  // Without BLOB settings the column is bare. As the last column it takes no comma.
  EXPECT_NE(script.find("  Raw BLOB\r\n"), std::string::npos) << script;

  t.ExportToSqlOptions().SetBlobSettings(true);
  script = t.ExportToSQL();
  // The block size value is not pinned, only that it follows the BLOBBlockSize keyword.
  EXPECT_NE(script.find("  Raw BLOB BLOBBlockSize "), std::string::npos) << script;
  EXPECT_NE(script.find(" BLOBCompressionAlgorithm ZLIB BLOBCompressionMode 5\r\n"),
            std::string::npos)
      << script;
}

// One row with a value in every column and one with only B and F set. Together they pin the INSERT
// form of each value kind and NULL.
TEST_F(TableExportTest, EveryValueForm) {
  TVEZTable& t = NewTable("Readings");
  t.AdvFieldDefs().Add("S", aftString, 10, false);
  t.AdvFieldDefs().Add("I", aftInteger, 0, false);
  t.AdvFieldDefs().Add("L", aftLargeint, 0, false);
  t.AdvFieldDefs().Add("F", aftDouble, 0, false);
  t.AdvFieldDefs().Add("D", aftDate, 0, false);
  t.AdvFieldDefs().Add("T", aftTime, 0, false);
  t.AdvFieldDefs().Add("DT", aftDateTime, 0, false);
  t.AdvFieldDefs().Add("B", aftBoolean, 0, false);
  t.AdvFieldDefs().Add("Bl", aftBlob, 0, false);
  t.AdvFieldDefs().Add("M", aftMemo, 0, false);
  t.AdvFieldDefs().Add("By", aftBytes, 3, false);
  t.AdvFieldDefs().Add("VB", aftVarBytes, 8, false);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("S").SetAsString("a'b");
  t.FieldByName("I").SetAsInteger(-42);
  // This value is 2^53+1, which no double can hold. Its exact text shows the large integer is
  // written without going through a double.
  t.FieldByName("L").SetAsLargeInt(9007199254740993LL);
  // A tiny double is written in exponent form as its shortest exact text.
  t.FieldByName("F").SetAsFloat(1e-300);
  // The date is written as a quoted year-month-day text and the time through ToDate with an
  // explicit format. The date-time is quoted and keeps its milliseconds.
  t.FieldByName("D").SetAsDateTime(platform::EncodeDate(2026, 3, 7));
  t.FieldByName("T").SetAsDateTime(platform::EncodeTime(9, 5, 3, 0));
  t.FieldByName("DT").SetAsDateTime(platform::EncodeDateTime(2026, 12, 31, 23, 59, 58, 999));
  t.FieldByName("B").SetAsBoolean(true);
  // Three raw bytes, including a zero, written through MimeToBin.
  t.FieldByName("Bl").SetAsString(std::string("\x00\x01\xff", 3));
  t.FieldByName("M").SetAsString("memo");
  // By has a fixed size of 3, so exactly three bytes are stored and exported.
  t.FieldByName("By").SetAsString("ABC");
  t.FieldByName("VB").SetAsString("ABCDEF");
  t.Post();
  // The second row leaves every column but B and F unset, and each of those is written as NULL.
  t.Append();
  t.FieldByName("B").SetAsBoolean(false);
  // 0.1 must come out as 0.1, its shortest round-trip text, not a long expansion.
  t.FieldByName("F").SetAsFloat(0.1);
  t.Post();
  t.Close();

  t.ExportToSqlOptions().SetStructure(false);
  t.ExportToSqlOptions().SetData(true);
  const std::string script = t.ExportToSQL();
  EXPECT_EQ(script,
            "INSERT INTO Readings values ('a''b', -42, 9007199254740993, 1e-300, '2026-03-07', "
            "ToDate('09:05:03','HH24:NN:SS'), '2026-12-31 23:59:58.999', True, MimeToBin('AAH/'), "
            "'memo', MimeToBin('QUJD'), MimeToBin('QUJDREVG'));\r\n"
            "INSERT INTO Readings values (NULL, NULL, NULL, 0.1, NULL, NULL, NULL, False, NULL, "
            "NULL, NULL, NULL);\r\n"
            "\r\n");
}

// The export must write numbers with a dot whatever decimal separator the process uses, and must
// leave the process settings as it found them.
TEST_F(TableExportTest, NumbersIgnoreAndKeepTheProcessNumberFormat) {
  TVEZTable& t = NewTable("Floats");
  t.AdvFieldDefs().Add("F", aftDouble, 0, false);
  t.CreateTable();
  t.Open();
  t.AppendRecord({platform::Variant::FromDouble(0.1)});
  t.AppendRecord({platform::Variant::FromDouble(-1234.5)});
  t.Close();
  t.ExportToSqlOptions().SetStructure(false);
  t.ExportToSqlOptions().SetData(true);

  // Saved so the process settings can be put back for later tests.
  const platform::TFormatSettings saved = platform::FormatSettings();
  platform::TFormatSettings comma = saved;
  comma.DecimalSeparator = ',';
  // With a comma as decimal separator and a dot as thousands separator, a locale-based format of
  // -1234.5 would come out quite different from the expected text.
  comma.ThousandSeparator = '.';
  platform::SetFormatSettings(comma);
  const std::string script = t.ExportToSQL();
  // Read before restoring: the export must not have changed the separator.
  const char separator_after = platform::FormatSettings().DecimalSeparator;
  // Restored before the checks, so the settings are back whatever the expectations find.
  platform::SetFormatSettings(saved);

  EXPECT_EQ(script,
            "INSERT INTO Floats values (0.1);\r\n"
            "INSERT INTO Floats values (-1234.5);\r\n"
            "\r\n");
  EXPECT_EQ(separator_after, ',');
}

// A column's definition as the script carries it.
std::string DefinitionText(const TVEZAdvFieldDef& def) {
  // NULL shows as "-", anything else as its ANSI string.
  auto value = [](const TVEZVariant& v) { return v.GetIsNull() ? "-" : v.GetAsAnsiString(); };
  // One line per column with name, type number, size, required flag, default, bounds and the three
  // BLOB settings. Two equal lines mean equal definitions in all of these.
  return def.Name + " " + std::to_string(def.DataType) + " " + std::to_string(def.Size) + " " +
         (def.Required ? "required" : "optional") + " default " + value(def.DefaultValue) +
         " min " + value(def.MinValue) + " max " + value(def.MaxValue) + " blob " +
         std::to_string(def.BLOBBlockSize) + "/" +
         std::to_string(static_cast<int>(def.BLOBCompressionAlgorithm)) + "/" +
         std::to_string(def.BLOBCompressionMode);
}

// Reads the field and index definitions with the table open, then closes it, so callers can export
// straight after.
std::vector<std::string> DefinitionsOf(TVEZTable& t) {
  t.Open();
  std::vector<std::string> lines;
  for (std::int32_t i = 0; i < t.AdvFieldDefs().Count(); ++i)
    lines.push_back(DefinitionText(*t.AdvFieldDefs().GetDef(i)));
  for (std::int32_t i = 0; i < t.AdvIndexDefs().Count(); ++i) {
    const TVEZAdvIndexDef& def = *t.AdvIndexDefs().GetDef(i);
    // Index fields, descending fields, case-insensitive fields and option bits all go in the line,
    // so a change to any of them shows.
    lines.push_back("index " + def.Name + " (" + def.Fields + ") desc (" + def.DescFields +
                    ") nocase (" + def.CaseInsFields + ") options " + std::to_string(def.Options));
  }
  t.Close();
  return lines;
}

// Builds a table with defaults, whole-number bounds, a fixed-size char column, a compressed BLOB,
// var bytes, and two indexes. Its script is then run back over the same table.
TEST_F(TableExportTest, StructureRunsBackThroughAQuery) {
  TScopedSQLEngine engine;
  TVEZTable& t = NewTable("Trials");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, true);
  TVEZAdvFieldDef* note = t.AdvFieldDefs().Add("Note", aftString, 20, false);
  note->DefaultValue = TVEZVariant(bftVarchar);
  note->DefaultValue.SetAsAnsiString("it's");
  TVEZAdvFieldDef* speed = t.AdvFieldDefs().Add("Speed", aftDouble, 0, false);
  speed->DefaultValue = TVEZVariant(bftDouble);
  speed->DefaultValue.SetAsDouble(0.1);
  TVEZAdvFieldDef* rpm = t.AdvFieldDefs().Add("Rpm", aftInteger, 0, false);
  rpm->DefaultValue = TVEZVariant(bftSignedInt32);
  rpm->DefaultValue.SetAsInteger(7);
  // The dialect reads bounds as whole numbers only.
  rpm->MinValue = TVEZVariant(bftSignedInt64);
  rpm->MinValue.SetAsInt64(5);
  rpm->MaxValue = TVEZVariant(bftSignedInt64);
  rpm->MaxValue.SetAsInt64(300);
  t.AdvFieldDefs().Add("Code", aftChar, 4, false);
  t.AdvFieldDefs().Add("Raw", aftBlob, 0, false, TCompressionAlgorithm::caZLIB, 5);
  t.AdvFieldDefs().Add("Tag", aftVarBytes, 8, false);
  t.AdvIndexDefs().Add("PK", "ID", platform::ixPrimary);
  // A unique index over two columns, with different columns given for the last two index
  // arguments.
  t.AdvIndexDefs().Add("ByNote", "Note;Code", platform::ixUnique, false, "Code", "Note");
  t.CreateTable();
  // Captured before the script replaces the table.
  const std::vector<std::string> before = DefinitionsOf(t);

  t.ExportToSqlOptions().SetBlobSettings(true);
  const std::string script = t.ExportToSQL();
  // The script starts with DROP TABLE under the default options, so running it replaces Trials in
  // place. The same component then reads the recreated table.
  ASSERT_NO_THROW(Exec(script)) << script;
  // CREATE TABLE keeps a quoted default in its quoted form; it gives the
  // same value.
  std::vector<std::string> expected = before;
  // expected[1] is Note, the second column. Only its default's text differs from before: it now
  // shows in double quotes.
  expected[1] = "Note 2 20 optional default \"it's\" min - max - blob 102400/0/0";
  EXPECT_EQ(DefinitionsOf(t), expected) << script;
  t.Open();
  // Only ID is given, so Note and Speed take their defaults from the recreated table.
  t.AppendRecord({platform::Variant::FromInteger(1)});
  t.First();
  EXPECT_EQ(t.FieldByName("Note").AsString(), "it's");
  // An exact comparison: the 0.1 default must survive the script without rounding.
  EXPECT_EQ(t.FieldByName("Speed").AsFloat(), 0.1);
  t.Close();
  // And the script of the copy is the script of the original.
  EXPECT_EQ(t.ExportToSQL(), script);
}

// Defaults and bounds of every kind set through the component: the script
// gives the same definitions back. Dates, times and Booleans are not text,
// and a whole-number bound of a float or text column is written as a number.
TEST_F(TableExportTest, TypedDefaultsAndBoundsRunBackThroughAQuery) {
  TScopedSQLEngine engine;
  TVEZTable& t = NewTable("Typed");
  // Adds an optional, unsized column, replaces its default with a variant of the given base type,
  // and lets set fill it. The definition is returned so bounds can be added.
  auto with_default = [&](const std::string& name, TVEZAdvancedFieldType type,
                          TVEZBaseFieldType base, auto set) {
    TVEZAdvFieldDef* def = t.AdvFieldDefs().Add(name, type, 0, false);
    def->DefaultValue = TVEZVariant(base);
    set(def->DefaultValue);
    return def;
  };
  with_default("D", aftDate, bftDate,
               [](TVEZVariant& v) { v.SetAsTDate(platform::EncodeDate(2026, 3, 7)); });
  with_default("T", aftTime, bftTime,
               [](TVEZVariant& v) { v.SetAsTTime(platform::EncodeTime(9, 5, 3, 0)); });
  with_default("DT", aftDateTime, bftDateTime, [](TVEZVariant& v) {
    v.SetAsTDateTime(platform::EncodeDateTime(2026, 12, 31, 23, 59, 58, 0));
  });
  with_default("B", aftBoolean, bftLogical, [](TVEZVariant& v) { v.SetAsBoolean(true); });
  TVEZAdvFieldDef* n =
      with_default("N", aftInteger, bftSignedInt32, [](TVEZVariant& v) { v.SetAsInteger(-7); });
  // Integer bounds are stored as 64-bit variants, the form the dialect reads them back into.
  n->MinValue = TVEZVariant(bftSignedInt64);
  n->MinValue.SetAsInt64(-40);
  n->MaxValue = TVEZVariant(bftSignedInt64);
  n->MaxValue.SetAsInt64(300);
  TVEZAdvFieldDef* f =
      with_default("F", aftDouble, bftDouble, [](TVEZVariant& v) { v.SetAsDouble(-2.5); });
  // Whole-valued float bounds, which the script must write as plain numbers.
  f->MinValue = TVEZVariant(bftDouble);
  f->MinValue.SetAsDouble(-3.0);
  f->MaxValue = TVEZVariant(bftDouble);
  f->MaxValue.SetAsDouble(1000.0);
  // A text column whose bounds are digit strings. The script writes them unquoted, as MINVALUE 10
  // MAXVALUE 42.
  TVEZAdvFieldDef* s = t.AdvFieldDefs().Add("S", aftString, 10, false);
  s->MinValue = TVEZVariant(bftVarchar);
  s->MinValue.SetAsAnsiString("10");
  s->MaxValue = TVEZVariant(bftVarchar);
  s->MaxValue.SetAsAnsiString("42");
  t.CreateTable();
  const std::vector<std::string> before = DefinitionsOf(t);

  const std::string script = t.ExportToSQL();
  // A date default is written as a DATE-prefixed literal, not a bare quoted text.
  EXPECT_NE(script.find("  D DATE DEFAULT DATE '2026-03-07',\r\n"), std::string::npos) << script;
  EXPECT_NE(script.find("  N INTEGER DEFAULT -7 MINVALUE -40 MAXVALUE 300,\r\n"), std::string::npos)
      << script;
  EXPECT_NE(script.find("  F FLOAT DEFAULT -2.5 MINVALUE -3 MAXVALUE 1000,\r\n"), std::string::npos)
      << script;
  EXPECT_NE(script.find("  S VARCHAR(10) MINVALUE 10 MAXVALUE 42\r\n"), std::string::npos)
      << script;
  ASSERT_NO_THROW(Exec(script)) << script;
  EXPECT_EQ(DefinitionsOf(t), before) << script;
  t.Open();
  // An empty record, so every column takes its default.
  t.AppendRecord({});
  t.First();
  EXPECT_EQ(t.FieldByName("D").AsDateTime(), platform::EncodeDate(2026, 3, 7));
  EXPECT_EQ(t.FieldByName("T").AsDateTime(), platform::EncodeTime(9, 5, 3, 0));
  EXPECT_EQ(t.FieldByName("DT").AsDateTime(),
            platform::EncodeDateTime(2026, 12, 31, 23, 59, 58, 0));
  EXPECT_TRUE(t.FieldByName("B").AsBoolean());
  EXPECT_EQ(t.FieldByName("N").AsInteger(), -7);
  EXPECT_EQ(t.FieldByName("F").AsFloat(), -2.5);
  t.Close();
}

// Every column type is written under a name CREATE TABLE maps back to it.
TEST_F(TableExportTest, EveryColumnTypeRunsBackThroughAQuery) {
  TScopedSQLEngine engine;
  TVEZTable& t = NewTable("AllTypes");
  // Walks every advanced type from aftChar to aftGuid, which assumes the enum values are
  // contiguous. Each column is named after its type number.
  for (int type = aftChar; type <= aftGuid; ++type) {
    const auto adv = static_cast<TVEZAdvancedFieldType>(type);
    // Character, string and byte types need a size, here 12; the rest take 0.
    const bool sized =
        (adv >= aftChar && adv <= aftWideString) || adv == aftBytes || adv == aftVarBytes;
    t.AdvFieldDefs().Add("C" + std::to_string(type), adv, sized ? 12 : 0, false);
  }
  t.CreateTable();
  const std::vector<std::string> before = DefinitionsOf(t);
  const std::string script = t.ExportToSQL();
  ASSERT_NO_THROW(Exec(script)) << script;
  EXPECT_EQ(DefinitionsOf(t), before) << script;
}

TEST_F(TableExportTest, QuotedNamesRunBackThroughAQuery) {
  TScopedSQLEngine engine;
  TVEZTable& t = NewTable("Trial Log");
  t.AdvFieldDefs().Add("Shaft Power", aftInteger, 0, false);
  t.AdvFieldDefs().Add("rpm-max", aftInteger, 0, false);
  t.AdvFieldDefs().Add("Date", aftDate, 0, false);
  // Characters the lexer splits on or reads as a number or a parameter.
  for (const char* name :
       {"P/N", "Torque(kNm)", "a.b", "1st", "x:y", "x;y", "n+1", "a,b", "k=v", "x*y", "a<b", "q?"})
    t.AdvFieldDefs().Add(name, aftInteger, 0, false);
  // An index whose own name and whose field name both need quotes.
  t.AdvIndexDefs().Add("By Power", "Shaft Power", 0);
  t.CreateTable();
  const std::vector<std::string> before = DefinitionsOf(t);
  const std::string script = t.ExportToSQL();
  ASSERT_NO_THROW(Exec(script)) << script;
  EXPECT_EQ(DefinitionsOf(t), before) << script;
}

// Defaults as CREATE TABLE stores them: a quoted text, a moment function,
// a computed number.
TEST_F(TableExportTest, DefaultsMadeBySqlRunBackThroughAQuery) {
  TScopedSQLEngine engine;
  // The defaults are made by SQL itself: a text holding double quotes and a doubled apostrophe,
  // the NOW and CURRENT_DATE functions, and 6 * 7, stored as computed.
  Exec(
      "CREATE TABLE Marks (ID INTEGER, Note VARCHAR(20) DEFAULT 'say \"hi\" it''s', "
      "Stamp TIMESTAMP DEFAULT NOW, Day DATE DEFAULT CURRENT_DATE, N INTEGER DEFAULT 6 * 7)");
  TVEZTable& t = NewTable("Marks");
  const std::vector<std::string> before = DefinitionsOf(t);
  const std::string script = t.ExportToSQL();
  // The text default goes back out single-quoted: double quotes as they are, the apostrophe
  // doubled.
  EXPECT_NE(script.find(" DEFAULT 'say \"hi\" it''s',"), std::string::npos) << script;
  // A moment function stays a bare word, so it is evaluated per row, not once.
  EXPECT_NE(script.find(" DEFAULT NOW,"), std::string::npos) << script;
  ASSERT_NO_THROW(Exec(script)) << script;
  EXPECT_EQ(DefinitionsOf(t), before) << script;
  t.Open();
  t.AppendRecord({platform::Variant::FromInteger(1)});
  t.First();
  EXPECT_EQ(t.FieldByName("Note").AsString(), "say \"hi\" it's");
  EXPECT_FALSE(t.FieldByName("Stamp").IsNull());
  // The computed default 6 * 7 comes back as 42.
  EXPECT_EQ(t.FieldByName("N").AsInteger(), 42);
  t.Close();
}

// Every value form through INSERT, with ToDate and MimeToBin.
TEST_F(TableExportTest, RowsRunBackThroughAQuery) {
  TScopedSQLEngine engine;
  TVEZTable& t = NewTable("Readings");
  t.AdvFieldDefs().Add("S", aftString, 10, false);
  t.AdvFieldDefs().Add("I", aftInteger, 0, false);
  t.AdvFieldDefs().Add("F", aftDouble, 0, false);
  t.AdvFieldDefs().Add("D", aftDate, 0, false);
  t.AdvFieldDefs().Add("T", aftTime, 0, false);
  t.AdvFieldDefs().Add("DT", aftDateTime, 0, false);
  t.AdvFieldDefs().Add("B", aftBoolean, 0, false);
  t.AdvFieldDefs().Add("Bl", aftBlob, 0, false);
  t.AdvFieldDefs().Add("VB", aftVarBytes, 8, false);
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("S").SetAsString("a'b");
  t.FieldByName("I").SetAsInteger(-42);
  t.FieldByName("F").SetAsFloat(1e-300);
  t.FieldByName("D").SetAsDateTime(platform::EncodeDate(2026, 3, 7));
  t.FieldByName("T").SetAsDateTime(platform::EncodeTime(9, 5, 3, 0));
  t.FieldByName("DT").SetAsDateTime(platform::EncodeDateTime(2026, 12, 31, 23, 59, 58, 0));
  t.FieldByName("B").SetAsBoolean(true);
  t.FieldByName("Bl").SetAsString(std::string("\x00\x01\xff", 3));
  t.FieldByName("VB").SetAsString("ABCDEF");
  t.Post();
  t.AppendRecord(
      {platform::Variant::Null(), platform::Variant::Null(), platform::Variant::FromDouble(0.1)});
  t.Close();
  t.ExportToSqlOptions().SetData(true);
  const std::string script = t.ExportToSQL();

  // The script drops Readings, recreates it and inserts both rows.
  Exec(script);
  // The script of the copy is the script of the original: same structure,
  // same rows in every value form (0.1 and 1e-300 included).
  EXPECT_EQ(t.ExportToSQL(), script);
}

}  // namespace
}  // namespace vez::test

namespace vez::test {
namespace {

// A value as text that tells apart every stored difference: numbers in their
// shortest exact form, date-times as their day fraction, bytes in hex.
std::string ExactText(const platform::Field& f) {
  // NULL gets its own text, so it cannot be confused with an empty value.
  if (f.IsNull()) return "NULL";
  // Turns bytes into "x" followed by two lowercase hex digits per byte, high half first. A byte of
  // 171 gives "ab".
  auto hex = [](const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "x";
    for (unsigned char c : bytes) {
      out += kDigits[c >> 4];
      out += kDigits[c & 15];
    }
    return out;
  };
  // std::to_chars with no precision gives the shortest text that reads back to the same double. So
  // 0.1 gives "0.1", and -0.0 gives "-0", which keeps the sign of zero.
  auto number = [](double v) {
    char buffer[64];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, r.ptr);
  };
  switch (f.DataType()) {
    case platform::ftFloat:
    case platform::ftCurrency:
    case platform::ftBCD:
      return number(f.AsFloat());
    case platform::ftDate:
    case platform::ftTime:
    case platform::ftDateTime:
    case platform::ftTimeStamp:
      // Dates and times are compared as their raw double, so a lost millisecond or sign shows.
      return number(f.AsDateTime());
    case platform::ftBytes:
    case platform::ftVarBytes: {
      std::string bytes;
      // Byte fields are read raw, so zeros and high bytes count.
      static_cast<const platform::BytesField&>(f).GetValue(bytes);
      return hex(bytes);
    }
    case platform::ftWideString: {
      const std::u16string text = f.AsWideString();
      // A wide string is compared as the bytes of its UTF-16 units, so a changed or lost character
      // shows.
      return hex(std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2));
    }
    default:
      // The qualified call runs BlobField's own AsString, skipping any override in a subclass, so
      // every BLOB kind is compared as raw bytes.
      if (f.IsBlob()) return hex(static_cast<const platform::BlobField&>(f).BlobField::AsString());
      // Other types are compared by their string form.
      return f.AsString();
  }
}

// One line per record, in the table's order, with "Name=value" joined by " | ". The table is
// closed afterwards so it can be exported.
std::vector<std::string> ExactRows(TVEZTable& t) {
  std::vector<std::string> rows;
  t.Open();
  for (t.First(); !t.Eof(); t.Next()) {
    std::string row;
    for (int i = 0; i < t.FieldCount(); ++i)
      row += (i > 0 ? " | " : "") + t.Fields(i).FieldName() + "=" + ExactText(t.Fields(i));
    rows.push_back(row);
  }
  t.Close();
  return rows;
}

// One value of one column: in a row that leaves every other column NULL, and
// as the column's default and bounds.
struct EdgeValue {
  const char* column;
  // Stores the value in a record's field.
  std::function<void(platform::Field&)> set;
  // Fills a variant with the same value, for use as a default or bound.
  std::function<void(TVEZVariant&)> set_value;
};

std::vector<EdgeValue> EdgeValues() {
  using F = platform::Field;
  using V = TVEZVariant;
  // A text value, stored as a varchar variant holding the same bytes.
  auto text = [](const char* column, std::string v) {
    return EdgeValue{column, [v](F& f) { f.SetAsString(v); },
                     [v](V& x) {
                       x = V(bftVarchar);
                       x.SetAsAnsiString(v);
                     }};
  };
  // A binary value. The variant type defaults to var bytes, and the fixed-size Bt column passes
  // bftBytes.
  auto bytes = [](const char* column, std::string v, TVEZBaseFieldType type = bftVarBytes) {
    return EdgeValue{column, [v](F& f) { f.SetAsString(v); },
                     [v, type](V& x) {
                       x = V(type);
                       x.SetData(v.data(), static_cast<std::int32_t>(v.size()), type, true);
                     }};
  };
  // A double, stored in fields through SetAsFloat.
  auto real = [](const char* column, double v) {
    return EdgeValue{column, [v](F& f) { f.SetAsFloat(v); },
                     [v](V& x) {
                       x = V(bftDouble);
                       x.SetAsDouble(v);
                     }};
  };
  // A whole number: SetAsLargeInt for fields, a 64-bit variant for defaults and bounds.
  auto whole = [](const char* column, std::int64_t v) {
    return EdgeValue{column, [v](F& f) { f.SetAsLargeInt(v); },
                     [v](V& x) {
                       x = V(bftSignedInt64);
                       x.SetAsInt64(v);
                     }};
  };
  // A date-time given as its day number, fraction included.
  auto moment = [](const char* column, double v) {
    return EdgeValue{column, [v](F& f) { f.SetAsDateTime(v); },
                     [v](V& x) {
                       x = V(bftDateTime);
                       x.SetAsTDateTime(v);
                     }};
  };
  // A moment with milliseconds, and one that is one millisecond past midnight, so the fractions
  // must survive exactly.
  const double stamp = platform::EncodeDateTime(2026, 12, 31, 23, 59, 58, 999);
  const double early = platform::EncodeDateTime(1800, 1, 1, 0, 0, 0, 1);
  // Several entries can share a column, and each becomes its own row. Listing order decides row
  // order and the order of names in the lists the test expects.
  std::vector<EdgeValue> values = {
      text("Ch", "a'b"),
      text("Str", "\xe9t\xe9 -- /* x"),
      text("WCh", "it's"),
      text("WStr", "\xe9"),
      whole("Si", -128),
      whole("Sm", -32768),
      whole("I", -2147483647 - 1),
      whole("L", INT64_MIN),
      whole("L", INT64_MAX),
      whole("By", 255),
      whole("W", 65535),
      whole("Ca", 4294967295LL),
      real("Sg", 3.4028234663852886e38),
      real("Sg", 1.401298464324817e-45),
      real("Sg", 16777216.0),
      real("D", 36111310230653935616.0),
      real("D", -1.7976931348623157e308),
      real("D", 4.9406564584124654e-324),
      real("D", -1e19),
      real("D", 0.1),
      real("D", -0.0),
      real("Sg", -0.0),
      real("X", 1e300),
      real("X", 1e19),
      real("X", -0.0),
      {"X", [](F& f) { f.SetAsFloat(9007199254740992.0); },
       [](V& x) {
         x = V(bftSignedInt64);
         x.SetAsInt64(9007199254740993);
       }},
      whole("X", INT64_MAX),
      {"Bo", [](F& f) { f.SetAsBoolean(false); },
       [](V& x) {
         x = V(bftLogical);
         x.SetAsBoolean(false);
       }},
      real("Cu", -922337203685.4775),
      real("Cu", -0.0),
      moment("Da", platform::EncodeDate(9999, 12, 31)),
      moment("Da", platform::EncodeDate(1, 1, 1)),
      moment("Ti", platform::EncodeTime(23, 59, 59, 999)),
      moment("Ti", platform::EncodeTime(0, 0, 0, 1)),
      moment("Da", 0.0),
      moment("DT", stamp),
      moment("DT", early),
      moment("DT", 0.0),
      moment("TS", stamp),
      moment("TS", early),
      moment("TS", 0.0),
      moment("TS", platform::EncodeDateTime(1899, 12, 30, 13, 5, 9, 0)),
      bytes("Bt", std::string("\x00\x01\xff", 3), bftBytes),
      bytes("VB", std::string("\x00", 1)),
      text("Bl", std::string("\x00\x01\xff", 3)),
      text("Gr", "GIF89a"),
      text("Me", std::string("a\x00z", 3)),
      text("Me", "it's\r\nmemo"),
      text("FM", std::string("{\\rtf1\x00}", 8)),
      text("WM", std::string("w\x00", 2)),
      text("G", "{01234567-89AB-CDEF-0123-456789ABCDEF}"),
  };
  return values;
}

// One column per advanced type. The names match EdgeValue::column. The list is static, so
// iterators into it stay valid across calls.
const std::vector<std::pair<const char*, TVEZAdvancedFieldType>>& EdgeColumns() {
  static const std::vector<std::pair<const char*, TVEZAdvancedFieldType>> columns = {
      {"Ch", aftChar},     {"Str", aftString},       {"WCh", aftWideChar}, {"WStr", aftWideString},
      {"Si", aftShortint}, {"Sm", aftSmallint},      {"I", aftInteger},    {"L", aftLargeint},
      {"By", aftByte},     {"W", aftWord},           {"Ca", aftCardinal},  {"Sg", aftSingle},
      {"D", aftDouble},    {"X", aftExtended},       {"Bo", aftBoolean},   {"Cu", aftCurrency},
      {"Da", aftDate},     {"Ti", aftTime},          {"DT", aftDateTime},  {"TS", aftTimeStamp},
      {"Bt", aftBytes},    {"VB", aftVarBytes},      {"Bl", aftBlob},      {"Gr", aftGraphic},
      {"Me", aftMemo},     {"FM", aftFormattedMemo}, {"WM", aftWideMemo},  {"G", aftGuid}};
  return columns;
}

// The same sizing rule as EveryColumnTypeRunsBackThroughAQuery: 12 for character and byte types, 0
// otherwise.
TVEZAdvFieldDef* AddEdgeColumn(TVEZTable& t, const std::string& name, TVEZAdvancedFieldType type) {
  const bool sized =
      (type >= aftChar && type <= aftWideString) || type == aftBytes || type == aftVarBytes;
  return t.AdvFieldDefs().Add(name, type, sized ? 12 : 0, false);
}

// A stored value as its type and bytes.
std::string ExactValueText(const TVEZVariant& v) {
  if (v.GetIsNull()) return "NULL";
  std::string out = std::to_string(v.GetDataType()) + ":";
  static constexpr char kDigits[] = "0123456789abcdef";
  const auto* data = static_cast<const unsigned char*>(v.GetPData());
  for (std::int32_t i = 0; i < v.GetDataSize(); ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// Each column's bounds exactly and the value a new record takes from its
// default (a text default is stored in the quoted form CREATE TABLE gives it,
// which means the same).
std::vector<std::string> ExactDefaultsAndBounds(TVEZTable& t) {
  std::vector<std::string> lines;
  t.Open();
  t.Append();
  for (std::int32_t i = 0; i < t.AdvFieldDefs().Count(); ++i) {
    const TVEZAdvFieldDef& def = *t.AdvFieldDefs().GetDef(i);
    lines.push_back(def.Name + " default " + ExactText(t.FieldByName(def.Name)) + " min " +
                    ExactValueText(def.MinValue) + " max " + ExactValueText(def.MaxValue));
  }
  t.Cancel();
  t.Close();
  return lines;
}

// Every column type, edge values included, written as a script and run back
// through a query: each value comes back exactly, and so does each value as a
// column's default and as its bounds, or the export refuses it by name.
TEST_F(TableExportTest, EveryTypeAndEdgeValueComesBackThroughAQuery) {
  TScopedSQLEngine engine;
  TVEZTable& t = NewTable("Edges");
  for (const auto& [name, type] : EdgeColumns())
    AddEdgeColumn(t, name, type);
  t.CreateTable();
  t.Open();
  // One row per edge value, with every other column NULL.
  for (const EdgeValue& value : EdgeValues()) {
    t.Append();
    value.set(t.FieldByName(value.column));
    t.Post();
  }
  t.Close();
  const std::vector<std::string> before = ExactRows(t);
  // Every append must have been stored.
  ASSERT_EQ(before.size(), EdgeValues().size());
  t.ExportToSqlOptions().SetData(true);
  const std::string script = t.ExportToSQL();
  // The script drops and recreates Edges, then inserts every row.
  ASSERT_NO_THROW(Exec(script)) << script;
  EXPECT_EQ(ExactRows(t), before) << script;

  // Each edge value as a default, and as both bounds, of a column of its own
  // type; a table each, as a bound also limits the rows.
  std::vector<std::string> refused_defaults, kept_bounds;
  for (const EdgeValue& value : EdgeValues()) {
    // Finds the edge value's column type. A missing name stops the test.
    const auto column = std::find_if(EdgeColumns().begin(), EdgeColumns().end(),
                                     [&](const auto& c) { return c.first == value.column; });
    ASSERT_NE(column, EdgeColumns().end());
    for (const bool bounds : {false, true}) {
      // A BLOB column takes no bounds.
      if (bounds && column->second >= aftBlob && column->second <= aftWideMemo) continue;
      // Names like "DefaultL" or "BoundsL". A column with two edge values reuses the name, since
      // each table is deleted before the next is made.
      const std::string name = std::string(bounds ? "Bounds" : "Default") + value.column;
      SCOPED_TRACE(name);
      TVEZTable& d = NewTable(name);
      d.AdvFieldDefs().Add("ID", aftInteger, 0, false);
      TVEZAdvFieldDef* def = AddEdgeColumn(d, value.column, column->second);
      // Both bounds take the same value, so the column admits only that value.
      if (bounds) {
        value.set_value(def->MinValue);
        value.set_value(def->MaxValue);
      } else {
        value.set_value(def->DefaultValue);
      }
      d.CreateTable();
      // Taken before the export, as the standard the run-back must meet.
      const std::vector<std::string> expected = ExactDefaultsAndBounds(d);
      std::string copy;
      try {
        copy = d.ExportToSQL();
      } catch (const EVEZException& e) {
        // A refusal must carry the value error code and name both table and column in single
        // quotes.
        EXPECT_EQ(e.NativeError(), TVEZTable::kErrExportValue);
        const std::string message = e.what();
        EXPECT_NE(message.find("'" + name + "'"), std::string::npos) << message;
        EXPECT_NE(message.find("'" + std::string(value.column) + "'"), std::string::npos)
            << message;
        // Only refused defaults are listed, to be compared with the expected list below.
        if (!bounds) refused_defaults.push_back(name);
        d.DeleteTable();
        continue;
      }
      // A bound case is listed only when its export succeeded. Any bound case absent from the list
      // below must have been refused.
      if (bounds) kept_bounds.push_back(name);
      try {
        Exec(copy);
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << copy;
        continue;
      }
      // Both the default a new record takes and the raw bound bytes must match.
      EXPECT_EQ(ExactDefaultsAndBounds(d), expected) << copy;
      d.DeleteTable();
    }
  }
  // Every default but a binary one has a literal; CREATE TABLE reads a bound
  // as a whole number within 64 bits only.
  EXPECT_EQ(refused_defaults, std::vector<std::string>({"DefaultBt", "DefaultVB"}));
  EXPECT_EQ(kept_bounds, std::vector<std::string>({"BoundsSi", "BoundsSm", "BoundsI", "BoundsL",
                                                   "BoundsL", "BoundsBy", "BoundsW", "BoundsCa",
                                                   "BoundsSg", "BoundsX", "BoundsX"}));
}

// A value the dialect has no literal for stops the export with an error
// that names the table, the row and the column: a float's infinity and NaN,
// an empty binary value ('' and MimeToBin('') read as NULL), and a wide text
// the single-byte script cannot hold.
TEST_F(TableExportTest, AValueWithoutALiteralIsRefusedByName) {
  struct Case {
    TVEZAdvancedFieldType type;
    std::function<void(platform::Field&)> set;
  };
  // Infinities and NaN in double and single columns, an empty var-bytes value, and a wide text
  // outside the single-byte range.
  const std::vector<Case> cases = {
      {aftDouble,
       [](platform::Field& f) { f.SetAsFloat(std::numeric_limits<double>::infinity()); }},
      {aftDouble,
       [](platform::Field& f) { f.SetAsFloat(-std::numeric_limits<double>::infinity()); }},
      {aftDouble,
       [](platform::Field& f) { f.SetAsFloat(std::numeric_limits<double>::quiet_NaN()); }},
      {aftSingle,
       [](platform::Field& f) { f.SetAsFloat(std::numeric_limits<double>::infinity()); }},
      {aftVarBytes, [](platform::Field& f) { f.SetAsString(""); }},
      {aftWideString, [](platform::Field& f) { f.SetAsWideString(u"\u03a9"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TVEZTable& t = NewTable("Odd");
    t.AdvFieldDefs().Add("N", aftInteger, 0, false);
    // Only the var-bytes and wide-string columns need a size.
    const bool sized = c.type == aftVarBytes || c.type == aftWideString;
    t.AdvFieldDefs().Add("Power", c.type, sized ? 8 : 0, false);
    t.CreateTable();
    t.Open();
    // Row 1 is valid, so the refusal must name row 2, the row holding the odd value.
    t.AppendRecord({platform::Variant::FromInteger(1)});
    t.Append();
    t.FieldByName("N").SetAsInteger(2);
    c.set(t.FieldByName("Power"));
    t.Post();
    // The value must be stored, not NULL. Otherwise the case would test NULL's literal instead.
    ASSERT_FALSE(t.FieldByName("Power").IsNull());
    t.Close();
    t.ExportToSqlOptions().SetData(true);
    try {
      t.ExportToSQL();
      ADD_FAILURE() << "exported";
    } catch (const EVEZException& e) {
      EXPECT_EQ(e.NativeError(), TVEZTable::kErrExportValue);
      const std::string message = e.what();
      EXPECT_NE(message.find("'Odd'"), std::string::npos) << message;
      EXPECT_NE(message.find("row 2"), std::string::npos) << message;
      EXPECT_NE(message.find("'Power'"), std::string::npos) << message;
    }
    // The table is closed even after the refusal.
    EXPECT_FALSE(t.Active());
    // Deleted so the next case can create "Odd" again.
    t.DeleteTable();
  }
}

// A default with no literal that reads back as the same value stops the
// export with an error that names the table and the column, before any line
// that drops the table is written.
TEST_F(TableExportTest, ADefaultWithoutALiteralIsRefusedByName) {
  struct Case {
    TVEZAdvancedFieldType type;
    std::function<void(TVEZVariant&)> set;
  };
  // An infinite double, an extended 0.1, two var bytes, and a wide character as defaults, each
  // without a literal that reads back as the same stored value.
  const std::vector<Case> cases = {
      {aftDouble,
       [](TVEZVariant& v) {
         v = TVEZVariant(bftDouble);
         v.SetAsDouble(std::numeric_limits<double>::infinity());
       }},
      {aftExtended,
       [](TVEZVariant& v) {
         v = TVEZVariant(bftExtended);
         v.SetAsExtended(0.1L);
       }},
      {aftVarBytes,
       [](TVEZVariant& v) {
         v = TVEZVariant(bftVarBytes);
         v.SetData("AB", 2, bftVarBytes, true);
       }},
      {aftWideString,
       [](TVEZVariant& v) {
         v = TVEZVariant(bftWideVarchar);
         v.SetAsWideString(u"\u03a9");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TVEZTable& t = NewTable("Odd");
    t.AdvFieldDefs().Add("N", aftInteger, 0, false);
    const bool sized = c.type == aftVarBytes || c.type == aftWideString;
    // The case fills the new column's default directly.
    c.set(t.AdvFieldDefs().Add("Power", c.type, sized ? 8 : 0, false)->DefaultValue);
    t.CreateTable();
    // A stream, so the test can see that nothing at all was written.
    StringStream stream;
    try {
      t.ExportToSQL(stream);
      ADD_FAILURE() << "exported";
    } catch (const EVEZException& e) {
      EXPECT_EQ(e.NativeError(), TVEZTable::kErrExportValue);
      const std::string message = e.what();
      EXPECT_NE(message.find("default of table 'Odd', column 'Power'"), std::string::npos)
          << message;
    }
    // The default is checked before any output, so not even the DROP TABLE line reaches the
    // stream.
    EXPECT_EQ(stream.bytes, "");
    EXPECT_FALSE(t.Active());
    t.DeleteTable();
  }
}

// Defaults CREATE TABLE lets in as numbers, which no date or time literal
// holds, and text defaults the engine evaluates: each comes back equal
// through the script, rows made from them included, or the export refuses
// the column by name.
TEST_F(TableExportTest, NumberAndExpressionDefaultsComeBackThroughAQuery) {
  TScopedSQLEngine engine;
  // Number defaults for a date and a time column, which no date or time literal expresses.
  Exec("CREATE TABLE Made (ID INTEGER, D DATE DEFAULT 0, T TIME DEFAULT -1)");
  TVEZTable& made = NewTable("Made");
  const std::vector<std::string> made_defaults = ExactDefaultsAndBounds(made);
  // The stored defaults, byte for byte (day 0 has no text form).
  const auto stored_defaults = [](TVEZTable& table) {
    std::vector<std::string> values;
    table.Open();
    for (std::int32_t i = 0; i < table.AdvFieldDefs().Count(); ++i)
      values.push_back(ExactValueText(table.AdvFieldDefs().GetDef(i)->DefaultValue));
    table.Close();
    return values;
  };
  const std::vector<std::string> made_definitions = stored_defaults(made);
  std::string script = made.ExportToSQL();
  ASSERT_NO_THROW(Exec(script)) << script;
  // The script must reproduce both the values new records take and the stored defaults' bytes.
  EXPECT_EQ(ExactDefaultsAndBounds(made), made_defaults) << script;
  EXPECT_EQ(stored_defaults(made), made_definitions) << script;
  // A row that took those values has no literal for them.
  made.Open();
  // Only ID is given, so D and T take the numeric defaults, which no value literal holds.
  made.AppendRecord({platform::Variant::FromInteger(1)});
  made.Close();
  made.ExportToSqlOptions().SetData(true);
  try {
    made.ExportToSQL();
    ADD_FAILURE() << "exported";
  } catch (const EVEZException& e) {
    EXPECT_EQ(e.NativeError(), TVEZTable::kErrExportValue);
    // D is the first column without a literal, so the error names row 1, column D.
    EXPECT_NE(std::string(e.what()).find("row 1, column 'D'"), std::string::npos) << e.what();
  }

  struct TextDefault {
    const char* column;
    TVEZAdvancedFieldType type;
    const char* text;
  };
  // Text defaults the engine evaluates per column type: a quoted number, an empty text, a
  // double-quoted number, a quoted text, a quoted number followed by a word, a moment function and
  // a memo text.
  const std::vector<TextDefault> defaults = {
      {"N", aftInteger, "'5'"},    {"E", aftInteger, "''"},   {"Q", aftInteger, "\"7\""},
      {"S", aftString, "'it''s'"}, {"P", aftString, "'5' x"}, {"Day", aftDate, "current_date"},
      {"M", aftMemo, "'memo'"},
  };
  TVEZTable& t = NewTable("Evaluated");
  t.AdvFieldDefs().Add("ID", aftInteger, 0, false);
  for (const TextDefault& d : defaults) {
    TVEZAdvFieldDef* def =
        t.AdvFieldDefs().Add(d.column, d.type, d.type == aftString ? 10 : 0, false);
    // Each is stored as a varchar text, to be evaluated by the engine.
    def->DefaultValue = TVEZVariant(bftVarchar);
    def->DefaultValue.SetAsAnsiString(d.text);
  }
  t.CreateTable();
  t.Open();
  t.AppendRecord({platform::Variant::FromInteger(1)});
  t.Close();
  // The row's values, as the defaults produced them, for comparison after the run-back.
  const std::vector<std::string> rows = ExactRows(t);
  const std::vector<std::string> expected = ExactDefaultsAndBounds(t);
  // The '5' default evaluates to the integer 5. Index 1, because ID is index 0.
  ASSERT_EQ(expected[1], "N default 5 min NULL max NULL");
  t.ExportToSqlOptions().SetData(true);
  // Column names in INSERTs, so each row lands in its columns by name.
  t.ExportToSqlOptions().SetFieldNamesInInserts(true);
  script = t.ExportToSQL();
  ASSERT_NO_THROW(Exec(script)) << script;
  EXPECT_EQ(ExactRows(t), rows) << script;
  EXPECT_EQ(ExactDefaultsAndBounds(t), expected) << script;
  // A row the script's table makes without those columns.
  Exec("INSERT INTO Evaluated (ID) VALUES (2)");

  // An expression CREATE TABLE would evaluate once has no form in the script.
  TVEZTable& later = NewTable("Later");
  // "Now + 1" would be evaluated once by CREATE TABLE, so the script cannot carry it and the
  // export must refuse it.
  TVEZAdvFieldDef* def = later.AdvFieldDefs().Add("Due", aftDateTime, 0, false);
  def->DefaultValue = TVEZVariant(bftVarchar);
  def->DefaultValue.SetAsAnsiString("Now + 1");
  later.CreateTable();
  try {
    later.ExportToSQL();
    ADD_FAILURE() << "exported";
  } catch (const EVEZException& e) {
    EXPECT_EQ(e.NativeError(), TVEZTable::kErrExportValue);
    EXPECT_NE(std::string(e.what()).find("default of table 'Later', column 'Due'"),
              std::string::npos)
        << e.what();
  }
}

// ---- the file and the stream

// Every name in the test's folder.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a file whole and in binary, so CRLF and zero bytes survive.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream read;
  read << in.rdbuf();
  return read.str();
}

// An export's target file that already holds "kept", and what a test
// compares after: the script t exports, the file's path and the folder's
// names.
struct KeptTarget {
  std::string script;
  std::string file;
  std::string target;
  std::vector<std::string> names;
};

// The script is exported before the file is written, so it reflects the table, not the file. The
// names snapshot includes the new file.
KeptTarget KeptTargetOf(TVEZTable& t, const std::string& file, const std::string& folder) {
  KeptTarget kept;
  kept.script = t.ExportToSQL();
  kept.file = file;
  std::ofstream(kept.file, std::ios::binary) << "kept";
  kept.target = platform::CanonicalPath(kept.file);
  kept.names = NamesIn(folder);
  return kept;
}

// The script is synced under its own name before it takes the file's, and
// the folder after; a failed sync leaves the file as it was and nothing
// beside it.
TEST_F(TableExportTest, TheScriptIsSyncedBeforeItTakesTheNameAndTheFolderAfter) {
  TVEZTable& t = Runs();
  const KeptTarget kept = KeptTargetOf(t, Path("runs.sql"), dir_.Path(""));
  const std::string& script = kept.script;
  const std::string& file = kept.file;
  const std::string& target = kept.target;
  const std::vector<std::string>& names = kept.names;
  {
    // The plan selects sync operations with fail_at 0, so the first sync the export attempts fails
    // and raises EOSError.
    FaultFileSystem faults;
    faults.plan.only_kind = true;
    faults.plan.kind = FaultPlan::Op::kSync;
    faults.plan.fail_at = 0;
    // The fault file system is in force only inside this block.
    platform::ScopedFileSystem installed(faults);
    EXPECT_THROW(t.ExportToSQL(file), platform::EOSError);
    ASSERT_FALSE(faults.plan.events.empty());
    // rfind with position 0 is a prefix test. The first sync must be of a part file named after
    // the target plus ".part-" and a suffix.
    EXPECT_EQ(faults.plan.events.front().rfind("sync " + target + ".part-", 0), 0u)
        << faults.plan.events.front();
  }
  EXPECT_EQ(ReadFile(file), "kept");
  EXPECT_EQ(NamesIn(dir_.Path("")), names);

  // No failure is set here. The plan only records what the export does.
  FaultFileSystem logging;
  {
    platform::ScopedFileSystem installed(logging);
    t.ExportToSQL(file);
  }
  EXPECT_EQ(ReadFile(file), script);
  const std::vector<std::string>& events = logging.plan.events;
  const auto replace = std::find_if(events.begin(), events.end(), [](const std::string& e) {
    return e.rfind("replace ", 0) == 0;
  });
  ASSERT_NE(replace, events.end());
  // "replace " is 8 characters, and the part name runs to the next space. For "replace A B", part
  // is "A".
  const std::string part = replace->substr(8, replace->find(' ', 8) - 8);
  EXPECT_EQ(*replace, "replace " + part + " " + target);
  EXPECT_EQ(part.rfind(target + ".part-", 0), 0u) << part;
  // The part file must be synced before it takes the target's name.
  EXPECT_NE(std::find(events.begin(), replace, "sync " + part), replace);
  ASSERT_NE(replace + 1, events.end());
  // The folder sync comes right after the replace, so the new name is recorded too.
  EXPECT_EQ(*(replace + 1), "sync folder " + platform::DirectoryOf(target));
  // No part file remains after a successful export.
  EXPECT_EQ(NamesIn(dir_.Path("")), names);
}

// The folder's sync fails, after the script took the file's name.
class FolderSyncFailing : public FaultFileSystem {
 public:
  // The base call runs first, so the event is recorded before the error is thrown.
  void SyncFolder(const std::string& folder) override {
    FaultFileSystem::SyncFolder(folder);
    throw platform::EOSError(EIO, "injected folder sync failure");
  }
};

// A folder sync that fails comes after the file holds the new script: the
// export says the script was written, so a caller does not run it again as
// if nothing had happened; nothing else is left beside the file.
TEST_F(TableExportTest, AFailedFolderSyncSaysTheScriptWasWritten) {
  TVEZTable& t = Runs();
  const KeptTarget kept = KeptTargetOf(t, Path("runs.sql"), dir_.Path(""));
  const std::string& script = kept.script;
  const std::string& file = kept.file;
  const std::string& target = kept.target;
  const std::vector<std::string>& names = kept.names;
  FolderSyncFailing faults;
  {
    platform::ScopedFileSystem installed(faults);
    try {
      t.ExportToSQL(file);
      ADD_FAILURE() << "no error";
    } catch (const EVEZException& e) {
      // A separate code from a write failure, so a caller can tell the script reached the file.
      EXPECT_EQ(e.NativeError(), TVEZTable::kErrExportNotSynced);
      const std::string message = e.what();
      EXPECT_NE(message.find("The script was written to '" + target + "'"), std::string::npos)
          << message;
      EXPECT_NE(message.find("injected folder sync failure"), std::string::npos) << message;
    }
  }
  ASSERT_FALSE(faults.plan.events.empty());
  // The folder sync is the last event: nothing else was attempted after it failed.
  EXPECT_EQ(faults.plan.events.back(), "sync folder " + platform::DirectoryOf(target));
  EXPECT_EQ(ReadFile(file), script);
  EXPECT_EQ(NamesIn(dir_.Path("")), names);
}

// A file of the user's named like a part file stays his; a link stays a
// link, and the file it points at gets the script and keeps its
// permissions; a new file gets those any new file gets.
TEST_F(TableExportTest, AFileExportLeavesOtherFilesLinksAndPermissionsAlone) {
  TVEZTable& t = Runs();
  const std::string script = t.ExportToSQL();
  const std::string real = Path("real.sql");
  const std::string link = Path("link.sql");
  std::ofstream(real, std::ios::binary) << "old";
  // User files named exactly target plus ".part". The export's own part names carry a suffix after
  // ".part-", so these must stay untouched.
  std::ofstream(real + ".part", std::ios::binary) << "mine";
  std::ofstream(link + ".part", std::ios::binary) << "mine too";
  // A non-default mode on the real file, which the export must keep.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  // A relative link, so read_symlink must return exactly "real.sql".
  std::filesystem::create_symlink("real.sql", link);
  const std::vector<std::string> names = NamesIn(dir_.Path(""));

  t.ExportToSQL(link);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "real.sql");
  EXPECT_EQ(ReadFile(real), script);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // Only permission bits are compared; file type bits are masked off.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadFile(real + ".part"), "mine");
  EXPECT_EQ(ReadFile(link + ".part"), "mine too");
  EXPECT_EQ(NamesIn(dir_.Path("")), names);

  // Refused part-way (a float's infinity has no literal): the same.
  TVEZTable& odd = NewTable("Odd");
  odd.AdvFieldDefs().Add("Power", aftDouble, 0, false);
  odd.CreateTable();
  odd.Open();
  odd.AppendRecord({platform::Variant::FromDouble(1.0)});
  odd.AppendRecord({platform::Variant::FromDouble(std::numeric_limits<double>::infinity())});
  odd.Close();
  odd.ExportToSqlOptions().SetData(true);
  EXPECT_EQ(NativeErrorOf([&] { odd.ExportToSQL(link); }), TVEZTable::kErrExportValue);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadFile(real), script);
  EXPECT_EQ(ReadFile(real + ".part"), "mine");
  EXPECT_EQ(NamesIn(dir_.Path("")), names);

  const std::string made = Path("made.sql");
  // plain.txt is a new file made in the usual way, so its mode is what any new file gets here. The
  // export's new file must match it.
  std::ofstream(Path("plain.txt"), std::ios::binary) << "x";
  t.ExportToSQL(made);
  struct stat plain {};
  ASSERT_EQ(::stat(Path("plain.txt").c_str(), &plain), 0);
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, plain.st_mode & 07777);
}

// A script refused part-way puts nothing in the caller's stream, whether it
// was held in memory or, being large, in a temporary file; a whole one is
// the same whichever way it was held.
TEST_F(TableExportTest, TheStreamGetsTheScriptOnlyWhole) {
  TVEZTable& t = NewTable("Notes");
  t.AdvFieldDefs().Add("N", aftInteger, 0, false);
  t.AdvFieldDefs().Add("Text", aftMemo, 0, false);
  t.AdvFieldDefs().Add("Power", aftDouble, 0, false);
  t.CreateTable();
  t.ExportToSqlOptions().SetData(true);
  // Opens and closes around each row, since the export refuses an open table.
  const auto append = [&](int n, std::size_t size, double power) {
    t.Open();
    t.AppendRecord({platform::Variant::FromInteger(n),
                    platform::Variant::FromString(std::string(size, static_cast<char>('a' + n))),
                    platform::Variant::FromDouble(power)});
    t.Close();
  };
  append(1, 1000, 1.0);
  for (const bool large : {false, true}) {
    SCOPED_TRACE(large);
    // Adds five rows with memos of 1 MiB each (1 << 20 bytes), so the script exceeds 5 << 20
    // bytes.
    if (large)
      for (int n = 2; n <= 6; ++n)
        append(n, std::size_t{1} << 20, n);
    StringStream whole;
    t.ExportToSQL(whole);
    EXPECT_EQ(whole.bytes, t.ExportToSQL());
    // Shows the script really is over the threshold for each path, not a near-empty export.
    EXPECT_GT(whole.bytes.size(), large ? std::size_t{5} << 20 : 1000);

    // Row 9 with an infinite Power is the last row, so it is refused only after all other rows are
    // produced.
    append(9, 10, std::numeric_limits<double>::infinity());
    StringStream stream;
    EXPECT_EQ(NativeErrorOf([&] { t.ExportToSQL(stream); }), TVEZTable::kErrExportValue);
    // The caller's stream gets nothing from a refused export.
    EXPECT_EQ(stream.bytes, "");
    // The refused row is removed, so the next pass starts from valid rows only.
    t.Open();
    t.Last();
    t.Delete();
    t.Close();
  }
}

}  // namespace
}  // namespace vez::test
