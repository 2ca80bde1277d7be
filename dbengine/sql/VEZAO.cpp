/*
 * Runs a query as a tree of operator nodes, each with optional left and right child operators.
 * Each node keeps a list of field links, and each link names a child operator's column, a dataset
 * column, or a computed expression. SetResultFields or SetResultFieldsToLinks chooses and names
 * the result columns before Execute runs. Execute runs the children first, then Materialize copies
 * the filtered, DISTINCT and windowed rows into a result TVEZTable, points every link at that
 * table, and frees the children. Navigation and value reads go to the result table once the node
 * is materialised, and to the subclass's Do* methods before that. Name lookup (FieldExists),
 * locking, opening and closing all recurse through the children.
 */
#include "dbengine/sql/VEZAO.h"

#include <algorithm>
#include <utility>

#include "dbengine/api/VEZTable.h"
#include "dbengine/foundation/VEZException.h"
#include "dbengine/foundation/VEZSQLTypes.h"
#include "dbengine/sql/VEZExprNodeBoolean.h"
#include "dbengine/sql/VEZExpression.h"
#include "dbengine/storage/VEZCursor.h"
#include "platform/core/Collation.h"

namespace vez {

namespace {

constexpr const char* kInvalidFieldNo = "Invalid field number - FieldNo = %d, FieldCount = %d";
constexpr const char* kHiddenField =
    "Cannot access hidden field: table name = %s, field name = %s, display name = %s, "
    "FieldNo = %d";
constexpr const char* kNilPointer = "Nil pointer occured";

bool IsAutoIncType(TVEZAdvancedFieldType t) {
  return t >= aftAutoInc && t <= aftAutoIncCardinal;
}

// Joins with ';' and no trailing separator; an empty list gives an empty string.
std::string JoinList(const std::vector<std::string>& list) {
  std::string s;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) s += ';';
    s += list[i];
  }
  return s;
}

bool Contains(const TVEZIntegerArray& a, std::int32_t v) {
  return std::find(a.begin(), a.end(), v) != a.end();
}

}  // namespace

// Each operator gets its own fresh result table. If either child disables temporary files, the new
// operator does too.
TVEZAO::TVEZAO(std::unique_ptr<TVEZAO> left_ao, std::unique_ptr<TVEZAO> right_ao,
               std::string table_name, std::string table_alias)
    : FTableName(std::move(table_name)),
      FTableAlias(std::move(table_alias)),
      FValue(bftUnknown),
      FLeftAO(std::move(left_ao)),
      FRightAO(std::move(right_ao)) {
  FResultDataset = std::make_unique<TVEZTable>();
  // The right child's session wins when both have one.
  if (FLeftAO && FLeftAO->FResultDataset)
    FResultDataset->SetSessionName(FLeftAO->FResultDataset->GetSessionName());
  if (FRightAO && FRightAO->FResultDataset)
    FResultDataset->SetSessionName(FRightAO->FResultDataset->GetSessionName());
  FDisableTempFiles =
      (FLeftAO && FLeftAO->FDisableTempFiles) || (FRightAO && FRightAO->FDisableTempFiles);
}

TVEZAO::~TVEZAO() {
  try {
    // Only a table operator that still holds its shared lock releases it. Errors are swallowed
    // because a destructor must not throw.
    if (FIsAOTable && FIsLocked && FResultDataset && FResultDataset->Active() &&
        FResultDataset->Handle() != nullptr)
      FResultDataset->Handle()->UnlockTable(ltS, true);
  } catch (...) {
  }
  FFieldLinks.clear();
  if (FResultDataset) {
    try {
      // The table's SQL filter is this operator's expression: drop it first.
      FResultDataset->Close();
      // Only temporary tables are deleted; a result table that was given a name stays on disk.
      if (FResultDataset->Temporary() && !FResultDataset->TableName().empty())
        FResultDataset->DeleteTable();
    } catch (...) {
    }
    FResultDataset.reset();
  }
}

// ---- streaming and reading

std::int64_t TVEZAO::DoGetRecordCount() {
  // The default count is the result table's count once materialised, and 0 otherwise. Subclasses
  // that stream rows supply their own.
  if (FIsMaterialized && FResultDataset && FResultDataset->Active())
    return FResultDataset->RecordCount();
  return 0;
}

void TVEZAO::First() {
  // After materialisation every navigation call goes to the result table; before it, to the
  // subclass.
  if (FIsMaterialized)
    FResultDataset->First();
  else
    DoFirst();
}

void TVEZAO::Next() {
  if (FIsMaterialized)
    FResultDataset->Next();
  else
    DoNext();
}

bool TVEZAO::GetEof() {
  return FIsMaterialized ? FResultDataset->Eof() : DoGetEof();
}

std::int64_t TVEZAO::GetRecordCount() {
  return FIsMaterialized ? FResultDataset->RecordCount() : DoGetRecordCount();
}

std::unique_ptr<TVEZTable> TVEZAO::ReleaseResultDataset() {
  // Hands over ownership; this operator holds no table afterwards.
  return std::move(FResultDataset);
}

void TVEZAO::SetResultDataset(std::unique_ptr<TVEZTable> table) {
  FResultDataset = std::move(table);
}

// ---- names

void TVEZAO::MakeFieldNamesUnique() {
  // Empty names get a unique "Expr" name first. Then hidden links, and after them every link from
  // the second one on, are made unique against all earlier links, case-insensitively. The first
  // clash appends "_" and the counter, so "A" becomes "A_1". A further clash appends the next
  // counter to that, giving "A_12".
  for (std::int32_t i = 0; i < FFieldCount; ++i) {
    std::string name = GetFieldName(i, false);
    if (name.empty()) name = MakeUniqueName("Expr");
    FFieldLinks[static_cast<std::size_t>(i)].FieldName = name;
  }
  auto make_unique_against_earlier = [this](std::size_t i) {
    std::string& name = FFieldLinks[i].FieldName;
    std::int32_t counter = 1;
    bool first_clash = true;
    for (;;) {
      const std::string upper = platform::AnsiUpperCase(name);
      bool clash = false;
      for (std::size_t j = 0; j < i; ++j) {
        if (platform::AnsiUpperCase(FFieldLinks[j].FieldName) == upper) {
          clash = true;
          break;
        }
      }
      if (!clash) return;
      if (first_clash) {
        name += "_";
        first_clash = false;
      }
      name += std::to_string(counter++);
    }
  };
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i)
    if (FFieldLinks[i].IsHidden) make_unique_against_earlier(i);
  for (std::size_t i = 1; i < FFieldLinks.size(); ++i)
    make_unique_against_earlier(i);
}

