/*
 * Parses INSERT INTO [MEMORY] [db.]table [PASSWORD "..."] [(fields)] followed by VALUES rows or a
 * query, and executes it. Parse fills TableName, DatabaseFileName, IntoMemory, Password and
 * FieldNames. It then stores either the parsed rows in FieldValues or a union parser in
 * InternalSelecter, and ExecSQL checks which one is set. ExecSQL opens a statement table through
 * CreateStatementTable and inserts each row with its own Insert and Post, counting them in
 * RowsAffected. Query rows are first copied into a temporary table, then inserted under a
 * statement write lock and a batch update when no transaction is running.
 */
#include "dbengine/sql/VEZSQLInsert.h"

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZAssignFieldValue.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZVariant.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZSQLDataChange.h"
#include "dbengine/sql/VEZSQLSelect.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZCursor.h"
#include "platform/core/Exceptions.h"
#include "platform/dataset/Field.h"

namespace vez {

namespace {

constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kSeparatorExpected =
    "')' or ',' symbol expected, but '%s' found at line %d, column %d";
constexpr const char* kCountMismatch =
    "Number of field names does not equal the number of field values: %d <> %d. Found at line "
    "%d, column %d";

// Reserved words and parameters are accepted as table names, and TokenValueText replaces a
// parameter with its value.
const TTokenTypes kTableNameTokens = {tktString, tktQuotedString, tktBracketedString,
                                      tktReservedWord, tktParameter};

}  // namespace

TVEZSQLInsert::TVEZSQLInsert(TVEZLexer* lexer, TVEZQuery* query) : TVEZSQLCommand(lexer, query) {
  TVEZSQLInsert::Parse();
}

TVEZSQLInsert::~TVEZSQLInsert() = default;

void TVEZSQLInsert::Parse() {
  if (!GetCurrentToken()) throw EVEZException(30204, "Blank SQL command");
  // The token after INSERT must exist and be INTO.
  if (!GetNextToken()) throw EVEZException(30205, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  if (!IsWord(rwINTO))
    throw EVEZException(30206, "Token '%s' expected, but '%s' found at line %d, column %d",
                        {"INTO", Token.Text, Token.LineNum, Token.ColumnNum});
  ExpectNextToken(kTableNameTokens, 30207, kTableNameExpected);
  // MEMORY comes before the table name, for example "INSERT INTO MEMORY t".
  if (IsWord(rwMEMORY)) {
    IntoMemory = true;
    ExpectNextToken(kTableNameTokens, 30208, kTableNameExpected);
  }
  TableName = TokenValueText();
  auto next_or_end = [this](std::int32_t number) {
    if (!GetNextToken())
      throw EVEZException(number, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  };
  next_or_end(30209);
  // With "db.t", the first name becomes the database file name and the second the table name. A
  // reserved word is not accepted after the dot.
  if (Token.TokenType == tktDot) {
    DatabaseFileName = TableName;
    ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktParameter}, 30493,
                    kTableNameExpected);
    TableName = TokenValueText();
    next_or_end(30209);
  }
  if (IsWord(rwPASSWORD)) {
    ExpectNextToken({tktQuotedString, tktParameter}, 30210,
                    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at "
                    "line %d, column %d");
    Password = TokenValueText();
    next_or_end(30211);
  }
  // A '(' after the table name opens either a parenthesised query, "(SELECT ...)", or a field name
  // list.
  if (Token.TokenType == tktLeftParenthesis) {
    TToken next;
    LLex->LookNextToken(next);
    // LookNextToken only peeks, so a field list is still read from the '('.
    if (IsReservedWord(next, rwSELECT)) {
      // The lexer moves onto SELECT so the union parser starts there.
      GetNextToken();
      ParseQuery(true);
      return;
    }
    for (;;) {
      // Field names are taken as raw token text, so a parameter cannot name a field.
      ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktReservedWord}, 2156,
                      "Field name expected, but '%s' found at line %d, column %d");
      FieldNames.push_back(Token.Text);
      ExpectNextToken({tktComma, tktRightParenthesis}, 30212, kSeparatorExpected);
      if (Token.TokenType == tktRightParenthesis) break;
    }
    next_or_end(30213);
  }
  // VALUES may follow with or without a field list.
  if (IsWord(rwVALUES)) {
    ParseValues();
    return;
  }
  // A query may follow directly or after a field list, with or without its own parentheses.
  if (IsWord(rwSELECT) || Token.TokenType == tktLeftParenthesis) {
    ParseQuery(false);
    return;
  }
  // Any other token, or none, ends parsing with error 30213.
  throw EVEZException(30213, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
}

