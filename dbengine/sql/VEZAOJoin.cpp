/*
 * Runs the rows of a join and builds the join operator. TVEZJoinWalk::DoFirst puts both inputs on
 * their first rows and decides from the join kind whether any row can come. DoNext then hands each
 * step to CrossNext, to MergeNext (inner, left and right outer), or to one of two full outer
 * paths. Each path compares keys through CompareJoinKeys, replays runs of equal keys from saved
 * bookmarks, and sets LeftNull / RightNull for rows without a partner. TVEZAOJoin resolves its key
 * columns into FFields1 / FFields2 and asks its children for an index on them. It builds the walk
 * on its first DoFirst, once Execute may have swapped the children, and copies the walk's null
 * flags after each step.
 */
#include "dbengine/sql/VEZAOJoin.h"

#include <cassert>
#include <utility>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/sql/VEZExpression.h"
#include "platform/core/CheckedMath.h"
#include "platform/core/Collation.h"

namespace vez {

TVEZJoinWalk::TVEZJoinWalk(TVEZJoinType join_type, TVEZWalkInput* left, TVEZWalkInput* right,
                           std::int32_t key_count, TCondition condition)
    : FJoinType(join_type),
      FLeft(left),
      FRight(right),
      FKeyCount(key_count),
      FCondition(std::move(condition)) {
  assert(left != nullptr && right != nullptr && key_count >= 0);
}

// Only the two input pointers change places. The key count and the condition stay, since each
// input reads its own key columns.
void TVEZJoinWalk::SwapInputs() {
  std::swap(FLeft, FRight);
}

// The left row sorts before the right one. With NULL first, a NULL left key counts as lower, and
// both NULL counts as both Low and High.
bool TVEZJoinWalk::Low() const {
  return FCompareResult == cmprLower || FCompareResult == cmprLeftNull ||
         FCompareResult == cmprBothNull;
}

bool TVEZJoinWalk::High() const {
  return FCompareResult == cmprGreater || FCompareResult == cmprRightNull ||
         FCompareResult == cmprBothNull;
}

void TVEZJoinWalk::CompareJoinKeys() {
  // Every comparison clears both null flags. Callers therefore set the flags only after the last
  // comparison of a step.
  FLeftNull = false;
  FRightNull = false;
  FCompareResult = cmprEqual;
  // The values are kept from call to call: a value read again into the
  // same variant keeps its block.
  FLeftValues.resize(static_cast<std::size_t>(FKeyCount));
  FRightValues.resize(static_cast<std::size_t>(FKeyCount));
  for (std::int32_t i = 0; i < FKeyCount; ++i) {
    TVEZVariant& left_value = FLeftValues[static_cast<std::size_t>(i)];
    TVEZVariant& right_value = FRightValues[static_cast<std::size_t>(i)];
    try {
      // An empty input is never read: its key compares as NULL of unknown type.
      if (FLeft->IsEmpty())
        left_value.SetNull(bftUnknown);
      else
        FLeft->GetValue(i, left_value);
      if (FRight->IsEmpty())
        right_value.SetNull(bftUnknown);
      else
        FRight->GetValue(i, right_value);
      FCompareResult = left_value.Compare(right_value, true, false, false);
    } catch (const EVEZException& e) {
      throw EVEZException(10328, "Cannot compare values for fields: %s, %s. Error: %s",
                          {FLeft->ValueName(i), FRight->ValueName(i), std::string(e.what())});
    }
    // Stops at the first pair that is not equal. For keys (1,'a') against (1,'b'), pair 0 is equal
    // and pair 1 gives the result, while later pairs keep the values from the previous call.
    if (FCompareResult != cmprEqual) return;
  }
}

// An empty condition holds for every pair. The walk's flags are saved and cleared while the
// condition runs, and restored afterwards on the normal path and on an exception alike.
bool TVEZJoinWalk::JoinConditionHolds() {
  if (!FCondition) return true;
  const bool left_null = FLeftNull;
  const bool right_null = FRightNull;
  FLeftNull = false;
  FRightNull = false;
  bool holds = false;
  try {
    holds = FCondition();
  } catch (...) {
    FLeftNull = left_null;
    FRightNull = right_null;
    throw;
  }
  FLeftNull = left_null;
  FRightNull = right_null;
  return holds;
}

void TVEZJoinWalk::DoFirst() {
  FLeft->First();
  FRight->First();
  FLeftNull = false;
  FRightNull = false;
  // A cross or inner join with an empty side yields nothing, a left outer join only needs the left
  // input, and a full outer join is empty only when both inputs are.
  switch (FJoinType) {
    case ajtCross:
    // An inner join with an empty side has no row; deciding it here keeps
    // a condition without keys from being tried on a missing row.
    case ajtInner:
      FEof = FLeft->Eof() || FRight->Eof();
      break;
    case ajtLeftOuter:
      FEof = FLeft->Eof();
      break;
    case ajtRightOuter:
      FEof = FRight->Eof();
      break;
    case ajtFullOuter:
      FEof = FLeft->Eof() && FRight->Eof();
      break;
  }
  FLinkCount = 0;
  FRightBeginBookmark.clear();
  FEqualKeyMet = false;
  FRightEndBookmark.clear();
  // Only a full outer join with a further condition keeps the set of right rows that paired.
  // FullOuterConditionNext then takes over from FullOuterNext.
  FTrackRightMatches = FJoinType == ajtFullOuter && FCondition;
  FMatchedRight.clear();
  FRightRest = false;
  if (!FEof && FTrackRightMatches && FLeft->Eof()) {
    // Nothing drives the first part: only the right rows remain.
    FRightRest = true;
    SkipMatchedRight();
  } else if (!FEof) {
    FEqualStarted = false;
    FBothNullsStarted = false;
    // Tells DoNext that the inputs already stand on their first rows, so the first pair is
    // compared before any step.
    FFirstTimeCalled = true;
    DoNext();
  }
  FFirstTimeCalled = false;
}

// Also ends when both inputs have run out, even if no path set FEof. CrossNext relies on this.
bool TVEZJoinWalk::DoGetEof() {
  return FEof || (FLeft->Eof() && FRight->Eof());
}

std::int64_t TVEZJoinWalk::CrossRecordCount() {
  if (FJoinType != ajtCross) return 0;
  // For example, 3 left rows and 4 right rows give 12; a product that overflows raises.
  return platform::CheckedMul<std::int64_t>(FLeft->RecordCount(), FRight->RecordCount());
}

void TVEZJoinWalk::DoNext() {
  // Clears the flags first, so a partnerless row from the previous step does not carry its NULL
  // side into this one.
  FLeftNull = false;
  FRightNull = false;
  switch (FJoinType) {
    case ajtCross:
      CrossNext();
      break;
    case ajtInner:
    case ajtLeftOuter:
    case ajtRightOuter:
      MergeNext(FJoinType);
      break;
    case ajtFullOuter:
      if (FTrackRightMatches) {
        FullOuterConditionNext();
      } else {
        FullOuterNext();
      }
      break;
  }
}

void TVEZJoinWalk::FullOuterConditionNext() {
  if (!FRightRest) {
    // First pass: a left outer merge that records every right row it pairs. When that pass ends,
    // the walk is reopened for the second pass over the right input.
    MergeNext(ajtLeftOuter);
    if (!FEof) return;
    FRightRest = true;
    FEof = false;
    FRight->First();
  } else {
    FRight->Next();
  }
  // In the second pass, every right row still unpaired is delivered with the left side NULL.
  SkipMatchedRight();
}

void TVEZJoinWalk::SkipMatchedRight() {
  // The bookmarks in FMatchedRight are the right rows the first pass paired, and those rows are
  // skipped. Running off the right input ends the walk.
  while (!FRight->Eof() && FMatchedRight.count(FRight->Bookmark()) != 0)
    FRight->Next();
  FRightNull = false;
  FLeftNull = true;
  if (FRight->Eof()) FEof = true;
}

// The right input is the inner loop: left {a,b} × right {1,2} gives a1, a2, b1, b2. When the left
// side runs out, the right input is not restarted, and both ends together read as Eof.
void TVEZJoinWalk::CrossNext() {
  if (FFirstTimeCalled) return;
  FRight->Next();
  if (FRight->Eof()) {
    FLeft->Next();
    if (!FLeft->Eof()) FRight->First();
  }
}

void TVEZJoinWalk::GotoRightBookmark(const platform::TBookmark& bookmark) {
  // An empty bookmark means none was set, so the right input keeps its place.
  if (!bookmark.empty()) FRight->GotoBookmark(bookmark);
}

void TVEZJoinWalk::KeepDrivingKeys(TVEZWalkInput* driving) {
  FDrivingKeysKept = false;
  // The kept flag stays false on an empty or finished input, and also when any key is NULL or is
  // neither a number nor a date. DrivingKeysRose then always answers false, so the run is
  // replayed.
  if (driving->IsEmpty() || driving->Eof()) return;
  FDrivingKeys.resize(static_cast<std::size_t>(FKeyCount));
  for (std::int32_t i = 0; i < FKeyCount; ++i) {
    TVEZVariant& value = FDrivingKeys[static_cast<std::size_t>(i)];
    driving->GetValue(i, value);
    // Only numbers and dates order the same in the input's index as here;
    // text may be collated there, so its runs are always replayed.
    if (value.GetIsNull() || !(value.IsNumericDataType() || value.IsDateTimeDataType())) return;
  }
  FDrivingKeysKept = true;
}

// True only when the new driving keys compare greater than the kept ones. With kept (5), a new key
// 7 gives true, while 5 gives false (all equal) and the run is replayed. A NULL or a changed type
// also gives false.
bool TVEZJoinWalk::DrivingKeysRose(TVEZWalkInput* driving) {
  if (!FDrivingKeysKept || driving->IsEmpty() || driving->Eof()) return false;
  // FSteppedKey is reused as scratch for each key read.
  TVEZVariant& value = FSteppedKey;
  for (std::int32_t i = 0; i < FKeyCount; ++i) {
    driving->GetValue(i, value);
    const TVEZVariant& kept = FDrivingKeys[static_cast<std::size_t>(i)];
    if (value.GetIsNull() || value.GetDataType() != kept.GetDataType()) return false;
    const TVEZCompareResult result = value.Compare(kept, true, false, false);
    if (result == cmprEqual) continue;
    return result == cmprGreater;
  }
  return false;
}

void TVEZJoinWalk::MergeNext(TVEZJoinType kind) {
  const bool right_outer = kind == ajtRightOuter;
  const bool inner = kind == ajtInner;
  const bool outer = !inner;
  const bool keys = FKeyCount > 0;
  // The driving side advances row by row, and the rescanned side is walked for each driving row.
  // For a right outer join the two sides change roles.
  TVEZWalkInput* driving = right_outer ? FRight : FLeft;
  TVEZWalkInput* rescanned = right_outer ? FLeft : FRight;
  auto no_partner = [&] {
    // True when the current rescanned row, and every later one, sorts above the driving key. Rows
    // are ascending, so the driving row has no partner left and must step.
    return right_outer ? (FLeft->Eof() || (keys && High())) : (FRight->Eof() || (keys && Low()));
  };
  for (;;) {
    if (!FFirstTimeCalled) {
      if (no_partner()) {
        // Trace for inner keys L 1,2,2 and R 2,2,3: 1<2 makes left step. The key 2 rose from 1, so
        // R stays and (2,2),(2,2) are delivered. At R=3 left steps again to 2, which did not rise,
        // so R rewinds to its first 2 and both pairs come again. Then left ends.
        if (keys) KeepDrivingKeys(driving);
        driving->Next();
        // The inner join is driven by the left input: once that is done
        // nothing can pair any more, whatever the last comparison said.
        if (inner && FLeft->Eof()) {
          FEof = true;
          FRightNull = true;
        }
        FLinkCount = 0;
        FEqualKeyMet = false;
        if (outer && driving->Eof()) FEof = true;
        if (FEof) return;
        // Every rescanned row passed so far holds a key no greater than the
        // driving row's before the step: past a greater key none pairs, and
        // the rescanned side stays where it stands.
        if (!keys || !DrivingKeysRose(driving)) {
          if (!FRightBeginBookmark.empty()) {
            rescanned->GotoBookmark(FRightBeginBookmark);
          } else {
            rescanned->First();
          }
        }
      } else {
        // The driving row stays and the next rescanned row is tried.
        rescanned->Next();
      }
    }
    FFirstTimeCalled = false;
    if (keys) CompareJoinKeys();
    const bool alone = no_partner();
    if (!alone) {
      // The next driving row of the same key replays the run from its first
      // row: one the condition refused here may pair with that row.
      if (keys && FCompareResult == cmprEqual && !FEqualKeyMet) {
        FRightBeginBookmark = rescanned->Bookmark();
        FEqualKeyMet = true;
      }
      if ((!keys || FCompareResult == cmprEqual) && JoinConditionHolds()) {
        ++FLinkCount;
        // FRight is the rescanned side here, since the full outer join runs this as a left outer
        // merge.
        if (FTrackRightMatches) FMatchedRight.insert(FRight->Bookmark());
        return;
      }
      // The left key sorts above this right row, and so does every later left row. Rewinds can
      // therefore start here instead of at the right input's first row.
      if (inner && keys && FCompareResult == cmprGreater) {
        FRightBeginBookmark = rescanned->Bookmark();
      }
    } else if (FLinkCount == 0) {
      // An outer join delivers a driving row that never paired, with the rescanned side NULL. An
      // inner join keeps stepping until the left input ends.
      if (outer) break;
      if (FLeft->Eof()) {
        FEof = true;
        FRightNull = keys && Low();
        return;
      }
    }
    if (FEof) return;
  }
  // The side flagged NULL is always the rescanned one.
  if (right_outer) {
    FLeftNull = true;
  } else {
    FRightNull = true;
  }
}

// Steps by the current comparison: a lower left key moves left, and an equal, greater or
// right-NULL case moves right, so both NULL moves both. Once one input has ended, only the other
// moves. If an equal pair exhausts the right input, left steps too. FLeftMoved / FRightMoved
// record what moved, and the final comparison describes the new position.
void TVEZJoinWalk::FullOuterAdvance() {
  FLeftMoved = false;
  FRightMoved = false;
  CompareJoinKeys();
  if (FLeft->Eof() || FRight->Eof()) {
    if (FLeft->Eof()) {
      FRight->Next();
      FRightMoved = true;
    } else {
      FLeft->Next();
      FLeftMoved = true;
    }
  } else {
    const TVEZCompareResult result = FCompareResult;
    if (Low()) {
      FLeft->Next();
      FLeftMoved = true;
    }
    if (result == cmprEqual || result == cmprGreater || result == cmprRightNull ||
        result == cmprBothNull) {
      FRight->Next();
      FRightMoved = true;
      if (FRight->Eof() && result == cmprEqual) {
        FLeft->Next();
        FLeftMoved = true;
      }
    }
  }
  CompareJoinKeys();
}

// An equal pair the condition accepts opens a run at its first right row, or extends it. The end
// bookmark is moved to the current right row.
bool TVEZJoinWalk::TryMatchEqualRun() {
  if (FCompareResult != cmprEqual || !JoinConditionHolds()) return false;
  if (!FEqualStarted) {
    FRightBeginBookmark = FRight->Bookmark();
    FEqualStarted = true;
  }
  FRightEndBookmark = FRight->Bookmark();
  return true;
}

bool TVEZJoinWalk::ContinueEqualRun() {
  // After the left input stepped during a run, the right input rewinds to the run's start, so the
  // new left row meets the same right rows.
  if (FEqualStarted && FLeftMoved) {
    // The left input is done: no row is left to pair with the run again.
    if (FLeft->Eof()) {
      FEqualStarted = false;
      return false;
    }
    GotoRightBookmark(FRightBeginBookmark);
  }
  CompareJoinKeys();
  if (TryMatchEqualRun()) return true;
  if (!FEqualStarted) return false;
  for (;;) {
    CompareJoinKeys();
    if (TryMatchEqualRun()) return true;
    // The key is equal but the condition refused it: the run closes and the right input returns to
    // its first row.
    if (FCompareResult == cmprEqual) {
      FEqualStarted = false;
      GotoRightBookmark(FRightBeginBookmark);
      CompareJoinKeys();
      return false;
    }
    // The left key passed the run: the right input resumes at the last row that matched.
    if (FCompareResult == cmprGreater) {
      FEqualStarted = false;
      GotoRightBookmark(FRightEndBookmark);
      CompareJoinKeys();
      return false;
    }
    // The left key is below the run: the left input steps, and the run is replayed for the next
    // left row.
    FLeft->Next();
    if (FLeft->Eof()) {
      FEqualStarted = false;
      GotoRightBookmark(FRightEndBookmark);
      CompareJoinKeys();
      return false;
    }
    GotoRightBookmark(FRightBeginBookmark);
  }
}

void TVEZJoinWalk::FullOuterNext() {
  // On the first call, and between the two halves of a NULL pair, the inputs must not move, so
  // they are only compared.
  if (FFirstTimeCalled || FBothNullsStarted) {
    CompareJoinKeys();
  } else {
    FullOuterAdvance();
  }
  // Clearing FLeftMoved keeps the run loop below from rewinding the right input for this step.
  if (FLeftMoved && FRightMoved && FCompareResult == cmprEqual && FCondition) {
    FLeftMoved = false;
    FLeft->Prior();
    FLeft->Next();
  }
  if (FEof) return;
  // While a run is open, it is continued; when it yields nothing, the inputs advance and the run
  // is tried again.
  while (FEqualStarted) {
    if (ContinueEqualRun()) return;
    FullOuterAdvance();
  }
  // A pair of NULL keys is two rows without partner, left one first; only
  // while both inputs stand on a row (an input at its end still shows its
  // last row, which is not one to deliver again).
  if (FCompareResult == cmprBothNull && !FLeft->Eof() && !FRight->Eof()) {
    if (!FBothNullsStarted) {
      FBothNullsStarted = true;
      FRightNull = true;
    } else {
      FBothNullsStarted = false;
      FLeftNull = true;
    }
    return;
  }
  FBothNullsStarted = false;
  if (FEof) return;
  // An equal pair the condition accepts is delivered as a pair.
  if (!FLeft->Eof() && !FRight->Eof() && TryMatchEqualRun()) return;
  if (!FLeft->Eof() && !FRight->Eof()) {
    // Otherwise the row whose key sorts lower is delivered alone. Left 3 against right 5 gives
    // cmprLower, so RightNull is set and the left row comes alone. An equal pair the condition
    // refused delivers the right row with the left side NULL.
    FLeftNull = FCompareResult == cmprEqual || FCompareResult == cmprGreater ||
                FCompareResult == cmprRightNull;
    FRightNull = FCompareResult == cmprLower || FCompareResult == cmprLeftNull ||
                 FCompareResult == cmprBothNull;
  } else {
    // Once one input has ended, each row of the other comes with the finished side NULL.
    FLeftNull = FLeft->Eof();
    FRightNull = !FLeft->Eof();
  }
}

// ---------------------------------------------------------------------------
// TVEZAOJoin

TVEZAOJoin::TVEZAOJoin(std::unique_ptr<TVEZAO> left_ao, std::unique_ptr<TVEZAO> right_ao,
                       TVEZJoinType join_type, bool is_natural, const TVEZFields* field_list1,
                       const TVEZFields* field_list2,
                       std::unique_ptr<TVEZExpression> join_condition)
    : TVEZAO(std::move(left_ao), std::move(right_ao), std::string(), std::string()) {
  assert(FLeftAO && FRightAO);
  FIsAOJoin = true;
  const std::int32_t count1 = field_list1 != nullptr ? field_list1->ItemCount() : 0;
  const std::int32_t count2 = field_list2 != nullptr ? field_list2->ItemCount() : 0;
  // The cross join needs field_list1 given. With a null list the join stays inner and walks as a
  // nested loop with zero keys.
  if (join_type == ajtInner && !join_condition && field_list1 != nullptr && count1 == 0 &&
      count2 == 0 && !is_natural) {
    join_type = ajtCross;
  }
  FJoinType = join_type;
  FJoinCondition = std::move(join_condition);
  FInnerJoin = join_type == ajtInner;
  FDekart = join_type == ajtCross;
  FOuterJoin = join_type == ajtLeftOuter || join_type == ajtRightOuter || join_type == ajtFullOuter;
  // For example, lists of 2 and 1 columns raise 10330. Cross and NATURAL joins skip this check.
  if (!FDekart && !is_natural && count1 != count2) {
    throw EVEZException(kErrListLengths, "Error - different list lengths. L1 = %d, L2 = %d",
                        {count1, count2});
  }
  TVEZAO* left = FLeftAO.get();
  TVEZAO* right = FRightAO.get();
  // The links of the left child come first, then those of the right child, so right links start at
  // left_count.
  for (TVEZAO* child : {left, right}) {
    for (std::int32_t i = 0; i < child->FieldCount(); ++i) {
      AppendChildFieldLink(child, i, false);
      FFieldLinks.back().DisplayName.clear();
    }
  }
  const std::int32_t left_count = left->FieldCount();
  if (is_natural) {
    // With left (id,name) and right (id,qty), links 0..3 give the key pair (0,2), and both of
    // those links are shown.
    for (std::int32_t r = left_count; r < FFieldCount; ++r) {
      for (std::int32_t l = 0; l < left_count; ++l) {
        TVEZFieldLink& left_link = FFieldLinks[static_cast<std::size_t>(l)];
        TVEZFieldLink& right_link = FFieldLinks[static_cast<std::size_t>(r)];
        if (!platform::AnsiSameText(left_link.FieldName, right_link.FieldName)) continue;
        FFields1.push_back(l);
        FFields2.push_back(r);
        left_link.IsHidden = false;
        right_link.IsHidden = false;
        left->FieldExists(left_link.FieldName, std::string(), true, nullptr, false, false);
        right->FieldExists(right_link.FieldName, std::string(), true, nullptr, false, false);
      }
    }
  } else if (!FDekart) {
    auto resolve = [this](const TVEZFields* list, TVEZIntegerArray& fields, std::int32_t error) {
      if (list == nullptr) return;
      for (std::int32_t i = 0; i < list->ItemCount(); ++i) {
        const TVEZSelectListItem& item = list->Items[static_cast<std::size_t>(i)];
        const std::int32_t found =
            FieldExists(item.FieldName, item.TableName, true, &fields, false, false);
        // Each item must match exactly one link, and the link numbers matched go into fields.
        // Otherwise the side's own error is raised with the count found.
        if (found != 1) {
          throw EVEZException(error,
                              "Invalid field for join operation. Table name = '%s', FieldName = "
                              "'%s', i = %d, FieldExists = %d",
                              {item.TableName, item.FieldName, i, found});
        }
      }
    };
    resolve(field_list1, FFields1, kErrLeftField);
    resolve(field_list2, FFields2, kErrRightField);
    if (FFields1.size() != FFields2.size()) {
      throw EVEZException(
          kErrRightField, "Error - different list lengths. L1 = %d, L2 = %d",
          {static_cast<std::int32_t>(FFields1.size()), static_cast<std::int32_t>(FFields2.size())});
    }
    for (std::size_t i = 0; i < FFields1.size(); ++i) {
      const TVEZFieldLink& a = FFieldLinks[static_cast<std::size_t>(FFields1[i])];
      const TVEZFieldLink& b = FFieldLinks[static_cast<std::size_t>(FFields2[i])];
      if (a.AO == b.AO) {
        throw EVEZException(
            kErrSameTable,
            "Both join fields are from the same table. Field1 = '%s', Field2 = '%s', No1 = %d, "
            "No2 = %d.",
            {a.FieldName, b.FieldName, FFields1[i], FFields2[i]});
      }
      // Pairs are normalised so FFields1 holds left links. In ON b.x = a.y with a on the left, the
      // pair is swapped.
      if (a.AO == right) std::swap(FFields1[i], FFields2[i]);
    }
  }
  auto key_list = [this](const TVEZIntegerArray& fields) {
    std::string list;
    for (std::int32_t no : fields) {
      const TVEZFieldLink& link = FFieldLinks[static_cast<std::size_t>(no)];
      if (!list.empty()) list += ';';
      // Uses each child's own column name, joined with ';', so each child can index its own
      // columns.
      list += link.AO->FieldLink(link.FieldNo).FieldName;
    }
    return list;
  };
  if (!FFields1.empty()) {
    // Only with key pairs is each child ordered by its keys, which the merge relies on.
    left->SetIndex(key_list(FFields1), std::string(), std::string());
    right->SetIndex(key_list(FFields2), std::string(), std::string());
  }
  FFieldsLink = !FFields1.empty();
  MakeFieldNamesUnique();
  FIsMaterialized = false;
}

TVEZAOJoin::~TVEZAOJoin() = default;

void TVEZAOJoin::ReorderFieldLinks(const TVEZIntegerArray& order) {
  assert(!FWalk && order.size() == FFieldLinks.size());
  std::vector<TVEZFieldLink> links;
  links.reserve(FFieldLinks.size());
  // Maps each old link number to its new one. For order {2,0,1}, new_no becomes {1,2,0}, so a key
  // on old link 2 becomes 0. The assert checks that each old number appears once.
  TVEZIntegerArray new_no(FFieldLinks.size(), -1);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto old_no = static_cast<std::size_t>(order[i]);
    assert(old_no < FFieldLinks.size() && new_no[old_no] < 0);
    new_no[old_no] = static_cast<std::int32_t>(i);
    links.push_back(std::move(FFieldLinks[old_no]));
  }
  FFieldLinks = std::move(links);
  for (TVEZIntegerArray* keys : {&FFields1, &FFields2})
    for (std::int32_t& no : *keys)
      no = new_no[static_cast<std::size_t>(no)];
  MakeFieldNamesUnique();
}

