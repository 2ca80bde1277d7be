/*
 * Parses a SELECT statement, or a query built from SELECTs joined by UNION, EXCEPT/MINUS and
 * INTERSECT, and turns the parse into a tree of access operators. TVEZSQLSelect parses itself in
 * its constructor by recursive descent over the shared lexer, in clause order: select list, INTO,
 * FROM with joins and subqueries, WHERE, GROUP BY, HAVING, ORDER BY. TVEZSQLUnion builds a binary
 * tree of TVEZQueryExprNode whose leaves own TVEZSQLSelect objects. A FROM subquery in turn owns a
 * TVEZSQLUnion, so a thread-local counter bounds how deep the parse may nest. BuildAOTree runs
 * after parsing: it stacks table-expression, grouping and TOP operators over the FROM tree, places
 * WHERE and HAVING in passes, and returns a root the caller then owns.
 */
#include "dbengine/sql/VEZSQLSelect.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZVariant.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZAOGroupBy.h"
#include "dbengine/sql/VEZAOSQLTopRowCount.h"
#include "dbengine/sql/VEZAOTable.h"
#include "dbengine/sql/VEZAOTableExpr.h"
#include "dbengine/sql/VEZExprNode.h"
#include "dbengine/sql/VEZExpression.h"
#include "platform/core/Collation.h"

namespace vez {

namespace {

// Formats for EVEZException: the %s gets the found token's text and the two %d its line and
// column, and kTokenExpected takes the expected text before them.
constexpr const char* kTokenExpected = "Token '%s' expected, but '%s' found at line %d, column %d";
constexpr const char* kUnexpectedToken = "Unexpected token '%s' found at line %d, column %d";
constexpr const char* kTableNameExpected =
    "Table name expected, but '%s' found at line %d, column %d";
constexpr const char* kIntegerExpected = "Integer expected, but '%s' found at line %d, column %d";
constexpr const char* kFieldNameExpected =
    "Field name expected, but '%s' found at line %d, column %d";

// Tokens that may stand as a field pseudonym. kTableNameTokens also admits reserved words and
// parameters, so a table can be named like a keyword or come from a bound value.
const TTokenTypes kStringTokens = {tktString, tktQuotedString, tktBracketedString};
const TTokenTypes kTableNameTokens = {tktString, tktQuotedString, tktBracketedString,
                                      tktReservedWord, tktParameter};

// Column and table names match as the engine's names do.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return platform::AnsiSameText(a, b);
}

// Raises number with "Token '<expected>' expected, but '<found>' found ...".
[[noreturn]] void RaiseTokenExpected(std::int32_t number, const char* expected,
                                     const TToken& found) {
  throw EVEZException(number, kTokenExpected,
                      {expected, found.Text, found.LineNum, found.ColumnNum});
}

// Queries nest through parentheses, FROM references and subqueries; each
// level is a few stack frames of recursive descent, so the depth is bounded
// instead of letting a long text exhaust the stack.
constexpr int kMaxQueryNesting = 32;
// It is thread_local so that parsers on different threads each count their own depth. Here only
// TQueryNestingGuard changes it.
thread_local int query_nesting = 0;

// The constructor refuses a 33rd open level before it increments, and the destructor undoes the
// increment even when a parse error unwinds through it.
class TQueryNestingGuard {
 public:
  explicit TQueryNestingGuard(const TToken& token) {
    if (query_nesting >= kMaxQueryNesting)
      throw EVEZException(30507, "Query nested too deeply at line %d, column %d",
                          {token.LineNum, token.ColumnNum});
    ++query_nesting;
  }
  ~TQueryNestingGuard() { --query_nesting; }
  TQueryNestingGuard(const TQueryNestingGuard&) = delete;
  TQueryNestingGuard& operator=(const TQueryNestingGuard&) = delete;
};

// UNION leads to qetUnion, while MINUS and EXCEPT both lead to qetExcept. INTERSECT is left out
// because ParseQueryTerm binds it tighter.
bool IsSetOperatorWord(const TToken& token) {
  return IsReservedWord(token, rwUNION) || IsReservedWord(token, rwMINUS) ||
         IsReservedWord(token, rwEXCEPT);
}

}  // namespace

// ---------------------------------------------------------------------------
// TVEZTableReference

TVEZTableReference::TVEZTableReference() = default;
TVEZTableReference::~TVEZTableReference() = default;

// Turns this reference into a join node in place: its current contents move into a new left child,
// and right becomes the right child. ParseTableReference calls this on the same object again and
// again, so A JOIN B JOIN C becomes ((A JOIN B) JOIN C).
void TVEZTableReference::MakeJoin(std::unique_ptr<TVEZTableReference> right, TVEZJoinType join_type,
                                  bool is_natural, std::vector<std::string> using_fields,
                                  std::unique_ptr<TVEZExpression> on_condition) {
  auto left = std::make_unique<TVEZTableReference>();
  left->TableType = TableType;
  left->DatabaseName = DatabaseName;
  left->TableName = TableName;
  left->Pseudonym = Pseudonym;
  left->Password = Password;
  left->InMemory = InMemory;
  left->NaturalJoin = NaturalJoin;
  left->JoinType = JoinType;
  left->LeftTable = std::move(LeftTable);
  left->RightTable = std::move(RightTable);
  left->UsingFields = std::move(UsingFields);
  left->SearchCondition = std::move(SearchCondition);
  left->SubQuery = std::move(SubQuery);
  // ExternalDBToFree moves along with the table fields, so the left child, not the join node,
  // keeps the database its own table uses.
  left->ExternalDBToFree = std::move(ExternalDBToFree);
  LeftTable = std::move(left);
  RightTable = std::move(right);
  TableType = attJoinedTable;
  JoinType = join_type;
  NaturalJoin = is_natural;
  UsingFields = std::move(using_fields);
  SearchCondition = std::move(on_condition);
}

// Constructing the TVEZSQLUnion parses the nested query from the lexer's current token, so this
// must be called with the lexer on SELECT. It leaves the lexer past the subquery.
void TVEZTableReference::MakeSubQuery(TVEZLexer* lexer, TVEZQuery* query) {
  SubQuery = std::make_unique<TVEZSQLUnion>(lexer, query);
  TableType = attSubQuery;
}

