/*
 * Adapts an executed child operator to the walk's input interface. Moves go to the child or to its
 * result dataset, and compared values are read from the child's links through a cache kept for the
 * current row.
 */
#include "dbengine/sql/VEZAOWalkInput.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "dbengine/api/VEZTable.h"
#include "dbengine/sql/VEZAO.h"
#include "dbengine/sql/VEZExprNode.h"

namespace vez {

TVEZAOChildInput::TVEZAOChildInput(TVEZAO* child, std::vector<std::int32_t> links)
    : FChild(child), FLinks(std::move(links)) {
  assert(child != nullptr);
}

void TVEZAOChildInput::Moved() {
  // Any move invalidates every cached value.
  std::fill(FValueRead.begin(), FValueRead.end(), 0);
}

void TVEZAOChildInput::First() {
  Moved();
  FChild->First();
}
void TVEZAOChildInput::Next() {
  Moved();
  FChild->Next();
}
void TVEZAOChildInput::Prior() {
  Moved();
  FChild->ResultDataset()->Prior();
}
bool TVEZAOChildInput::Eof() {
  return FChild->GetEof();
}

bool TVEZAOChildInput::IsEmpty() {
  TVEZTable* ds = FChild->ResultDataset();
  return ds->Bof() && ds->Eof();
}

std::int64_t TVEZAOChildInput::RecordCount() {
  return FChild->GetRecordCount();
}

platform::TBookmark TVEZAOChildInput::Bookmark() {
  return FChild->ResultDataset()->GetBookmark();
}

void TVEZAOChildInput::GotoBookmark(const platform::TBookmark& bookmark) {
  Moved();
  FChild->ResultDataset()->GotoBookmark(bookmark);
}

void TVEZAOChildInput::GetValue(std::int32_t no, TVEZVariant& value) {
  const auto i = static_cast<std::size_t>(no);
  const std::int32_t link = FLinks.at(i);
  // The cache is sized on the first read; at() rejects a column number outside links.
  if (FValues.size() != FLinks.size()) {
    FValues.resize(FLinks.size());
    FValueRead.assign(FLinks.size(), 0);
  }
  // A value already read at this row is copied from the cache instead of being read from the child
  // again.
  if (FValueRead[i] != 0) {
    CopyValue(value, FValues[i]);
    return;
  }
  FChild->GetFieldValue(value, link, true, true);
  CopyValue(FValues[i], value);
  FValueRead[i] = 1;
}

std::string TVEZAOChildInput::ValueName(std::int32_t no) {
  return FChild->GetFieldName(FLinks.at(static_cast<std::size_t>(no)), false);
}

}  // namespace vez
