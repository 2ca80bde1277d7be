/*
 * Provides the token helpers every SQL statement parser uses, runs query statements, and drives a
 * processor that executes SQL text command by command. TVEZSQLCommand keeps the lexer's current
 * token in Token, and its helpers advance it and raise errors that carry the token's text and
 * position. TVEZSQLCursorCommand builds an operator tree, opens and locks its tables, and executes
 * it. It then sets the result's read-only flag and may copy the result into an INTO table.
 * TVEZSQLProcessor::OpenQuery lexes the text, lets DispatchStatement choose a statement class
 * whose constructor parses the command, then executes it, sums the rows affected and returns the
 * last result cursor.
 */
#include "dbengine/sql/VEZSQLProcessor.h"

#include "dbengine/sql/VEZAO.h"
#include "platform/core/Clock.h"

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/sql/VEZDDLStatements.h"
#include "dbengine/sql/VEZExpression.h"
#include "dbengine/sql/VEZSQLDelete.h"
#include "dbengine/sql/VEZSQLIndexStatements.h"
#include "dbengine/sql/VEZSQLInsert.h"
#include "dbengine/sql/VEZSQLSelect.h"
#include "dbengine/sql/VEZSQLTransactionStatements.h"
#include "dbengine/sql/VEZSQLUpdate.h"
#include "dbengine/storage/VEZCursor.h"
#include "platform/core/Exceptions.h"

namespace vez {

namespace {

constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";
constexpr const char* kObjectTypeExpected =
    "Object type keyword expected, but '%s' found at line %d, column %d";
constexpr const char* kSQLTokenExpected =
    "SQL token expected, but '%s' found at line %d, column %d";
constexpr const char* kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";

const TTokenTypes kNameTokens = {tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                                 tktParameter};

// This is how many times SetUniqueDatabaseName asks for a new name before it gives up.
constexpr int kUniqueNameAttempts = 3;

}  // namespace

// ---------------------------------------------------------------------------
// TVEZSQLCommand

bool TVEZSQLCommand::GetCurrentToken() {
  return LLex->GetCurrentToken(Token);
}

bool TVEZSQLCommand::GetNextToken() {
  return LLex->GetNextToken(Token);
}

// This never returns: it throws with the current token's text, line and column as the format
// arguments.
void TVEZSQLCommand::RaiseOnToken(std::int32_t number, const char* message) const {
  throw EVEZException(number, message, {Token.Text, Token.LineNum, Token.ColumnNum});
}

void TVEZSQLCommand::ExpectNextToken(TTokenTypes kinds, std::int32_t number, const char* message) {
  // Running out of tokens always raises 30161, whatever number the caller passed.
  if (!GetNextToken()) throw EVEZException(30161, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  // An empty set of kinds accepts a token of any type.
  if (!kinds.Empty() && !kinds.Contains(Token.TokenType)) RaiseOnToken(number, message);
}

std::string TVEZSQLCommand::TokenValueText() const {
  // A parameter token yields its value's string, but a parameter without a value falls back to its
  // text.
  if (Token.TokenType == tktParameter && Token.ParamValue != nullptr)
    return Token.ParamValue->GetAsAnsiString();
  return Token.Text;
}

// Accepts "AS name" or a bare name, leaving Token after it and returning true when a pseudonym was
// read. A quoted string counts only after AS, and a reserved word never counts as a bare name.
bool TVEZSQLCommand::CheckPseudonym(std::string& pseudonym) {
  pseudonym.clear();
  if (IsWord(rwAS)) {
    ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktParameter}, 30177,
                    "Field pseudonym expected, but '%s' found at line %d, column %d");
    pseudonym = TokenValueText();
    GetNextToken();
    return true;
  }
  if (Token.TokenType == tktString || Token.TokenType == tktBracketedString ||
      Token.TokenType == tktParameter) {
    pseudonym = TokenValueText();
    GetNextToken();
    return true;
  }
  return false;
}

// Token must already be on the name. The order read is MEMORY, name, optional .name, pseudonym,
// then PASSWORD, as in "MEMORY db.t AS x PASSWORD 'p'". All outputs are reset first, except
// table_name and pseudonym, which are always set.
void TVEZSQLCommand::ParseTableName(std::string& database_name, std::string& table_name,
                                    bool& in_memory, std::string& password,
                                    std::string& pseudonym) {
  database_name.clear();
  password.clear();
  in_memory = false;
  if (!kNameTokens.Contains(Token.TokenType)) RaiseOnToken(30230, kTableNameExpected);
  if (IsWord(rwMEMORY)) {
    in_memory = true;
    ExpectNextToken(kNameTokens, 30231, kTableNameExpected);
  }
  table_name = TokenValueText();
  GetNextToken();
  // A dotted form moves the first name into database_name.
  if (Token.TokenType == tktDot) {
    database_name = table_name;
    ExpectNextToken(kNameTokens, 30230, kTableNameExpected);
    table_name = TokenValueText();
    GetNextToken();
  }
  CheckPseudonym(pseudonym);
  if (IsWord(rwPASSWORD)) {
    ExpectNextToken({tktQuotedString, tktParameter}, 30238,
                    "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at "
                    "line %d, column %d");
    password = TokenValueText();
    GetNextToken();
  }
}