void TVEZAOJoin::Execute(bool is_root_ao, TVEZAO* parent_query_ao, TVEZCursor* parent_cursor) {
  // Nothing above reads a column (COUNT(*) over a join): one column still
  // makes a result table that holds the rows. It is shown down to the table
  // it comes from, before the children materialise, so that a join below
  // keeps it too.
  bool any_visible = false;
  for (const TVEZFieldLink& link : FFieldLinks)
    any_visible = any_visible || !link.IsHidden;
  if (!any_visible && !FFieldLinks.empty()) {
    TVEZAO* ao = this;
    std::int32_t no = 0;
    // Goes down link 0's source chain and unhides each step. It stops at a table, an expression,
    // or a link without another source.
    while (ao != nullptr) {
      TVEZFieldLink& link = ao->FieldLink(no);
      link.IsHidden = false;
      if (ao->FIsAOTable || link.IsExpression || link.AO == nullptr || link.AO == ao) break;
      no = link.FieldNo;
      ao = link.AO;
    }
  }
  if (FJoinCondition) FJoinCondition->AssignAO(this, parent_query_ao, parent_cursor);
  // The filter is bound before the children materialise: binding shows them
  // the columns it reads (a join below keeps only the columns asked for).
  if (FFilterExpr) FFilterExpr->AssignAO(this, parent_query_ao, parent_cursor);
  // The children run first so their counts are known, and the smaller becomes the left, driving
  // child: left 1000 and right 10 rows swap. Key lists swap too, so pair i stays aligned.
  if ((FInnerJoin || FJoinType == ajtFullOuter) && FLeftAO && FRightAO) {
    FLeftAO->Execute(false, parent_query_ao, parent_cursor);
    FRightAO->Execute(false, parent_query_ao, parent_cursor);
    if (FRightAO->GetRecordCount() < FLeftAO->GetRecordCount()) {
      std::swap(FLeftAO, FRightAO);
      std::swap(FFields1, FFields2);
    }
  }
  ExecuteChildrenAndMaterialize(is_root_ao, parent_query_ao, parent_cursor);
}

