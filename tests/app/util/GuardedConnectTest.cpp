// The slot guard: a handler's error is shown in the box and goes no
// further, whatever the handler's form; and no code in app/ connects a
// signal, a timer or a queued call to its own code without it.
#include "app/util/GuardedConnect.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/app/support/QtTestApplication.h"
#include "tests/app/support/ScriptedMessageBox.h"

namespace rvx {
namespace {

class Receiver : public QObject {
 public:
  void Fail(int n) { throw std::runtime_error("member " + std::to_string(n)); }
  int calls = 0;
};

TEST(GuardedConnectTest, WhatAHandlerRaisesIsShownAndStopsThere) {
  test::EnsureQtApplication();
  test::ScriptedMessageBox box;
  SetSlotErrorBox(&box);
  QTimer timer;
  Receiver receiver;
  // A functor without arguments, one that takes the signal's argument, a
  // member function of the receiver, and the sender as context.
  GuardedConnect(&timer, &QTimer::objectNameChanged, &receiver,
                 [] { throw std::runtime_error("no arguments"); });
  GuardedConnect(&timer, &QTimer::objectNameChanged, &receiver, [&](const QString& name) {
    ++receiver.calls;
    throw std::runtime_error("name " + name.toStdString());
  });
  GuardedConnect(&timer, &QObject::objectNameChanged, &receiver, [&receiver] { receiver.Fail(7); });
  GuardedConnect(&timer, &QObject::objectNameChanged, [] { throw 42; });
  box.ExpectErrors(4);
  EXPECT_NO_THROW(timer.setObjectName(QStringLiteral("x")));
  EXPECT_EQ(receiver.calls, 1);
  EXPECT_EQ(box.Log(), (std::vector<std::string>{"error:no arguments", "error:name x",
                                                 "error:member 7", "error:Unknown exception"}));
  // A timer's tick and a single shot through GuardedSlot.
  QTimer tick;
  tick.setSingleShot(true);
  GuardedConnect(&tick, &QTimer::timeout, &receiver, &Receiver::deleteLater);
  bool shot = false;
  QTimer::singleShot(0, &receiver, GuardedSlot([&shot] {
                       shot = true;
                       throw std::logic_error("single shot");
                     }));
  box.ExpectErrors(1);
  for (int i = 0; i < 5 && !shot; ++i)
    QCoreApplication::processEvents();
  EXPECT_TRUE(shot);
  EXPECT_EQ(box.Log().back(), "error:single shot");
  box.ExpectDone();
  SetSlotErrorBox(nullptr);
}

// The unguarded connects of one source text: connect in any spelling
// (plain, QObject:: or another class's ::, through a pointer or an object),
// a timer's callOnTimeout, and a single shot or queued call whose statement
// takes no GuardedSlot. Comments and string literals do not count.
std::vector<std::string> UnguardedConnects(const std::string& source) {
  static const std::regex bare(R"((^|[^A-Za-z0-9_])((\w+::)?connect|callOnTimeout)\s*\()");
  static const std::regex direct(R"((singleShot|invokeMethod)\s*\()");
  std::string code = std::regex_replace(source, std::regex(R"(//[^\n]*)"), "");
  code = std::regex_replace(code, std::regex(R"("(\\.|[^"\\\n])*")"), "\"\"");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(code.begin(), code.end(), bare); it != std::sregex_iterator();
       ++it)
    found.push_back("bare " + (*it)[2].str());
  for (auto it = std::sregex_iterator(code.begin(), code.end(), direct);
       it != std::sregex_iterator(); ++it) {
    const std::size_t from = static_cast<std::size_t>(it->position());
    const std::string statement = code.substr(from, code.find(';', from) - from);
    if (statement.find("GuardedSlot(") == std::string::npos)
      found.push_back(statement.substr(0, 60));
  }
  return found;
}

TEST(GuardedConnectTest, TheScanCatchesEveryFormOfABareConnect) {
  struct Row {
    const char* code;
    bool bare;
  };
  const Row rows[] = {
      {"connect(timer, &QTimer::timeout, this, [this] { Tick(); });", true},
      {"QObject::connect(b, &QPushButton::clicked, this, &TFrm::Go);", true},
      {"QTimer::connect(t, &QTimer::timeout, [] { throw 1; });", true},
      {"QAbstractButton::connect(b, &QAbstractButton::clicked, f);", true},
      {"this->connect(b, &QPushButton::clicked, this, &TFrm::Go);", true},
      {"timer.callOnTimeout([this] { Tick(); });", true},
      {"timer_->callOnTimeout(this, &TFrm::Tick);", true},
      {"QTimer::singleShot(0, this, [this] { Tick(); });", true},
      {"QTimer::singleShot(10, this, &TFrm::Tick);", true},
      {"QMetaObject::invokeMethod(o, [this] { Tick(); }, Qt::QueuedConnection);", true},
      {"QMetaObject::invokeMethod(o, \"Tick\", Qt::QueuedConnection);", true},
      {"GuardedConnect(timer, &QTimer::timeout, this, [this] { Tick(); });", false},
      {"QTimer::singleShot(0, this, GuardedSlot([this] { Tick(); }));", false},
      {"QMetaObject::invokeMethod(o, GuardedSlot([this] { Tick(); }));", false},
      {"QObject::disconnect(c); button->disconnect();", false},
      {"// connect(a, b, c, d);\nint x = 0;", false},
      {"Log(\"connect(a, b)\");", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(!UnguardedConnects(r.code).empty(), r.bare);
  }
}

// A source scan: every connect in the program's code goes through
// GuardedConnect, and every single-shot timer and queued call takes a
// GuardedSlot.
TEST(GuardedConnectTest, NoCodeInTheProgramConnectsWithoutTheGuard) {
  const std::filesystem::path root = std::filesystem::path(RVX_SOURCE_DIR) / "app";
  std::vector<std::string> found;
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    if (entry.path().filename() == "GuardedConnect.h") continue;
    ++files;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    for (const std::string& f : UnguardedConnects(text.str()))
      found.push_back(entry.path().string() + ": " + f);
  }
  EXPECT_GT(files, 50);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

}  // namespace
}  // namespace rvx