// Reads a comma-separated list of raw names, parameters excluded, and leaves Token on the first
// token after the list.
void TVEZSQLCommand::ParseFieldNameList(std::vector<std::string>& list) {
  const TTokenTypes names = {tktString, tktQuotedString, tktBracketedString};
  if (!names.Contains(Token.TokenType))
    RaiseOnToken(10408, "Field name expected, but expression '%s...' found at line %d, column %d");
  list.push_back(Token.Text);
  GetNextToken();
  while (Token.TokenType == tktComma) {
    ExpectNextToken(names, 10406, "Unexpected token '%s' found at line %d, column %d");
    list.push_back(Token.Text);
    GetNextToken();
  }
}

// Every item must be a plain field reference, possibly table-qualified. The list ends at the first
// token after an item that is not a comma.
void TVEZSQLCommand::ParseFieldList(std::vector<TVEZFieldReference>& fields) {
  for (;;) {
    const TToken start = Token;
    TVEZExpression expression;
    expression.ParseForValueExpression(LQuery, LLex);
    if (!expression.IsField())
      throw EVEZException(10409,
                          "Field name expected, but expression '%s...' found at line %d, column %d",
                          {start.Text, start.LineNum, start.ColumnNum});
    TVEZFieldReference& field = fields.emplace_back();
    expression.GetFieldInfo(field.TableName, field.FieldName);
    GetCurrentToken();
    if (Token.TokenType != tktComma) return;
    ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktReservedWord}, 10410,
                    "Unexpected token '%s' found at line %d, column %d");
  }
}

// The new database object copies the multi-user and temp-file settings from the query's database
// and gets a unique name with the prefix TEMP_DB. The table uses the query's database when no file
// name is given, and the new database otherwise. It is in memory when either the statement or the
// query asks for it.
void TVEZSQLCommand::CreateStatementTable(TVEZQuery* query, const std::string& database_file_name,
                                          std::unique_ptr<TVEZDatabase>& database,
                                          std::unique_ptr<TVEZTable>& table, bool in_memory,
                                          const std::string& password,
                                          const std::string& table_name) {
  database = std::make_unique<TVEZDatabase>();
  if (TVEZDatabase* own = query->Database()) {
    database->SetMultiUser(own->MultiUser());
    database->SetDisableTempFiles(own->DisableTempFiles());
  }
  database->SetDatabaseFileName(database_file_name);
  database->SetSessionName(query->GetSessionName());
  SetUniqueDatabaseName(*database, "TEMP_DB");
  database->SetPassword(password);
  database->SetSilentMode(true);
  table = std::make_unique<TVEZTable>();
  table->SetSessionName(query->GetSessionName());
  table->SetDatabaseName(database_file_name.empty() ? query->DatabaseName()
                                                    : database->DatabaseName());
  table->SetTableName(table_name);
  if (in_memory || query->InMemory()) table->SetInMemory(true);
}

void TVEZSQLCommand::SetUniqueDatabaseName(TVEZDatabase& database, const char* prefix) {
  for (int attempt = 1;; ++attempt) {
    try {
      database.SetDatabaseName(MakeUniqueName(prefix));
      return;
    } catch (...) {
      // Only the failure on the last allowed attempt is passed on, and earlier ones lead to a
      // fresh name.
      if (attempt >= kUniqueNameAttempts) throw;
    }
  }
}

void TVEZSQLCommand::FreeStatementTable(std::unique_ptr<TVEZTable>& table,
                                        std::unique_ptr<TVEZDatabase>& database) {
  // The table is freed before the database it refers to.
  table.reset();
  database.reset();
}

// ---------------------------------------------------------------------------
// TVEZSQLCursorCommand

TVEZSQLCursorCommand::~TVEZSQLCursorCommand() {
  // The tree goes first, then the INTO table, then its database.
  RootAO.reset();
  FIntoTable.reset();
  FIntoDatabase.reset();
}

void TVEZSQLCursorCommand::MarkTreeBuilt() {
  // The flag allows one tree per parsed statement, and the second call throws.
  if (FTreeBuilt)
    throw EVEZException(kErrTreeBuiltTwice,
                        "Internal error: a parsed query statement cannot be executed twice");
  FTreeBuilt = true;
}

