// The statement processor: which statement each head dispatches to, the
// errors of heads it refuses, scripts of several commands, table clauses
// and the query component's preparation, parameters and row count.
#include "dbengine/sql/VEZSQLProcessor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbengine/foundation/VEZSQLParams.h"
#include "dbengine/sql/VEZDDLStatements.h"
#include "platform/dataset/DataSource.h"
#include "tests/dbengine/sql/StatementTestSupport.h"

namespace vez::test {
namespace {

using platform::Variant;

struct DispatchCase {
  const char* sql;
  std::int32_t number;
  const char* in_message;  // a text the message must hold
};

class ProcessorTest : public StatementTest {
 protected:
  // Runs sql through a processor of a query on the test database.
  StatementError Run(const std::string& sql) {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    TVEZLocalSQLProcessor processor(&query);
    processor.PrepareStatement(sql);
    // Only ExecuteQuery sits inside the try, so every case in the dispatch table below, the blank
    // and unknown heads included, must raise its error from ExecuteQuery; an exception from
    // PrepareStatement would leave the test instead of being returned.
    try {
      processor.ExecuteQuery();
    } catch (const EVEZException& e) {
      return {e.NativeError(), e.what()};
    }
    // An empty StatementError stands for success: the lower-case CREATE case expects number 0 from
    // it, and an empty in_message matches any message because finding an empty string gives
    // position 0.
    return {};
  }
};

// Each head is tried once. Positions in messages count from 1: in "CREATE VIEW v" the six letters
// and the space take columns 1 to 7, so VIEW is reported at column 8, while GRANT, which is not a
// known head at all, is reported at column 1.
TEST_F(ProcessorTest, HeadsDispatchOrRaiseTheirError) {
  // A SELECT in parentheses, alone or before UNION, dispatches like a plain one, and the
  // lower-case CREATE shows that heads are matched whatever their case.
  const std::vector<DispatchCase> cases = {
      {"", 30145, "Blank SQL command"},
      {"   \n  ", 30145, "Blank SQL command"},
      {"CREATE VIEW v", 30147, "'VIEW' found at line 1, column 8"},
      {"CREATE", 30148, "Unexpected end"},
      {"DROP x", 30149, "'x' found"},
      {"DROP", 30150, "Unexpected end"},
      {"ALTER INDEX i", 30151, "'INDEX' found"},
      {"ALTER", 30152, "Unexpected end"},
      {"GRANT x", 30153, "SQL token expected, but 'GRANT' found at line 1, column 1"},
      {"5", 30154, "'5' found"},
      {"Runs", 30154, "'Runs' found"},
      {"RENAME", 30353, "Unexpected end"},
      {"SELECT 1 FROM t", 10303, "Error on opening table \"t\""},
      {"(SELECT 1 FROM t)", 10303, "Error on opening table \"t\""},
      {"SELECT 1 FROM t 'x'", 20260, "End of SQL command expected, but 'x' found"},
      {"(SELECT a FROM t) UNION SELECT b FROM u x y", 20260, "but 'y' found"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u) ORDER BY a", 10303,
       "Error on opening table \"t\""},
      {"SELECT * FROM", 30180, "Table name expected"},
      {"SELECT a INTO c FROM t UNION SELECT b FROM u", 20272, "UNION subselect cannot contain"},
      {"INSERT INTO t VALUES (1 2)", 30212, "')' or ',' symbol expected, but '2'"},
      {"UPDATE t SET a = 1 b = 2", 30222, "Token ',' expected, but 'b'"},
      {"DELETE t", 30184, "Token 'FROM' expected, but 't'"},
      {"CREATE INDEX i ON t 5", 30273, "'(' symbol expected, but '5'"},
      {"CREATE UNIQUE x", 30267, "'INDEX' keyword expected, but 'x'"},
      {"DROP INDEX i", 30498, "Table name expected, but 'i'"},
      {"START WORK", 30460, "Token 'TRANSACTION' expected"},
      {"create table lower_case (a integer)", 0, ""},
  };
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.sql);
    const StatementError error = Run(c.sql);
    // The actual message is streamed into the failure output, so a wrong number still shows which
    // error was raised instead.
    EXPECT_EQ(error.number, c.number) << error.message;
    EXPECT_NE(error.message.find(c.in_message), std::string::npos) << error.message;
  }
}