std::string TVEZAO::GetFieldName(std::int32_t field_no, bool apply_order_by) const {
  if (field_no < 0 || field_no >= FFieldCount)
    throw EVEZException(kErrFieldNameNo, kInvalidFieldNo, {field_no, FFieldCount});
  const TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(field_no)];
  // A dataset link gives its own name for the result table. For any other dataset it gives the
  // physical column name when the number is in range, falling back to the link's name.
  if (link.Dataset != nullptr) {
    if (link.Dataset == FResultDataset.get()) return link.FieldName;
    TVEZCursor* cursor = link.Dataset->Handle();
    if (cursor != nullptr && link.FieldNo >= 0 && link.FieldNo < cursor->FieldDefs().GetCount())
      return cursor->FieldDefs().GetDef(link.FieldNo)->Name;
    return link.FieldName;
  }
  // An ORDER BY lookup, a self link or an expression keeps this operator's name; otherwise the
  // name comes from the child column the link leads to.
  if (apply_order_by || link.AO == nullptr || link.AO == this || link.IsExpression)
    return link.FieldName;
  return link.AO->GetFieldName(link.FieldNo, false);
}

std::string TVEZAO::GetFieldNameByColumnName(const std::string& column_name) const {
  // The first link whose field name or display name matches, case-insensitively; an empty string
  // when none does.
  for (const TVEZFieldLink& link : FFieldLinks)
    if (platform::AnsiSameText(link.FieldName, column_name) ||
        platform::AnsiSameText(link.DisplayName, column_name))
      return link.FieldName;
  return {};
}

std::string TVEZAO::GetFieldNameByColumnNo(std::int32_t column_no) const {
  if (column_no < 0 || column_no >= FFieldCount)
    throw EVEZException(kErrFieldNameNo, kInvalidFieldNo, {column_no, FFieldCount});
  return FFieldLinks[static_cast<std::size_t>(column_no)].FieldName;
}

std::string TVEZAO::GetFieldNameByVisibleNumber(std::int32_t visible_field_no) const {
  // With a select list the number indexes FResultFieldsOrder. Errors report the number 1-based, so
  // index 3 is reported as 4.
  if (!FResultFieldsOrder.empty()) {
    if (visible_field_no < 0 ||
        visible_field_no >= static_cast<std::int32_t>(FResultFieldsOrder.size()))
      throw EVEZException(kErrOrderByFieldNo, "Invalid field number in ORDER BY clause: %d",
                          {visible_field_no + 1});
    return FFieldLinks[static_cast<std::size_t>(
                           FResultFieldsOrder[static_cast<std::size_t>(visible_field_no)])]
        .DisplayName;
  }
  // Without a select list the result columns are the visible links in order.
  std::int32_t n = 0;
  for (const TVEZFieldLink& link : FFieldLinks) {
    if (link.IsHidden) continue;
    if (n++ == visible_field_no)
      return link.DisplayName.empty() ? link.FieldName : link.DisplayName;
  }
  throw EVEZException(kErrOrderByFieldNo, "Invalid field number in ORDER BY clause: %d",
                      {visible_field_no + 1});
}

std::int32_t TVEZAO::GetFieldNoByVisibleNumber(std::int32_t visible_field_no) const {
  // Without a select list the number is taken as a link number. With one, .at raises
  // std::out_of_range rather than an engine error.
  if (FResultFieldsOrder.empty()) return visible_field_no;
  return FResultFieldsOrder.at(static_cast<std::size_t>(visible_field_no));
}

bool TVEZAO::FindFieldInFieldLinks(const std::string& field_name, std::int32_t& field_no) const {
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
    if (platform::AnsiSameText(FFieldLinks[i].FieldName, field_name) ||
        platform::AnsiSameText(FFieldLinks[i].DisplayName, field_name)) {
      field_no = static_cast<std::int32_t>(i);
      return true;
    }
  }
  return false;
}

// The copy gets a field name free of every other link's names. It keeps the column shape and the
// source it reads from, but not the display name, the hidden flag or an expression.
TVEZFieldLink TVEZAO::CopyOfLink(std::int32_t field_no) const {
  const TVEZFieldLink& src = FFieldLinks.at(static_cast<std::size_t>(field_no));
  TVEZFieldLink link;
  link.FieldName = FreeFieldName(src.FieldName);
  link.TakeColumnShape(src);
  link.AO = src.AO;
  link.Dataset = src.Dataset;
  link.FieldNo = src.FieldNo;
  return link;
}

std::string TVEZAO::FreeFieldName(const std::string& name, std::int32_t self) const {
  // Neither another column's name nor a name a column is shown under: a
  // reference by that name (from ORDER BY or from the query around a
  // sub-query) must not reach this column instead.
  auto taken = [this, self](const std::string& candidate) {
    for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
      const TVEZFieldLink& link = FFieldLinks[i];
      // self skips one link, so a link that is being renamed never clashes with its own name.
      if (static_cast<std::int32_t>(i) == self) continue;
      if (platform::AnsiSameText(link.FieldName, candidate) ||
          platform::AnsiSameText(link.DisplayName, candidate))
        return true;
    }
    return false;
  };
  if (!taken(name)) return name;
  // The shown names take the suffixes _1, _2 ...; an inner name never does.
  for (;;) {
    // Only the first 200 characters feed MakeUniqueName, and it retries until the candidate is
    // free.
    std::string candidate = MakeUniqueName(name.substr(0, 200));
    if (!taken(candidate)) return candidate;
  }
}

void TVEZAO::MakeDisplayNamesUnique() {
  // The select list's rule: a name an earlier result column shows takes the
  // first suffix _1, _2 ... that no result column shows or is named by in
  // the list, so that each column answers to the name the user sees.
  std::vector<std::int32_t> named;
  std::vector<std::string> listed;
  for (const std::int32_t no : FResultFieldsOrder)
    listed.push_back(FFieldLinks[static_cast<std::size_t>(no)].DisplayName);
  auto among = [](const std::vector<std::string>& names, const std::string& candidate) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& n) { return platform::AnsiSameText(n, candidate); });
  };
  std::vector<std::string> shown;
  for (const std::int32_t no : FResultFieldsOrder) {
    // A link number that occurs twice in the result order is named once, at its first occurrence.
    if (std::find(named.begin(), named.end(), no) != named.end()) continue;
    named.push_back(no);
    TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(no)];
    // Example: display names "A", "A", "A_1". The second "A" cannot take "A_1" because the list
    // already names it, so it becomes "A_2".
    if (among(shown, link.DisplayName)) {
      const std::string base = link.DisplayName;
      for (std::int32_t n = 1;; ++n) {
        const std::string candidate = base + "_" + std::to_string(n);
        if (!among(shown, candidate) && !among(listed, candidate)) {
          link.DisplayName = candidate;
          break;
        }
      }
    }
    shown.push_back(link.DisplayName);
  }
}

// ---- links

std::int32_t TVEZAO::AddFieldLink(TVEZFieldLink link) {
  FFieldLinks.push_back(std::move(link));
  // FFieldCount is kept equal to the number of links, and the return value is the new link's
  // index.
  FFieldCount = static_cast<std::int32_t>(FFieldLinks.size());
  return FFieldCount - 1;
}

