/*
 * Wraps one stored table as a leaf operator of a query plan. The constructor opens the table and
 * exposes each column as a hidden field link. SetResultFields narrows what the table shows, and
 * Execute prepares the dataset before the shared operator execution runs. Ordering is settled
 * before the filter is attached. SelectIndexForResultOrder looks for an existing index whose
 * leading columns the filter pins to constants. TransferIndexToParentIfNeeded either uses such an
 * index or hands the requested order to the parent operator.
 */
#include "dbengine/sql/VEZAOTable.h"

#include <utility>

#include "dbengine/api/VEZDatabase.h"
#include "dbengine/api/VEZEngineError.h"
#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/sql/VEZExprNodeField.h"
#include "dbengine/sql/VEZExpression.h"
#include "dbengine/storage/VEZCursor.h"
#include "platform/core/Collation.h"
#include "platform/core/Exceptions.h"

namespace vez {

TVEZAOTable::TVEZAOTable(std::string table_name, std::string table_alias, TVEZDatabase* database,
                         std::unique_ptr<TVEZTable> table)
    : TVEZAO(nullptr, nullptr, std::move(table_name), std::move(table_alias)), FDatabase(database) {
  FIsAOTable = true;
  // Ownership of the table passes to the operator, and t below reaches it through FResultDataset,
  // so this must come before the open.
  SetResultDataset(std::move(table));
  FDisableTempFiles = database != nullptr && database->DisableTempFiles();
  TVEZTable& t = *FResultDataset;
  try {
    t.Open();
  } catch (const platform::Exception& e) {
    // Under 10303 a change made, or not yet settled, would read as not done.
    if (IsAnswerSaidOnce(e)) throw;
    // Any other failure is reported under the open-table code, with the table name, whether the
    // table is in memory, and the platform message.
    throw EVEZException(kErrOpenTable,
                        "Error on opening table \"%s\" (InMemory = %d) in SQL query: %s",
                        {FTableName, t.InMemory() ? 1 : 0, e.Message()});
  }
  // One link is made per column in table order, so FieldNo i is the column's position in the field
  // definitions; all links start hidden.
  const TVEZFieldDefs& defs = t.Handle()->FieldDefs();
  for (std::int32_t i = 0; i < defs.GetCount(); ++i) {
    const TVEZFieldDef* def = defs.GetDef(i);
    TVEZFieldLink link;
    link.FieldName = def->Name;
    link.FieldType = def->AdvancedFieldType;
    link.FieldSize = def->FieldSize;
    // The algorithm is carried over by its numeric value, not by name.
    link.BLOBCompressionAlgorithm = static_cast<TCompressionAlgorithm>(
        static_cast<std::uint8_t>(def->BLOBCompressionAlgorithm));
    link.BLOBCompressionMode = def->BLOBCompressionMode;
    link.BLOBBlockSize = def->BLOBBlockSize;
    link.Dataset = &t;
    link.FieldNo = i;
    link.IsHidden = true;
    AddFieldLink(std::move(link));
  }
}

void TVEZAOTable::SetResultFields(std::vector<TVEZSelectListItem>& field_refs, bool distinct) {
  // An empty selection is left to the shared operator logic, and no projection is applied to the
  // table.
  if (field_refs.empty()) {
    TVEZAO::SetResultFields(field_refs, distinct);
    return;
  }
  // Names compare case-insensitively by upper-casing both sides; an item may be qualified by the
  // table name or its alias, and any other qualifier rejects the query.
  const std::string table_name = platform::AnsiUpperCase(FTableName);
  const std::string alias = platform::AnsiUpperCase(FTableAlias);
  std::vector<std::string> names, aliases;
  for (const TVEZSelectListItem& item : field_refs) {
    if (!item.TableName.empty()) {
      const std::string t = platform::AnsiUpperCase(item.TableName);
      if (t != table_name && t != alias)
        throw EVEZException(
            kErrInvalidTableName,
            "Invalid table name in reference. Table name = %s, table alias = %s, tname = %s",
            {table_name, alias, t});
    }
    // A `*` shows every column in table order, whatever else is listed.
    if (item.AllFields || item.FieldName == "*") return;
    // names and aliases stay parallel to field_refs: entry i holds the column and the AS name of
    // select item i, empty when none was given.
    names.push_back(item.FieldName);
    aliases.push_back(item.Pseudonym);
  }
  TVEZAO::SetResultFields(field_refs, distinct);
  // Each column is shown under the name its link answers to: a name that an
  // earlier column shows took a suffix there (b, a AS b; a, t.a, a_1).
  if (FResultFieldsOrder.size() == names.size()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& shown =
          FFieldLinks[static_cast<std::size_t>(FResultFieldsOrder[i])].DisplayName;
      // A column listed under its own name keeps an empty alias, while any explicit AS name, or a
      // name the shared logic changed, is replaced by the link's display name, so the projection
      // and the links agree.
      if (!aliases[i].empty() || !platform::AnsiSameText(shown, names[i])) aliases[i] = shown;
    }
  }
  FResultDataset->ApplyProjection(names, aliases);
}