void TVEZSQLCursorCommand::ExecSQL(TVEZQuery* query, bool is_root, bool request_live,
                                   bool& read_only, TVEZAO* parent_query_ao,
                                   TVEZCursor* parent_cursor) {
  RowsAffected = 0;
  // Any earlier tree is freed before a new one is built.
  RootAO.reset();
  RootAO.reset(BuildAOTree(query, request_live, parent_query_ao, parent_cursor, false));
  TVEZAO& root = *RootAO;
  // The INTO table is created once and kept for later executions.
  if (!IntoTable.empty() && !FIntoTable) {
    // INTO db.t writes into the database INTO names, not the query's.
    CreateStatementTable(query, IntoDatabase, FIntoDatabase, FIntoTable, IntoMemory, "", IntoTable);
    // Without a database file name, the table uses the query's database, so the extra database
    // object is dropped.
    if (IntoDatabase.empty()) FIntoDatabase.reset();
  }
  // A root that is not a plain table writes its result straight into the INTO table.
  if (FIntoTable && !root.FIsAOTable)
    root.SetResultTable(FIntoTable->InMemory(), IntoImmediate, IntoTable,
                        FIntoTable->DatabaseName());

  // If executing throws, the tables are unlocked and the original error is kept.
  LockTables(root);
  try {
    root.Execute(is_root, parent_query_ao, parent_cursor);
  } catch (...) {
    platform::CleanUpKeepingError([&root] { root.UnlockTables(); });
    throw;
  }
  if (!root.UnlockTables()) throw EVEZException(20227, "Cannot unlock table");

  if (is_root) {
    // The result is read-only unless a live result was requested and either the root reads a table
    // directly or INTO is set. For example, a live request for a join without INTO gives a
    // read-only result.
    read_only = !request_live || (!root.FIsAOTable && IntoTable.empty());
    if (TVEZCursor* cursor = GetResultCursor()) cursor->ReadOnly = read_only;
  }

  // The result is copied when it was not written into the INTO table directly: the root is a plain
  // table or set no result table name.
  if (FIntoTable && (root.FIsAOTable || root.FResultTableName.empty())) {
    TVEZTable& source = *root.ResultDataset();
    // The source's index definitions are cleared before the import.
    source.AdvIndexDefs().Clear();
    TVEZDatabase* database = query != nullptr ? query->Database() : nullptr;
    const bool silent = database != nullptr && database->SilentMode();
    // The database is kept silent during the import, and its earlier mode is restored on both the
    // normal and the failing path.
    if (database != nullptr) database->SetSilentMode(true);
    std::string log;
    bool ok = false;
    try {
      ok = FIntoTable->ImportTable(source, log, nullptr);
    } catch (...) {
      if (database != nullptr) database->SetSilentMode(silent);
      throw;
    }
    if (database != nullptr) database->SetSilentMode(silent);
    if (!ok)
      throw EVEZException(10403, "Error importing table. Cannot copy data due to error: %s",
                          {"\r\n" + log});
  }
}

void TVEZSQLCursorCommand::LockTables(TVEZAO& root) {
  // Tables are opened before any lock is tried.
  if (!root.OpenTables()) throw EVEZException(20225, "Table is locked");
  for (std::int32_t attempt = 0; attempt < kLockTryCount; ++attempt) {
    // After each failed attempt, whatever was locked is unlocked and the next attempt waits
    // kLockDelayMS, for kLockTryCount attempts in all.
    if (root.LockTables()) return;
    if (!root.UnlockTables()) throw EVEZException(20226, "Cannot unlock table");
    platform::Sleep(kLockDelayMS);
  }
  throw EVEZException(20225, "Table is locked");
}

TVEZCursor* TVEZSQLCursorCommand::GetResultCursor() {
  // Returns null when there is no tree or the tree has no result dataset.
  if (!RootAO || RootAO->ResultDataset() == nullptr) return nullptr;
  return RootAO->ResultDataset()->Handle();
}

// ---------------------------------------------------------------------------
// TVEZSQLProcessor

TVEZSQLProcessor::~TVEZSQLProcessor() {
  // The statement may refer to the lexer.
  Queries.clear();
  FLex.reset();
}

TVEZCursor* TVEZSQLProcessor::OpenQuery() {
  FRowsAffected = 0;
  // The old statement is freed before the lexer it may refer to.
  Queries.clear();
  FLex.reset();
  FLex = std::make_unique<TVEZLexer>(FSqlText, &FSQLParams, false);
  // Each pass parses and runs one command, and DispatchStatement returns false when no commands
  // are left.
  while (DispatchStatement(FLex.get())) {
    // Queries holds only the current statement, because DispatchStatement clears it first.
    TVEZSQLCommand& statement = *Queries.front();
    statement.ExecSQL(VEZQuery, true, FRequestLive, FReadOnly, nullptr, nullptr);
    FRowsAffected += statement.RowsAffected;
  }
  TVEZSQLCommand* last = CurrentStatement();
  TVEZCursor* cursor = last != nullptr ? last->GetResultCursor() : nullptr;
  // A returned cursor is positioned on its first row.
  if (cursor != nullptr) cursor->InternalFirst();
  return cursor;
}

