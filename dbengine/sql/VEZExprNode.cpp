/*
 * Base node of the expression tree. Each node owns its children, and the default virtual
 * operations pass Init, Accumulate, cursor and AO assignment, and pseudonym replacement down to
 * every non-null child. Index-related hooks answer "not usable" or do nothing. Two thread-local
 * pointers hold the chain of enclosing outer queries and the root of the filter tree being built;
 * RAII scope objects install them and restore the saved value on exit, so scopes nest like a
 * stack. Helpers set and copy variant values.
 */
#include "dbengine/sql/VEZExprNode.h"

#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZExprNodeField.h"
#include "platform/core/CheckedMath.h"

namespace vez {

void SetBooleanValue(TVEZVariant& value, bool b) {
  // A value of another type would store the Boolean into that type.
  if (value.GetDataType() != bftLogical) value.Clear(bftLogical);
  // A value that is already logical keeps its storage and only has its content set.
  value.SetAsBoolean(b);
}

void CopyValue(TVEZVariant& dest, const TVEZVariant& source) {
  // Copying onto itself is skipped. A null source yields a null of the same type, and anything
  // else copies the data bytes together with the type.
  if (&dest == &source) return;
  if (source.GetIsNull()) {
    dest.SetNull(source.GetDataType());
    return;
  }
  dest.SetData(source.GetPData(), source.GetDataSize(), source.GetDataType(), true);
}

// ---------------------------------------------------------------------------
// The queries around a nested query

namespace {
// Being thread-local, each thread has its own chain, and queries on other threads never see it.
thread_local const TVEZOuterQuery* g_innermost_outer_query = nullptr;
thread_local TVEZAO* g_filter_root = nullptr;

// Searches the AO tree recursively through LeftAO and RightAO. A null tree or a null target gives
// false.
bool TreeHolds(const TVEZAO* tree, const TVEZAO* ao) {
  if (tree == nullptr || ao == nullptr) return false;
  if (tree == ao) return true;
  return TreeHolds(tree->LeftAO(), ao) || TreeHolds(tree->RightAO(), ao);
}
}  // namespace

TVEZFilterRootScope::TVEZFilterRootScope(TVEZAO* root) : FSaved(g_filter_root) {
  // The root is installed only when it is not already inside the current root's tree, so a nested
  // scope on a subtree keeps the larger root. For example, entering A and then its child B leaves
  // A installed.
  if (!TreeHolds(g_filter_root, root)) g_filter_root = root;
}

TVEZFilterRootScope::~TVEZFilterRootScope() {
  g_filter_root = FSaved;
}

TVEZAO* TVEZFilterRootScope::Holding(const TVEZAO* ao) {
  // Returns the installed root when it contains ao, and null otherwise.
  return TreeHolds(g_filter_root, ao) ? g_filter_root : nullptr;
}

TVEZOuterQueryScope::TVEZOuterQueryScope(TVEZOuterQuery* level) : FSaved(g_innermost_outer_query) {
  // Links the new level to the previous innermost one, forming a chain that can be walked outward.
  // A null level hides all outer queries for the scope's lifetime.
  if (level != nullptr) level->Outer = g_innermost_outer_query;
  g_innermost_outer_query = level;
}

TVEZOuterQueryScope::~TVEZOuterQueryScope() {
  g_innermost_outer_query = FSaved;
}

const TVEZOuterQuery* TVEZOuterQueryScope::Innermost() {
  return g_innermost_outer_query;
}

// ---------------------------------------------------------------------------
// Construction

TVEZExprNode::TVEZExprNode(bool case_insensitive, bool partial_key)
    : FCaseInsensitive(case_insensitive), FPartialKey(partial_key) {}

TVEZExprNode::TVEZExprNode(TVEZDataOperator op, bool case_insensitive, bool partial_key)
    : Operator(op), FCaseInsensitive(case_insensitive), FPartialKey(partial_key) {}

TVEZExprNode::TVEZExprNode(TVEZDataOperator op, TNodePtr node, bool case_insensitive,
                           bool partial_key)
    : TVEZExprNode(op, case_insensitive, partial_key) {
  AddChild(std::move(node));
}

TVEZExprNode::TVEZExprNode(TVEZDataOperator op, TNodePtr node1, TNodePtr node2,
                           bool case_insensitive, bool partial_key)
    : TVEZExprNode(op, case_insensitive, partial_key) {
  // Reserving first avoids regrowing the vector as the fixed number of children is added.
  Children.reserve(2);
  AddChild(std::move(node1));
  AddChild(std::move(node2));
}

TVEZExprNode::TVEZExprNode(TVEZDataOperator op, TNodePtr node1, TNodePtr node2, TNodePtr node3,
                           bool case_insensitive, bool partial_key)
    : TVEZExprNode(op, case_insensitive, partial_key) {
  Children.reserve(3);
  AddChild(std::move(node1));
  AddChild(std::move(node2));
  AddChild(std::move(node3));
}

TVEZExprNode::~TVEZExprNode() = default;

void TVEZExprNode::AddChild(TNodePtr node) {
  // Takes ownership. A null pointer is accepted, and every loop below skips null children.
  Children.push_back(std::move(node));
}

// ---------------------------------------------------------------------------
// Base behaviour of the virtual operations

void TVEZExprNode::AdjustConstTypes() {
  for (const TNodePtr& child : Children)
    if (child) child->AdjustConstTypes();
}

void TVEZExprNode::ResetSubqueryFieldValues() {}

TVEZVariant* TVEZExprNode::GetSubqueryFieldValue(std::int32_t /*field_no*/) {
  return nullptr;
}

bool TVEZExprNode::IsAggregated() {
  for (const TNodePtr& child : Children)
    if (child && child->IsAggregated()) return true;
  return false;
}

bool TVEZExprNode::IsAggregatedCountAll() {
  return false;
}

void TVEZExprNode::Init() {
  for (const TNodePtr& child : Children)
    if (child) child->Init();
}

void TVEZExprNode::Accumulate() {
  for (const TNodePtr& child : Children)
    if (child) child->Accumulate();
}

void TVEZExprNode::SetCountAll(std::int32_t /*record_count*/) {}

void TVEZExprNode::AssignAO(TVEZAO* ao, TVEZAO* parent_query_ao, TVEZCursor* parent_cursor) {
  for (const TNodePtr& child : Children)
    if (child) child->AssignAO(ao, parent_query_ao, parent_cursor);
}

void TVEZExprNode::AssignCursor(TVEZCursor* cursor, TVEZAO* parent_query_ao,
                                TVEZCursor* parent_cursor) {
  for (const TNodePtr& child : Children)
    if (child) child->AssignCursor(cursor, parent_query_ao, parent_cursor);
}

void TVEZExprNode::AssignCursorBuffer(std::uint8_t* buffer, bool apply_to_parent_query_fields) {
  for (const TNodePtr& child : Children)
    if (child) child->AssignCursorBuffer(buffer, apply_to_parent_query_fields);
}

// Folds the children's types left to right through GetCommonAdvancedType. If there is no non-null
// child or the result is unknown, 30283 is raised.
TVEZAdvancedFieldType TVEZExprNode::GetDataType() {
  TVEZAdvancedFieldType type = aftUnknown;
  bool first = true;
  for (const TNodePtr& child : Children) {
    if (!child) continue;
    const TVEZAdvancedFieldType child_type = child->GetDataType();
    type = first ? child_type : GetCommonAdvancedType(type, child_type, false);
    first = false;
  }
  if (type == aftUnknown) throw EVEZException(30283, "Cannot determine expression type");
  return type;
}

std::int32_t TVEZExprNode::GetDataSize() {
  // Only ADD, CONCAT and CAST with a string result have a size, which is the sum of the children's
  // sizes. For example, CONCAT of sizes 10 and 20 gives 30, with overflow checked by CheckedAdd.
  if (Operator != doADD && Operator != doCONCAT && Operator != doCAST) return 0;
  if (!IsStringBaseFieldType(AdvancedTypeToBaseType(GetDataType()))) return 0;
  std::int32_t size = 0;
  for (const TNodePtr& child : Children)
    if (child) size = platform::CheckedAdd(size, child->GetDataSize());
  return size;
}

std::int32_t TVEZExprNode::GetPrecision() {
  return 0;
}

bool TVEZExprNode::CanBeAssigned(TVEZAO* ao, TVEZAO* parent_query_ao, TVEZCursor* parent_cursor,
                                 bool for_having_clause) {
  for (const TNodePtr& child : Children)
    if (child && !child->CanBeAssigned(ao, parent_query_ao, parent_cursor, for_having_clause))
      return false;
  return true;
}

// The index-scan and join hooks return false or do nothing here, so a node takes part only through
// an override.
bool TVEZExprNode::CanUseIndex(std::int32_t /*index_column_no*/,
                               TVEZSearchCondition /*condition_search_operator*/,
                               const TVEZIndexDef& /*index_def*/, std::int32_t /*session_id*/) {
  return false;
}

void TVEZExprNode::AddAsIndexScanCondition(TVEZScanSearchConditionArray& /*scan_conditions*/,
                                           const TVEZIndexDef& /*index_def*/,
                                           TVEZExpression* /*expression*/) {}

void TVEZExprNode::ExtendIndexScanCondition(TVEZScanSearchCondition& /*scan_condition*/,
                                            const TVEZIndexDef& /*index_def*/,
                                            TVEZExpression* /*expression*/) {}

bool TVEZExprNode::IsJoinCondition(TVEZAO* /*ao1*/, TVEZAO* /*ao2*/) {
  return false;
}

void TVEZExprNode::ReplacePseudonyms(const std::vector<TVEZSelectListItem>& select_list) {
  for (const TNodePtr& child : Children)
    if (child) child->ReplacePseudonyms(select_list);
}

bool TVEZExprNode::CanBeUsedInGroupBy(const std::string& group_by_fields) {
  for (const TNodePtr& child : Children)
    if (child && !child->CanBeUsedInGroupBy(group_by_fields)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Node tests

bool TVEZExprNode::CanUseNodeAsField(const TVEZExprNode* node) {
  // A field counts only when it is not read from the parent query; UPPER or LOWER applied directly
  // to such a field counts as well.
  if (node == nullptr) return false;
  if (node->Kind() == TVEZExprNodeKind::Field)
    return !static_cast<const TVEZExprNodeField*>(node)->FGetFromParent;
  if (node->Kind() == TVEZExprNodeKind::StringFunction &&
      (node->Operator == doUPPER || node->Operator == doLOWER) && !node->Children.empty()) {
    const TVEZExprNode* operand = node->Children[0].get();
    return operand != nullptr && operand->Kind() == TVEZExprNodeKind::Field &&
           !static_cast<const TVEZExprNodeField*>(operand)->FGetFromParent;
  }
  return false;
}

bool TVEZExprNode::CanUseNodeAsConst(const TVEZExprNode* node) {
  // A field read from the parent query counts as a constant here, alongside constant nodes.
  if (node == nullptr) return false;
  if (node->Kind() == TVEZExprNodeKind::Const) return true;
  return node->Kind() == TVEZExprNodeKind::Field &&
         static_cast<const TVEZExprNodeField*>(node)->FGetFromParent;
}

}  // namespace vez