namespace {

// Columns the filter's top-level AND parts fix to a non-null constant.
void CollectFixedColumns(const TVEZExprNode* node, std::vector<const TVEZExprNodeField*>& fields) {
  // Nested ANDs are flattened by recursion, and only equalities at that level count, so a column
  // fixed inside an OR is never collected.
  if (node == nullptr) return;
  if (node->Operator == doAND) {
    for (const auto& child : node->Children)
      CollectFixedColumns(child.get(), fields);
    return;
  }
  if (node->Kind() != TVEZExprNodeKind::Comparison || node->Operator != doEQ ||
      node->Children.size() != 2)
    return;
  // Both orders are tried, so `a = 5` and `5 = a` each yield a; an equality of two columns yields
  // nothing.
  for (std::size_t i = 0; i < 2; ++i) {
    const TVEZExprNode* field = node->Children[i].get();
    const TVEZExprNode* constant = node->Children[1 - i].get();
    if (field == nullptr || constant == nullptr || field->Kind() != TVEZExprNodeKind::Field ||
        constant->Kind() != TVEZExprNodeKind::Const)
      continue;
    const auto* f = static_cast<const TVEZExprNodeField*>(field);
    if (f->FGetFromParent) continue;
    // A NULL constant matches no row under equality, so it fixes nothing.
    if (const_cast<TVEZExprNode*>(constant)->GetDataValue()->GetIsNull()) continue;
    fields.push_back(f);
  }
}

}  // namespace