bool TVEZSQLProcessor::DispatchStatement(TVEZLexer* lexer) {
  // Text with no commands at all is an error, while running past the last command returns false.
  if (lexer->NumCommands() == 0) throw EVEZException(30145, "Blank SQL command");
  if (!lexer->GetNextCommand()) return false;
  // The previous statement is freed before the next one is parsed.
  Queries.clear();
  TToken token;
  if (!lexer->GetCurrentToken(token)) throw EVEZException(30146, "Blank SQL command");
  auto raise = [&token](std::int32_t number, const char* message) {
    throw EVEZException(number, message, {token.Text, token.LineNum, token.ColumnNum});
  };
  // The second token of ALTER, CREATE and DROP; end_number when none.
  auto second = [&](std::int32_t end_number) {
    if (!lexer->GetNextToken(token))
      throw EVEZException(end_number, kUnexpectedEnd, {token.LineNum, token.ColumnNum});
  };
  std::unique_ptr<TVEZSQLCommand> statement;
  TVEZQuery* query = VEZQuery;
  // A leading '(' starts a parenthesised query.
  if (token.TokenType == tktLeftParenthesis) {
    statement = std::make_unique<TVEZSQLUnion>(lexer, query);
  } else if (token.TokenType != tktReservedWord) {
    raise(30154, kSQLTokenExpected);
  } else {
    switch (token.ReservedWord) {
      case rwALTER:
        second(30152);
        // ALTER only supports TABLE.
        if (!IsReservedWord(token, rwTABLE)) raise(30151, kObjectTypeExpected);
        statement = std::make_unique<TVEZDDLAlterTable>(lexer, query);
        break;
      case rwCOMMIT:
        statement = std::make_unique<TVEZSQLCommit>(lexer, query);
        break;
      case rwCREATE:
        second(30148);
        // CREATE accepts TABLE, and UNIQUE or INDEX for an index.
        if (IsReservedWord(token, rwTABLE))
          statement = std::make_unique<TVEZDDLCreateTable>(lexer, query);
        else if (IsReservedWord(token, rwUNIQUE) || IsReservedWord(token, rwINDEX))
          statement = std::make_unique<TVEZDDLCreateIndex>(lexer, query);
        else
          raise(30147, kObjectTypeExpected);
        break;
      case rwDELETE:
        statement = std::make_unique<TVEZSQLDelete>(lexer, query);
        break;
      case rwDROP:
        second(30150);
        if (IsReservedWord(token, rwTABLE))
          statement = std::make_unique<TVEZDDLDropTable>(lexer, query);
        else if (IsReservedWord(token, rwINDEX))
          statement = std::make_unique<TVEZDDLDropIndex>(lexer, query);
        else
          raise(30149, kObjectTypeExpected);
        break;
      case rwINSERT:
        statement = std::make_unique<TVEZSQLInsert>(lexer, query);
        break;
      case rwROLLBACK:
        statement = std::make_unique<TVEZSQLRollback>(lexer, query);
        break;
      case rwSELECT:
        statement = std::make_unique<TVEZSQLUnion>(lexer, query);
        break;
      case rwUPDATE:
        statement = std::make_unique<TVEZSQLUpdate>(lexer, query);
        break;
      case rwRENAME:
        if (!lexer->GetNextToken(token))
          throw EVEZException(30353, kUnexpectedEnd, {token.LineNum, token.ColumnNum});
        // The TABLE keyword after RENAME is optional and is skipped when present.
        if (IsReservedWord(token, rwTABLE)) lexer->GetNextToken(token);
        statement = std::make_unique<TVEZDDLRenameTable>(lexer, query);
        break;
      case rwSTART:
        statement = std::make_unique<TVEZSQLStartTransaction>(lexer, query);
        break;
      case rwTRUNCATE:
        statement = std::make_unique<TVEZDDLTruncateTable>(lexer, query);
        break;
      default:
        raise(30153, kSQLTokenExpected);
    }
  }
  // A query's parser must use its whole command; the other statements check
  // their own ends.
  if (dynamic_cast<TVEZSQLCursorCommand*>(statement.get()) != nullptr &&
      lexer->GetCurrentToken(token))
    raise(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
  // The new statement is the only entry in Queries.
  Queries.push_back(std::move(statement));
  return true;
}

std::unique_ptr<TVEZSQLStatementHandle> TVEZLocalSQLProcessorFactory::CreateProcessor(
    TVEZQuery& query) {
  // Each processor is bound to the query it is created for.
  return std::make_unique<TVEZLocalSQLProcessor>(&query);
}

}  // namespace vez
