/*
 * Implements GROUP BY as a streaming operator. TVEZGroupWalk reads an input on which equal keys
 * lie next to each other and turns each run of equal key values into one output row, calling hooks
 * to reset and feed the aggregates. TVEZAOGroupBy copies every child column as a hidden link and
 * resolves each GROUP BY entry, or a select-list alias of a non-aggregate item, to a link number
 * in FFields. It then orders its child on those columns. The walk and its input are built on the
 * first DoFirst, and both must be freed before the child is.
 */
#include "dbengine/sql/VEZAOGroupBy.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/sql/VEZExpression.h"
#include "platform/core/CheckedMath.h"
#include "platform/core/Collation.h"

namespace vez {

TVEZGroupWalk::TVEZGroupWalk(TVEZWalkInput* input, std::int32_t key_count, bool has_expressions,
                             THooks hooks)
    : FInput(input),
      FKeyCount(key_count),
      FHasExpressions(has_expressions),
      FHooks(std::move(hooks)) {
  assert(input != nullptr && key_count >= 0);
  assert(FHooks.InitAggregates && FHooks.AccumulateAggregates);
}

// Compares the input row's keys with the stored group keys in key order, and the first difference
// decides. A NULL on the input side counts as lower, a stored NULL as greater, and two NULLs as
// equal, so rows with NULL keys form one group.
TVEZCompareResult TVEZGroupWalk::CompareGroupKeys() {
  for (std::int32_t i = 0; i < FKeyCount; ++i) {
    TVEZVariant& value = FScratch;
    TVEZCompareResult result;
    try {
      FInput->GetValue(i, value);
      result = value.Compare(FGroupKeys[static_cast<std::size_t>(i)], false, false, false);
    } catch (const EVEZException& e) {
      // Any comparison error is raised again as 10340, naming the key column.
      throw EVEZException(10340, "Cannot compare values for fields: %s, %s. Error: %s",
                          {FInput->ValueName(i), FInput->ValueName(i), std::string(e.what())});
    }
    if (result == cmprLeftNull) return cmprLower;
    if (result == cmprRightNull) return cmprGreater;
    if (result != cmprEqual && result != cmprBothNull) return result;
  }
  return cmprEqual;
}

// Stores the current row's keys and accumulates rows until the input ends or a row's keys differ.
// Example: keys 1,1,2 accumulate two rows, then Prior steps back from the 2 onto the second 1, so
// the cursor rests on the group's last row.
void TVEZGroupWalk::ReadGroup() {
  FGroupKeys.resize(static_cast<std::size_t>(FKeyCount));
  for (std::int32_t i = 0; i < FKeyCount; ++i) {
    FInput->GetValue(i, FGroupKeys[static_cast<std::size_t>(i)]);
  }
  for (;;) {
    FHooks.AccumulateAggregates();
    FInput->Next();
    if (FInput->Eof()) return;
    if (CompareGroupKeys() != cmprEqual) {
      // Back onto the group's last row; the next step moves on again.
      FInput->Prior();
      return;
    }
  }
}

// FEOF is taken from the input only when grouped. Without keys there is always one row, even over
// an empty input.
void TVEZGroupWalk::DoFirst() {
  FEOF = false;
  FInput->First();
  if (Grouped()) FEOF = FInput->Eof();
  FFirstTimeCalled = true;
  DoNext();
}

void TVEZGroupWalk::DoNext() {
  if (!Grouped()) {
    // Without keys the first DoNext delivers the single row and the next one ends the stream.
    if (!FFirstTimeCalled) {
      FEOF = true;
      return;
    }
    FFirstTimeCalled = false;
    // When every aggregate is COUNT(*), the input's record count is used instead of reading rows.
    // The count is cast with a check to 32 bits.
    if (FHooks.IsCountAllOnly && FHooks.IsCountAllOnly()) {
      FHooks.SetCountAll(platform::CheckedCast<std::int32_t>(FInput->RecordCount()));
      return;
    }
    FHooks.InitAggregates();
    while (!FInput->Eof()) {
      FHooks.AccumulateAggregates();
      FInput->Next();
    }
    // Rewinds the input after the full pass.
    FInput->First();
    return;
  }
  if (FFirstTimeCalled) {
    FFirstTimeCalled = false;
    FHooks.InitAggregates();
    // Empty grouped input: with expressions the stream stays open after InitAggregates, otherwise
    // it ends at once.
    if (FInput->Eof()) {
      if (!FHasExpressions) FEOF = true;
      return;
    }
    ReadGroup();
    return;
  }
  FHooks.InitAggregates();
  // The cursor sits on the previous group's last row, so Next moves to the next group's first row.
  if (!FInput->Eof()) FInput->Next();
  if (FInput->Eof()) {
    FEOF = true;
    return;
  }
  ReadGroup();
}

// ---------------------------------------------------------------------------
// TVEZAOGroupBy

TVEZAOGroupBy::TVEZAOGroupBy(std::unique_ptr<TVEZAO> child, const TVEZFields* field_list,
                             const std::vector<TVEZSelectListItem>& field_refs)
    : TVEZAO(std::move(child), nullptr, std::string(), std::string()) {
  assert(FLeftAO);
  FIsAOGroupBy = true;
  FIsMaterialized = false;
  // Without a GROUP BY list the walk gets no keys and the whole input is one group.
  FAllFields = field_list == nullptr || field_list->ItemCount() == 0;
  // Link i is a hidden copy of child link i, so FieldNo of a key link is the child's column
  // number.
  for (std::int32_t i = 0; i < FLeftAO->FieldCount(); ++i) {
    AppendChildFieldLink(FLeftAO.get(), i, false);
    FFieldLinks.back().IsHidden = true;
  }
  if (FAllFields) return;
  for (std::int32_t i = 0; i < field_list->ItemCount(); ++i) {
    const TVEZSelectListItem& entry = field_list->Items[static_cast<std::size_t>(i)];
    // Each entry found appends its link number to FFields. FFields.back() below is the entry's
    // key.
    std::int32_t found =
        FieldExists(entry.FieldName, entry.TableName, true, &FFields, false, false);
    if (found == 0) {
      // GROUP BY may name a select-list alias of a column or of an
      // expression without aggregate.
      for (const TVEZSelectListItem& item : field_refs) {
        if (item.Pseudonym.empty() || !platform::AnsiSameText(item.Pseudonym, entry.FieldName))
          continue;
        const bool aggregated =
            item.IsExpression && item.ValueExpr != nullptr && item.ValueExpr->IsAggregated();
        if (!aggregated) {
          found = FieldExists(item.FieldName, item.TableName, true, &FFields, false, false);
        }
        break;
      }
    }
    if (found == 0) {
      throw EVEZException(kErrGroupByField,
                          "Invalid field for 'GROUP BY.' Table name = '%s', FieldName = '%s', i "
                          "= %d, FieldExists = %d",
                          {entry.TableName, entry.FieldName, i, found});
    }
    if (!FGroupByFields.empty()) FGroupByFields += ';';
    FGroupByFields += FFieldLinks[static_cast<std::size_t>(FFields.back())].FieldName;
  }
  // The child is ordered on the group fields, which is what keeps equal keys adjacent for the
  // walk.
  FLeftAO->SetIndex(FGroupByFields, std::string(), std::string());
}

TVEZAOGroupBy::~TVEZAOGroupBy() = default;

void TVEZAOGroupBy::SetResultFields(std::vector<TVEZSelectListItem>& field_refs, bool) {
  // DISTINCT is not applied here.
  TVEZAO::SetResultFields(field_refs, false);
  if (field_refs.empty()) return;
  for (const TVEZFieldLink& link : FFieldLinks) {
    if (link.IsHidden || !link.IsExpression || !link.Expr) continue;
    // Each visible expression must only use the ';'-list of group fields outside its aggregates.
    if (!link.Expr->CanBeUsedInGroupBy(FGroupByFields)) {
      throw EVEZException(kErrExpression,
                          "Expression (Name=\"%s\", DisplayName=\"%s\") cannot be used with "
                          "GROUP BY. Possibly expression is not aggregate, but it uses fields not "
                          "included into group fields",
                          {link.FieldName, link.DisplayName});
    }
  }
  for (const TVEZSelectListItem& item : field_refs) {
    if (item.IsExpression) continue;
    const std::string name = item.AllFields ? std::string("*") : item.FieldName;
    TVEZIntegerArray found;
    if (FieldExists(name, item.TableName, false, &found, false, false) == 0) {
      throw EVEZException(kErrFieldNotFound, "Cannot find field %s in table %s",
                          {name, item.TableName});
    }
    // Every link a plain item or "*" denotes must be grouped. Otherwise 'not grouped' is raised
    // for the first one that is not.
    for (std::int32_t no : found) {
      if (IsGroupedColumn(no)) continue;
      throw EVEZException(
          kErrNotGrouped,
          "Field is not included in GROUP BY list. Table name = '%s', Field name "
          "= '%s', FieldNo = %d, Found field name = '%s'",
          {item.TableName, name, no, FFieldLinks[static_cast<std::size_t>(no)].FieldName});
    }
  }
}

// Example: with GROUP BY a, a second select item t.a gets its own link copy. It still counts as
// grouped because it has the same AO and FieldNo as the key link.
bool TVEZAOGroupBy::IsGroupedColumn(std::int32_t field_no) const {
  if (std::find(FFields.begin(), FFields.end(), field_no) != FFields.end()) return true;
  // A grouped column listed twice (a, t.a) is read the second time through a
  // copy of its link.
  const TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(field_no)];
  if (link.IsExpression || link.AO == nullptr) return false;
  for (const std::int32_t grouped : FFields) {
    const TVEZFieldLink& key = FFieldLinks[static_cast<std::size_t>(grouped)];
    if (key.AO == link.AO && key.FieldNo == link.FieldNo) return true;
  }
  return false;
}

