#include "app/storage/GroupCommitTimer.h"

#include <QTimer>
#include <exception>

#include "app/storage/DMSystem.h"
#include "app/util/GuardedConnect.h"

namespace rvx {

TGroupCommitTimer::TGroupCommitTimer(TDM_System& log,
                                     std::function<void(const std::string&)> onError)
    : log_(log), on_error_(std::move(onError)), timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  // A coarse timer may fire 5 % late; the deadline is the point.
  timer_->setTimerType(Qt::PreciseTimer);
  GuardedConnect(timer_.get(), &QTimer::timeout, [this] { Deadline(); });
}

TGroupCommitTimer::~TGroupCommitTimer() = default;

void TGroupCommitTimer::Arm() {
  if (timer_->isActive() || !log_.HasPendingData()) return;
  const std::uint64_t age = log_.PendingDataAge();
  const std::uint64_t left = age >= TDM_System::kDataGroupMs ? 0 : TDM_System::kDataGroupMs - age;
  timer_->start(static_cast<int>(left));
}

void TGroupCommitTimer::Stop() {
  timer_->stop();
}

bool TGroupCommitTimer::IsArmed() const {
  return timer_->isActive();
}

void TGroupCommitTimer::Deadline() {
  try {
    log_.CommitDataIfDue();
  } catch (const std::exception& e) {
    on_error_(e.what());
  } catch (...) {
    on_error_("Unknown exception");
  }
  // Not due yet by the log's clock (it was set back): wait for the rest.
  Arm();
}

}  // namespace rvx