void TVEZAO::AppendChildFieldLink(TVEZAO* child, std::int32_t child_field_no, bool skip_hidden) {
  const TVEZFieldLink& src = child->FieldLink(child_field_no);
  // Names are copied unchanged; making them unique is left to the later naming passes.
  if (skip_hidden && src.IsHidden) return;
  TVEZFieldLink link;
  link.FieldName = src.FieldName;
  link.DisplayName = src.DisplayName;
  link.TakeColumnShape(src);
  link.AO = child;
  link.FieldNo = child_field_no;
  link.IsHidden = src.IsHidden;
  AddFieldLink(std::move(link));
}

// ---- set-up

void TVEZAO::SetFilter(std::unique_ptr<TVEZExpression> filter_expr) {
  if (!filter_expr) return;
  if (!FFilterExpr) {
    FFilterExpr = std::move(filter_expr);
    return;
  }
  // A second filter is merged into the existing expression, and its nodes are moved out of the
  // argument.
  FFilterExpr->AddAndMoveNodesFromExpression(*filter_expr);
}

void TVEZAO::SetResultTable(bool in_memory, bool immediate, const std::string& table_name,
                            const std::string& database_name) {
  FResultInMemory = in_memory;
  FResultImmediate = immediate;
  FResultTableName = table_name;
  FResultDatabaseName = database_name;
}

void TVEZAO::SetTopRowCount(std::int32_t first_row_no, std::int32_t top_row_count) {
  // Ignored once DISTINCT or a result order is set. A negative first row number means row 1.
  if (FDistinctApplied || HasResultIndex()) return;
  FTopRowCount = top_row_count;
  FFirstRowNo = first_row_no < 0 ? 1 : first_row_no;
}

void TVEZAO::SetResultFields(std::vector<TVEZSelectListItem>& field_refs, bool distinct) {
  if (field_refs.empty()) {
    FieldExists("*", "", true, &FResultFieldsOrder, false, false);
  } else {
    for (TVEZSelectListItem& item : field_refs) {
      // A non-aggregate expression, or any expression in a grouping operator, becomes a computed
      // link of this operator. An aggregate outside grouping is left for the grouping operator
      // above.
      if (item.IsExpression && item.ValueExpr != nullptr &&
          (FIsAOGroupBy || !item.ValueExpr->IsAggregated())) {
        TVEZFieldLink link;
        // The link takes ownership of the raw expression, and clearing the item's pointer keeps
        // the item from owning it too.
        link.Expr.reset(item.ValueExpr);
        item.ValueExpr = nullptr;
        link.Expr->AssignAO(this, nullptr, nullptr);
        link.DisplayName = item.Pseudonym.empty() ? MakeUniqueName("Expr") : item.Pseudonym;
        // The alias may be the name of a column of this operator (`- a AS a`)
        // or of another item: the computed column gets a name of its own and
        // keeps the alias for the user.
        link.FieldName = FreeFieldName(link.DisplayName);
        link.FieldType = link.Expr->GetDataType();
        link.FieldSize = link.Expr->GetDataSize();
        link.FieldPrecision = link.Expr->GetPrecision();
        link.AO = this;
        link.IsExpression = true;
        link.IsAggregate = link.Expr->IsAggregated();
        FExpressionsExists = true;
        const bool aggregate = link.IsAggregate;
        const std::string name = link.FieldName;
        FResultFieldsOrder.push_back(AddFieldLink(std::move(link)));
        if (!FIsAOGroupBy && !aggregate) {
          // Operators above find the computed column by name.
          item.IsExpression = false;
          item.FieldName = name;
        }
        continue;
      }
      if (item.IsExpression) continue;  // an aggregate left for the grouping above
      const std::string name = item.AllFields ? std::string("*") : item.FieldName;
      const std::size_t listed = FResultFieldsOrder.size();
      // Matches are appended to FResultFieldsOrder, and their links are unhidden.
      std::int32_t n = FieldExists(name, item.TableName, true, &FResultFieldsOrder, false, false);
      if (n == 0 && name != "*") {
        // Not counted again when an earlier item already took it (a, t.a).
        TVEZIntegerArray again;
        if (FieldExists(name, item.TableName, true, &again, false, false) > 0) {
          FResultFieldsOrder.push_back(again.front());
          n = 1;
        }
      }
      if (n == 0) throw EVEZException(kErrCannotFindField, "Cannot find field %s", {name});
      if (name == "*") continue;
      // An ambiguous name keeps only the first matching link that was appended and drops the rest.
      if (n > 1) FResultFieldsOrder.resize(FResultFieldsOrder.size() - (n - 1));
      std::int32_t& no = FResultFieldsOrder.back();
      const auto earlier = FResultFieldsOrder.begin() + static_cast<std::ptrdiff_t>(listed);
      // The check looks only at entries before this item's own, so a column that an earlier item
      // already listed gets a second link with a name of its own. Expression links are never
      // copied.
      if (std::find(FResultFieldsOrder.begin(), earlier, no) != earlier &&
          !FFieldLinks[static_cast<std::size_t>(no)].IsExpression) {
        // A column listed twice is two result columns, each with its name.
        no = AddFieldLink(CopyOfLink(no));
      }
      TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(no)];
      link.DisplayName = item.Pseudonym.empty() ? item.FieldName : item.Pseudonym;
    }
  }
  std::vector<std::string> names;
  for (std::int32_t no : FResultFieldsOrder) {
    TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(no)];
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
    std::string name = link.FieldName;
    // For a table operator, a copied link reads the same physical column as the original. The
    // DISTINCT list therefore uses the earliest link's name for that column.
    if (FIsAOTable) {
      // A column listed twice is one column of the table.
      for (std::int32_t i = 0; i < no; ++i) {
        const TVEZFieldLink& other = FFieldLinks[static_cast<std::size_t>(i)];
        if (!other.IsExpression && other.Dataset == link.Dataset && other.FieldNo == link.FieldNo) {
          name = other.FieldName;
          break;
        }
      }
    }
    // DISTINCT over a column once more is DISTINCT over it once.
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return platform::AnsiSameText(n, name); }))
      names.push_back(name);
  }
  MakeDisplayNamesUnique();
  // The DISTINCT list is built from the field names, not the display names.
  if (distinct) ApplyDistinct(JoinList(names));
  FHasSetResultFields = true;
}

void TVEZAO::SetResultFieldsToLinks(bool distinct) {
  // Every non-hidden link becomes a result column in link order.
  FResultFieldsOrder.clear();
  std::vector<std::string> names;
  for (std::int32_t i = 0; i < FFieldCount; ++i) {
    TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(i)];
    if (link.IsHidden) continue;
    if (link.DisplayName.empty()) link.DisplayName = link.FieldName;
    // One child column listed twice comes here twice: one result column each.
    link.FieldName = FreeFieldName(link.FieldName, i);
    FResultFieldsOrder.push_back(i);
    names.push_back(link.FieldName);
  }
  MakeDisplayNamesUnique();
  if (distinct) ApplyDistinct(JoinList(names));
  FHasSetResultFields = true;
}

