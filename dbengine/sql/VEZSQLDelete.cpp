/*
 * DELETE is parsed by rewriting its tokens into a SELECT * query and parsing that as a union.
 * Execution runs the query through ChangeSelectedRows and deletes every row it yields, counting
 * them in RowsAffected. When the selection's cursor has an active record bitmap, rows are deleted
 * through the selection itself. Otherwise they are deleted by bookmark through a second table
 * opened on the same table. The table data stays locked for the whole deletion, and outside a
 * transaction a statement write lock is also taken.
 */
#include "dbengine/sql/VEZSQLDelete.h"

#include <vector>

#include "dbengine/api/VEZDataSet.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZSQLDataChange.h"
#include "dbengine/sql/VEZSQLSelect.h"
#include "dbengine/storage/VEZBaseSession.h"
#include "dbengine/storage/VEZCursor.h"
#include "dbengine/storage/VEZRecordBitmap.h"
#include "platform/core/Exceptions.h"

namespace vez {

TVEZSQLDelete::TVEZSQLDelete(TVEZLexer* lexer, TVEZQuery* query) : TVEZSQLCommand(lexer, query) {
  TVEZSQLDelete::Parse();
}

TVEZSQLDelete::~TVEZSQLDelete() = default;

// The current command must exist and have at least one token, its DELETE keyword.
void TVEZSQLDelete::Parse() {
  if (LLex->CurrentCommandNo < 0 || LLex->CurrentCommandNo >= LLex->NumCommands() ||
      LLex->Commands[static_cast<std::size_t>(LLex->CurrentCommandNo)].Tokens.empty())
    throw EVEZException(30224, "Unexpected end of SQL command found at line %d, column %d",
                        {Token.LineNum, Token.ColumnNum});
  TSQLCommand& command = LLex->Commands[static_cast<std::size_t>(LLex->CurrentCommandNo)];
  // head is the DELETE token, and its position is reused for the new SELECT token.
  TToken& head = command.Tokens.front();
  // For example, "DELETE FROM t WHERE x=1" becomes "SELECT * FROM t WHERE x=1". A copy of head
  // becomes SELECT and is inserted before it, and head itself becomes "*".
  TToken select = head;
  select.TokenType = tktReservedWord;
  select.ReservedWord = rwSELECT;
  select.Text = "SELECT";
  head.TokenType = tktString;
  head.ReservedWord = rwNone;
  head.Text = "*";
  command.Tokens.insert(command.Tokens.begin(), select);
  // Parsing restarts at the new first token, SELECT.
  LLex->SetCurrentTokenNo(0);
  if (!GetCurrentToken())
    throw EVEZException(30224, "Unexpected end of SQL command found at line %d, column %d",
                        {Token.LineNum, Token.ColumnNum});
  // Constructing the union parses the rewritten query.
  InternalSelecter = std::make_unique<TVEZSQLUnion>(LLex, LQuery);
  TToken rest;
  // Any token left after the query is an error.
  if (LLex->GetCurrentToken(rest))
    throw EVEZException(20260, "End of SQL command expected, but '%s' found at line %d, column %d",
                        {rest.Text, rest.LineNum, rest.ColumnNum});
}

void TVEZSQLDelete::ExecSQL(TVEZQuery* query, bool is_root, bool, bool&, TVEZAO*, TVEZCursor*) {
  RowsAffected = 0;
  // The empty name makes SelectedTable accept whichever table the query reads.
  ChangeSelectedRows(*InternalSelecter, query, is_root, {},
                     [this](TVEZTable& table) { DeleteSelection(table); });
}

void TVEZSQLDelete::DeleteSelection(TVEZTable& selection) {
  RowsAffected = 0;
  TableName = selection.TableName();
  TVEZCursor* selection_cursor = selection.Handle();
  if (selection_cursor == nullptr) throw EVEZException(30157, "The selection is not open");
  // An active record bitmap means deletes made through the selection cursor reach the selected
  // rows.
  const bool through_selection =
      selection_cursor->RecordBitmap != nullptr && selection_cursor->RecordBitmap->Active;
  std::unique_ptr<TVEZTable> target;
  if (!through_selection) {
    // The second table shares the selection's session, database, table name and in-memory flag.
    target = std::make_unique<TVEZTable>();
    target->SetSessionName(selection.GetSessionName());
    target->SetDatabaseName(selection.DatabaseName());
    target->SetTableName(TableName);
    target->SetInMemory(selection.InMemory());
    target->Open();
  }
  // The data lock is taken before the write lock, and the guard unlocks it on every exit.
  selection_cursor->LockTableData();
  struct DataUnlock {
    TVEZCursor& c;
    ~DataUnlock() { c.UnlockTableData(); }
  } data_unlock{*selection_cursor};

  const bool in_transaction =
      selection_cursor->Session != nullptr && selection_cursor->Session->InTransaction;
  TVEZStatementWriteLock lock(*selection_cursor);
  // The write lock is taken only outside a transaction. While it waits, the data lock just taken
  // is let go so the current holder can finish.
  if (!in_transaction) lock.AcquireReleasingTableData(20223);

  if (through_selection) {
    selection_cursor->BeginBatchUpdate();
    try {
      selection.First();
      // The loop calls no Next: it relies on Delete moving the selection onto the following row
      // until Eof.
      while (!selection.Eof()) {
        selection.Delete();
        ++RowsAffected;
      }
    } catch (...) {
      // On failure the batch is cancelled and ended, and the original error is kept.
      platform::CleanUpKeepingError([selection_cursor] {
        selection_cursor->CancelBatchUpdate();
        selection_cursor->EndBatchUpdate();
      });
      throw;
    }
    selection_cursor->EndBatchUpdate();
  } else {
    TVEZCursor& cursor = *target->Handle();
    // Inside a transaction no batch update is begun on the second table.
    if (!in_transaction) cursor.BeginBatchUpdate();
    try {
      // Every selected row is known before the first one goes.
      std::vector<platform::TBookmark> bookmarks;
      for (selection.First(); !selection.Eof(); selection.Next())
        bookmarks.push_back(selection.GetBookmark());
      for (const platform::TBookmark& bookmark : bookmarks) {
        // Each collected bookmark is reached on the second table and deleted there.
        target->GotoBookmark(bookmark);
        target->Delete();
        ++RowsAffected;
      }
    } catch (...) {
      // Only the batch begun above is cancelled, and the original error is kept.
      if (!in_transaction) platform::CleanUpKeepingError([&cursor] { cursor.CancelBatchUpdate(); });
      throw;
    }
    if (!in_transaction) cursor.EndBatchUpdate();
    target->Close();
  }
  // Releasing explicitly lets an unlock error reach the caller instead of being swallowed by the
  // destructor.
  lock.Release();
}

}  // namespace vez
