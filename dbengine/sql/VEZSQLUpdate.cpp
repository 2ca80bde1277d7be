/*
 * Runs an UPDATE. The statement parses when it is constructed, into either column names with one
 * value expression each or a column list set from one row sub-query. It then rewrites itself as
 * SELECT * FROM the same table, followed by the original WHERE tokens, in a second lexer, and
 * parses that into InternalSelecter. ExecSQL hands that selection to ChangeSelectedRows, which
 * calls UpdateSelection on the opened result. UpdateSelection opens the target table beside it,
 * records every selected row's bookmark, then edits, assigns and posts each row. Outside a
 * transaction the rows change in a batch under a statement write lock, and the whole batch is
 * retried for up to kPasses passes.
 */
#include "dbengine/sql/VEZSQLUpdate.h"

#include "dbengine/api/VEZDataSet.h"
#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZSQLDataChange.h"
#include "dbengine/sql/VEZSQLSelect.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZCursor.h"
#include "platform/core/Clock.h"
#include "platform/core/Collation.h"
#include "platform/core/Exceptions.h"
#include "platform/dataset/Field.h"

namespace vez {

namespace {

// Filled with the expected token, the text found, and its line and column.
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedEnd = "Unexpected end of SQL command found at line %d, column %d";

// Generated tokens carry the position of at, so errors in them point at the UPDATE's table name.
TToken MakeToken(TTokenType type, TReservedWord word, std::string text, const TToken& at) {
  TToken token;
  token.TokenType = type;
  token.ReservedWord = word;
  token.Text = std::move(text);
  token.LineNum = at.LineNum;
  token.ColumnNum = at.ColumnNum;
  return token;
}

}  // namespace

TVEZSQLUpdate::TVEZSQLUpdate(TVEZLexer* lexer, TVEZQuery* query) : TVEZSQLCommand(lexer, query) {
  // Parsing at construction means a syntax error throws out of the constructor and no statement is
  // left.
  TVEZSQLUpdate::Parse();
}

TVEZSQLUpdate::~TVEZSQLUpdate() = default;

void TVEZSQLUpdate::Parse() {
  if (!GetCurrentToken()) throw EVEZException(30216, "Blank SQL command");
  ExpectNextToken({tktString, tktQuotedString, tktBracketedString, tktReservedWord, tktParameter},
                  30217, "Table name expected, but '%s' found at line %d, column %d");
  // Kept so the tokens of the generated SELECT can be placed at the table name.
  const TToken table_token = Token;
  ParseTableName(DatabaseFileName, TableName, IntoMemory, Password, FTablePseudonym);
  if (!IsWord(rwSET))
    throw EVEZException(30220, kTokenExpected, {"SET", Token.Text, Token.LineNum, Token.ColumnNum});
  ExpectNextToken({}, 0, "");
  std::int32_t rest_from = -1;
  // SET (a, b) = (SELECT ...) takes the row form; the selection is built and parsed there and this
  // method returns.
  if (Token.TokenType == tktLeftParenthesis) {
    ParseRowSubqueryForm(rest_from);
    BuildSelection(table_token, rest_from);
    ParseSelection();
    return;
  }
  for (;;) {
    const std::string column = ParseColumnName();
    // The lexer makes = a string token, so both the type and the text are checked.
    if (!GetNextToken() || Token.TokenType != tktString || Token.Text != "=")
      throw EVEZException(30221, kTokenExpected, {"=", Token.Text, Token.LineNum, Token.ColumnNum});
    GetNextToken();
    const TToken start = Token;
    auto value = std::make_unique<TVEZExpression>();
    value->ParseForValueExpression(LQuery, LLex);
    if (value->Root() == nullptr)
      throw EVEZException(30357, "Error parsing parameter '%s' at line %d, column %d",
                          {start.Text, start.LineNum, start.ColumnNum});
    FieldNames.push_back(column);
    FieldValues.push_back(std::move(value));
    // The end of the command ends the list with rest_from at -1, so the selection has no WHERE and
    // takes every row.
    if (!GetCurrentToken()) break;
    if (IsWord(rwWHERE)) {
      // The WHERE token's number marks where the copy into the selection starts; WHERE itself is
      // copied.
      rest_from = LLex->GetCurrentTokenNo();
      break;
    }
    if (Token.TokenType != tktComma)
      throw EVEZException(30222, kTokenExpected, {",", Token.Text, Token.LineNum, Token.ColumnNum});
    // A comma must be followed by another assignment.
    if (!GetNextToken())
      throw EVEZException(30223, kUnexpectedEnd, {Token.LineNum, Token.ColumnNum});
  }
  BuildSelection(table_token, rest_from);
  ParseSelection();
}

std::string TVEZSQLUpdate::ParseColumnName() {
  std::string column = Token.Text;
  TToken next;
  // Only a qualifier equal to the table name, compared case-insensitively, is dropped: for UPDATE
  // t SET T.a = 1 the column is a. A pseudonym qualifier stays, and the check of the next token
  // then fails on the dot.
  if (platform::AnsiSameText(column, TableName) && LLex->LookNextToken(next) &&
      next.TokenType == tktDot) {
    GetNextToken();
    ExpectNextToken({}, 0, "");
    column = Token.Text;
  }
  return column;
}

void TVEZSQLUpdate::ParseRowSubqueryForm(std::int32_t& rest_from) {
  IsFieldValuesSubquery = true;
  for (;;) {
    // Each pass steps past the parenthesis or comma onto a column name; any token other than a
    // comma after a name ends the list.
    ExpectNextToken({}, 0, "");
    FieldNames.push_back(ParseColumnName());
    if (!GetNextToken() || Token.TokenType != tktComma) break;
  }
  if (Token.TokenType != tktRightParenthesis)
    throw EVEZException(30494, kTokenExpected, {")", Token.Text, Token.LineNum, Token.ColumnNum});
  if (!GetNextToken() || Token.TokenType != tktString || Token.Text != "=")
    throw EVEZException(30495, kTokenExpected, {"=", Token.Text, Token.LineNum, Token.ColumnNum});
  GetNextToken();
  const TToken start = Token;
  FieldValuesSubqueryExpr = std::make_unique<TVEZExpression>();
  FieldValuesSubqueryExpr->ParseForRowSubqueryExpression(LQuery, LLex);
  // A null root means no row sub-query followed the =.
  if (FieldValuesSubqueryExpr->Root() == nullptr)
    throw EVEZException(30495, kTokenExpected,
                        {"(SELECT", start.Text, start.LineNum, start.ColumnNum});
  // After the sub-query only the end of the command or WHERE may follow.
  if (!GetCurrentToken()) return;
  if (!IsWord(rwWHERE))
    RaiseOnToken(20260, "End of SQL command expected, but '%s' found at line %d, column %d");
  rest_from = LLex->GetCurrentTokenNo();
}

void TVEZSQLUpdate::ParseSelection() {
  InternalSelecter = std::make_unique<TVEZSQLUnion>(&FSelectLexer, LQuery);
  TToken rest;
  // The copied tokens run to the end of the command, so a token left after the query parse is text
  // the SELECT could not take.
  if (FSelectLexer.GetCurrentToken(rest))
    throw EVEZException(20260, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {rest.Text, rest.LineNum, rest.ColumnNum});
}

void TVEZSQLUpdate::BuildSelection(const TToken& at, std::int32_t rest_from) {
  // The generated command is SELECT * FROM [MEMORY] ["db" .] table [pseudonym] [PASSWORD 'pw']
  // followed by the WHERE tokens, so the selection yields the rows the WHERE picks from the
  // UPDATE's table.
  FSelectLexer.AddCommand();
  FSelectLexer.AddToken(MakeToken(tktReservedWord, rwSELECT, "SELECT", at));
  // "*" is a word, as the lexer makes it.
  FSelectLexer.AddToken(MakeToken(tktString, rwNone, "*", at));
  FSelectLexer.AddToken(MakeToken(tktReservedWord, rwFROM, "FROM", at));
  if (IntoMemory) FSelectLexer.AddToken(MakeToken(tktReservedWord, rwMEMORY, "MEMORY", at));
  if (!DatabaseFileName.empty()) {
    FSelectLexer.AddToken(MakeToken(tktQuotedString, rwNone, DatabaseFileName, at));
    FSelectLexer.AddToken(MakeToken(tktDot, rwNone, ".", at));
  }
  FSelectLexer.AddToken(MakeToken(tktString, rwNone, TableName, at));
  if (!FTablePseudonym.empty())
    FSelectLexer.AddToken(MakeToken(tktString, rwNone, FTablePseudonym, at));
  if (!Password.empty()) {
    FSelectLexer.AddToken(MakeToken(tktReservedWord, rwPASSWORD, "PASSWORD", at));
    FSelectLexer.AddToken(MakeToken(tktQuotedString, rwNone, Password, at));
  }
  if (rest_from >= 0) {
    // The moved tokens keep their parameter values.
    TToken token;
    for (bool more = LLex->SetCurrentTokenNo(rest_from, token); more;
         more = LLex->GetNextToken(token))
      FSelectLexer.AddToken(token);
  }
  // Rewinds to the first token so the query parse starts at SELECT.
  FSelectLexer.SetCurrentTokenNo(0);
}

void TVEZSQLUpdate::ExecSQL(TVEZQuery* query, bool is_root, bool, bool&, TVEZAO*, TVEZCursor*) {
  RowsAffected = 0;
  ChangeSelectedRows(*InternalSelecter, query, is_root, TableName,
                     [this](TVEZTable& table) { UpdateSelection(table); });
}

void TVEZSQLUpdate::UpdateSelection(TVEZTable& selection) {
  RowsAffected = 0;
  TVEZCursor* selection_cursor = selection.Handle();
  // A closed selection has no cursor and nothing to update.
  if (selection_cursor == nullptr) throw EVEZException(30157, "The selection is not open");
  // A second table object on the same session, database, table and memory flag; rows are found in
  // it by the selection's bookmarks and changed through it.
  TVEZTable target;
  target.SetSessionName(selection.GetSessionName());
  target.SetDatabaseName(selection.DatabaseName());
  target.SetTableName(TableName);
  target.SetInMemory(selection.InMemory());
  target.Open();
  TVEZCursor& cursor = *target.Handle();
  // Columns are resolved once, before any row changes, in FieldNames order, which FieldValues and
  // the sub-query's values follow.
  std::vector<platform::Field*> fields;
  for (const std::string& name : FieldNames)
    fields.push_back(&target.FieldByName(name));

  // The selection's data stays locked until the method leaves; the guard unlocks it on return and
  // on any exception.
  selection_cursor->LockTableData();
  struct DataUnlock {
    TVEZCursor& c;
    ~DataUnlock() { c.UnlockTableData(); }
  } data_unlock{*selection_cursor};

  for (auto& value : FieldValues)
    value->AssignCursor(&cursor, nullptr, nullptr);

  auto change_rows = [&] {
    // Every selected row is known before the first one changes.
    std::vector<platform::TBookmark> bookmarks;
    for (selection.First(); !selection.Eof(); selection.Next())
      bookmarks.push_back(selection.GetBookmark());
    for (const platform::TBookmark& bookmark : bookmarks) {
      target.GotoBookmark(bookmark);
      target.Edit();
      try {
        // Bound to the row being edited, so a value sees the columns set
        // before it.
        if (IsFieldValuesSubquery) {
          FieldValuesSubqueryExpr->AssignCursor(&cursor, nullptr, nullptr);
          // Cleared for each row so the sub-query is evaluated again for it; value i goes to
          // column i.
          FieldValuesSubqueryExpr->ResetSubqueryFieldValues();
          for (std::size_t i = 0; i < fields.size(); ++i)
            VariantToField(
                FieldValuesSubqueryExpr->GetSubqueryFieldValue(static_cast<std::int32_t>(i)),
                *fields[i]);
        } else {
          for (auto& value : FieldValues)
            value->AssignCursor(&cursor, nullptr, nullptr);
          for (std::size_t i = 0; i < fields.size(); ++i)
            VariantToField(FieldValues[i]->GetValue(true), *fields[i]);
        }
        target.Post();
      } catch (...) {
        // The edit is cancelled; a cancel that fails does not replace the original error, which is
        // rethrown.
        platform::CleanUpKeepingError([&target] { target.Cancel(); });
        throw;
      }
      // Counts posted rows only; a row that fails is not counted.
      ++RowsAffected;
    }
  };

  // Inside a transaction the rows change directly, with no lock, batch or retry, and any error
  // goes to the caller.
  const bool in_transaction = cursor.Session != nullptr && cursor.Session->InTransaction;
  if (in_transaction) {
    change_rows();
  } else {
    for (int pass = 1;; ++pass) {
      // A fresh lock is made for each pass.
      TVEZStatementWriteLock lock(*selection_cursor);
      lock.AcquireReleasingTableData(20223);
      // Reset for each pass, so a retried pass counts only its own rows.
      RowsAffected = 0;
      try {
        cursor.BeginBatchUpdate();
        change_rows();
        // The batch ends and the lock is released only after every row has posted.
        cursor.EndBatchUpdate();
        lock.Release();
        break;
      } catch (...) {
        // An answer said once ends the passes: another pass would do the
        // rows again after a change that stands, or hear nothing of an
        // earlier change found standing.
        // A cleanup that fails ends them too, the pass's error going out.
        const bool said_once = IsAnswerSaidOnce(std::current_exception());
        const bool cleaned = platform::CleanUpKeepingError([&] {
          cursor.CancelBatchUpdate();
          lock.Release();
        });
        // Otherwise the batch was cancelled and the lock released, and the pass repeats after a
        // pause of kPassPauseMs; after pass kPasses the last error goes out.
        if (pass >= kPasses || said_once || !cleaned) throw;
      }
      platform::Sleep(kPassPauseMs);
    }
  }
  // Reached only on the success path; an exception leaves the method before it.
  target.Close();
}

}  // namespace vez
