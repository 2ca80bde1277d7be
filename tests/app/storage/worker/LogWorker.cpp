// The log worker: a second program on the log database, for tests of what
// two processes see of one log file. One command per line on standard
// input, one answer line on standard output ("ok [value]" or "err text").
// RVX_DOCUMENTS names the documents folder, as for the program.
//
// Commands:
//   open                 opens the log (TDM_System on "RVX_Log.vez")
//   measure RUN SHAFT    stores a measurement; answers its ID
//   count M              samples of measurement M read back (power values)
//   append M N FILE [P]  answers ok, then appends N readings of M (power i,
//                        torque 2i, speed i/10, one per 0.1 s); whenever a
//                        group of them has been committed, FILE holds the
//                        number committed so far; P: milliseconds to wait
//                        after each reading (default 0)
//   record M MS FILE     as the live recording stores readings: a reading of
//                        M every MS milliseconds from a timer, the open group
//                        committed at its deadline (TGroupCommitTimer). FILE
//                        gets what the program saw, one line each (t:
//                        monotonic clock, ms; age: the open group's, by the
//                        log's clock):
//                          r I T PENDING ARMED  reading I stored, and whether
//                                               a group is open and the
//                                               deadline set after it
//                          a AGE                the deadline was set at AGE
//                          b T AGE INTERVAL     the deadline fired (its last
//                                               setting's INTERVAL, ms)
//                          e T PENDING          its handling ended
//                        Answers "ok" first; then runs until killed
//   errors               rows in the error log
//   exit
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "app/storage/DMSystem.h"
#include "app/storage/GroupCommitTimer.h"
#include "dbengine/api/VEZTable.h"

namespace {

class SilentBox : public rvx::MessageBox {
 public:
  void ShowError(const std::string&) override {}
  void ShowInformation(const std::string&) override {}
  bool Confirm(const std::string&) override { return false; }
};

void Answer(const std::string& line) {
  std::cout << line << "\n" << std::flush;
}

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Hands every event to the program as QCoreApplication does, with a look
// before and after: the deadline's firing is seen from outside the timer.
class WatchedApplication : public QCoreApplication {
 public:
  using QCoreApplication::QCoreApplication;
  std::function<void(QObject*, QEvent*)> before, after;

  bool notify(QObject* receiver, QEvent* event) override {
    if (before) before(receiver, event);
    const bool handled = QCoreApplication::notify(receiver, event);
    if (after) after(receiver, event);
    return handled;
  }
};

// The recording as the program does it: readings from a timer, each
// appended and the deadline armed; what happened goes to file as it
// happens, so a kill leaves it there. Never returns.
[[noreturn]] void Record(rvx::TDM_System& log, int id, int period, const std::string& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file);
  const auto note = [fd](const std::string& text) {
    const std::string line = text + "\n";
    if (write(fd, line.data(), line.size()) < 0) std::_Exit(3);
  };
  const rvx::TMeassurement m(0, 0, id);
  int argc = 1;
  char name[] = "rvx_log_worker";
  char* argv[] = {name, nullptr};
  WatchedApplication app(argc, argv);
  rvx::TGroupCommitTimer deadline(log, [](const std::string& e) {
    std::cerr << "commit: " << e << "\n";
    std::_Exit(4);
  });
  int i = 0;
  QTimer readings;
  readings.setTimerType(Qt::PreciseTimer);
  readings.setInterval(period);
  const auto flag = [](bool b) { return std::string(b ? " 1" : " 0"); };
  QObject::connect(&readings, &QTimer::timeout, [&] {
    const double t = 42700.5 + i / 864000.0;
    const rvx::TDataValue p(t, i, false);
    log.AddDataToDb(m, &p, &p, &p);
    const bool was_armed = deadline.IsArmed();
    const std::uint64_t age = log.PendingDataAge();
    deadline.Arm();
    if (!was_armed && deadline.IsArmed()) note("a " + std::to_string(age));
    note("r " + std::to_string(i) + " " + std::to_string(MonotonicMs()) +
         flag(log.HasPendingData()) + flag(deadline.IsArmed()));
    ++i;
  });
  // The deadline's timer is the other one; its event runs the commit.
  const auto is_deadline = [&](QObject* receiver, QEvent* event) {
    auto* timer = qobject_cast<QTimer*>(receiver);
    return event->type() == QEvent::Timer && timer != nullptr && timer != &readings;
  };
  std::uint64_t age_before = 0;
  app.before = [&](QObject* receiver, QEvent* event) {
    if (!is_deadline(receiver, event)) return;
    age_before = log.PendingDataAge();
    note("b " + std::to_string(MonotonicMs()) + " " + std::to_string(age_before) + " " +
         std::to_string(static_cast<QTimer*>(receiver)->interval()));
  };
  app.after = [&](QObject* receiver, QEvent* event) {
    if (!is_deadline(receiver, event)) return;
    // Not due yet by the log's clock: the timer set itself again.
    if (deadline.IsArmed()) note("a " + std::to_string(age_before));
    note("e " + std::to_string(MonotonicMs()) + flag(log.HasPendingData()));
  };
  readings.start();
  Answer("ok");
  app.exec();
  std::_Exit(0);
}

}  // namespace

int main() {
  SilentBox box;
  std::unique_ptr<rvx::TDM_System> log;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    try {
      if (cmd == "exit") {
        Answer("ok");
        break;
      } else if (cmd == "open") {
        log = std::make_unique<rvx::TDM_System>("RVX_Log.vez", box);
        Answer("ok");
      } else if (cmd == "measure") {
        int run = 0, shaft = 0;
        in >> run >> shaft;
        rvx::TMeassurement m(run, shaft);
        log->AddMeassurement(m);
        Answer("ok " + std::to_string(m.ID));
      } else if (cmd == "count") {
        int id = 0;
        in >> id;
        rvx::TRun run;
        auto set = log->GetDataSet(run, rvx::TMeassurement(0, 0, id), 0, {}, 5, 5);
        Answer("ok " + std::to_string(set->PowerData().Values().Count()));
      } else if (cmd == "append") {
        int id = 0, n = 0;
        std::string file;
        int pause = 0;
        in >> id >> n >> file >> pause;
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot open " + file);
        Answer("ok");
        const rvx::TMeassurement m(0, 0, id);
        for (int i = 0; i < n; ++i) {
          const double t = 42700.5 + i / 864000.0;
          const rvx::TDataValue p(t, i, false), q(t, 2.0 * i, false), s(t, i / 10.0, false);
          log->AddDataToDb(m, &p, &q, &s);
          if (pause > 0) usleep(static_cast<useconds_t>(pause) * 1000);
          if (log->HasPendingData()) continue;
          const std::string count = std::to_string(i + 1) + "\n";
          if (pwrite(fd, count.data(), count.size(), 0) < 0) return 3;
        }
        close(fd);
      } else if (cmd == "record") {
        int id = 0, period = 0;
        std::string file;
        in >> id >> period >> file;
        Record(*log, id, period, file);
      } else if (cmd == "errors") {
        vez::TVEZTable& t = log->getErrorLogDataSource();
        t.SetFiltered(false);
        Answer("ok " + std::to_string(t.RecordCount()));
      } else {
        Answer("err unknown command " + cmd);
      }
    } catch (const std::exception& e) {
      Answer(std::string("err ") + e.what());
    }
  }
  return 0;
}
