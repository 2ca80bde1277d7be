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
//                        committed at its deadline (TGroupCommitTimer); FILE
//                        gets a line "i t" per reading stored (t: monotonic
//                        clock, ms). Answers "ok C" first, C the longest of a
//                        few commits timed beforehand (ms); then runs until
//                        killed
//   errors               rows in the error log
//   exit
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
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

// The recording as the program does it: readings from a timer, each
// appended and the deadline armed. Never returns.
[[noreturn]] void Record(rvx::TDM_System& log, int id, int period, const std::string& file) {
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot open " + file);
  const rvx::TMeassurement m(0, 0, id);
  // What one commit takes on this disk now: the part of the bound beyond
  // the group's age.
  std::int64_t longest = 0;
  for (int i = 0; i < 5; ++i) {
    const rvx::TDataValue v(42700.5, -1, false);
    log.AddDataToDb(m, &v, nullptr, nullptr);
    const std::int64_t from = MonotonicMs();
    log.CommitPendingData();
    longest = std::max(longest, MonotonicMs() - from);
  }
  log.DeleteMeassurementData(id);
  int argc = 1;
  char name[] = "rvx_log_worker";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  rvx::TGroupCommitTimer deadline(log, [](const std::string& e) {
    std::cerr << "commit: " << e << "\n";
    std::_Exit(4);
  });
  int i = 0;
  QTimer readings;
  readings.setTimerType(Qt::PreciseTimer);
  readings.setInterval(period);
  QObject::connect(&readings, &QTimer::timeout, [&] {
    const double t = 42700.5 + i / 864000.0;
    const rvx::TDataValue p(t, i, false);
    log.AddDataToDb(m, &p, &p, &p);
    deadline.Arm();
    const std::string line = std::to_string(i) + " " + std::to_string(MonotonicMs()) + "\n";
    if (write(fd, line.data(), line.size()) < 0) std::_Exit(3);
    ++i;
  });
  readings.start();
  Answer("ok " + std::to_string(longest));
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
