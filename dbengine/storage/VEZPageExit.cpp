// How a page leaves the file's use: the open's sweep, a recovery's give-back,
// a shrink and a growth's cut of a tail all ask PageMayGo, on bytes read by
// ReadPagesForExit.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZDatabaseFreeSpaceManager.h"
#include "dbengine/storage/VEZDiskPageManager.h"
#include "dbengine/storage/VEZHeldPages.h"

namespace vez {

bool TVEZDiskPageManager::PageMayGo(std::int32_t page_no, const std::uint8_t* page,
                                    PageExit exit) const {
  // What cannot be read may hold anything: it stays for a repair.
  if (page == nullptr || page_no < 0) return false;
  if (free_space_manager_ && free_space_manager_->IsSystemPage(page_no))
    return exit == PageExit::kCut;
  return TVEZHeldPages::TakenByNothing(page, PageSize());
}

std::vector<bool> TVEZDiskPageManager::ReadPagesForExit(std::int32_t first, std::int32_t count,
                                                        std::vector<std::uint8_t>& pages) {
  const auto page_size = static_cast<std::size_t>(PageSize());
  const auto size = static_cast<std::size_t>(std::max(count, 0));
  pages.resize(size * page_size);
  std::vector<bool> read(size, false);
  const auto read_at = [&](std::size_t from, std::size_t n) {
    try {
      FileRead(pages.data() + from * page_size, static_cast<std::int64_t>(n * page_size),
               GetPageOffset(first + static_cast<std::int32_t>(from)), kErrPageRead);
    } catch (const EVEZException&) {
      return false;
    }
    std::fill(read.begin() + static_cast<std::ptrdiff_t>(from),
              read.begin() + static_cast<std::ptrdiff_t>(from + n), true);
    return true;
  };
  for (std::size_t from = 0; from < size; from += kPagesPerStateRun) {
    const std::size_t n = std::min<std::size_t>(kPagesPerStateRun, size - from);
    if (read_at(from, n) || n == 1) continue;
    for (std::size_t i = from; i < from + n; ++i)
      read_at(i, 1);
  }
  return read;
}

std::int32_t TVEZDiskPageManager::PageHeldInTail(std::int64_t size) {
  const std::int32_t total = header_.TotalPageCount;
  const std::int64_t page_size = PageSize();
  if (size <= GetPageOffset(total)) return -1;
  // An earlier shrink of the change read its cut: the file keeps its length
  // until the change ends.
  const std::int64_t past = TailFoundFreeFrom(size) - GetPageOffset(total);
  const std::int64_t whole = past / page_size;
  // A tail no page number can name is no tail a shrink or a growth left.
  if (whole >= std::numeric_limits<std::int32_t>::max() - total) return total;
  std::vector<std::uint8_t> run;
  for (std::int64_t done = 0; done < whole; done += kPagesPerStateRun) {
    const auto count = static_cast<std::int32_t>(std::min(kPagesPerStateRun, whole - done));
    const auto first = static_cast<std::int32_t>(total + done);
    const std::vector<bool> read = ReadPagesForExit(first, count, run);
    for (std::int32_t i = 0; i < count; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (!PageMayGo(first + i,
                     read[at] ? run.data() + at * static_cast<std::size_t>(page_size) : nullptr,
                     PageExit::kCut))
        return first + i;
    }
  }
  const std::int64_t rest = past % page_size;
  if (rest != 0) {
    const auto page_no = static_cast<std::int32_t>(total + whole);
    run.assign(static_cast<std::size_t>(page_size), 0);
    bool read = true;
    try {
      FileRead(run.data(), rest, GetPageOffset(page_no), kErrPageRead);
    } catch (const EVEZException&) {
      read = false;
    }
    if (!PageMayGo(page_no, read ? run.data() : nullptr, PageExit::kCut)) return page_no;
  }
  NoteTailFree(size);
  return -1;
}

}  // namespace vez