void TVEZAOJoin::MakeWalk() {
  // Turns join link numbers into child column numbers, which each child input reads as its keys.
  auto child_links = [this](const TVEZIntegerArray& fields) {
    std::vector<std::int32_t> links;
    for (std::int32_t no : fields)
      links.push_back(FFieldLinks[static_cast<std::size_t>(no)].FieldNo);
    return links;
  };
  FLeftInput = std::make_unique<TVEZAOChildInput>(FLeftAO.get(), child_links(FFields1));
  FRightInput = std::make_unique<TVEZAOChildInput>(FRightAO.get(), child_links(FFields2));
  TVEZJoinWalk::TCondition condition;
  if (FJoinCondition) {
    condition = [this] {
      // The condition reads both current rows whatever the walk shows.
      const bool left_null = FLeftAONull;
      const bool right_null = FRightAONull;
      FLeftAONull = false;
      FRightAONull = false;
      bool holds = false;
      try {
        // The operator's flags are cleared so the expression reads both children's current rows.
        // They are restored even if evaluation raises.
        holds = FJoinCondition->GetResult();
      } catch (...) {
        FLeftAONull = left_null;
        FRightAONull = right_null;
        throw;
      }
      FLeftAONull = left_null;
      FRightAONull = right_null;
      return holds;
    };
  }
  FWalk = std::make_unique<TVEZJoinWalk>(FJoinType, FLeftInput.get(), FRightInput.get(),
                                         static_cast<std::int32_t>(FFields1.size()),
                                         std::move(condition));
}

