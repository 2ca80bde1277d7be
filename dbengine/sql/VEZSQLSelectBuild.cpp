// Building the operators of joins, comma-separated FROM lists and set
// operations for the query statements.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZAOJoin.h"
#include "dbengine/sql/VEZAOUnion.h"
#include "dbengine/sql/VEZExpression.h"
#include "dbengine/sql/VEZFields.h"
#include "dbengine/sql/VEZSQLSelect.h"

namespace vez {

std::unique_ptr<TVEZAO> TVEZSQLSelect::BuildFromTree(TVEZQuery* query, TVEZAO* parent_query_ao,
                                                     TVEZCursor* parent_cursor,
                                                     bool allow_not_applied_conditions) {
  // A comma list needs at least one reference; pending.front() below relies on it.
  if (FromTables.empty()) throw EVEZException(30184, "A query must name a table in FROM");
  std::vector<std::unique_ptr<TVEZAO>> pending;
  // Maps each built reference's operator to its FROM position, so the join's columns can be traced
  // back to their table when the tables joined out of order.
  std::map<const TVEZAO*, std::size_t> from_index;
  for (const std::unique_ptr<TVEZTableReference>& ref : FromTables) {
    pending.push_back(
        BuildReference(*ref, query, parent_query_ao, parent_cursor, allow_not_applied_conditions));
    // The size is read before the entry is added, so positions run 0, 1, 2 in FROM order; the
    // operators live on inside the growing tree, so the pointer keys stay valid.
    from_index.emplace(pending.back().get(), from_index.size());
  }
  // pending[0] is empty from here on, which is why the search below starts at 1; each join empties
  // one more slot.
  std::unique_ptr<TVEZAO> root = std::move(pending.front());
  bool reordered = false;
  // For FROM a, b, c WHERE a.x = c.x AND c.y = b.y, the first pass finds b unpaired with a and c
  // paired, so c joins as inner; the second pass has only b left, which pairs with (a, c); the
  // tree is ((a, c), b) and reordered is set.
  for (std::size_t joined = 1; joined < pending.size(); ++joined) {
    // The first reference left that the WHERE pairs with the tree so far
    // joins next; only when none does, the first one left meets it as a
    // cross join. A list where each pairs with one before it keeps its order.
    std::size_t next_no = 0;
    // Zero means nothing found yet; slot 0 is never a candidate, so it cannot be confused with a
    // real index.
    std::size_t first_left = 0;
    for (std::size_t i = 1; i < pending.size(); ++i) {
      if (!pending[i]) continue;
      if (first_left == 0) first_left = i;
      if (SearchCondition &&
          SearchCondition->CountJoinConditions(root.get(), pending[i].get()) > 0) {
        next_no = i;
        break;
      }
    }
    // When no WHERE equality links any remaining reference to the tree, the earliest remaining one
    // in FROM order joins as a cross join.
    if (next_no == 0) next_no = first_left;
    // Any pick other than the next slot in FROM order marks the tree for column reordering.
    reordered = reordered || next_no != joined;
    std::unique_ptr<TVEZAO> next = std::move(pending[next_no]);
    TVEZFields keys1;
    TVEZFields keys2;
    // The equalities between the tree and the chosen reference become the join keys; any found
    // makes the join inner, none makes it a cross join.
    const std::int32_t found = SearchCondition ? SearchCondition->ExtractJoinConditions(
                                                     root.get(), next.get(), keys1, keys2)
                                               : 0;
    root = std::make_unique<TVEZAOJoin>(std::move(root), std::move(next),
                                        found > 0 ? ajtInner : ajtCross, false, &keys1, &keys2,
                                        nullptr);
  }
  // Only needed when a reference was taken out of turn; otherwise the columns already follow FROM
  // order.
  if (reordered) {
    // The columns stay in FROM order, whatever order the tables joined in.
    auto& join = static_cast<TVEZAOJoin&>(*root);
    std::vector<std::pair<std::size_t, std::int32_t>> sources;
    // Each output column is traced down through the nested joins' field links until it reaches one
    // of the FROM operators, which gives its FROM position.
    for (std::int32_t i = 0; i < join.FieldCount(); ++i) {
      const TVEZFieldLink* link = &join.FieldLink(i);
      auto found = from_index.find(link->AO);
      // A link into an inner join operator is not in from_index, so that operator's own link for
      // the field is followed one level down.
      while (found == from_index.end()) {
        link = &link->AO->FieldLink(link->FieldNo);
        found = from_index.find(link->AO);
      }
      sources.emplace_back(found->second, i);
    }
    // The stable sort orders by FROM position while keeping each table's own column order; in the
    // example that gives a's columns, then b's, then c's.
    std::stable_sort(sources.begin(), sources.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    TVEZIntegerArray order;
    for (const auto& source : sources)
      order.push_back(source.second);
    // order lists, for each new position, the column's current index.
    join.ReorderFieldLinks(order);
  }
  return root;
}

std::unique_ptr<TVEZAO> TVEZSQLSelect::BuildJoin(TVEZTableReference& ref, TVEZQuery* query,
                                                 TVEZAO* parent_query_ao, TVEZCursor* parent_cursor,
                                                 bool allow_not_applied_conditions) {
  // Both sides are built first, since key and condition extraction match columns against the built
  // operators.
  std::unique_ptr<TVEZAO> left = BuildReference(*ref.LeftTable, query, parent_query_ao,
                                                parent_cursor, allow_not_applied_conditions);
  std::unique_ptr<TVEZAO> right = BuildReference(*ref.RightTable, query, parent_query_ao,
                                                 parent_cursor, allow_not_applied_conditions);
  const bool outer =
      ref.JoinType == ajtLeftOuter || ref.JoinType == ajtRightOuter || ref.JoinType == ajtFullOuter;
  // Natural and cross joins take no keys; the join gets null key lists, plus the is_natural flag.
  const bool keyed = ref.JoinType != ajtCross && !ref.NaturalJoin;
  TVEZFields keys1;
  TVEZFields keys2;
  if (keyed && !ref.UsingFields.empty()) {
    // USING names a column on both sides, and each key is qualified with that side's alias, or its
    // table name when it has none: USING (id) between t1 AS a and t2 gives keys a.id and t2.id.
    auto qualifier = [](const TVEZAO& ao) {
      return ao.TableAlias().empty() ? ao.TableName() : ao.TableAlias();
    };
    for (const std::string& name : ref.UsingFields) {
      TVEZSelectListItem column;
      column.FieldName = name;
      column.TableName = qualifier(*left);
      keys1.Append(column);
      column.TableName = qualifier(*right);
      keys2.Append(column);
    }
  } else if (keyed) {
    std::int32_t found = 0;
    if (ref.SearchCondition)
      found = ref.SearchCondition->ExtractJoinConditions(left.get(), right.get(), keys1, keys2);
    // When ON gives no key equality, the children's own ON conditions are searched for equalities
    // between the two sides.
    if (found == 0) {
      for (TVEZTableReference* child : {ref.LeftTable.get(), ref.RightTable.get()}) {
        if (child->SearchCondition)
          child->SearchCondition->ExtractJoinConditions(left.get(), right.get(), keys1, keys2);
      }
    }
    // WHERE equalities are added as keys only for an inner join.
    if (ref.JoinType == ajtInner && SearchCondition)
      SearchCondition->ExtractJoinConditions(left.get(), right.get(), keys1, keys2);
  }
  std::unique_ptr<TVEZExpression> condition;
  // An outer join keeps what is left of ON as its own condition, evaluated at the join; the
  // reference gives it up.
  if (outer && ref.SearchCondition && !ref.SearchCondition->IsEmpty())
    condition = std::move(ref.SearchCondition);
  auto join = std::make_unique<TVEZAOJoin>(std::move(left), std::move(right), ref.JoinType,
                                           ref.NaturalJoin, keyed ? &keys1 : nullptr,
                                           keyed ? &keys2 : nullptr, std::move(condition));
  // An ON reading a column no query out to parent_query_ao has: the query
  // needs one further out, so it cannot run once for all the outer rows.
  const TVEZExpression* outer_condition = join->JoinCondition();
  // This case is only flagged, never raised, and only when the caller allows conditions left
  // unapplied.
  if (allow_not_applied_conditions && outer_condition != nullptr &&
      outer_condition->Root() != nullptr &&
      !outer_condition->Root()->CanBeAssigned(join.get(), parent_query_ao, parent_cursor, false))
    FSubqueryHasNotAppliedConditions = true;
  // Inner and cross joins push ON into their inputs; whatever ApplyFilterParts cannot place stays
  // in the expression.
  if (!outer && ref.SearchCondition && !ref.SearchCondition->IsEmpty()) {
    ref.SearchCondition->ApplyFilterParts(join.get(), parent_query_ao, parent_cursor, true, false);
    if (!ref.SearchCondition->IsEmpty()) {
      // A leftover part is an error unless the caller allows unapplied conditions, in which case
      // the statement is flagged instead.
      if (!allow_not_applied_conditions)
        throw EVEZException(20270, "ON condition for JOIN is not applicable");
      FSubqueryHasNotAppliedConditions = true;
    }
  }
  return join;
}

std::unique_ptr<TVEZAO> TVEZSQLUnion::BuildSetNode(TVEZQueryExprNode& node, TVEZQuery* query,
                                                   TVEZAO* parent_query_ao,
                                                   TVEZCursor* parent_cursor,
                                                   bool allow_not_applied_conditions) {
  // A SELECT leaf is built as a live tree, and the returned raw operator is taken into ownership
  // here.
  if (node.NodeType == qetSelect) {
    return std::unique_ptr<TVEZAO>(node.SelectCommand->BuildAOTree(
        query, true, parent_query_ao, parent_cursor, allow_not_applied_conditions));
  }
  // Left is built before right, recursively, so the SELECTs are built left to right.
  std::unique_ptr<TVEZAO> left =
      BuildSetNode(*node.Left, query, parent_query_ao, parent_cursor, allow_not_applied_conditions);
  std::unique_ptr<TVEZAO> right = BuildSetNode(*node.Right, query, parent_query_ao, parent_cursor,
                                               allow_not_applied_conditions);
  // qetExcept and qetIntersect map to their operators; every other node type becomes a union.
  TVEZUnionType type = autUnion;
  if (node.NodeType == qetExcept) type = autExcept;
  if (node.NodeType == qetIntersect) type = autIntersect;
  // The BY columns carry only a field name, with no table; without a BY list a null list is
  // passed, and the set operation is distinct unless ALL was given.
  TVEZFields by;
  for (const std::string& name : node.CorrespondingFields) {
    TVEZSelectListItem column;
    column.FieldName = name;
    by.Append(column);
  }
  return std::make_unique<TVEZAOUnion>(std::move(left), std::move(right), type, parent_query_ao,
                                       parent_cursor, node.Corresponding, !node.All,
                                       node.CorrespondingFields.empty() ? nullptr : &by);
}

}  // namespace vez