bool TVEZAOTable::SelectIndexForResultOrder() {
  // The search runs only while an order is wanted, no DISTINCT is pending, the dataset is open,
  // and no index has yet been chosen for it.
  if (!HasResultIndex() || FDistinctApplied || !FResultDataset || !FResultDataset->Active() ||
      FResultDataset->Handle() == nullptr || !FResultDataset->IndexName().empty() ||
      !FResultDataset->IndexFieldNames().empty())
    return false;
  TVEZTable& t = *FResultDataset;
  const TVEZFieldDefs& defs = t.Handle()->FieldDefs();
  const std::string table_name = platform::AnsiUpperCase(FTableName);
  const std::string alias = platform::AnsiUpperCase(FTableAlias);
  // Text columns stay out: a comparison without case would let several
  // keys through, and the order below them would interleave.
  std::vector<std::string> fixed;
  std::vector<const TVEZExprNodeField*> nodes;
  if (FFilterExpr) CollectFixedColumns(FFilterExpr->Root(), nodes);
  // Only unqualified columns, or those qualified by this table's name or alias, count; each is
  // looked up by name in the field definitions.
  for (const TVEZExprNodeField* node : nodes) {
    if (!node->FTableName.empty()) {
      const std::string t_name = platform::AnsiUpperCase(node->FTableName);
      if (t_name != table_name && t_name != alias) continue;
    }
    const TVEZFieldDef* def = defs.GetFieldDefByName(node->FFieldName);
    if (def == nullptr || IsStringBaseFieldType(def->BaseFieldType)) continue;
    // A column is kept once at most, and not at all if it already belongs to the wanted order.
    bool seen = false;
    for (const std::string& name : fixed)
      seen = seen || platform::AnsiSameText(name, def->Name);
    for (const std::string& name : FResultIndexFieldsList)
      seen = seen || platform::AnsiSameText(name, def->Name);
    if (!seen) fixed.push_back(def->Name);
  }
  // At most three fixed columns are tried, in every order and subset.
  if (fixed.size() > 3) fixed.resize(3);
  // The empty prefix comes first, so an index on the order columns alone is tried before any
  // longer one. With three fixed columns there are 1 + 3 + 6 + 6 = 16 prefixes, shorter ones
  // first.
  std::vector<std::vector<std::string>> prefixes{{}};
  for (std::size_t size = 1; size <= fixed.size(); ++size) {
    // pick is an odometer in base fixed.size(), with pick[0] turning fastest, and only picks
    // without a repeated index become prefixes. For columns x and y at size 2 this gives (y, x),
    // then (x, y).
    std::vector<std::size_t> pick(size, 0);
    for (;;) {
      bool distinct = true;
      for (std::size_t a = 0; a < size; ++a)
        for (std::size_t b = a + 1; b < size; ++b)
          distinct = distinct && pick[a] != pick[b];
      if (distinct) {
        std::vector<std::string> prefix;
        for (std::size_t k : pick)
          prefix.push_back(fixed[k]);
        prefixes.push_back(std::move(prefix));
      }
      std::size_t pos = 0;
      while (pos < size && ++pick[pos] == fixed.size())
        pick[pos++] = 0;
      // When every digit has wrapped back to zero, all picks of this size have been seen.
      if (pos == size) break;
    }
  }
  for (const std::vector<std::string>& prefix : prefixes) {
    // For each prefix the forward form is tried before the reversed one.
    for (const bool reverse : {false, true}) {
      // A fixed column may run either way: only one of its keys is read.
      std::vector<std::string> fields = prefix;
      std::vector<std::string> asc_desc(prefix.size(), "ANY");
      std::vector<std::string> case_ins(prefix.size(), "ANY");
      for (std::size_t i = 0; i < FResultIndexFieldsList.size(); ++i) {
        fields.push_back(FResultIndexFieldsList[i]);
        const bool desc = FResultIndexAscDescFieldsList[i] == "DESC";
        // Reversing flips each order column: ORDER BY d DESC, tried reversed, looks for an index
        // on d ASC.
        asc_desc.push_back(desc != reverse ? "DESC" : "ASC");
        case_ins.push_back(FResultIndexCaseInsFieldsList[i]);
      }
      // Only an existing index is used; FindOrCreateIndex is then called to get its name.
      if (!t.IndexExists(fields, asc_desc, case_ins)) continue;
      bool created = false;
      const std::string name = t.FindOrCreateIndex(fields, asc_desc, case_ins, created);
      t.SetIndexName(name);
      // This marks the handle to read the chosen index backwards when the flipped form matched.
      t.Handle()->ReverseOrder = reverse;
      return true;
    }
  }
  return false;
}

bool TVEZAOTable::TransferIndexToParentIfNeeded(std::vector<std::string>& field_names,
                                                std::vector<std::string>& asc_desc_list,
                                                std::vector<std::string>& case_sensitivity_list) {
  if (!FResultDataset) throw EVEZException(kErrNilTable, "Nil pointer occured");
  // Nothing is handed on when no order is wanted, when an index is already chosen, or when an
  // index matching the wanted order exactly exists here.
  if (!HasResultIndex() || !FResultDataset->IndexName().empty() ||
      FResultDataset->IndexExists(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                                  FResultIndexCaseInsFieldsList))
    return false;
  // A filter-pinned index serves the order here, so the request is dropped and the parent gets
  // nothing.
  if (SelectIndexForResultOrder()) {
    ClearResultIndex();
    return false;
  }
  // Otherwise the parent takes over the three lists and this table drops its own request.
  field_names = std::move(FResultIndexFieldsList);
  asc_desc_list = std::move(FResultIndexAscDescFieldsList);
  case_sensitivity_list = std::move(FResultIndexCaseInsFieldsList);
  ClearResultIndex();
  return true;
}

void TVEZAOTable::Execute(bool is_root_ao, TVEZAO* parent_query_ao, TVEZCursor* parent_cursor) {
  // An index the filter narrows to the result order spares building one
  // over the whole table.
  if (SelectIndexForResultOrder()) ClearResultIndex();
  // Ordering comes before the distinct step, which then clears the request.
  if (HasResultIndex()) ApplyResultIndex(!FDistinctApplied);
  if (FDistinctApplied) {
    ApplyTableDistinct();
    ClearResultIndex();
  }
  // The filter goes on last, together with the parent operator and cursor it is evaluated against,
  // just before the shared execution runs.
  FResultDataset->SetSQLFilter(FFilterExpr.get(), parent_query_ao, parent_cursor);
  TVEZAO::Execute(is_root_ao, parent_query_ao, parent_cursor);
}

}  // namespace vez
