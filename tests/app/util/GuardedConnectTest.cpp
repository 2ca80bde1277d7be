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

// A source scan: every connect in the program's code goes through
// GuardedConnect, and every single-shot timer and queued call takes a
// GuardedSlot. Comments and string literals do not count.
TEST(GuardedConnectTest, NoCodeInTheProgramConnectsWithoutTheGuard) {
  const std::filesystem::path root = std::filesystem::path(RVX_SOURCE_DIR) / "app";
  const std::regex bare(R"((^|[^A-Za-z0-9_:])(QObject::)?connect\s*\()");
  const std::regex direct(R"((singleShot|invokeMethod)\s*\()");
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
    // Code only: comments and string literals blanked.
    std::string code = std::regex_replace(text.str(), std::regex(R"(//[^\n]*)"), "");
    code = std::regex_replace(code, std::regex(R"("(\\.|[^"\\\n])*")"), "\"\"");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), bare);
         it != std::sregex_iterator(); ++it)
      found.push_back(entry.path().string() + ": bare connect");
    for (auto it = std::sregex_iterator(code.begin(), code.end(), direct);
         it != std::sregex_iterator(); ++it) {
      const std::size_t from = static_cast<std::size_t>(it->position());
      const std::string statement = code.substr(from, code.find(';', from) - from);
      if (statement.find("GuardedSlot(") == std::string::npos)
        found.push_back(entry.path().string() + ": " + statement.substr(0, 60));
    }
  }
  EXPECT_GT(files, 50);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}

}  // namespace
}  // namespace rvx
