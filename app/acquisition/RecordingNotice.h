// RecordingNotice: where a failure met on a recording's path goes while
// readings are recorded. The recording shows its failures to save readings
// in one notice (one box at a time; once the user has closed it, the same
// failure is logged until readings are saved again). A link that meets a
// failure of the log outside the save of its readings (the simulated meter
// reading its settings at every reading) hands it to that notice rather than
// to its handler's box, which would come back at every tick while the disk
// refuses.
//
// Each recording attaches its notice while it runs; the one attached last
// and not yet detached is used.
//
// Thread safety: GUI thread only.
#pragma once

#include <string>
#include <string_view>

namespace rvx {

class RecordingNotice {
 public:
  RecordingNotice() = default;
  RecordingNotice(const RecordingNotice&) = delete;
  RecordingNotice& operator=(const RecordingNotice&) = delete;
  virtual ~RecordingNotice() = default;

  // Shows or logs the failure as the recording's own. May run the message
  // loop (a box); never raises.
  virtual void ReportRecordingFailure(std::string_view aFunction,
                                      const std::string& aMessage) noexcept = 0;
};

// Nothing when aNotice is attached already. REQUIRES: aNotice is detached
// before it is freed.
void AttachRecordingNotice(RecordingNotice& aNotice);
// Nothing when aNotice is not attached.
void DetachRecordingNotice(const RecordingNotice& aNotice);

// Hands a failure to the notice of the recording that runs: false, doing
// nothing, when none runs.
bool ReportToRecording(std::string_view aFunction, const std::string& aMessage);
// A recording's notice is attached.
bool RecordingRuns();

}  // namespace rvx