// After each step, the operator's null flags follow the walk's.
void TVEZAOJoin::TakeWalkNullFlags() {
  FLeftAONull = FWalk->LeftNull();
  FRightAONull = FWalk->RightNull();
}

void TVEZAOJoin::DoFirst() {
  // The walk is built lazily, so it sees the children in the order Execute left them.
  if (!FWalk) MakeWalk();
  FLeftAONull = false;
  FRightAONull = false;
  FWalk->DoFirst();
  TakeWalkNullFlags();
}

void TVEZAOJoin::DoNext() {
  FLeftAONull = false;
  FRightAONull = false;
  FWalk->DoNext();
  TakeWalkNullFlags();
}

bool TVEZAOJoin::DoGetEof() {
  // Before any walk exists, the join reads as finished.
  return FWalk == nullptr || FWalk->DoGetEof();
}

std::int64_t TVEZAOJoin::DoGetRecordCount() {
  if (FIsMaterialized) return TVEZAO::DoGetRecordCount();
  // Before materialising, only a cross join knows its count, as the checked product of both sides;
  // other kinds give 0.
  if (FDekart && FLeftAO && FRightAO) {
    return platform::CheckedMul<std::int64_t>(FLeftAO->GetRecordCount(),
                                              FRightAO->GetRecordCount());
  }
  return 0;
}

void TVEZAOJoin::FreeChildren() {
  // The walk borrows the inputs, and the inputs read the children, so they are freed in that order
  // before the base frees the children.
  FWalk.reset();
  FLeftInput.reset();
  FRightInput.reset();
  TVEZAO::FreeChildren();
}

}  // namespace vez