void TVEZAOGroupBy::InitAggregates() {
  // The filter (HAVING) is reset and fed per group like an aggregate.
  if (FFilterExpr) FFilterExpr->Init();
  for (TVEZFieldLink& link : FFieldLinks) {
    if (link.IsAggregate && link.Expr) link.Expr->Init();
  }
}

void TVEZAOGroupBy::AccumulateAggregates() {
  if (FFilterExpr) FFilterExpr->Accumulate();
  for (TVEZFieldLink& link : FFieldLinks) {
    if (link.IsAggregate && link.Expr) link.Expr->Accumulate();
  }
}

// True only if at least one aggregate exists, all of them are COUNT(*), and the filter has no
// aggregate.
bool TVEZAOGroupBy::IsCountAllOnly() {
  // A HAVING condition with aggregates needs the rows read.
  if (FFilterExpr && FFilterExpr->IsAggregated()) return false;
  bool any = false;
  for (TVEZFieldLink& link : FFieldLinks) {
    if (!link.IsAggregate || !link.Expr) continue;
    if (!link.Expr->IsAggregatedCountAll()) return false;
    any = true;
  }
  return any;
}

void TVEZAOGroupBy::SetCountAll(std::int32_t count) {
  for (TVEZFieldLink& link : FFieldLinks) {
    if (link.IsAggregate && link.Expr) link.Expr->SetCountAll(count);
  }
}