// ---------------------------------------------------------------------------
// TVEZQueryExprNode

TVEZQueryExprNode::TVEZQueryExprNode() = default;
TVEZQueryExprNode::~TVEZQueryExprNode() = default;

// Folds to the left like MakeJoin: the existing node becomes Left, so S1 UNION S2 UNION S3 builds
// ((S1 UNION S2) UNION S3).
void TVEZQueryExprNode::AddNode(TVEZQueryExprType new_type,
                                std::unique_ptr<TVEZQueryExprNode> right, bool all,
                                bool corresponding, std::vector<std::string> column_list) {
  auto left = std::make_unique<TVEZQueryExprNode>();
  left->NodeType = NodeType;
  left->Left = std::move(Left);
  left->Right = std::move(Right);
  left->All = All;
  left->Corresponding = Corresponding;
  left->CorrespondingFields = std::move(CorrespondingFields);
  left->SelectCommand = std::move(SelectCommand);
  Left = std::move(left);
  Right = std::move(right);
  NodeType = new_type;
  All = all;
  Corresponding = corresponding;
  CorrespondingFields = std::move(column_list);
}

// A leaf without a SelectCommand counts as applied. A set node needs both sides to be applied.
bool TVEZQueryExprNode::AllConditionsApplied() {
  if (NodeType == qetSelect)
    return SelectCommand == nullptr || SelectCommand->AllConditionsApplied();
  return Left->AllConditionsApplied() && Right->AllConditionsApplied();
}

// An INTO target on any SELECT in the tree counts. TVEZSQLUnion::Parse uses this to refuse INTO
// inside a set operation.
bool TVEZQueryExprNode::HasInto() const {
  if (NodeType == qetSelect) return SelectCommand != nullptr && !SelectCommand->IntoTable.empty();
  return Left->HasInto() || Right->HasInto();
}

// ---------------------------------------------------------------------------
// Shared parsing helpers of the two statements.