bool TVEZAO::ShownNamesClash() const {
  // True when any shown name equals the field name of another link, case-insensitively.
  for (const std::int32_t no : FResultFieldsOrder) {
    const TVEZFieldLink& shown = FFieldLinks[static_cast<std::size_t>(no)];
    const std::string& name = shown.DisplayName.empty() ? shown.FieldName : shown.DisplayName;
    for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
      if (static_cast<std::int32_t>(i) == no) continue;
      if (platform::AnsiSameText(FFieldLinks[i].FieldName, name)) return true;
    }
  }
  return false;
}

void TVEZAO::AnswerAsShown() {
  // Takes a snapshot of the names: a later rename does not change what FieldExists answers to.
  // Hidden links get empty names, which never match.
  FAnswersAsShown = true;
  FShownNames.assign(FFieldLinks.size(), std::string());
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
    const TVEZFieldLink& link = FFieldLinks[i];
    if (!link.IsHidden)
      FShownNames[i] = link.DisplayName.empty() ? link.FieldName : link.DisplayName;
  }
}

// Counts the links that answer to the name (or to "*"), appends their numbers to field_numbers
// when it is given, and optionally unhides them. Children are asked first, and their matches
// select the links that lead to them.
std::int32_t TVEZAO::FieldExists(const std::string& field_name, const std::string& table_name,
                                 bool unhide, TVEZIntegerArray* field_numbers,
                                 bool unhide_children_only, bool scan_only_visible_fields) {
  if (FAnswersAsShown && field_name != "*" &&
      (table_name.empty() || platform::AnsiSameText(table_name, FTableName) ||
       platform::AnsiSameText(table_name, FTableAlias))) {
    // A sub-query's column is the visible one shown under the name, not the
    // column of its FROM that the name may also be.
    for (std::size_t i = 0; i < FShownNames.size() && i < FFieldLinks.size(); ++i) {
      if (FShownNames[i].empty() || !platform::AnsiSameText(FShownNames[i], field_name)) continue;
      const auto no = static_cast<std::int32_t>(i);
      if (field_numbers != nullptr && !Contains(*field_numbers, no)) field_numbers->push_back(no);
      return 1;
    }
    // A column the query does not show is not its column for the query
    // around, though its FROM has one of that name.
    return 0;
  }
  // A qualifier naming another table makes a table operator answer nothing.
  if (FIsAOTable && !table_name.empty() && !platform::AnsiSameText(table_name, FTableName) &&
      !platform::AnsiSameText(table_name, FTableAlias))
    return 0;
  std::int32_t count = 0;
  auto take = [&](std::size_t i, bool may_unhide) {
    ++count;
    if (field_numbers != nullptr) field_numbers->push_back(static_cast<std::int32_t>(i));
    // A link is unhidden only when unhide is set, unhide_children_only is not, and the caller
    // allows it. With "*" in a grouping operator, its own links stay hidden.
    if (unhide && !unhide_children_only && may_unhide) FFieldLinks[i].IsHidden = false;
  };
  TVEZIntegerArray left_list, right_list;
  const bool all = field_name == "*";
  // Child lookups also unhide the matched child columns when unhide is set.
  if (FLeftAO) FLeftAO->FieldExists(field_name, table_name, unhide, &left_list, false, false);
  if (FRightAO) FRightAO->FieldExists(field_name, table_name, unhide, &right_list, false, false);
  if (all) {
    for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
      const TVEZFieldLink& link = FFieldLinks[i];
      // With "*", a table operator takes every link. Expressions count only when the qualifier
      // equals this table's name, and child links only when that child reported the column.
      bool counts =
          FIsAOTable || (link.IsExpression && platform::AnsiSameText(table_name, FTableName));
      if (!counts && FLeftAO && link.AO == FLeftAO.get() && Contains(left_list, link.FieldNo))
        counts = true;
      if (counts) {
        take(i, !FIsAOGroupBy);
        continue;
      }
      if (FRightAO && link.AO == FRightAO.get() && Contains(right_list, link.FieldNo))
        take(i, true);
    }
    return count;
  }
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
    const TVEZFieldLink& link = FFieldLinks[i];
    // Links to this operator itself and expressions are matched by name further down, not through
    // the children.
    if (link.AO == nullptr || link.AO == this || link.IsExpression) continue;
    const TVEZIntegerArray* list = link.AO == FLeftAO.get()    ? &left_list
                                   : link.AO == FRightAO.get() ? &right_list
                                                               : nullptr;
    if (list == nullptr || !Contains(*list, link.FieldNo)) continue;
    if (scan_only_visible_fields && link.IsHidden) continue;
    take(i, true);
  }
  const bool table_ok = table_name.empty() || platform::AnsiSameText(table_name, FTableName) ||
                        platform::AnsiSameText(table_name, FTableAlias);
  if (!table_ok && FIsMaterialized && !FLeftAO && !FRightAO) {
    // Materialised: the children are gone, their names stayed with the links.
    for (std::size_t i = 0; i < FFieldLinks.size(); ++i) {
      // A pair is (table, column) recorded when the node was materialised. A link already listed
      // is not counted again.
      for (const auto& [table, name] : FFieldLinks[i].Answers) {
        if (!platform::AnsiSameText(table, table_name) || !platform::AnsiSameText(name, field_name))
          continue;
        if (field_numbers == nullptr || !Contains(*field_numbers, static_cast<std::int32_t>(i)))
          take(i, true);
        break;
      }
    }
  }
  if (!table_ok) return count;
  // A column's own name wins over another column's alias (`a AS b, b`).
  std::size_t own = FFieldLinks.size();
  // Field names are searched before display names. In `a AS b, b` a search for b finds column b by
  // its own name rather than a's alias.
  for (const bool by_display_name : {false, true}) {
    for (std::size_t i = 0; i < FFieldLinks.size() && own == FFieldLinks.size(); ++i) {
      const TVEZFieldLink& link = FFieldLinks[i];
      if (!platform::AnsiSameText(by_display_name ? link.DisplayName : link.FieldName, field_name))
        continue;
      if (scan_only_visible_fields && link.IsHidden) continue;
      own = i;
    }
    if (own != FFieldLinks.size()) break;
  }
  if (own == FFieldLinks.size()) return count;
  // The first own match only; one a child already reported is not counted twice.
  const auto no = static_cast<std::int32_t>(own);
  if (field_numbers == nullptr) {
    // Without a list, an own match counts only if nothing else did, so a column reached both
    // through a child and by its own name is counted once.
    if (count == 0) {
      ++count;
      if (unhide && !unhide_children_only) FFieldLinks[own].IsHidden = false;
    }
  } else if (!Contains(*field_numbers, no)) {
    take(own, true);
  }
  return count;
}

