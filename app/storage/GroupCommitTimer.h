// TGroupCommitTimer: commits the log's open group of readings the moment it
// is TDM_System::kDataGroupMs old, also when no reading and no other timer
// comes then. Armed after every reading the recording appends; a precise
// single-shot timer fires at the group's deadline and commits it.
//
// Readings lost to a killed process or a power cut are therefore at most
// kDataGroupMs old at the kill, plus the time the commit in flight takes to
// reach the disk, plus however late the event loop runs the timer (a busy
// machine, or the program busy writing a report).
//
// Errors of the commit go to onError (the timer never lets one reach the
// event loop).
//
// Thread safety: GUI thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class QTimer;

namespace rvx {

class TDM_System;

class TGroupCommitTimer {
 public:
  TGroupCommitTimer(TDM_System& log, std::function<void(const std::string&)> onError);
  ~TGroupCommitTimer();
  TGroupCommitTimer(const TGroupCommitTimer&) = delete;
  TGroupCommitTimer& operator=(const TGroupCommitTimer&) = delete;

  // After a reading was appended: when a group is open and no deadline is
  // set, sets one at the group's age of kDataGroupMs.
  void Arm();
  void Stop();
  bool IsArmed() const;

 private:
  void Deadline();

  TDM_System& log_;
  std::function<void(const std::string&)> on_error_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace rvx