namespace {

// ORDER BY of a SELECT or a whole query, from the current token (ORDER) on.
void ParseOrderByClause(TVEZSQLCursorCommand& statement, TToken& token, TVEZLexer* lexer) {
  // Captures token by reference, so the message shows the token at the point of failure, not the
  // one at the start of the clause.
  auto raise = [&token](std::int32_t number, const char* message) {
    throw EVEZException(number, message, {token.Text, token.LineNum, token.ColumnNum});
  };
  lexer->GetNextToken(token);
  if (!IsReservedWord(token, rwBY)) RaiseTokenExpected(30188, "BY", token);
  lexer->GetNextToken(token);
  // Only the first item may be a parameter, whose value becomes the column name. After a comma,
  // parameters are not accepted.
  const TTokenTypes first = {tktString, tktQuotedString, tktBracketedString,
                             tktInt,    tktReservedWord, tktParameter};
  const TTokenTypes after_comma = {tktString, tktQuotedString, tktBracketedString, tktInt,
                                   tktReservedWord};
  const TTokenTypes column = {tktString, tktQuotedString, tktBracketedString, tktReservedWord,
                              tktParameter};
  // A bound parameter gives its value as the name. Without a value, the token text is used.
  auto value_text = [&token]() {
    if (token.TokenType == tktParameter && token.ParamValue != nullptr)
      return token.ParamValue->GetAsAnsiString();
    return token.Text;
  };
  // An integer item stays as its digits in ColumnName. ApplyOrderByToAO later reads it as a
  // 1-based result column position.
  if (!first.Contains(token.TokenType)) raise(30187, kFieldNameExpected);
  for (;;) {
    TVEZSortSpecification sort_item;
    sort_item.ColumnName = value_text();
    lexer->GetNextToken(token);
    // For table.column, the first name moves to TableName: ORDER BY t.a DESC gives TableName t,
    // ColumnName a and Descending true.
    if (token.TokenType == tktDot) {
      lexer->GetNextToken(token);
      if (!column.Contains(token.TokenType)) raise(30186, kUnexpectedToken);
      sort_item.TableName = std::move(sort_item.ColumnName);
      sort_item.ColumnName = value_text();
      lexer->GetNextToken(token);
    }
    if (IsReservedWord(token, rwASC)) {
      lexer->GetNextToken(token);
    } else if (IsReservedWord(token, rwDESC)) {
      sort_item.Descending = true;
      lexer->GetNextToken(token);
    }
    statement.OrderBySpecs.push_back(std::move(sort_item));
    // The loop repeats while a comma follows, and leaves token on the first token past the list.
    if (token.TokenType != tktComma) break;
    lexer->GetNextToken(token);
    if (!after_comma.Contains(token.TokenType)) raise(30189, kUnexpectedToken);
  }
  // Kept in step with OrderBySpecs, as every writer of the list in this file does.
  statement.OrderBySpecsCount = static_cast<std::int32_t>(statement.OrderBySpecs.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// TVEZSQLSelect

TVEZSQLSelect::TVEZSQLSelect(TVEZLexer* lexer, TVEZQuery* query)
    : TVEZSQLCursorCommand(lexer, query) {
  // Parsing happens in the constructor, so a failed parse never yields an object. The rethrow
  // passes the original error on to the caller.
  try {
    Parse();
  } catch (...) {
    // The members free themselves; the items' expressions are held raw.
    FreeSelectList();
    throw;
  }
}

TVEZSQLSelect::~TVEZSQLSelect() {
  // The tree's tables use the databases the FROM references hold.
  RootAO.reset();
  FreeSelectList();
}

// Items hold ValueExpr as raw pointers. Nulling each one makes a second call harmless.
void TVEZSQLSelect::FreeSelectList() {
  for (TVEZSelectListItem& item : SelectList) {
    delete item.ValueExpr;
    item.ValueExpr = nullptr;
  }
  SelectList.clear();
}

// Clauses are read in a fixed order. A token that starts no expected clause is not consumed and
// stays current after the constructor returns.
void TVEZSQLSelect::Parse() {
  if (!GetCurrentToken()) throw EVEZException(30155, "Blank SQL command");
  if (!IsWord(rwSELECT))
    RaiseOnToken(30156, "SQL token expected, but '%s' found at line %d, column %d");
  GetNextToken();
  // ALL is only consumed, while DISTINCT sets Distinct.
  if (IsWord(rwALL)) {
    GetNextToken();
  } else if (IsWord(rwDISTINCT)) {
    Distinct = true;
    GetNextToken();
  }
  if (IsWord(rwTOP)) {
    // A count is 0 .. Int32 max, from a literal or a parameter alike: a
    // wider value would wrap and a negative one would read as "no TOP".
    auto read_integer = [this](std::int32_t number) {
      GetNextToken();
      std::int64_t value = 0;
      // A null parameter is refused rather than read as 0.
      if (Token.TokenType == tktParameter && Token.ParamValue != nullptr) {
        if (Token.ParamValue->GetIsNull()) RaiseOnToken(number, kIntegerExpected);
        value = Token.ParamValue->GetAsInt64();
      } else {
        if (Token.TokenType != tktInt) RaiseOnToken(number, kIntegerExpected);
        const char* first = Token.Text.data();
        const char* last = first + Token.Text.size();
        // from_chars must consume the whole text. A value beyond int64 gives an error code and is
        // refused as well.
        const auto [end, error] = std::from_chars(first, last, value);
        if (error != std::errc() || end != last) RaiseOnToken(number, kIntegerExpected);
      }
      if (value < 0 || value > INT32_MAX) RaiseOnToken(number, kIntegerExpected);
      return static_cast<std::int32_t>(value);
    };
    TopRowCount = read_integer(30158);
    // read_integer leaves Token on the number, so this step moves past it to test for the comma.
    GetNextToken();
    if (Token.TokenType == tktComma) {
      FirstRowNo = read_integer(30159);
      GetNextToken();
    }
  }
  // INTO is only recognised between the select list and FROM.
  ParseSelectList();
  if (IsWord(rwINTO)) ParseInto();
  ParseFrom();
  if (IsWord(rwWHERE)) {
    GetNextToken();
    SearchCondition = ParseCondition();
  }
  if (IsWord(rwGROUP)) {
    GetNextToken();
    // GROUP BY entries become select-list items carrying only table and field names; this is the
    // form TVEZAOGroupBy receives in BuildAOTree.
    if (!IsWord(rwBY)) RaiseTokenExpected(30185, "BY", Token);
    GetNextToken();
    std::vector<TVEZFieldReference> fields;
    ParseFieldList(fields);
    for (const TVEZFieldReference& field : fields) {
      TVEZSelectListItem item;
      item.TableName = field.TableName;
      item.FieldName = field.FieldName;
      GroupByFields.Append(item);
    }
  }
  if (IsWord(rwHAVING)) {
    GetNextToken();
    HavingCondition = ParseCondition();
  }
  // The ORDER BY parser is shared with TVEZSQLUnion and fills this command's OrderBySpecs.
  if (IsWord(rwORDER)) ParseOrderByClause(*this, Token, LLex);
}

// Each item is parsed as a value expression. A plain field keeps only its names; a computed item,
// or a field already listed, keeps its expression in ValueExpr.
void TVEZSQLSelect::ParseSelectList() {
  // Nothing may follow a lone *. The list ends here, so a comma after it makes the FROM check
  // fail.
  if (Token.TokenType == tktString && Token.Text == "*") {
    AllFields = true;
    GetNextToken();
    return;
  }
  for (;;) {
    auto expression = std::make_unique<TVEZExpression>();
    // The expression parser consumes tokens from the shared lexer, so Token is refreshed after it.
    expression->FInMemory = LQuery != nullptr && LQuery->InMemory();
    expression->ParseForValueExpression(LQuery, LLex);
    GetCurrentToken();
    if (expression->IsEmpty())
      RaiseOnToken(30160, "Expression expected, but '%s' found at line %d, column %d");
    TVEZSelectListItem item;
    // The alias may come with or without AS: both a AS x and a x set Pseudonym x.
    if (IsWord(rwAS)) {
      GetNextToken();
      if (!kStringTokens.Contains(Token.TokenType))
        RaiseOnToken(30162, "Field pseudonym expected, but '%s' found at line %d, column %d");
      item.Pseudonym = Token.Text;
      GetNextToken();
    } else if (kStringTokens.Contains(Token.TokenType)) {
      item.Pseudonym = Token.Text;
      GetNextToken();
    }
    item.IsExpression = !expression->IsField();
    if (!item.IsExpression) {
      std::string table_name;
      std::string field_name;
      expression->GetFieldInfo(table_name, field_name);
      bool duplicated = false;
      // A * item is never a duplicate, so t.*, t.* passes through unchanged.
      if (field_name != "*") {
        for (const TVEZSelectListItem& other : SelectList)
          if (!other.IsExpression && EqualNoCase(other.TableName, table_name) &&
              EqualNoCase(other.FieldName, field_name))
            duplicated = true;
      }
      // A repeated column becomes an expression item, so it forms its own result column instead of
      // merging with the first.
      if (duplicated) {
        item.IsExpression = true;
        item.IsDuplicatedField = true;
        if (item.Pseudonym.empty()) {
          // The first free name: no column of the same table and no
          // pseudonym of any item may carry it, or the result would hold
          // two columns of one name.
          for (std::int32_t n = 1;; ++n) {
            // SELECT a, a gives the second item a_1. It gives a_2 if an earlier item is aliased
            // a_1 or lists a column a_1 of the same table.
            const std::string name = field_name + "_" + std::to_string(n);
            bool taken = false;
            for (const TVEZSelectListItem& other : SelectList)
              if (EqualNoCase(other.Pseudonym, name) ||
                  (EqualNoCase(other.TableName, table_name) && EqualNoCase(other.FieldName, name)))
                taken = true;
            if (!taken) {
              item.Pseudonym = name;
              break;
            }
          }
        }
      } else {
        item.TableName = table_name;
        item.FieldName = field_name;
        item.AllFields = field_name == "*";
        // A plain field carries no expression, so its ValueExpr stays null.
        expression.reset();
      }
    }
    // In the list before it is released, so that an error frees it.
    SelectList.push_back(item);
    SelectList.back().ValueExpr = expression.release();
    // The list ends at the first item not followed by a comma, with Token on the token after that
    // item.
    if (Token.TokenType != tktComma) return;
    GetNextToken();
  }
}

// Reads INTO [MEMORY [IMMEDIATE]] [database.]table. A dotted name moves the first part to
// IntoDatabase.
void TVEZSQLSelect::ParseInto() {
  GetNextToken();
  if (IsWord(rwMEMORY)) {
    IntoMemory = true;
    GetNextToken();
    if (IsWord(rwIMMEDIATE)) {
      IntoImmediate = true;
      GetNextToken();
    }
  }
  if (!kTableNameTokens.Contains(Token.TokenType)) RaiseOnToken(30165, kTableNameExpected);
  IntoTable = TokenValueText();
  GetNextToken();
  if (Token.TokenType == tktDot) {
    GetNextToken();
    // After the dot, a reserved word is not accepted as the table name, unlike the first part.
    if (!TTokenTypes{tktString, tktQuotedString, tktBracketedString, tktParameter}.Contains(
            Token.TokenType))
      RaiseOnToken(30166, kTableNameExpected);
    IntoDatabase = std::move(IntoTable);
    IntoTable = TokenValueText();
    GetNextToken();
  }
}

// FROM is mandatory. Comma-separated references are kept as separate entries of FromTables, each
// possibly a join tree.
void TVEZSQLSelect::ParseFrom() {
  if (!IsWord(rwFROM)) RaiseTokenExpected(30184, "FROM", Token);
  const TTokenTypes start = {tktString,       tktQuotedString, tktBracketedString,
                             tktReservedWord, tktParameter,    tktLeftParenthesis};
  GetNextToken();
  if (!start.Contains(Token.TokenType)) RaiseOnToken(30180, kTableNameExpected);
  for (;;) {
    std::unique_ptr<TVEZTableReference> reference = ParseTableReference();
    if (reference == nullptr) RaiseOnToken(30180, kTableNameExpected);
    FromTables.push_back(std::move(reference));
    if (Token.TokenType != tktComma) return;
    GetNextToken();
    if (!start.Contains(Token.TokenType)) RaiseOnToken(30181, kTableNameExpected);
  }
}

// Reads one reference without joins: a subquery, a parenthesised reference, or [MEMORY]
// [database.]table with optional alias and PASSWORD. It returns null without consuming anything
// when Token cannot start a table name.
std::unique_ptr<TVEZTableReference> TVEZSQLSelect::ParseSimpleReference() {
  if (IsWord(rwSELECT)) {
    auto reference = std::make_unique<TVEZTableReference>();
    reference->InMemory = LQuery != nullptr && LQuery->InMemory();
    reference->MakeSubQuery(LLex, LQuery);
    // The subquery parse consumed the tokens up to its end, so Token is refreshed.
    GetCurrentToken();
    return reference;
  }
  if (Token.TokenType == tktLeftParenthesis) {
    // A parenthesised reference recurses into ParseTableReference, so each level is counted.
    TQueryNestingGuard guard(Token);
    GetNextToken();
    std::unique_ptr<TVEZTableReference> inner = ParseTableReference();
    if (inner == nullptr) RaiseOnToken(30179, kFieldNameExpected);
    if (Token.TokenType == tktRightParenthesis) GetNextToken();
    std::string pseudonym;
    // An alias after the parentheses replaces any alias set inside them.
    if (CheckPseudonym(pseudonym)) inner->Pseudonym = pseudonym;
    return inner;
  }
  if (!kTableNameTokens.Contains(Token.TokenType)) return nullptr;
  auto reference = std::make_unique<TVEZTableReference>();
  reference->InMemory = LQuery != nullptr && LQuery->InMemory();
  // MEMORY makes the reference in-memory even when the query itself is not.
  if (IsWord(rwMEMORY)) {
    reference->InMemory = true;
    GetNextToken();
    if (!kTableNameTokens.Contains(Token.TokenType)) RaiseOnToken(30180, kTableNameExpected);
  }
  const std::string name = TokenValueText();
  // Searching from index 1 skips an opening quote. The result is used only for a parameter whose
  // value starts with a quote.
  const std::size_t close = name.find('"', 1);
  if (Token.TokenType == tktParameter && !name.empty() && name[0] == '"' &&
      close != std::string::npos) {
    // A parameter may carry "database file".table in one value.
    reference->DatabaseName = name.substr(1, close - 1);
    // The value "db".tbl gives close 3, DatabaseName db and TableName tbl, since close + 2 skips
    // the quote and the dot after it.
    reference->TableName = close + 2 <= name.size() ? name.substr(close + 2) : std::string();
  } else {
    reference->TableName = name;
  }
  GetNextToken();
  // A dotted name moves the first part to DatabaseName, as in db.tbl.
  if (Token.TokenType == tktDot) {
    GetNextToken();
    if (!kTableNameTokens.Contains(Token.TokenType)) RaiseOnToken(30180, kTableNameExpected);
    reference->DatabaseName = reference->TableName;
    reference->TableName = TokenValueText();
    GetNextToken();
  }
  // CheckPseudonym writes the alias straight into the reference, so its result is not needed here.
  CheckPseudonym(reference->Pseudonym);
  // PASSWORD takes only a quoted string or a parameter; the value goes to CreateStatementTable at
  // build time.
  if (IsWord(rwPASSWORD)) {
    GetNextToken();
    if (Token.TokenType != tktQuotedString && Token.TokenType != tktParameter)
      RaiseOnToken(30178,
                   "Quoted password expected (for PASSWORD \"passwordData\"), but '%s' found at "
                   "line %d, column %d");
    reference->Password = TokenValueText();
    GetNextToken();
  }
  return reference;
}

// Reads a simple reference, then folds each following join into it with MakeJoin, so joins group
// from the left. It returns null only when no reference starts at Token.
std::unique_ptr<TVEZTableReference> TVEZSQLSelect::ParseTableReference() {
  std::unique_ptr<TVEZTableReference> reference = ParseSimpleReference();
  if (reference == nullptr) return nullptr;
  for (;;) {
    // The word after a join word must be a reserved word (the next join
    // word or JOIN).
    auto next_word = [this](std::int32_t number) {
      GetNextToken();
      if (Token.TokenType != tktReservedWord) RaiseOnToken(number, kUnexpectedToken);
    };
    bool natural = false;
    bool join_word = false;
    // These defaults make a bare JOIN an inner join.
    TVEZJoinType join_type = ajtInner;
    if (IsWord(rwNATURAL)) {
      natural = true;
      join_word = true;
      next_word(30169);
    }
    // With NATURAL set, CROSS matches no branch, so the JOIN check below fails on it.
    if (IsWord(rwCROSS) && !natural) {
      join_type = ajtCross;
      join_word = true;
      next_word(30168);
    } else if (IsWord(rwINNER)) {
      join_word = true;
      next_word(30170);
    } else if (IsWord(rwLEFT) || IsWord(rwRIGHT) || IsWord(rwFULL)) {
      // Each outer kind has its own error number for a missing word after it. OUTER itself is
      // optional.
      join_type = IsWord(rwLEFT) ? ajtLeftOuter : IsWord(rwRIGHT) ? ajtRightOuter : ajtFullOuter;
      join_word = true;
      next_word(join_type == ajtLeftOuter ? 30171 : join_type == ajtRightOuter ? 30172 : 30173);
      if (IsWord(rwOUTER)) next_word(30174);
    }
    // Without JOIN the loop ends. A dangling join word is an error; otherwise the reference built
    // so far is returned, with Token on the word that ended it.
    if (!IsWord(rwJOIN)) {
      if (join_word) RaiseTokenExpected(30175, "JOIN", Token);
      return reference;
    }
    GetNextToken();
    std::unique_ptr<TVEZTableReference> right = ParseSimpleReference();
    if (right == nullptr) RaiseOnToken(30176, kTableNameExpected);
    std::vector<std::string> using_fields;
    std::unique_ptr<TVEZExpression> on_condition;
    // ON and USING are both optional. With neither, the join gets no condition and no fields.
    if (IsWord(rwON)) {
      GetNextToken();
      on_condition = ParseCondition();
    } else if (IsWord(rwUSING)) {
      GetNextToken();
      if (Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(30167, "(", Token);
      GetNextToken();
      ParseFieldNameList(using_fields);
      if (Token.TokenType == tktRightParenthesis) GetNextToken();
    }
    reference->MakeJoin(std::move(right), join_type, natural, std::move(using_fields),
                        std::move(on_condition));
  }
}

// WHERE, HAVING and ON conditions are all parsed here. All of them come after the select list, so
// SelectList is complete when ReplacePseudonyms gets it; after SELECT * there are no aliases to
// pass.
std::unique_ptr<TVEZExpression> TVEZSQLSelect::ParseCondition() {
  auto condition = std::make_unique<TVEZExpression>();
  condition->FInMemory = LQuery != nullptr && LQuery->InMemory();
  condition->ParseForBooleanExpression(LQuery, LLex);
  if (!AllFields) condition->ReplacePseudonyms(SelectList);
  GetCurrentToken();
  return condition;
}

// True only when WHERE and HAVING are absent or empty and no FROM subquery reported leftovers.
// BuildAOTree tests IsEmpty after ApplyFilterParts in the same sense.
bool TVEZSQLSelect::AllConditionsApplied() {
  return !FSubqueryHasNotAppliedConditions && (!SearchCondition || SearchCondition->IsEmpty()) &&
         (!HavingCondition || HavingCondition->IsEmpty());
}

// Builds the semicolon lists SetIndex takes: every sort column, and apart from them the descending
// ones. If the items resolve to names p and q, ORDER BY p, q DESC gives sort_list p;q and
// desc_list q.
void ApplyOrderByToAO(TVEZAO& ao, const std::vector<TVEZSortSpecification>& sort_items) {
  if (sort_items.empty()) return;
  std::string sort_list, desc_list;
  std::vector<std::string> sorted;
  for (const TVEZSortSpecification& sort_item : sort_items) {
    std::string column = sort_item.ColumnName;
    TVEZIntegerArray matches;
    // Only an unqualified item can be a position or an alias.
    if (sort_item.TableName.empty()) {
      std::int32_t n = 0;
      const char* end = column.data() + column.size();
      const auto [ptr, ec] = std::from_chars(column.data(), end, n);
      // All digits means a 1-based position: ORDER BY 2 asks for visible column index 1. A
      // qualified item is always read as a name.
      if (ec == std::errc() && ptr == end && !column.empty()) {
        column = ao.GetFieldNameByVisibleNumber(n - 1);
        // By position: that very column, even when another has its name.
        if (!ao.FResultFieldsOrder.empty()) matches.push_back(ao.GetFieldNoByVisibleNumber(n - 1));
      } else {
        // A result column's alias comes before a column of that name.
        for (const std::int32_t no : ao.FResultFieldsOrder) {
          if (!platform::AnsiSameText(ao.FieldLink(no).DisplayName, column)) continue;
          matches.push_back(no);
          break;
        }
      }
    }
    // Otherwise the name is looked up among the operator's columns. A result of 0, or still no
    // match, is an error.
    if (matches.empty() && (ao.FieldExists(column, sort_item.TableName, !ao.FIsAOGroupBy, &matches,
                                           false, false) == 0 ||
                            matches.empty()))
      throw EVEZException(30195, "Column '%s' from ORDER BY clause not found", {column});
    std::int32_t no = matches.front();
    if (ao.FIsAOTable) {
      // A column listed twice is sorted by the table's own column.
      const TVEZFieldLink& match = ao.FieldLink(no);
      // Only links before the match are checked, so the earliest plain copy of the same dataset
      // field wins.
      for (std::int32_t i = 0; i < no; ++i) {
        const TVEZFieldLink& link = ao.FieldLink(i);
        if (!link.IsExpression && link.Dataset == match.Dataset && link.FieldNo == match.FieldNo) {
          no = i;
          break;
        }
      }
    }
    // The name SetIndex receives for this column. The duplicate check below compares these names
    // without regard to case.
    const std::string name = ao.GetFieldName(no, true);
    // A column sorted by already orders the rows: once more decides nothing
    // (and its direction would change the first one's).
    if (std::find_if(sorted.begin(), sorted.end(), [&](const std::string& s) {
          return platform::AnsiSameText(s, name);
        }) != sorted.end())
      continue;
    sorted.push_back(name);
    if (!sort_list.empty()) sort_list += ';';
    sort_list += name;
    if (sort_item.Descending) {
      if (!desc_list.empty()) desc_list += ';';
      desc_list += name;
    }
  }
  // One call sets the whole sort. With no items, the early return leaves the index untouched.
  ao.SetIndex(sort_list, desc_list, std::string());
}

// Rewrites ORDER BY aliases as 1-based positions: SELECT a+1 AS x, b ... ORDER BY x gives
// ColumnName 1, so ApplyOrderByToAO finds the computed column by position.
std::vector<TVEZSortSpecification> TVEZSQLSelect::OrderByAliasesAsPositions() const {
  std::vector<TVEZSortSpecification> sort_items = OrderBySpecs;
  // Positions are result columns only while no item stands for several.
  if (AllFields) return sort_items;
  for (const TVEZSelectListItem& item : SelectList)
    if (item.AllFields) return sort_items;
  // Qualified items name a table column and are left alone.
  for (TVEZSortSpecification& sort_item : sort_items) {
    if (!sort_item.TableName.empty()) continue;
    for (std::size_t i = 0; i < SelectList.size(); ++i) {
      // An alias names its item before a column of that name does.
      if (SelectList[i].Pseudonym.empty() ||
          !platform::AnsiSameText(SelectList[i].Pseudonym, sort_item.ColumnName))
        continue;
      sort_item.ColumnName = std::to_string(i + 1);
      break;
    }
  }
  return sort_items;
}

// Builds the operator for one FROM reference: a subquery's own tree wrapped for name lookup, a
// join through BuildJoin, or a table operator over the table CreateStatementTable opens.
std::unique_ptr<TVEZAO> TVEZSQLSelect::BuildReference(TVEZTableReference& ref, TVEZQuery* query,
                                                      TVEZAO* parent_query_ao,
                                                      TVEZCursor* parent_cursor,
                                                      bool allow_not_applied_conditions) {
  if (ref.TableType == attSubQuery) {
    std::unique_ptr<TVEZAO> sub(ref.SubQuery->BuildAOTree(
        query, true, parent_query_ao, parent_cursor, allow_not_applied_conditions));
    // Leftover conditions inside the subquery make this SELECT report not applied as well.
    if (!ref.SubQuery->AllConditionsApplied()) FSubqueryHasNotAppliedConditions = true;
    sub->SetTableAlias(ref.Pseudonym);
    // The query around reads the result through an operator that answers by
    // the shown names only: a column the query does not show (or shows under
    // another name) is none of the query's, while the query's own conditions
    // keep meaning its FROM columns.
    sub = std::make_unique<TVEZAOTableExpr>(std::move(sub));
    sub->SetTableAlias(ref.Pseudonym);
    sub->AnswerAsShown();
    return sub;
  }
  if (ref.TableType == attJoinedTable)
    return BuildJoin(ref, query, parent_query_ao, parent_cursor, allow_not_applied_conditions);
  std::unique_ptr<TVEZTable> table;
  CreateStatementTable(query, ref.DatabaseName, ref.ExternalDBToFree, table, ref.InMemory,
                       ref.Password, ref.TableName);
  // When CreateStatementTable filled ExternalDBToFree, the operator uses that database. Otherwise
  // it uses the query's database, or null when there is no query.
  TVEZDatabase* database =
      ref.ExternalDBToFree ? ref.ExternalDBToFree.get() : (query ? query->Database() : nullptr);
  return std::make_unique<TVEZAOTable>(ref.TableName, ref.Pseudonym, database, std::move(table));
}

// Runs after parsing and builds bottom-up in a fixed order. The order is: FROM tree, computed
// columns below grouping, first WHERE pass, grouping, select list, HAVING, DISTINCT over groups,
// ORDER BY, second WHERE pass, TOP, final projection.
TVEZAO* TVEZSQLSelect::BuildAOTree(TVEZQuery* query, bool request_live, TVEZAO* parent_query_ao,
                                   TVEZCursor* parent_cursor, bool allow_not_applied_conditions) {
  MarkTreeBuilt();
  ResultDataset = query;
  // Reset so that AllConditionsApplied reflects only this build.
  FSubqueryHasNotAppliedConditions = false;
  std::unique_ptr<TVEZAO> root =
      BuildFromTree(query, parent_query_ao, parent_cursor, allow_not_applied_conditions);
  // wrap puts a table-expression operator over the current root, so later steps set fields or
  // filters on that new top.
  auto wrap = [&root] { root = std::make_unique<TVEZAOTableExpr>(std::move(root)); };

  // Grouping happens with GROUP BY or with any aggregate in an explicit select list; SELECT
  // COUNT(*) FROM t sets it without GROUP BY.
  bool grouping = !GroupByFields.Items.empty();
  if (!AllFields)
    for (const TVEZSelectListItem& item : SelectList)
      if (item.IsExpression && item.ValueExpr != nullptr && item.ValueExpr->IsAggregated())
        grouping = true;
  // HAVING over no groups would filter nothing; refuse it rather than return
  // the rows it rejects.
  if (!grouping && HavingCondition && !HavingCondition->IsEmpty())
    throw EVEZException(20244, "'Having' condition is not applicable");

  if (root->FIsAOTable || grouping) {
    // ---- grouping: the computed columns that GROUP BY names by their alias
    // are computed below the grouping operator; the other items stay with
    // it. A GROUP BY name that is a column of FROM means the column, whatever
    // the aliases (`- a AS a ... GROUP BY a`).
    std::vector<std::size_t> below;
    for (std::size_t i = 0; i < SelectList.size(); ++i) {
      const TVEZSelectListItem& item = SelectList[i];
      // Plain fields and aggregates are skipped. A repeated field counts as computed, since the
      // parse turned it into an expression item.
      if (!item.IsExpression || item.ValueExpr == nullptr || item.ValueExpr->IsAggregated() ||
          (item.ValueExpr->IsField() && !item.IsDuplicatedField))
        continue;
      // Without grouping, one wrap serves every computed item, so the loop stops at the first one.
      if (!grouping) {
        wrap();
        below.clear();
        break;
      }
      bool grouped_by = false;
      // For SELECT x+1 AS k ... GROUP BY k, k is an alias and FieldExists finds no FROM column k,
      // so the item is computed below the grouping.
      for (const TVEZSelectListItem& column : GroupByFields.Items)
        grouped_by = grouped_by || (!item.Pseudonym.empty() &&
                                    platform::AnsiSameText(item.Pseudonym, column.FieldName) &&
                                    root->FieldExists(column.FieldName, column.TableName, false,
                                                      nullptr, false, false) == 0);
      if (grouped_by) below.push_back(i);
    }
    if (!below.empty()) {
      wrap();
      std::vector<TVEZSelectListItem> items;
      for (const std::size_t i : below)
        items.push_back(SelectList[i]);
      // The operator takes the expressions; the items become its columns.
      for (const std::size_t i : below)
        SelectList[i].ValueExpr = nullptr;
      // Until SetResultFields succeeds, the expressions are held only in items. On failure each
      // non-null one is put back so FreeSelectList frees it.
      try {
        root->SetResultFields(items, false);
      } catch (...) {
        for (std::size_t k = 0; k < below.size(); ++k)
          if (items[k].ValueExpr != nullptr) SelectList[below[k]].ValueExpr = items[k].ValueExpr;
        throw;
      }
      // The items, as SetResultFields left them, return to their places in SelectList.
      for (std::size_t k = 0; k < below.size(); ++k)
        SelectList[below[k]] = items[k];
    }
  }
  // First WHERE pass, below grouping. Whatever stays in the condition is tried again after ORDER
  // BY.
  if (SearchCondition)
    SearchCondition->ApplyFilterParts(root.get(), parent_query_ao, parent_cursor, true, false);
  // ---- grouping
  TVEZAO* group_ao = nullptr;
  if (grouping) {
    root = std::make_unique<TVEZAOGroupBy>(std::move(root), &GroupByFields, SelectList);
    // group_ao keeps pointing at the grouping operator even after later wraps push it down the
    // tree.
    group_ao = root.get();
  }
  // If some operator already received result fields, a new top is added so the select list is set
  // on an operator of its own.
  if (root->FHasSetResultFields) wrap();
  // With no live result asked for, a table root and no TOP, the select list is set twice. The
  // first time, here, is without DISTINCT; the last operator at the end then applies DISTINCT.
  const bool final_projection = !request_live && root->FIsAOTable && TopRowCount < 0;
  root->SetResultFields(SelectList, Distinct && !final_projection);
  // ---- grouping: HAVING goes to the grouping operator.
  if (group_ao != nullptr && HavingCondition && !HavingCondition->IsEmpty()) {
    // HAVING is tried on the top operator first, then on the grouping operator for what remains.
    // Any rest is an error unless the caller allows leftovers.
    HavingCondition->ApplyFilterParts(root.get(), parent_query_ao, parent_cursor, false, true);
    if (!HavingCondition->IsEmpty())
      HavingCondition->ApplyFilterParts(group_ao, parent_query_ao, parent_cursor, true, true);
    if (!HavingCondition->IsEmpty() && !allow_not_applied_conditions)
      throw EVEZException(20244, "'Having' condition is not applicable");
  }
  // ---- grouping: the grouping operator leaves DISTINCT over its rows to an
  // operator above.
  if (root.get() == group_ao && Distinct) {
    // Reached only when no wrap happened after grouping. The new top takes its fields from the
    // links with DISTINCT on.
    wrap();
    root->SetResultFieldsToLinks(true);
  }
  // ORDER BY goes on whatever is on top now, with aliases turned into positions first.
  ApplyOrderByToAO(*root, OrderByAliasesAsPositions());
  if (SearchCondition && !SearchCondition->IsEmpty()) {
    // Second WHERE pass, on the top operator. Any rest is an error unless leftovers are allowed.
    SearchCondition->ApplyFilterParts(root.get(), parent_query_ao, parent_cursor, false, false);
    if (!SearchCondition->IsEmpty() && !allow_not_applied_conditions)
      throw EVEZException(30144, "Search condition is not applicable");
  }
  // A negative TopRowCount means no TOP. Otherwise the TOP operator is placed above the sorted
  // operator.
  if (TopRowCount >= 0) {
    root = std::make_unique<TVEZAOSQLTopRowCount>(std::move(root));
    root->SetTopRowCount(FirstRowNo, TopRowCount);
  }
  if (final_projection) {
    wrap();
    root->SetResultFields(SelectList, Distinct);
  }
  // Ownership of the whole tree passes to the caller.
  return root.release();
}

// ---------------------------------------------------------------------------
// TVEZSQLUnion

TVEZSQLUnion::TVEZSQLUnion(TVEZLexer* lexer, TVEZQuery* query)
    : TVEZSQLCursorCommand(lexer, query) {
  // Parses at construction, like TVEZSQLSelect. A FROM subquery builds one of these through
  // MakeSubQuery.
  Parse();
}

TVEZSQLUnion::~TVEZSQLUnion() {
  // The tree's tables use the databases the SELECTs' references hold.
  RootAO.reset();
}

void TVEZSQLUnion::Parse() {
  if (!GetCurrentToken()) throw EVEZException(30155, "Blank SQL command");
  // The whole query counts as one level, so each FROM subquery adds at least one.
  TQueryNestingGuard guard(Token);
  FRootNode = ParseQueryExpression();
  if (IsWord(rwORDER)) ParseOrderByClause(*this, Token, LLex);
  // In SELECT a FROM t UNION SELECT a FROM u ORDER BY a, the second SELECT parsed the ORDER BY. It
  // moves here so it applies to the combined result.
  if (OrderBySpecs.empty() && FRootNode->NodeType != qetSelect &&
      FRootNode->Right->NodeType == qetSelect && FRootNode->Right->SelectCommand != nullptr) {
    // The last SELECT's ORDER BY sorts the whole result.
    TVEZSQLSelect& last = *FRootNode->Right->SelectCommand;
    OrderBySpecs = std::move(last.OrderBySpecs);
    OrderBySpecsCount = static_cast<std::int32_t>(OrderBySpecs.size());
    last.OrderBySpecs.clear();
    last.OrderBySpecsCount = 0;
  }
  // A lone SELECT's INTO target moves up to this command. The SELECT's copy is cleared so the
  // target is held only once.
  if (FRootNode->NodeType == qetSelect) {
    TVEZSQLSelect& select = *FRootNode->SelectCommand;
    IntoTable = std::move(select.IntoTable);
    IntoDatabase = std::move(select.IntoDatabase);
    IntoMemory = select.IntoMemory;
    IntoImmediate = select.IntoImmediate;
    select.IntoTable.clear();
    select.IntoDatabase.clear();
    select.IntoMemory = false;
    select.IntoImmediate = false;
  } else if (FRootNode->HasInto()) {
    throw EVEZException(20272,
                        "UNION subselect cannot contain INTO caluse. Use SELECT * INTO table FROM "
                        "(select ... union select ...) instead");
  }
}

// UNION and EXCEPT/MINUS bind loosest: S1 UNION S2 INTERSECT S3 gives S1 UNION (S2 INTERSECT S3).
std::unique_ptr<TVEZQueryExprNode> TVEZSQLUnion::ParseQueryExpression() {
  std::unique_ptr<TVEZQueryExprNode> node = ParseQueryTerm();
  while (IsSetOperatorWord(Token)) {
    const TVEZQueryExprType type = IsWord(rwUNION) ? qetUnion : qetExcept;
    GetNextToken();
    bool all = false;
    bool corresponding = false;
    std::vector<std::string> columns;
    ParseSetOptions(all, corresponding, columns);
    // The right operand is parsed only after its options were read.
    node->AddNode(type, ParseQueryTerm(), all, corresponding, std::move(columns));
  }
  return node;
}

std::unique_ptr<TVEZQueryExprNode> TVEZSQLUnion::ParseQueryTerm() {
  std::unique_ptr<TVEZQueryExprNode> node = ParseQueryPrimary();
  while (IsWord(rwINTERSECT)) {
    GetNextToken();
    bool all = false;
    bool corresponding = false;
    std::vector<std::string> columns;
    ParseSetOptions(all, corresponding, columns);
    node->AddNode(qetIntersect, ParseQueryPrimary(), all, corresponding, std::move(columns));
  }
  return node;
}

// A parenthesised expression acts as one primary, so (S1 UNION S2) INTERSECT S3 groups as written.
std::unique_ptr<TVEZQueryExprNode> TVEZSQLUnion::ParseQueryPrimary() {
  if (Token.TokenType == tktLeftParenthesis) {
    TQueryNestingGuard guard(Token);
    GetNextToken();
    std::unique_ptr<TVEZQueryExprNode> node = ParseQueryExpression();
    if (Token.TokenType == tktRightParenthesis) GetNextToken();
    return node;
  }
  if (!IsWord(rwSELECT)) RaiseTokenExpected(30194, "SELECT", Token);
  auto node = std::make_unique<TVEZQueryExprNode>();
  // The SELECT parses itself in its constructor, including its own INTO and ORDER BY.
  node->SelectCommand = std::make_unique<TVEZSQLSelect>(LLex, LQuery);
  GetCurrentToken();
  return node;
}

// Reads [ALL] [CORRESPONDING [BY (col, ...)]]. CORRESPONDING without BY leaves columns empty.
void TVEZSQLUnion::ParseSetOptions(bool& all, bool& corresponding,
                                   std::vector<std::string>& columns) {
  if (IsWord(rwALL)) {
    all = true;
    GetNextToken();
  }
  if (!IsWord(rwCORRESPONDING)) return;
  corresponding = true;
  GetNextToken();
  if (!IsWord(rwBY)) return;
  GetNextToken();
  if (Token.TokenType != tktLeftParenthesis) RaiseTokenExpected(30193, "(", Token);
  GetNextToken();
  ParseFieldNameList(columns);
  if (Token.TokenType == tktRightParenthesis) GetNextToken();
}

// A command whose root was never set counts as applied.
bool TVEZSQLUnion::AllConditionsApplied() {
  return FRootNode == nullptr || FRootNode->AllConditionsApplied();
}

TVEZAO* TVEZSQLUnion::BuildAOTree(TVEZQuery* query, bool request_live, TVEZAO* parent_query_ao,
                                  TVEZCursor* parent_cursor, bool allow_not_applied_conditions) {
  MarkTreeBuilt();
  ResultDataset = query;
  if (FRootNode->NodeType != qetSelect) {
    std::unique_ptr<TVEZAO> root = BuildSetNode(*FRootNode, query, parent_query_ao, parent_cursor,
                                                allow_not_applied_conditions);
    // For a set operation, the whole query's ORDER BY sorts on top of the combined tree.
    ApplyOrderByToAO(*root, OrderBySpecs);
    return root.release();
  }
  TVEZSQLSelect& select = *FRootNode->SelectCommand;
  // A lone SELECT sorts before its TOP and final projection.
  if (select.OrderBySpecs.empty()) {
    select.OrderBySpecs = OrderBySpecs;
    select.OrderBySpecsCount = OrderBySpecsCount;
  }
  return select.BuildAOTree(query, request_live, parent_query_ao, parent_cursor,
                            allow_not_applied_conditions);
}

}  // namespace vez
