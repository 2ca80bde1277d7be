#include "dbengine/storage/VEZHeldPages.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <functional>
#include <limits>

#include "dbengine/foundation/VEZSecurity.h"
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

namespace {

bool AllZero(const std::uint8_t* bytes, std::size_t count) {
  return std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
}

// The head as InitHeader leaves it and a commit writes it, whatever its
// state: a signature the engine writes, a type a page manager hands out, the
// fields every build leaves at their one value.
bool SoundHead(const std::uint8_t* head) {
  using L = TVEZDiskPageHeaderLayout;
  if (std::memcmp(head + L::kSignature, "VEZP", 4) != 0 &&
      std::memcmp(head + L::kSignature, "VEZ1", 4) != 0)
    return false;
  const std::uint16_t type = GetLE<std::uint16_t>(head + L::kPageType);
  if (type < kPageTypeEmpty || type > kPageTypeTableIndex || type == kPageTypeEAM ||
      type == kPageTypePFS)
    return false;
  return GetLE<std::int32_t>(head + L::kNextPageNo) >= -1 && head[L::kCRCType] == 0 &&
         head[L::kHashType] == 0 && head[L::kCipherType] < kCryptoAlgorithmCount &&
         head[L::kMACType] == 0 && GetLE<std::int32_t>(head + L::kObjectID) >= -1 &&
         GetLE<std::int32_t>(head + L::kRecordIDPageNo) == -1 &&
         GetLE<std::uint16_t>(head + L::kRecordIDPageItemNo) == 0 &&
         AllZero(head + L::kReserved, L::kSize - L::kReserved);
}

}  // namespace

bool TVEZHeldPages::TakenByNothing(const std::uint8_t* page, std::int32_t page_size) {
  using L = TVEZDiskPageHeaderLayout;
  assert(page_size >= L::kSize);
  if (GetLE<std::int32_t>(page + L::kState) != kFreedPageState)
    return AllZero(page, static_cast<std::size_t>(page_size));
  // A release writes the state alone: over the head a commit wrote, or over
  // a page no commit wrote (a torn commit's, a failed commit's).
  if (SoundHead(page)) return true;
  return AllZero(page, L::kState) &&
         AllZero(page + L::kState + 4, static_cast<std::size_t>(L::kSize - L::kState - 4));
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