void TVEZAO::SetIndex(const std::string& index_field_names, const std::string& desc_fields,
                      const std::string& case_insensitive_fields) {
  ClearResultIndex();
  std::vector<std::string> desc, case_ins;
  // The DESC and case-insensitive lists are matched against each index field's upper-cased name,
  // with the entries kept in index order.
  SplitFieldNamesList(FResultIndexFieldsList, index_field_names);
  SplitFieldNamesList(desc, desc_fields);
  SplitFieldNamesList(case_ins, case_insensitive_fields);
  for (const std::string& f : FResultIndexFieldsList) {
    const std::string upper = platform::AnsiUpperCase(f);
    FResultIndexAscDescFieldsList.push_back(
        std::find(desc.begin(), desc.end(), upper) != desc.end() ? "DESC" : "ASC");
    FResultIndexCaseInsFieldsList.push_back(
        std::find(case_ins.begin(), case_ins.end(), upper) != case_ins.end() ? "NO_CASE" : "CASE");
  }
  // DISTINCT is applied again so that its field map is rebuilt after the index lists change.
  if (FDistinctApplied) ApplyDistinct(FDistinctFields);
}

void TVEZAO::ClearResultIndex() {
  FResultIndexFieldsList.clear();
  FResultIndexAscDescFieldsList.clear();
  FResultIndexCaseInsFieldsList.clear();
}

void TVEZAO::BuildIndexFieldStrings(std::string& fields, std::string& desc_fields,
                                    std::string& case_ins_fields) const {
  std::vector<std::string> desc, case_ins;
  // The three lists are parallel, one entry per index field.
  for (std::size_t i = 0; i < FResultIndexFieldsList.size(); ++i) {
    if (FResultIndexAscDescFieldsList[i] == "DESC") desc.push_back(FResultIndexFieldsList[i]);
    if (FResultIndexCaseInsFieldsList[i] == "NO_CASE")
      case_ins.push_back(FResultIndexFieldsList[i]);
  }
  fields = JoinList(FResultIndexFieldsList);
  desc_fields = JoinList(desc);
  case_ins_fields = JoinList(case_ins);
}

void TVEZAO::ApplyDistinct(const std::string& distinct_fields) {
  std::vector<std::string> items;
  SplitFieldNamesList(items, distinct_fields);
  // An empty list turns DISTINCT off and leaves the previous map as it was.
  FDistinctApplied = !items.empty();
  if (!FDistinctApplied) return;
  FDistinctFields = distinct_fields;
  FDistinctFieldCount = static_cast<std::int32_t>(items.size());
  FDistinctFieldsMap.assign(items.size(), -1);
  for (std::size_t i = 0; i < items.size(); ++i) {
    for (std::size_t j = 0; j < FFieldLinks.size(); ++j) {
      // Each item is compared with the upper-cased field name. An item no link matches keeps -1
      // and is skipped when rows are compared.
      if (platform::AnsiUpperCase(FFieldLinks[j].FieldName) == items[i]) {
        FDistinctFieldsMap[i] = static_cast<std::int32_t>(j);
        break;
      }
    }
  }
}

void TVEZAO::ApplyResultIndex(bool free_lists) {
  if (!FResultDataset) throw EVEZException(kErrNilResultDataset, kNilPointer);
  try {
    // A result table that already has an index name or index field names is left alone.
    if (HasResultIndex() && FResultDataset->IndexName().empty() &&
        FResultDataset->IndexFieldNames().empty()) {
      bool created = false;
      const std::string name =
          FResultDataset->FindOrCreateIndex(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                                            FResultIndexCaseInsFieldsList, created);
      FResultDataset->SetIndexName(name);
    }
  } catch (...) {
    // With free_lists the index lists are cleared whether or not the index could be made.
    if (free_lists) ClearResultIndex();
    throw;
  }
  if (free_lists) ClearResultIndex();
}

void TVEZAO::ApplyTableDistinct() {
  std::vector<std::string> fields = FResultIndexFieldsList;
  std::vector<std::string> asc_desc = FResultIndexAscDescFieldsList;
  std::vector<std::string> case_ins = FResultIndexCaseInsFieldsList;
  std::vector<std::string> items;
  SplitFieldNamesList(items, FDistinctFields);
  // DISTINCT fields missing from the order are appended as ascending and case-sensitive, so the
  // index starts with the ORDER BY fields.
  for (const std::string& item : items) {
    bool present = false;
    for (const std::string& f : fields)
      if (platform::AnsiSameText(f, item)) present = true;
    if (present) continue;
    fields.push_back(item);
    asc_desc.push_back("ASC");
    case_ins.push_back("CASE");
  }
  FResultDataset->ApplyDistinct(fields, asc_desc, case_ins);
}

// ---- locks

bool TVEZAO::LockTables() {
  bool result = true;
  if (FIsAOTable) {
    if (FResultDataset && FResultDataset->Active() && FResultDataset->Handle() != nullptr) {
      // Takes a shared lock. A table operator whose dataset is not open fails.
      FIsLocked = FResultDataset->Handle()->LockTable(ltS, 2, 20, true);
      result = FIsLocked;
    } else {
      result = false;
    }
  }
  // Stops at the first failure, so the tables already locked stay locked until UnlockTables runs.
  if (result && FLeftAO) result = FLeftAO->LockTables();
  if (result && FRightAO) result = FRightAO->LockTables();
  return result;
}

bool TVEZAO::UnlockTables() {
  // Every table is visited, so no lock outlives a partial failure.
  bool result = true;
  if (FIsAOTable && FIsLocked) {
    if (FResultDataset && FResultDataset->Active() && FResultDataset->Handle() != nullptr) {
      const bool released = FResultDataset->Handle()->UnlockTable(ltS, true);
      FIsLocked = !released;
      result = released;
    } else {
      // With no open dataset the flag is cleared without any unlock call.
      FIsLocked = false;
    }
  }
  if (FLeftAO && !FLeftAO->UnlockTables()) result = false;
  if (FRightAO && !FRightAO->UnlockTables()) result = false;
  return result;
}

bool TVEZAO::OpenTables() {
  bool result = true;
  if (FIsAOTable && FResultDataset) {
    try {
      FResultDataset->Open();
    } catch (...) {
      // A failed open is closed again and reported as false; the children are then not opened.
      try {
        FResultDataset->Close();
      } catch (...) {
      }
      result = false;
    }
  }
  if (result && FLeftAO) result = FLeftAO->OpenTables();
  if (result && FRightAO) result = FRightAO->OpenTables();
  return result;
}

bool TVEZAO::CloseTables() {
  bool result = true;
  if (FIsAOTable && FResultDataset) {
    try {
      FResultDataset->Close();
    } catch (...) {
      result = false;
    }
  }
  // Every child is closed even after a failure, and any failure makes the result false.
  if (FLeftAO && !FLeftAO->CloseTables()) result = false;
  if (FRightAO && !FRightAO->CloseTables()) result = false;
  return result;
}

// ---- values

void TVEZAO::CheckFieldNo(std::int32_t number, std::int32_t field_no) const {
  if (field_no < 0 || field_no >= FFieldCount)
    throw EVEZException(number, kInvalidFieldNo, {field_no, FFieldCount});
}

