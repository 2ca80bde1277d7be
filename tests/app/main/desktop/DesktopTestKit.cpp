#include "tests/app/main/desktop/DesktopTestKit.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>
#include <thread>

namespace rvx::test {

VirtualDesktop::VirtualDesktop(int width, int height, const QString& documents) {
  // Scenarios run side by side, each with its own server. Left to pick the
  // lowest free display, two servers can meet on a number one of them just
  // gave up, and the closing one unlinks the other's socket; so each test
  // process starts from a display of its own (by its pid), moving on while
  // a number is taken. -displayfd: the server says when it is ready. A
  // server whose socket another one's exit took is left for the next number.
  // -noreset: by default the server resets whenever its last client leaves
  // (each xprop or xdotool call is one), refusing whoever connects meanwhile.
  runtime_ = documents + QStringLiteral("/runtime");
  QDir().mkpath(runtime_);
  QFile::setPermissions(runtime_,
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  for (int attempt = 0; attempt < 20 && display_.isEmpty(); ++attempt) {
    const int display =
        100 + static_cast<int>((QCoreApplication::applicationPid() * 20 + attempt) % 30000);
    server_.setProgram(QStringLiteral("Xvfb"));
    server_.setArguments({QStringLiteral(":%1").arg(display), QStringLiteral("-displayfd"),
                          QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                          QStringLiteral("%1x%2x24").arg(width).arg(height),
                          QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                          QStringLiteral("-noreset")});
    server_.start();
    if (!server_.waitForStarted(kPatienceMs)) return;
    QByteArray number;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (!number.contains('\n') && server_.state() == QProcess::Running &&
           std::chrono::steady_clock::now() < end) {
      server_.waitForReadyRead(100);
      number += server_.readAllStandardOutput();
    }
    if (number.contains('\n')) {
      display_ = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
      env_ = QProcessEnvironment::systemEnvironment();
      env_.remove(QStringLiteral("QT_QPA_PLATFORM"));
      env_.insert(QStringLiteral("DISPLAY"), display_);
      env_.insert(QStringLiteral("RVX_DOCUMENTS"), documents);
      env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
      // Sanitized builds of the program: leaks of the system's libraries are
      // not reported.
      env_.insert(QStringLiteral("LSAN_OPTIONS"),
                  QStringLiteral("suppressions=") + QStringLiteral(RVX_LSAN_SUPPRESSIONS));
      if (Run(QStringLiteral("xprop"),
              {QStringLiteral("-root"), QStringLiteral("-len"), QStringLiteral("0")}) == 0)
        return;
      display_.clear();
    }
    if (server_.state() != QProcess::NotRunning) {
      server_.kill();
      server_.waitForFinished(5000);
    }
  }
}

VirtualDesktop::~VirtualDesktop() {
  if (window_manager_ && window_manager_->state() != QProcess::NotRunning) {
    window_manager_->terminate();
    if (!window_manager_->waitForFinished(5000)) window_manager_->kill();
    window_manager_->waitForFinished(5000);
  }
  if (server_.state() != QProcess::NotRunning) {
    server_.terminate();
    if (!server_.waitForFinished(5000)) server_.kill();
    server_.waitForFinished(5000);
  }
}

bool Eventually(const std::function<bool()>& done, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

std::unique_ptr<QProcess> VirtualDesktop::StartProgram(const QStringList& arguments) {
  auto program = std::make_unique<QProcess>();
  program->setProcessEnvironment(env_);
  program->setProgram(QStringLiteral(RVX_PROGRAM));
  program->setArguments(arguments);
  program->setProcessChannelMode(QProcess::ForwardedChannels);
  program->start();
  program->waitForStarted(kPatienceMs);
  return program;
}

std::unique_ptr<QProcess> VirtualDesktop::Start(const QString& program,
                                                const QStringList& arguments,
                                                const QString& folder) {
  auto process = std::make_unique<QProcess>();
  process->setProcessEnvironment(env_);
  process->setWorkingDirectory(folder);
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->start(program, arguments);
  process->waitForStarted(kPatienceMs);
  return process;
}

namespace {

bool RefusedTheDisplay(const QByteArray& error) {
  // What xprop, xdotool, xwininfo and import say when the server is not
  // taking connections.
  static const QRegularExpression refused(
      QStringLiteral("(open|connect to) (the )?(display|X server)"),
      QRegularExpression::CaseInsensitiveOption);
  return refused.match(QString::fromLocal8Bit(error)).hasMatch();
}

}  // namespace

std::optional<int> VirtualDesktop::Run(const QString& program, const QStringList& arguments,
                                       QString* output, int timeout_ms) {
  // A client the server did not take at once is tried again within the time
  // given: on a loaded machine a connection can be refused now and then.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    QProcess process;
    process.setProcessEnvironment(env_);
    process.start(program, arguments);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (!process.waitForFinished(static_cast<int>(std::max<std::int64_t>(left.count(), 1)))) {
      process.kill();
      process.waitForFinished(5000);
      return std::nullopt;
    }
    if (process.exitCode() != 0 && RefusedTheDisplay(process.readAllStandardError()) &&
        std::chrono::steady_clock::now() + std::chrono::milliseconds(200) < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      continue;
    }
    if (output != nullptr) *output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitCode();
  }
}

int VirtualDesktop::CountWindows(const QString& title) {
  QString out;
  Run(QStringLiteral("xdotool"),
      {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
       QStringLiteral("^") + QRegularExpression::escape(title) + QStringLiteral("$")},
      &out);
  return static_cast<int>(out.split(QLatin1Char('\n'), Qt::SkipEmptyParts).size());
}

unsigned long VirtualDesktop::FindWindow(const QString& title, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < end) {
    QString out;
    Run(QStringLiteral("xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
         QStringLiteral("^") + QRegularExpression::escape(title) + QStringLiteral("$")},
        &out);
    const QStringList ids = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (!ids.isEmpty()) {
      // Mapped is not yet ready for input: let the window take its focus.
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      return ids.first().toULong();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return 0;
}

bool VirtualDesktop::WaitGone(const QString& title, int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (CountWindows(title) > 0) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

QRect VirtualDesktop::Geometry(unsigned long window) {
  // xwininfo, not xdotool: under a window manager xdotool counts the frame's
  // offset twice.
  QString out;
  Run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)}, &out);
  const auto number = [&](const char* name) {
    const QRegularExpressionMatch m =
        QRegularExpression(QString::fromLatin1(name) + QStringLiteral(":\\s+(-?\\d+)")).match(out);
    return m.hasMatch() ? std::optional<int>(m.captured(1).toInt()) : std::nullopt;
  };
  const std::optional<int> x = number("Absolute upper-left X"), y = number("Absolute upper-left Y"),
                           width = number("Width"), height = number("Height");
  if (!x || !y || !width || !height) return {};
  return QRect(*x, *y, *width, *height);
}

bool VirtualDesktop::StartWindowManager() {
  // Its own settings and cache, not the user's: title bars and the double
  // click that maximizes are openbox's defaults.
  QProcessEnvironment wm_env = env_;
  wm_env.insert(QStringLiteral("XDG_CONFIG_HOME"), runtime_ + QStringLiteral("/wm-config"));
  wm_env.insert(QStringLiteral("XDG_CACHE_HOME"), runtime_ + QStringLiteral("/wm-cache"));
  const auto start = [&] {
    std::swap(env_, wm_env);
    window_manager_ = Start(QStringLiteral("openbox"), {}, runtime_);
    std::swap(env_, wm_env);
  };
  start();
  // The manager has taken the display once it names itself on the root; one
  // that ended (its connection refused) is started again within the time.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
  while (std::chrono::steady_clock::now() < end) {
    if (window_manager_->state() != QProcess::Running) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      start();
      continue;
    }
    QString out;
    Run(QStringLiteral("xprop"),
        {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")}, &out);
    if (out.contains(QStringLiteral("window id"))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

QRegularExpressionMatch VirtualDesktop::WindowProperty(unsigned long window, const QString& name,
                                                       const QString& pattern) {
  QString out;
  Run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(window), name}, &out);
  return QRegularExpression(pattern).match(out);
}

QMargins VirtualDesktop::FrameExtents(unsigned long window) {
  // Left, right, top, bottom.
  const QRegularExpressionMatch m =
      WindowProperty(window, QStringLiteral("_NET_FRAME_EXTENTS"),
                     QStringLiteral("= (\\d+), (\\d+), (\\d+), (\\d+)"));
  if (!m.hasMatch()) return {};
  return QMargins(m.captured(1).toInt(), m.captured(3).toInt(), m.captured(2).toInt(),
                  m.captured(4).toInt());
}

QRect VirtualDesktop::FrameGeometry(unsigned long window) {
  return Geometry(window).marginsAdded(FrameExtents(window));
}

QSize VirtualDesktop::MinimumSize(unsigned long window) {
  const QRegularExpressionMatch m = WindowProperty(
      window, QStringLiteral("WM_NORMAL_HINTS"), QStringLiteral("minimum size: (\\d+) by (\\d+)"));
  if (!m.hasMatch()) return {};
  return QSize(m.captured(1).toInt(), m.captured(2).toInt());
}

void VirtualDesktop::Click(unsigned long window, int x, int y) {
  Run(QStringLiteral("xdotool"),
      {QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(window),
       QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
}

void VirtualDesktop::Keys(unsigned long window, const QStringList& keys) {
  Run(QStringLiteral("xdotool"),
      {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
  QStringList arguments{QStringLiteral("key"), QStringLiteral("--window"), QString::number(window)};
  arguments += keys;
  Run(QStringLiteral("xdotool"), arguments);
  // xdotool sends each event to the window directly once it has lost the
  // focus: a press that closed the window leaves its release with a window
  // that is gone, the key held down in the server, repeating into whatever
  // window is next (the next program's box, closed at once). Released again
  // through the server's keyboard, which drops releases of keys not down.
  QStringList release{QStringLiteral("keyup")};
  release += keys;
  Run(QStringLiteral("xdotool"), release);
}

void VirtualDesktop::Type(unsigned long window, const QString& text) {
  Run(QStringLiteral("xdotool"),
      {QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::number(window)});
  Run(QStringLiteral("xdotool"),
      {QStringLiteral("type"), QStringLiteral("--window"), QString::number(window), text});
}

QImage VirtualDesktop::Screenshot() {
  QTemporaryDir dir;
  const QString file = dir.path() + QStringLiteral("/screen.png");
  Run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), file});
  return QImage(file);
}

}  // namespace rvx::test