// The TABLE keyword after RENAME is optional; leaving out TO raises 30355 and renames nothing, so
// the table keeps its last name v.
TEST_F(ProcessorTest, RenameWithAndWithoutTableIsOneStatement) {
  Exec("CREATE TABLE t (a INTEGER)");
  EXPECT_EQ(Run("RENAME t TO u").number, 0);
  EXPECT_EQ(Tables(), std::vector<std::string>{"u"});
  EXPECT_EQ(Run("RENAME TABLE u TO v").number, 0);
  EXPECT_EQ(Tables(), std::vector<std::string>{"v"});
  EXPECT_EQ(Run("RENAME TABLE v u").number, 30355);
  EXPECT_EQ(Tables(), std::vector<std::string>{"v"});
}

// The four commands are split at the semicolons and run in order: the two CREATEs before the
// refused GRANT take effect, and the CREATE after it never runs.
TEST_F(ProcessorTest, AnErrorInACommandKeepsTheCommandsBeforeIt) {
  TVEZQuery query;
  query.SetDatabaseName("RVX_Database");
  query.SetSQL(
      "CREATE TABLE a (x INTEGER);\nCREATE TABLE b (y INTEGER);\nGRANT z;\nCREATE TABLE c (z "
      "INTEGER)");
  query.Prepare();
  EXPECT_EQ(NativeErrorOf([&] { query.ExecSQL(); }), 30153);
  EXPECT_TRUE(Exists("a"));
  EXPECT_TRUE(Exists("b"));
  EXPECT_FALSE(Exists("c"));
  // The statements that ran changed no row.
  EXPECT_EQ(query.RowsAffected(), 0);
  // The last command's statement is the one that stays.
  auto* processor = dynamic_cast<TVEZSQLProcessor*>(query.StmtHandle());
  ASSERT_NE(processor, nullptr);
  // After the failed command the processor holds no current statement.
  EXPECT_EQ(processor->CurrentStatement(), nullptr);
}

TEST_F(ProcessorTest, TableClauses) {
  // MEMORY: the table goes to the memory database.
  Exec("CREATE TABLE MEMORY m (a INTEGER)");
  TVEZTable& memory = NewTable("m", "MEMORY");
  EXPECT_TRUE(memory.Exists());
  EXPECT_FALSE(Exists("m"));

  // A database file before a dot, a pseudonym and a password.
  const std::string other = Path("Other.vez");
  CreateDatabaseFile(other);
  // The quoted path before the dot sends the table to the other file, so it appears there and not
  // in the test database.
  Exec("CREATE TABLE '" + other + "'.t AS x PASSWORD 'p' (a INTEGER)");
  EXPECT_FALSE(Exists("t"));
  auto other_db = MakeDatabase("OtherDb", other);
  EXPECT_TRUE(other_db->TableExists("t"));
  other_db->Close();

  // A parameter in place of the table name.
  {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL("CREATE TABLE :name (a INTEGER)");
    ASSERT_EQ(query.ParamCount(), 1);
    query.ParamByName("name").SetAsString("FromParam");
    query.ExecSQL();
  }
  EXPECT_TRUE(Exists("FromParam"));

  // A quoted string after the name is no pseudonym (AS makes it one).
  EXPECT_EQ(ErrorOf("DROP TABLE FromParam 'x'").number, 30246);
  EXPECT_TRUE(Exists("FromParam"));
  EXPECT_EQ(ErrorOf("DROP TABLE FromParam AS 'x'").number, 0);
  EXPECT_FALSE(Exists("FromParam"));
  // A plain word after the name is one.
  EXPECT_EQ(ErrorOf("TRUNCATE TABLE t2 x").number, 30491);

  // Each malformed clause has its own number: a comma where the name should be, with or without
  // MEMORY, an unquoted PASSWORD value, and a comma after AS.
  EXPECT_EQ(ErrorOf("DROP TABLE ,").number, 30230);
  EXPECT_EQ(ErrorOf("DROP TABLE MEMORY ,").number, 30231);
  EXPECT_EQ(ErrorOf("DROP TABLE t PASSWORD p").number, 30238);
  EXPECT_EQ(ErrorOf("DROP TABLE t AS ,").number, 30177);
}

