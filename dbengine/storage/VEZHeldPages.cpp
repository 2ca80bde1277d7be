#include "dbengine/storage/VEZHeldPages.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "dbengine/foundation/VEZTypes.h"
#include "dbengine/storage/VEZPageHeader.h"
#include "dbengine/storage/VEZPageManager.h"

namespace vez {

std::int32_t TVEZHeldPages::HolderCount(const TVEZDBHeader& header) {
  // No build stores a negative count: damaged bytes read as "pages may be
  // held", so the next open alone decides from the pages and stores 0.
  const std::int32_t stored = GetLE<std::int32_t>(header.Reserved.data() + kHolderCountOffset);
  return stored < 0 ? 1 : stored;
}

void TVEZHeldPages::CountHolder(TVEZDBHeader& header, bool holding) {
  // A count at its top (only damage puts it there) stays: it only means a
  // sweep at the next open alone, never a failed change.
  const std::int32_t count = HolderCount(header);
  if (holding && count == std::numeric_limits<std::int32_t>::max()) return;
  SetHolderCount(header, holding ? count + 1 : count - 1);
}

void TVEZHeldPages::SetHolderCount(TVEZDBHeader& header, std::int32_t count) {
  PutLE<std::int32_t>(header.Reserved.data() + kHolderCountOffset, std::max(count, 0));
}

bool TVEZHeldPages::TakenByNothing(const std::uint8_t* page_head) {
  // Every page a commit writes starts "VEZ" and carries a written state; a
  // release stores the freed state.
  if (std::memcmp(page_head + TVEZDiskPageHeaderLayout::kSignature, "VEZ", 3) != 0) return true;
  return GetLE<std::int32_t>(page_head + TVEZDiskPageHeaderLayout::kState) == kFreedPageState;
}

void TVEZHeldPages::AddToReserve(const std::vector<std::int32_t>& pages) {
  reserve_.insert(reserve_.end(), pages.begin(), pages.end());
  // Highest first: the back hands out the lowest page, so a table's pages
  // follow in file order, and releases from the front leave the file's end.
  std::sort(reserve_.begin(), reserve_.end(), std::greater<>());
}

void TVEZHeldPages::ReturnToReserve(std::int32_t page_no) {
  reserve_.insert(std::upper_bound(reserve_.begin(), reserve_.end(), page_no, std::greater<>()),
                  page_no);
}

void TVEZHeldPages::GiveToJournal(const std::vector<std::int32_t>& pages) {
  journal_owned_.insert(journal_owned_.end(), pages.begin(), pages.end());
  std::sort(journal_owned_.begin(), journal_owned_.end());
  journal_owned_.erase(std::unique(journal_owned_.begin(), journal_owned_.end()),
                       journal_owned_.end());
}

bool TVEZHeldPages::OwnedByJournal(std::int32_t page_no) const {
  return std::binary_search(journal_owned_.begin(), journal_owned_.end(), page_no);
}

void TVEZHeldPages::ForgetJournalPage(std::int32_t page_no) {
  const auto it = std::lower_bound(journal_owned_.begin(), journal_owned_.end(), page_no);
  if (it != journal_owned_.end() && *it == page_no) journal_owned_.erase(it);
}

void TVEZHeldPages::Clear() {
  reserve_.clear();
  unreleased_.clear();
  freed_unreleased_.clear();
  journal_owned_.clear();
  lost_ = false;
  counted_ = false;
}

}  // namespace vez
