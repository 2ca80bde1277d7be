/*
 * Keeps one registry of attached notices as raw pointers, in attach order. Attach skips
 * duplicates, detach erases every match, and reports go to the newest entry.
 */
#include "app/acquisition/RecordingNotice.h"

#include <algorithm>
#include <vector>

namespace rvx {

namespace {

// The notices of the recordings that run, in the order they were attached.
std::vector<RecordingNotice*>& Attached() {
  // The function-local static is built at first use, so it exists before any attach, whatever the
  // static initialization order.
  static std::vector<RecordingNotice*> notices;
  return notices;
}

}  // namespace

void AttachRecordingNotice(RecordingNotice& aNotice) {
  std::vector<RecordingNotice*>& notices = Attached();
  if (std::find(notices.begin(), notices.end(), &aNotice) == notices.end())
    notices.push_back(&aNotice);
}

void DetachRecordingNotice(const RecordingNotice& aNotice) {
  std::erase(Attached(), &aNotice);
}

bool RecordingRuns() {
  return !Attached().empty();
}

bool ReportToRecording(std::string_view aFunction, const std::string& aMessage) {
  const std::vector<RecordingNotice*>& notices = Attached();
  if (notices.empty()) return false;
  // back() is the notice attached most recently that is still attached.
  notices.back()->ReportRecordingFailure(aFunction, aMessage);
  return true;
}

}  // namespace rvx