// ---------------------------------------------------------------------------
// The query component

TEST_F(ProcessorTest, RowsAffectedIsUnknownThenCountedAndKeptAfterUnprepare) {
  TVEZQuery query;
  query.SetDatabaseName("RVX_Database");
  query.SetSQL("CREATE TABLE t (a INTEGER)");
  // -1 means no count yet: preparing and unpreparing without running never set one, and the 0
  // counted by the CREATE survives UnPrepare.
  EXPECT_EQ(query.RowsAffected(), -1);
  // Prepared but not yet run: still no count, also once unprepared.
  query.Prepare();
  EXPECT_EQ(query.RowsAffected(), -1);
  query.UnPrepare();
  EXPECT_EQ(query.RowsAffected(), -1);
  query.Prepare();
  EXPECT_EQ(query.RowsAffected(), -1);
  query.ExecSQL();
  EXPECT_EQ(query.RowsAffected(), 0);
  query.UnPrepare();
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(query.RowsAffected(), 0);
}

TEST_F(ProcessorTest, ParametersAreFoundOutsideQuotesOnly) {
  TVEZQuery query;
  // The colon in double quotes and ':x' in single quotes are not parameters, and p, written twice,
  // is listed once, so there are two parameters, in order of first appearance.
  query.SetSQL("SELECT \":\", ':x' FROM t WHERE a = :p AND b = :q OR c = :p");
  EXPECT_EQ(query.ParamCount(), 2);
  EXPECT_EQ(query.Params().Items(0).Name, "p");
  EXPECT_EQ(query.Params().Items(1).Name, "q");
  // The double-quoted colon is still in the text the query keeps.
  EXPECT_NE(query.Text().find("\":\""), std::string::npos) << query.Text();
  // Values of same-named parameters survive a new text.
  query.ParamByName("q").SetAsInteger(7);
  // The new text keeps only q, and q keeps the 7 it was given before.
  query.SetSQL("SELECT * FROM t WHERE b = :q");
  EXPECT_EQ(query.ParamCount(), 1);
  EXPECT_EQ(query.ParamByName("q").AsInteger(), 7);
  // Without ParamCheck the parameters stay.
  query.SetParamCheck(false);
  query.SetSQL("SELECT * FROM t WHERE b = :q AND c = :r");
  EXPECT_EQ(query.ParamCount(), 1);
}

