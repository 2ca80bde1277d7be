// The subquery node as the parser makes it: where its query starts (command
// and token), where it leaves the lexer, the row-subquery entry point, and
// the clear error its evaluation gives until queries can run.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ExprTestSupport.h"
#include "dbengine/api/VEZQuery.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZLexer.h"
#include "dbengine/sql/VEZExprNodeSubquery.h"
#include "dbengine/sql/VEZExpression.h"
#include "dbengine/sql/VEZSQLSelect.h"
#include "tests/common/NativeError.h"
#include "tests/common/VEZTestLocalCursor.h"

namespace vez {
namespace {

using test::NativeErrorOf;

// Shows the lexer's current token text, or "<end>" when there is none.
std::string CurrentText(const TVEZLexer& lexer) {
  TToken token;
  return lexer.GetCurrentToken(token) ? token.Text : "<end>";
}

// `query_` stands for the statement's query that each subquery node is given.
class SubqueryNodeTest : public ::testing::Test {
 protected:
  TVEZQuery query_;
};

TEST_F(SubqueryNodeTest, CreationRemembersWhereTheQueryStartsAndLeavesTheLexerAfterIt) {
  struct Row {
    const char* sql;
    int start_token;
    const char* left_on;
  };
  // Token numbers count from the first token of the command. In "x IN (SELECT", the SELECT is
  // token 3. In "EXISTS ((", token 2 is the inner parenthesis that opens the set operation, and
  // the node ends at the outer closing parenthesis.
  const Row rows[] = {
      {"x IN (SELECT b FROM u WHERE b > 1) AND y = 2", 3, ")"},
      {"x IN (SELECT b FROM u UNION SELECT c FROM v ORDER BY 1)", 3, ")"},
      {"EXISTS ((SELECT a FROM u) EXCEPT (SELECT a FROM v)) OR z", 2, ")"},
      {"SELECT a FROM u", 0, "<end>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sql);
    TVEZLexer lexer(row.sql, nullptr, false);
    lexer.GetNextCommand();
    lexer.SetCurrentTokenNo(row.start_token);
    // These flags come back unchanged as `FMustHaveOneField` and `FMustHaveOneRow`.
    TVEZExprNodeSubquery node(true, false, &query_, &lexer);
    EXPECT_EQ(node.Kind(), TVEZExprNodeKind::Subquery);
    EXPECT_EQ(node.FCommandNo, 0);
    EXPECT_EQ(node.FTokenNo, row.start_token);
    EXPECT_EQ(node.LLexer, &lexer);
    EXPECT_EQ(node.LDataset, &query_);
    EXPECT_TRUE(node.FMustHaveOneField);
    EXPECT_FALSE(node.FMustHaveOneRow);
    EXPECT_EQ(node.FSubquery, nullptr) << "the creation parse is not kept";
    EXPECT_FALSE(node.FCorrelated);
    EXPECT_EQ(node.ChildCount(), 0u);
    // Creation reads the whole query, so the lexer is left on the token after it, or at the end.
    EXPECT_EQ(CurrentText(lexer), row.left_on);
  }
}

TEST_F(SubqueryNodeTest, TheCommandNumberIsTheLexersCurrentCommand) {
  TVEZLexer lexer("SELECT 1 FROM t; SELECT * FROM v WHERE EXISTS (SELECT * FROM w) AND k = 1",
                  nullptr, false);
  // The second `GetNextCommand` makes the statement after the semicolon current; it is command 1.
  lexer.GetNextCommand();
  lexer.GetNextCommand();
  TVEZExpression where;
  // Token 5 of "SELECT * FROM v WHERE EXISTS …" is EXISTS, so the subquery's SELECT is token 7, as
  // the shape text shows.
  lexer.SetCurrentTokenNo(5);
  where.ParseForBooleanExpression(&query_, &lexer);
  ASSERT_NE(where.Root(), nullptr);
  EXPECT_EQ(test::ShapeText(where.Root()), "AND(EXISTS(SUBQ[nf,nr]@7),=[3v](k,1:Int32))");
  // The root is the AND; its first child is the EXISTS, whose only child is the subquery node.
  const auto* subquery = static_cast<const TVEZExprNodeSubquery*>(where.Root()->Child(0)->Child(0));
  EXPECT_EQ(subquery->FCommandNo, 1);
  EXPECT_EQ(CurrentText(lexer), "<end>");
}

TEST_F(SubqueryNodeTest, AQueryReadBeforeIsNotParsedAgain) {
  // Given the end, the node takes the position without reading the tokens.
  TVEZLexer lexer("not a query at all", nullptr, false);
  lexer.GetNextCommand();
  // The last argument, 3, is taken as the end position. The lexer moves to token 3, "at", and the
  // start token stays 0 without any check that the text is a query.
  TVEZExprNodeSubquery node(true, true, &query_, &lexer, 3);
  EXPECT_EQ(node.FTokenNo, 0);
  EXPECT_EQ(CurrentText(lexer), "at");
}

TEST_F(SubqueryNodeTest, AQueryThatDoesNotParseRaisesItsError) {
  struct Row {
    const char* sql;
    std::int32_t number;
  };
  const Row rows[] = {{"SELECT FROM u", 30160},
                      {"SELECT a FROM u JOIN", 30176},
                      {"SELECT a INTO b FROM u UNION SELECT c FROM v", 20272},
                      {"SELECT a FROM u WHERE x IN (SELECT ,)", 30160}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sql);
    TVEZLexer lexer(row.sql, nullptr, false);
    lexer.GetNextCommand();
    // A parse error is raised while the node is built, so a bad query never yields a node.
    EXPECT_EQ(NativeErrorOf([&] { TVEZExprNodeSubquery node(true, true, &query_, &lexer); }),
              row.number);
  }
}

TEST_F(SubqueryNodeTest, EveryReaderRunsTheQueryAndPassesItsErrorOn) {
  // Table u does not exist: each reader runs the query, which cannot open it.
  TVEZLexer lexer("SELECT a FROM u", nullptr, false);
  lexer.GetNextCommand();
  TVEZExprNodeSubquery node(true, true, &query_, &lexer);
  // Records the position after creation, so the check at the end can show that running the query
  // does not move the statement's lexer.
  const std::int32_t after = lexer.GetCurrentTokenNo();
  TVEZVariant value(bftSignedInt32);
  // The same error for every reader: none keeps a value that would let the query be skipped.
  const std::int32_t opening = 10303;
  EXPECT_EQ(NativeErrorOf([&] { node.GetDataValue(); }), opening);
  EXPECT_EQ(NativeErrorOf([&] { node.ResetSubqueryFieldValues(); }), opening);
  EXPECT_EQ(NativeErrorOf([&] { node.Exists(); }), opening);
  EXPECT_EQ(NativeErrorOf([&] { node.IsValueIn(&value); }), opening);
  EXPECT_EQ(NativeErrorOf([&] { node.QuantifiedCompare(doGT, qALL, &value); }), opening);
  EXPECT_EQ(NativeErrorOf([&] { node.GetDataType(); }), opening);
  EXPECT_EQ(NativeErrorOf([&] { node.GetDataSize(); }), opening);
  EXPECT_EQ(NativeErrorOf([&] { node.CanBeAssigned(nullptr, nullptr, nullptr, false); }), opening);
  // The statement's lexer is where it was.
  EXPECT_EQ(lexer.GetCurrentTokenNo(), after);
  // With no query result, a field value is NULL for any index, including a negative one.
  EXPECT_EQ(node.GetSubqueryFieldValue(0), nullptr);
  EXPECT_EQ(node.GetSubqueryFieldValue(-1), nullptr);
  std::uint8_t buffer[4] = {};
  // Storing a buffer does not run the query, so it succeeds and is kept as given.
  node.AssignCursorBuffer(buffer, false);
  EXPECT_EQ(node.LCursorRecordBuffer, buffer);
}

TEST_F(SubqueryNodeTest, TheOuterRecordComesBackWhenTheQueryFails) {
  TVEZLexer lexer("SELECT a FROM u", nullptr, false);
  lexer.GetNextCommand();
  TVEZExprNodeSubquery node(true, true, &query_, &lexer);
  test::TTestLocalCursor outer;
  std::uint8_t* own = outer.CurrentRecordBuffer;
  std::uint8_t record[8] = {};
  // Marks the node as correlated with a known correlation, bound to the outer cursor and a record
  // buffer, so that evaluation involves the outer cursor's record.
  node.LCursor = &outer;
  node.LCursorRecordBuffer = record;
  node.FCorrelated = true;
  node.FCorrelationKnown = true;
  EXPECT_EQ(NativeErrorOf([&] { node.GetDataValue(); }), 10303);
  // The outer cursor's own buffer pointer is back after the failure, and again after the second
  // failing reader.
  EXPECT_EQ(outer.CurrentRecordBuffer, own);
  TVEZVariant value(bftSignedInt32);
  EXPECT_EQ(NativeErrorOf([&] { node.IsValueIn(&value); }), 10303);
  EXPECT_EQ(outer.CurrentRecordBuffer, own);
}

TEST_F(SubqueryNodeTest, RowSubqueryEntryPoint) {
  {
    // The parenthesised query starts at token 1 and the lexer stops on the token after the closing
    // parenthesis.
    TVEZLexer lexer("(SELECT a, b FROM t) WHERE", nullptr, false);
    lexer.GetNextCommand();
    TVEZExpression e;
    e.ParseForRowSubqueryExpression(&query_, &lexer);
    EXPECT_EQ(test::ShapeText(e.Root()), "SUBQ[nf,nr]@1");
    EXPECT_EQ(CurrentText(lexer), "WHERE");
  }
  {
    // Text that is not a parenthesised query gives no root and leaves the lexer where it was.
    TVEZLexer lexer("5 + a", nullptr, false);
    lexer.GetNextCommand();
    TVEZExpression e;
    e.ParseForRowSubqueryExpression(&query_, &lexer);
    EXPECT_EQ(e.Root(), nullptr);
    EXPECT_EQ(CurrentText(lexer), "5");
  }
  {
    TVEZLexer lexer("x", nullptr, false);
    lexer.GetNextCommand();
    // With the lexer past the only token there is nothing to parse, which raises an error.
    lexer.SetCurrentTokenNo(1);
    TVEZExpression e;
    EXPECT_EQ(NativeErrorOf([&] { e.ParseForRowSubqueryExpression(&query_, &lexer); }), 30497);
  }
  {
    // Without the statement's query there is nothing to run it in.
    TVEZLexer lexer("(SELECT a FROM t)", nullptr, false);
    lexer.GetNextCommand();
    TVEZExpression e;
    EXPECT_EQ(NativeErrorOf([&] { e.ParseForRowSubqueryExpression(nullptr, &lexer); }),
              kErrorRefusedConstruct);
  }
}

}  // namespace
}  // namespace vez