void TVEZAO::RaiseHidden(std::int32_t number, std::int32_t field_no) const {
  const TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(field_no)];
  throw EVEZException(number, kHiddenField,
                      {FTableName, link.FieldName, link.DisplayName, field_no});
}

bool TVEZAO::UseDirectAccess() const {
  // Direct access is false for the root of a union, before the result fields are set, and for
  // table operators.
  return !((FIsAOUnion && FIsRootAO) || !FHasSetResultFields || FIsAOTable);
}

void TVEZAO::GetFieldValue(TVEZVariant& value, std::int32_t field_no, bool copy,
                           bool access_to_hidden) {
  (void)copy;  // values are always copied into value
  CheckFieldNo(kErrFieldValueNo, field_no);
  TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(field_no)];
  if (link.Dataset == nullptr && link.AO == nullptr)
    throw EVEZException(kErrInvalidFieldLink, "Invalid field link: table name = %s, FieldNo = %d",
                        {FTableName, field_no});
  if (link.IsHidden && !access_to_hidden) RaiseHidden(kErrHiddenFieldValue, field_no);
  // A column read from a dataset sets the whole value itself; leaving the
  // value's type alone until then lets it keep its block from row to row.
  if (link.IsExpression) {
    value.SetNull(bftUnknown);
    if (link.Expr) {
      TVEZVariant* v = link.Expr->GetValue(true);
      if (v != nullptr) CopyValue(value, *v);
    }
    return;
  }
  if (link.AO != nullptr) {
    // The side of an outer join that has no row reads as NULL.
    if ((link.AO == FLeftAO.get() && FLeftAONull) || (link.AO == FRightAO.get() && FRightAONull)) {
      value.SetNull(bftUnknown);
      return;
    }
    link.AO->GetFieldValue(value, link.FieldNo, copy, access_to_hidden);
    return;
  }
  // A dataset with no rows (Eof and Bof together) reads as NULL.
  if (link.Dataset->Eof() && link.Dataset->Bof()) {
    value.SetNull(bftUnknown);
    return;
  }
  // Links into datasets hold physical column numbers, which a projection of
  // the dataset does not change.
  link.Dataset->GetFieldValue(value, link.FieldNo, true);
}

TVEZAdvancedFieldType TVEZAO::GetFieldType(std::int32_t field_no) const {
  CheckFieldNo(kErrFieldTypeNo, field_no);
  return FFieldLinks[static_cast<std::size_t>(field_no)].FieldType;
}

std::int32_t TVEZAO::GetFieldSize(std::int32_t field_no) const {
  CheckFieldNo(kErrFieldSizeNo, field_no);
  return FFieldLinks[static_cast<std::size_t>(field_no)].FieldSize;
}

std::int32_t TVEZAO::GetFieldPrecision(std::int32_t field_no) const {
  CheckFieldNo(kErrFieldPrecisionNo, field_no);
  return FFieldLinks[static_cast<std::size_t>(field_no)].FieldPrecision;
}

// Follows links down through the children to a physical dataset column. Expressions, self links, a
// side with no row and out-of-range numbers give false. dataset and field_no are written only on
// success.
bool TVEZAO::GetFieldDatasetAndFieldNo(TVEZDataSet*& dataset, std::int32_t& field_no) {
  TVEZAO* ao = this;
  std::int32_t no = field_no;
  for (;;) {
    if (no < 0 || no >= ao->FFieldCount) return false;
    const TVEZFieldLink& link = ao->FFieldLinks[static_cast<std::size_t>(no)];
    if (link.IsExpression) return false;
    if (link.Dataset != nullptr) {
      dataset = link.Dataset;
      field_no = link.FieldNo;
      return true;
    }
    if (link.AO == nullptr || link.AO == ao) return false;
    if ((link.AO == ao->FLeftAO.get() && ao->FLeftAONull) ||
        (link.AO == ao->FRightAO.get() && ao->FRightAONull))
      return false;
    no = link.FieldNo;
    ao = link.AO;
  }
}

void TVEZAO::CopyFieldValue(std::int32_t src_field_no, std::int32_t dest_field_no) {
  CheckFieldNo(kErrFieldValueNo, src_field_no);
  const TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(src_field_no)];
  TVEZDataSet* source = nullptr;
  std::int32_t source_no = src_field_no;
  // A visible plain column with a current row is copied dataset to dataset without going through a
  // variant.
  if (!link.IsHidden && !link.IsExpression && GetFieldDatasetAndFieldNo(source, source_no) &&
      !(source->Eof() && source->Bof())) {
    source->CopyFieldValue(source_no, true, dest_field_no, FResultDataset.get());
    return;
  }
  GetFieldValue(FValue, src_field_no, true, true);
  FResultDataset->SetFieldValue(FValue, dest_field_no, true);
  // Resetting FValue keeps the shared variant from holding the last row's value.
  FValue.SetNull(bftUnknown);
}

bool TVEZAO::RowPassesFilter() {
  return !FFilterExpr || FFilterExpr->GetResult();
}

// ---- execution

void TVEZAO::Execute(bool is_root_ao, TVEZAO* parent_query_ao, TVEZCursor* parent_cursor) {
  // The filter is bound to this operator and to the enclosing query before the children run; table
  // operators skip the binding.
  if (!FIsAOTable && FFilterExpr) FFilterExpr->AssignAO(this, parent_query_ao, parent_cursor);
  ExecuteChildrenAndMaterialize(is_root_ao, parent_query_ao, parent_cursor);
}

void TVEZAO::ExecuteChildrenAndMaterialize(bool is_root_ao, TVEZAO* parent_query_ao,
                                           TVEZCursor* parent_cursor) {
  FIsRootAO = is_root_ao;
  if (FLeftAO) FLeftAO->Execute(false, parent_query_ao, parent_cursor);
  if (FRightAO) FRightAO->Execute(false, parent_query_ao, parent_cursor);
  // With a row limit and an order, the left child's table is indexed in result order, so filling
  // can stop once the limit is reached. Index names are changed to the child's physical column
  // names where a link leads there.
  if (FTopRowCount > 0 && HasResultIndex() && FLeftAO && FLeftAO->FResultDataset &&
      FLeftAO->FResultDataset->Active()) {
    // The child delivers rows in result order, so filling stops after the count.
    std::vector<std::string> child_fields;
    for (const std::string& f : FResultIndexFieldsList) {
      std::int32_t no = -1;
      child_fields.push_back(f);
      if (FindFieldInFieldLinks(f, no)) {
        TVEZDataSet* ds = nullptr;
        std::int32_t ds_no = no;
        if (GetFieldDatasetAndFieldNo(ds, ds_no) && ds == FLeftAO->FResultDataset.get() &&
            ds->Handle() != nullptr)
          child_fields.back() = ds->Handle()->FieldDefs().GetDef(ds_no)->Name;
      }
    }
    bool created = false;
    TVEZTable& child = *FLeftAO->FResultDataset;
    const std::string name = child.FindOrCreateIndex(child_fields, FResultIndexAscDescFieldsList,
                                                     FResultIndexCaseInsFieldsList, created);
    child.SetIndexName(name);
  }
  // Only operators with a left child copy rows; a leaf keeps the dataset it reads.
  if (FLeftAO) Materialize();
  if (HasResultIndex()) ApplyResultIndex(true);
}