void TVEZAOGroupBy::DoFirst() {
  if (!FWalk) {
    std::vector<std::int32_t> child_links;
    for (std::int32_t no : FFields) {
      child_links.push_back(FFieldLinks[static_cast<std::size_t>(no)].FieldNo);
    }
    // Key i of the input reads child link child_links[i].
    FInput = std::make_unique<TVEZAOChildInput>(FLeftAO.get(), child_links);
    TVEZGroupWalk::THooks hooks;
    hooks.InitAggregates = [this] { InitAggregates(); };
    hooks.AccumulateAggregates = [this] { AccumulateAggregates(); };
    hooks.IsCountAllOnly = [this] { return IsCountAllOnly(); };
    hooks.SetCountAll = [this](std::int32_t count) { SetCountAll(count); };
    // The walk gets no keys when FAllFields is set, even if FFields were filled.
    FWalk = std::make_unique<TVEZGroupWalk>(
        FInput.get(), FAllFields ? 0 : static_cast<std::int32_t>(FFields.size()),
        FExpressionsExists, std::move(hooks));
  }
  FWalk->DoFirst();
}

void TVEZAOGroupBy::DoNext() {
  FWalk->DoNext();
}

bool TVEZAOGroupBy::DoGetEof() {
  // Before the first DoFirst there is no walk and the stream reads as ended.
  return FWalk == nullptr || FWalk->DoGetEof();
}

std::int64_t TVEZAOGroupBy::DoGetRecordCount() {
  if (FIsMaterialized) return TVEZAO::DoGetRecordCount();
  // Before materialisation this is the child's row count, not the number of groups.
  return FLeftAO ? FLeftAO->GetRecordCount() : 0;
}

void TVEZAOGroupBy::FreeChildren() {
  // The walk and input point into the child, so they go before the base frees it.
  FWalk.reset();
  FInput.reset();
  TVEZAO::FreeChildren();
}

}  // namespace vez