// A BLOB parameter is stored byte for byte (zeros and high bytes included);
// its size is narrowed to the value's 32-bit size only when it fits.
TEST_F(ProcessorTest, ABlobParameterIsStoredWhole) {
  Exec("CREATE TABLE b (id INTEGER, data BLOB)");
  // 70000 bytes is more than a 16-bit size can hold; the pattern i*7 mod 256 puts zeros and high
  // bytes throughout, e.g. index 37 holds 259 mod 256 = 3 and index 0 holds 0.
  std::string bytes(70000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(i * 7 % 256);
  {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL("INSERT INTO b (id, data) VALUES (1, :data)");
    query.ParamByName("data").SetAsBlob(bytes);
    query.ExecSQL();
    EXPECT_EQ(query.RowsAffected(), 1);
  }
  TVEZTable& table = NewTable("b");
  table.Open();
  ASSERT_EQ(table.RecordCount(), 1);
  // AsString compares the stored value byte for byte, zeros included.
  EXPECT_EQ(table.FieldByName("data").AsString(), bytes);
}

TEST_F(ProcessorTest, TheSameTextKeepsTheQueryPrepared) {
  TVEZQuery query;
  query.SetDatabaseName("RVX_Database");
  query.SetSQL("CREATE TABLE t (a INTEGER)");
  query.Prepare();
  // Setting the same text again leaves the query prepared, while a different text unprepares it.
  query.SetSQL("CREATE TABLE t (a INTEGER)");
  EXPECT_TRUE(query.Prepared());
  query.SetSQL("CREATE TABLE u (a INTEGER)");
  EXPECT_FALSE(query.Prepared());
}

TEST_F(ProcessorTest, ExecSQLWithoutKeepConnectionLeavesTheDatabaseClosed) {
  Exec("CREATE TABLE Runs (ID AUTOINC, Name VARCHAR(30))");
  // With KeepConnection off and the database closed, ExecSQL has to open the connection itself;
  // afterwards the database is closed again, the query is unprepared and the ALTER has still added
  // Comments.
  db_->SetKeepConnection(false);
  db_->Close();
  TVEZQuery query;
  query.SetDatabaseName("RVX_Database");
  query.SetSQL("ALTER TABLE Runs ADD (Comments VARCHAR(500))");
  query.ExecSQL();
  EXPECT_FALSE(db_->Connected());
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(Columns("Runs"), (std::vector<std::string>{"ID", "Name", "Comments"}));
}

TEST_F(ProcessorTest, WideMemoParameterTakesTwoBytesACharacter) {
  Exec("CREATE TABLE abc (a INTEGER)");
  TVEZQuery query;
  query.SetDatabaseName("RVX_Database");
  query.SetSQL("DROP TABLE :t");
  query.ParamByName("t").SetAsMemo("abc");
  // The type is changed after the value is set, and the statement's copy of the parameter checked
  // below is still wide.
  query.ParamByName("t").DataType = platform::TFieldType::ftWideMemo;
  query.Prepare();
  query.ExecSQL();
  TVEZSQLParams& params = query.StmtHandle()->SQLParams();
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.GetValue(0).GetDataType(), bftWideVarchar);
  // Three characters of two bytes, and the closing zero character.
  EXPECT_EQ(params.GetValue(0).StrLen(), 3);
  EXPECT_EQ(params.GetValue(0).GetDataSize(), 2 * (3 + 1));
  EXPECT_FALSE(Exists("abc"));
}

TEST_F(ProcessorTest, PreparingWithoutTextOrOpeningWithoutAResultRaises) {
  TVEZQuery query;
  query.SetDatabaseName("RVX_Database");
  // ExecSQL with no text raises 20034, and a text holding only a separator fails in Prepare with
  // 30142 and stays unprepared.
  EXPECT_EQ(NativeErrorOf([&] { query.ExecSQL(); }), 20034);
  query.SetSQL(";");
  EXPECT_EQ(NativeErrorOf([&] { query.Prepare(); }), 30142);
  EXPECT_FALSE(query.Prepared());
  query.SetSQL("SELECT * FROM t");
  EXPECT_EQ(NativeErrorOf([&] { query.Open(); }), 10303);
  EXPECT_FALSE(query.Active());
  query.SetSQL("CREATE TABLE t (a INTEGER)");
  // Open on a statement without a result set raises 30139 only after the statement has run: the
  // query is not active, yet the table t exists.
  EXPECT_EQ(NativeErrorOf([&] { query.Open(); }), 30139);
  EXPECT_FALSE(query.Active());
  EXPECT_TRUE(Exists("t"));
}