void TVEZAO::Materialize() {
  // Materialising twice does nothing.
  if (FIsMaterialized) return;
  std::vector<std::string> field_names, aliases;
  CreateResultTable(field_names, aliases);
  FillResultTable();
  FinishMaterialization(field_names, aliases);
}

void TVEZAO::CreateResultTable(std::vector<std::string>& field_names,
                               std::vector<std::string>& aliases) {
  TVEZTable& table = *FResultDataset;
  table.Close();
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
  table.AdvFieldDefs().Clear();
  table.AdvIndexDefs().Clear();
  if (!FResultFieldsOrder.empty()) {
    // A result table name is kept only for the root operator with an immediate result.
    if (!(FIsRootAO && FResultImmediate)) {
      FResultTableName.clear();
      FResultDatabaseName.clear();
    }
    for (std::int32_t no : FResultFieldsOrder) {
      const TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(no)];
      if (link.IsHidden) RaiseHidden(kErrHiddenFieldCreate, no);
      // Only result columns with a display name go into the projection.
      if (!link.DisplayName.empty()) {
        field_names.push_back(link.FieldName);
        aliases.push_back(link.DisplayName);
      }
    }
  } else {
    for (const TVEZFieldLink& link : FFieldLinks) {
      if (link.IsHidden) continue;
      field_names.push_back(link.FieldName);
      aliases.emplace_back();
    }
  }
  for (const TVEZFieldLink& link : FFieldLinks) {
    if (link.IsHidden) continue;
    // A generated number would replace a NULL copied from the source.
    TVEZAdvancedFieldType type = link.FieldType;
    // An auto-increment column is stored as its plain base type.
    if (IsAutoIncType(type)) type = BaseTypeToAdvancedType(AdvancedTypeToBaseType(type));
    TVEZAdvFieldDef* def =
        table.AdvFieldDefs().Add(link.FieldName, type, link.FieldSize, false,
                                 link.BLOBCompressionAlgorithm, link.BLOBCompressionMode);
    def->BLOBBlockSize = link.BLOBBlockSize;
  }
  std::string result_index_name;
  // The ordered index is built with the table whenever FTopRowCount is non-negative, so
  // FillResultTable can stop once the limit is reached.
  if (FTopRowCount >= 0 && HasResultIndex()) {
    std::string fields, desc, case_ins;
    BuildIndexFieldStrings(fields, desc, case_ins);
    result_index_name = MakeUniqueName("TEMPORARY_INDEX_");
    table.AdvIndexDefs().Add(result_index_name, fields, 0, true, desc, case_ins);
  }
  if (!FResultTableName.empty()) {
    table.SetTemporary(false);
    table.SetDatabaseName(FResultDatabaseName);
    if (FResultInMemory) table.SetInMemory(true);
    table.SetTableName(FResultTableName);
  } else {
    table.SetTemporary(true);
    table.SetDisableTempFiles(FDisableTempFiles);
    // Draws new names until no table of that name exists.
    do {
      table.SetTableName(MakeUniqueName("TEMPORARY_TABLE_"));
    } while (table.Exists());
  }
  // The unique index on the DISTINCT fields makes CheckConstraints refuse a repeated key.
  if (FDistinctApplied)
    table.AdvIndexDefs().Add(MakeUniqueName("TEMPORARY_INDEX_"), FDistinctFields,
                             platform::ixUnique, true);
  table.CreateTable();
  table.Open();
  if (!result_index_name.empty()) table.SetIndexName(result_index_name);
}

void TVEZAO::FillResultTable() {
  // Appends each filtered row to the result table. Consecutive duplicates on the DISTINCT fields
  // are skipped, and the unique index rejects other duplicates. The first FFirstRowNo - 1
  // delivered rows are skipped and filling stops at FTopRowCount stored rows. The guard ends a
  // direct append with false if an exception leaves the loop.
  TVEZTable& table = *FResultDataset;
  std::vector<TVEZVariant> previous;
  if (FDistinctApplied)
    previous.resize(static_cast<std::size_t>(FDistinctFieldCount));
  else
    FDistinctFieldCount = 0;
  bool have_previous = false;
  std::int64_t delivered = 0;
  std::int64_t stored = 0;
  TVEZVariant value(bftUnknown);
  // Rows of a result without DISTINCT go to the table past the dataset's
  // browsing: nothing reads the table before it is full.
  TVEZDirectAppend append(table);
  const bool direct = !FDistinctApplied && append.Begin();
  struct TDirectEnd {
    TVEZDirectAppend& append;
    bool direct;
    bool done = false;
    ~TDirectEnd() {
      if (direct && !done) append.End(false);
    }
  } direct_end{append, direct};
  First();
  while (!GetEof()) {
    // A negative FTopRowCount means no limit.
    if (FTopRowCount >= 0 && stored >= FTopRowCount) break;
    if (!RowPassesFilter()) {
      Next();
      continue;
    }
    if (FDistinctApplied) {
      bool is_new = !have_previous;
      for (std::int32_t i = 0; i < FDistinctFieldCount; ++i) {
        const std::int32_t link_no = FDistinctFieldsMap[static_cast<std::size_t>(i)];
        if (link_no < 0) continue;
        GetFieldValue(value, link_no, true, true);
        TVEZVariant& prev = previous[static_cast<std::size_t>(i)];
        // A row is new when any mapped DISTINCT field differs from the previous kept row, or when
        // it is the first row.
        if (have_previous && prev.Compare(value, false, false, false) != cmprEqual) is_new = true;
        CopyValue(prev, value);
      }
      have_previous = true;
      if (!is_new) {
        Next();
        continue;
      }
    }
    // Rows before the first row number are counted after the filter, so
    // rejected rows never shift the window.
    ++delivered;
    // With a first row number of 3, delivered rows 1 and 2 are skipped and row 3 is the first one
    // stored.
    if (FFirstRowNo >= 0 && delivered < FFirstRowNo) {
      Next();
      continue;
    }
    if (direct)
      append.InitRecord();
    else
      table.Append();
    // k counts only non-hidden links, matching the column order in which CreateResultTable added
    // them.
    std::int32_t k = 0;
    for (std::int32_t i = 0; i < FFieldCount; ++i) {
      if (FFieldLinks[static_cast<std::size_t>(i)].IsHidden) continue;
      CopyFieldValue(i, k++);
    }
    if (direct) {
      append.PostRecord();
      ++stored;
    } else if (FDistinctApplied && !table.Handle()->CheckConstraints(true)) {
      table.Cancel();
    } else {
      table.Post();
      ++stored;
    }
    Next();
  }
  if (direct) {
    direct_end.done = true;
    append.End(true);
  }
  // The limit is now used up; later checks of FTopRowCount >= 0 find no limit.
  FTopRowCount = -1;
}