void TVEZSQLInsert::ParseQuery(bool in_parentheses) {
  // The query's position is kept for a later column count mismatch error.
  FQueryLineNum = Token.LineNum;
  FQueryColumnNum = Token.ColumnNum;
  InternalSelecter = std::make_unique<TVEZSQLUnion>(LLex, LQuery);
  // Token is refreshed because the union parser moved the lexer.
  GetCurrentToken();
  if (in_parentheses) {
    if (Token.TokenType != tktRightParenthesis)
      throw EVEZException(20256, "Missing symbol ')' at line %d, column %d",
                          {Token.LineNum, Token.ColumnNum});
    GetNextToken();
  }
  // Any token left after the query is an error.
  if (Token.TokenType != tktNone)
    RaiseOnToken(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
}

void TVEZSQLInsert::ParseValues() {
  ExpectNextToken({tktLeftParenthesis}, 30214,
                  "'(' symbol expected, but '%s' found at line %d, column %d");
  for (;;) {
    // Each row records the position of its '(' for count errors.
    TValuesRow& row = FieldValues.emplace_back();
    row.LineNum = Token.LineNum;
    row.ColumnNum = Token.ColumnNum;
    for (;;) {
      if (!GetNextToken())
        throw EVEZException(30203, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
      // The value's first token is kept so a parse failure can name it.
      const TToken start = Token;
      auto value = std::make_unique<TVEZExpression>();
      value->ParseForValueExpression(LQuery, LLex);
      if (value->Root() == nullptr)
        throw EVEZException(30357, "Error parsing parameter '%s' at line %d, column %d",
                            {start.Text, start.LineNum, start.ColumnNum});
      row.Values.push_back(std::move(value));
      // Only a comma or the row's end may follow a value: VALUES (1 2)
      // would otherwise lose the 2.
      GetCurrentToken();
      if (Token.TokenType == tktRightParenthesis) break;
      if (Token.TokenType != tktComma) RaiseOnToken(30212, kSeparatorExpected);
    }
    // With a field list, each row must match it exactly. For example, "(a,b) VALUES (1,2,3)"
    // raises 20259 with "2 <> 3". Without a list, rows are checked against the table in
    // InsertValues.
    if (!FieldNames.empty() && row.Values.size() != FieldNames.size())
      throw EVEZException(
          20259, kCountMismatch,
          {static_cast<std::int32_t>(FieldNames.size()),
           static_cast<std::int32_t>(row.Values.size()), row.LineNum, row.ColumnNum});
    // The end of the command after ')' finishes the statement, and only a ',' may start another
    // row.
    if (!GetNextToken()) return;
    if (Token.TokenType != tktComma)
      RaiseOnToken(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
    ExpectNextToken({tktLeftParenthesis}, 30214,
                    "'(' symbol expected, but '%s' found at line %d, column %d");
  }
}

void TVEZSQLInsert::ExecSQL(TVEZQuery* query, bool is_root, bool, bool&, TVEZAO*, TVEZCursor*) {
  RowsAffected = 0;
  std::unique_ptr<TVEZDatabase> database;
  std::unique_ptr<TVEZTable> table;
  // The table and its database object exist only for this statement and are freed after Close.
  CreateStatementTable(query, DatabaseFileName, database, table, IntoMemory, Password, TableName);
  table->Open();
  if (InternalSelecter)
    InsertFromQuery(query, is_root, *table);
  else
    InsertValues(*table);
  table->Close();
  FreeStatementTable(table, database);
}

void TVEZSQLInsert::InsertValues(TVEZTable& table) {
  TVEZTable* t = &table;
  // Every target field is found before the first row is written, so a bad
  // column or a row too long changes nothing.
  std::vector<platform::Field*> named;
  // Each named field is looked up by name once, and the pointers are reused for every row.
  for (const std::string& name : FieldNames)
    named.push_back(&t->FieldByName(name));
  // Without a field list, a row may be shorter than the table but not longer. Its values fill the
  // leading fields in order, so "VALUES (1,2)" on a three-field table sets fields 0 and 1.
  if (FieldNames.empty()) {
    for (const TValuesRow& row : FieldValues)
      if (static_cast<std::int32_t>(row.Values.size()) > t->FieldCount())
        throw EVEZException(20259, kCountMismatch,
                            {t->FieldCount(), static_cast<std::int32_t>(row.Values.size()),
                             row.LineNum, row.ColumnNum});
  }
  for (const TValuesRow& row : FieldValues) {
    // Each row is inserted and posted on its own, so rows posted before a failing row stay, and
    // RowsAffected counts only those.
    t->Insert();
    try {
      for (std::size_t j = 0; j < row.Values.size(); ++j) {
        platform::Field& field = FieldNames.empty() ? t->Fields(static_cast<int>(j)) : *named[j];
        InsertedValueToField(row.Values[j]->GetValue(true), field);
      }
      t->Post();
    } catch (...) {
      // The post's error is the answer (30547: the row stands), whatever
      // the Cancel's re-read raises.
      platform::CleanUpKeepingError([t] { t->Cancel(); });
      throw;
    }
    ++RowsAffected;
  }
}

void TVEZSQLInsert::InsertFromQuery(TVEZQuery* query, bool is_root, TVEZTable& table) {
  bool read_only = false;
  struct FreeQuery {
    TVEZSQLUnion& s;
    ~FreeQuery() { s.RootAO.reset(); }
  } free_query{*InternalSelecter};
  // The query is run without a live request, since its rows are only read.
  InternalSelecter->ExecSQL(query, is_root, false, read_only, nullptr, nullptr);
  TVEZTable* result =
      InternalSelecter->RootAO ? InternalSelecter->RootAO->ResultDataset() : nullptr;
  if (result == nullptr) throw EVEZException(30157, "The query of INSERT gave no result");

  // The rows are taken out first: a query over the target itself would
  // otherwise meet the rows being inserted.
  TVEZTable rows;
  // The temporary table lives in the query's session. It avoids temp files when the result is in
  // memory or the query's database disables them.
  rows.SetSessionName(query->GetSessionName());
  rows.SetTemporary(true);
  TVEZDatabase* own = query->Database();
  rows.SetDisableTempFiles(result->InMemory() || (own != nullptr && own->DisableTempFiles()));
  // The generated unique name keeps separate INSERT statements' temporary tables apart.
  rows.SetTableName(MakeUniqueName("TmpTableForInsert"));
  std::string log;
  rows.ImportTable(*result, log, nullptr);
  // The guard closes and deletes the temporary table on every exit and swallows errors from doing
  // so.
  struct DropRows {
    TVEZTable& t;
    ~DropRows() {
      try {
        t.Close();
        t.DeleteTable();
      } catch (...) {
        // A temporary table goes with the session at the latest.
      }
    }
  } drop_rows{rows};
  // The query's tree is freed once its rows are copied, before the target is written.
  InternalSelecter->RootAO.reset();
  rows.Open();

  const std::int32_t columns = rows.FieldCount();
  const std::int32_t targets =
      FieldNames.empty() ? table.FieldCount() : static_cast<std::int32_t>(FieldNames.size());
  // Without a field list, the query may return fewer columns than the table has, filling its
  // leading fields. With a list, the counts must be equal. For example, five query columns into a
  // four-field table raise "4 <> 5".
  if (FieldNames.empty() ? columns > targets : columns != targets)
    throw EVEZException(20259, kCountMismatch, {targets, columns, FQueryLineNum, FQueryColumnNum});
  std::vector<platform::Field*> fields;
  // Target fields are resolved before any row is inserted, so an unknown name changes nothing.
  for (std::int32_t i = 0; i < columns; ++i)
    fields.push_back(FieldNames.empty() ? &table.Fields(i)
                                        : &table.FieldByName(FieldNames[static_cast<size_t>(i)]));

  TVEZCursor& cursor = *table.Handle();
  const bool in_transaction = cursor.Session != nullptr && cursor.Session->InTransaction;
  TVEZStatementWriteLock lock(cursor);
  // Inside a transaction there is neither a statement lock nor a batch update, so the transaction
  // governs the rows.
  if (!in_transaction) {
    lock.Acquire(20224);
    cursor.BeginBatchUpdate();
  }
  try {
    for (rows.First(); !rows.Eof(); rows.Next()) {
      table.Insert();
      try {
        for (std::int32_t i = 0; i < columns; ++i)
          AssignFieldValue(rows.Fields(i), *fields[static_cast<size_t>(i)]);
        table.Post();
      } catch (...) {
        // A failing row is cancelled, the original error is kept, and the outer handler then runs.
        platform::CleanUpKeepingError([&table] { table.Cancel(); });
        throw;
      }
      ++RowsAffected;
    }
  } catch (...) {
    // Outside a transaction the batch is cancelled and RowsAffected is reset to 0. Inside one, the
    // count keeps the rows posted before the failure.
    if (!in_transaction) {
      platform::CleanUpKeepingError([&cursor] {
        cursor.CancelBatchUpdate();
        cursor.EndBatchUpdate();
      });
      RowsAffected = 0;
    }
    throw;
  }
  if (!in_transaction) cursor.EndBatchUpdate();
  // An explicit release lets an unlock error reach the caller instead of being swallowed by the
  // destructor.
  lock.Release();
}

}  // namespace vez