TEST_F(ProcessorTest, ParametersComeFromTheMasterUnlessBound) {
  Exec("CREATE TABLE Names (name VARCHAR(20))");
  Exec("CREATE TABLE Old (a INTEGER)");
  Exec("CREATE TABLE Kept (a INTEGER)");
  TVEZTable& master = NewTable("Names");
  master.Open();
  master.AppendRecord({Variant::FromString("Old")});
  platform::DataSource source;
  source.SetDataSet(&master);
  {
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL("DROP TABLE :name");
    query.SetDataSource(&source);
    EXPECT_EQ(query.DataSource(), &source);
    // The unbound parameter takes its value from the master's current record field of the same
    // name, Old, and stays unbound.
    query.ExecSQL();
    EXPECT_EQ(query.ParamByName("name").AsString(), "Old");
    EXPECT_FALSE(query.ParamByName("name").Bound);
  }
  EXPECT_FALSE(Exists("Old"));
  EXPECT_TRUE(Exists("Kept"));
  {
    // A bound parameter keeps its own value.
    TVEZQuery query;
    query.SetDatabaseName("RVX_Database");
    query.SetSQL("DROP TABLE :name");
    // Setting the value binds the parameter, so the master's Old is ignored and Kept is dropped.
    query.ParamByName("name").SetAsString("Kept");
    query.SetDataSource(&source);
    query.ExecSQL();
  }
  EXPECT_FALSE(Exists("Kept"));
  master.Close();
}

TEST_F(ProcessorTest, AQueryCannotFollowItself) {
  TVEZQuery query;
  platform::DataSource source;
  source.SetDataSet(&query);
  // Making the query follow a source over itself is refused, and the data source stays unset.
  EXPECT_THROW(query.SetDataSource(&source), platform::EDatabaseError);
  EXPECT_EQ(query.DataSource(), nullptr);
}

// ---------------------------------------------------------------------------
// Column lists

// Exposes the shared list parsers on one command of a lexer.
class ListParser : public TVEZSQLCommand {
 public:
  // Moving to the first command and loading its token puts the parser on the first item of the
  // list, where the list parsers expect to start.
  explicit ListParser(TVEZLexer* lexer) : TVEZSQLCommand(lexer, nullptr) {
    LLex->GetNextCommand();
    GetCurrentToken();
  }
  // Both overrides do nothing; the test only calls the list parsers.
  void Parse() override {}
  void ExecSQL(TVEZQuery*, bool, bool, bool&, TVEZAO*, TVEZCursor*) override {}
  using TVEZSQLCommand::ParseFieldList;
  using TVEZSQLCommand::ParseFieldNameList;
  using TVEZSQLCommand::Token;
};

TEST(ColumnListTest, NameListsAndFieldLists) {
  struct Case {
    const char* text;
    bool references;  // ParseFieldList, else ParseFieldNameList
    std::int32_t number;
    const char* expected;  // the names joined by ';' (table.column for references)
  };
  // A name list stops at the first name not followed by a comma, so "a b" gives only a. A number
  // first raises 10408 and a number after a comma 10406 (10410 for field lists). An expression
  // raises 10409, and an unqualified name gets an empty table name, giving ".a".
  const std::vector<Case> cases = {
      {"a, b, [c d], \"e\"", false, 0, "a;b;c d;e"},
      {"a b", false, 0, "a"},
      {"5, a", false, 10408, ""},
      {"a, 5", false, 10406, ""},
      {"a, t.b, [c d]", true, 0, ".a;t.b;.c d"},
      {"a + 1, b", true, 10409, ""},
      {"a, 5", true, 10410, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new lexer and parser for each case, so no case starts where the one before it stopped.
    TVEZLexer lexer(c.text, nullptr, false);
    ListParser parser(&lexer);
    std::string joined;
    // NativeErrorOf gives 0 when the parse raises nothing, which is what the cases without an
    // error expect.
    const std::int32_t number = NativeErrorOf([&] {
      if (c.references) {
        std::vector<TVEZFieldReference> fields;
        parser.ParseFieldList(fields);
        for (const TVEZFieldReference& f : fields)
          joined += (joined.empty() ? "" : ";") + f.TableName + "." + f.FieldName;
      } else {
        std::vector<std::string> names;
        parser.ParseFieldNameList(names);
        for (const std::string& n : names)
          joined += (joined.empty() ? "" : ";") + n;
      }
    });
    EXPECT_EQ(number, c.number);
    // The joined names are compared only when the parse succeeded; a failed parse may leave a
    // partial list.
    if (c.number == 0) {
      EXPECT_EQ(joined, c.expected);
    }
  }
}

}  // namespace
}  // namespace vez::test