void TVEZAO::ResolveOrderByAliases(const std::vector<std::string>& field_names,
                                   const std::vector<std::string>& aliases) {
  // An ORDER BY name that is only an alias is replaced by the field name at the same position. In
  // `x AS total ORDER BY total`, the index is built on x.
  for (std::size_t a = 0; a < aliases.size(); ++a) {
    const std::string& alias = aliases[a];
    if (alias.empty()) continue;
    bool is_field_name = false;
    for (const std::string& f : field_names)
      if (platform::AnsiSameText(f, alias)) is_field_name = true;
    if (is_field_name) continue;
    for (std::string& f : FResultIndexFieldsList)
      if (platform::AnsiSameText(f, alias)) f = field_names[a];
  }
}

void TVEZAO::FinishMaterialization(std::vector<std::string>& field_names,
                                   std::vector<std::string>& aliases) {
  TVEZTable& table = *FResultDataset;
  // With DISTINCT, ApplyResultIndex builds the index later.
  if (HasResultIndex() && !FDistinctApplied) {
    ResolveOrderByAliases(field_names, aliases);
    bool created = false;
    const std::string name =
        table.FindOrCreateIndex(FResultIndexFieldsList, FResultIndexAscDescFieldsList,
                                FResultIndexCaseInsFieldsList, created);
    table.SetIndexName(name);
  }
  if (!field_names.empty()) table.ApplyProjection(field_names, aliases);
  // A query inside an expression above may still name a column by its
  // table once the children are gone.
  for (std::size_t i = 0; i < FFieldLinks.size(); ++i)
    if (!FFieldLinks[i].IsHidden)
      FFieldLinks[i].Answers = ChildAnswers(static_cast<std::int32_t>(i));
  // Links now read the result table by physical column: the non-hidden
  // links in link order. A hidden link reads nothing any more (its child is
  // freed below).
  std::int32_t k = 0;
  // The links are rewired to read the result table by physical column, with expressions dropped,
  // because the children are freed just below.
  for (TVEZFieldLink& link : FFieldLinks) {
    link.AO = nullptr;
    link.Expr.reset();
    link.IsExpression = false;
    link.IsAggregate = false;
    if (link.IsHidden) {
      link.Dataset = nullptr;
      link.FieldNo = -1;
      continue;
    }
    link.Dataset = &table;
    link.FieldNo = k++;
  }
  FIsMaterialized = true;
  FreeChildren();
}

// Walks from a link down its chain and collects (table, column) pairs for each operator's name and
// alias with the link's field and display names, plus any pairs inherited earlier. A sub-query
// that answers as shown adds only its alias and shown name, then stops.
std::vector<std::pair<std::string, std::string>> TVEZAO::ChildAnswers(std::int32_t field_no) const {
  std::vector<std::pair<std::string, std::string>> answers;
  const TVEZFieldLink& top = FFieldLinks.at(static_cast<std::size_t>(field_no));
  if (top.IsExpression || top.AO == nullptr || top.AO == this) return answers;
  const TVEZAO* ao = top.AO;
  std::int32_t no = top.FieldNo;
  while (ao != nullptr && no >= 0 && no < ao->FFieldCount) {
    const TVEZFieldLink& link = ao->FFieldLinks[static_cast<std::size_t>(no)];
    if (ao->FAnswersAsShown) {
      // A sub-query in FROM answers by the names it shows only.
      if (static_cast<std::size_t>(no) < ao->FShownNames.size() &&
          !ao->FShownNames[static_cast<std::size_t>(no)].empty())
        answers.emplace_back(ao->FTableAlias, ao->FShownNames[static_cast<std::size_t>(no)]);
      break;
    }
    answers.insert(answers.end(), link.Answers.begin(), link.Answers.end());
    for (const std::string* table : {&ao->FTableName, &ao->FTableAlias})
      for (const std::string* name : {&link.FieldName, &link.DisplayName})
        if (!table->empty() && !name->empty()) answers.emplace_back(*table, *name);
    if (link.IsExpression || link.AO == nullptr || link.AO == ao) break;
    no = link.FieldNo;
    ao = link.AO;
  }
  return answers;
}

void TVEZAO::FreeChildren() {
  FLeftAO.reset();
  FRightAO.reset();
}

}  // namespace vez

// ---- the planner's push-down of condition parts (an expression operation
// that needs the operators)

namespace vez {

void TVEZExpression::ApplyFilterParts(TVEZAO* ao, TVEZAO* parent_query_ao,
                                      TVEZCursor* parent_cursor, bool allow_recurse,
                                      bool for_having_clause) {
  // Parts are handed to the children first, so the deepest operator that can evaluate a part takes
  // it. The descent stops at outer joins and at operators that answer as shown.
  if (ao == nullptr) return;
  // A query inside a part learns the whole tree its names may come from.
  TVEZFilterRootScope filter_root(ao);
  // A part goes no further down than an operator that answers by the names
  // a sub-query shows: below it, a name may mean another column.
  if (allow_recurse && !ao->IsOuterJoin() && !ao->FAnswersAsShown) {
    if (ao->LeftAO() != nullptr)
      ApplyFilterParts(ao->LeftAO(), parent_query_ao, parent_cursor, true, for_having_clause);
    if (ao->RightAO() != nullptr)
      ApplyFilterParts(ao->RightAO(), parent_query_ao, parent_cursor, true, for_having_clause);
  }
  if (!FRootExprNode) return;
  std::unique_ptr<TVEZExprNode> collected;
  TVEZExprNode* root = FRootExprNode.get();
  const bool and_root = root->Kind() == TVEZExprNodeKind::Boolean && root->Operator == doAND;
  // With an AND root, each child that ao can evaluate is moved into an AND of its own, and the
  // rest stay. A root of any other kind moves only as a whole.
  if (and_root) {
    std::vector<std::unique_ptr<TVEZExprNode>> kept;
    for (auto& child : root->Children) {
      if (child && child->CanBeAssigned(ao, parent_query_ao, parent_cursor, for_having_clause)) {
        if (!collected) {
          collected = std::move(child);
        } else if (collected->Kind() == TVEZExprNodeKind::Boolean && collected->Operator == doAND) {
          collected->AddChild(std::move(child));
        } else {
          collected = std::make_unique<TVEZExprNodeBoolean>(doAND, std::move(collected),
                                                            std::move(child), false, false);
        }
      } else {
        kept.push_back(std::move(child));
      }
    }
    root->Children = std::move(kept);
  } else if (root->CanBeAssigned(ao, parent_query_ao, parent_cursor, for_having_clause)) {
    collected = std::move(FRootExprNode);
  }
  // The collected part becomes ao's filter, merged with any filter it already has.
  if (collected) ao->SetFilter(std::make_unique<TVEZExpression>(std::move(collected)));
  // An AND root emptied of all its children is dropped. A whole root that was moved is already
  // null.
  if (FRootExprNode && and_root && FRootExprNode->Children.empty()) FRootExprNode.reset();
}

}  // namespace vez
