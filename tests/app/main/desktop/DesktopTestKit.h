// The program on a virtual X server: a server of its own on a free display,
// the program started with only the environment set, windows found by title
// and driven with xdotool, and screenshots of the whole screen.
//
// Without a window manager (the default) windows are found by title with
// time-outs, and clicked or typed into directly; StartWindowManager puts
// openbox on the display, which frames the windows and holds them to their
// size hints.
#pragma once

#include <QImage>
#include <QMargins>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QRegularExpressionMatch>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace rvx::test {

// Whether done() comes true within timeout_ms, asked every tenth of a second.
bool Eventually(const std::function<bool()>& done, int timeout_ms);

class VirtualDesktop {
 public:
  // How long a wait for what will come (a window, a program's end, the
  // server's display) allows: minutes, as a busy machine may need; a wait
  // only ends this early when something is wrong.
  static constexpr int kPatienceMs = 5 * 60 * 1000;

  // A server with one screen of width x height; documents in documents.
  VirtualDesktop(int width, int height, const QString& documents);
  ~VirtualDesktop();
  VirtualDesktop(const VirtualDesktop&) = delete;
  VirtualDesktop& operator=(const VirtualDesktop&) = delete;

  bool Ready() const { return !display_.isEmpty(); }
  const QProcessEnvironment& Environment() const { return env_; }
  // Sets a variable for every program started from now on.
  void SetEnv(const QString& name, const QString& value) { env_.insert(name, value); }
  // Starts any program with the desktop's environment, in folder.
  std::unique_ptr<QProcess> Start(const QString& program, const QStringList& arguments,
                                  const QString& folder);

  // Starts the program (not waiting for it).
  std::unique_ptr<QProcess> StartProgram(const QStringList& arguments = {});
  // The output and exit code of a helper program on this display; nullopt
  // when it did not end within timeout_ms.
  std::optional<int> Run(const QString& program, const QStringList& arguments,
                         QString* output = nullptr, int timeout_ms = kPatienceMs);
  // The first visible window whose title is exactly title; 0 when none
  // showed within timeout_ms.
  unsigned long FindWindow(const QString& title, int timeout_ms = kPatienceMs);
  // Waits until no visible window is titled title; false after timeout_ms.
  bool WaitGone(const QString& title, int timeout_ms = kPatienceMs);
  // Visible windows titled exactly title, now.
  int CountWindows(const QString& title);
  QRect Geometry(unsigned long window);
  // Starts openbox; false when it did not take the display in time.
  bool StartWindowManager();
  // The frame the window manager put around the window (left, top, right,
  // bottom); none without one.
  // The first match of pattern in what xprop says of the window's property.
  QRegularExpressionMatch WindowProperty(unsigned long window, const QString& name,
                                         const QString& pattern);
  QMargins FrameExtents(unsigned long window);
  // The window and its frame, on the screen.
  QRect FrameGeometry(unsigned long window);
  // The smallest size the window asks of the window manager.
  QSize MinimumSize(unsigned long window);
  // A left click at (x, y) of the window.
  void Click(unsigned long window, int x, int y);
  // Keys (xdotool names) typed into the window after focusing it.
  void Keys(unsigned long window, const QStringList& keys);
  void Type(unsigned long window, const QString& text);
  QImage Screenshot();

 private:
  QProcess server_;
  std::unique_ptr<QProcess> window_manager_;
  QString display_;
  QString runtime_;
  QProcessEnvironment env_;
};

// Ends the program when the test stops early.
struct ProgramGuard {
  QProcess& program;
  ~ProgramGuard() {
    if (program.state() == QProcess::NotRunning) return;
    program.terminate();
    if (!program.waitForFinished(10'000)) program.kill();
    program.waitForFinished(5000);
  }
};

}  // namespace rvx::test
