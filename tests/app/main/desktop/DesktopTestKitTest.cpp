// The virtual desktop itself: its server keeps its state between clients,
// and a client the server refuses at first is tried again.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "tests/app/main/desktop/DesktopTestKit.h"
#include "tests/app/support/QtTestApplication.h"

namespace rvx::test {
namespace {

TEST(DesktopTestKitTest, TheServerKeepsWhatAClientLeftOnIt) {
  // A server that resets when its last client leaves drops the root
  // window's properties, and refuses whoever connects during the reset.
  EnsureQtApplication();
  QTemporaryDir documents;
  VirtualDesktop desk(640, 480, documents.path());
  ASSERT_TRUE(desk.Ready());
  ASSERT_EQ(desk.Run(QStringLiteral("xprop"),
                     {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("_RVX_KIT"),
                      QStringLiteral("8s"), QStringLiteral("-set"), QStringLiteral("_RVX_KIT"),
                      QStringLiteral("kept")}),
            0);
  QString out;
  ASSERT_EQ(desk.Run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_RVX_KIT")},
                     &out),
            0);
  EXPECT_TRUE(out.contains(QStringLiteral("\"kept\""))) << out.toStdString();
}

TEST(DesktopTestKitTest, AClientRefusedAtFirstIsTriedAgain) {
  EnsureQtApplication();
  QTemporaryDir documents;
  VirtualDesktop desk(640, 480, documents.path());
  ASSERT_TRUE(desk.Ready());
  // Refused twice, as xdotool says it, then answers.
  const QString count = documents.path() + QStringLiteral("/tries");
  const QString script =
      QStringLiteral(
          "n=$(cat '%1' 2>/dev/null || echo 0); echo $((n+1)) > '%1';"
          "if [ $n -lt 2 ]; then echo \"Error: Can't open display: $DISPLAY\" >&2;"
          " exit 1; fi; echo answered")
          .arg(count);
  QString out;
  EXPECT_EQ(desk.Run(QStringLiteral("sh"), {QStringLiteral("-c"), script}, &out, 10'000), 0);
  EXPECT_EQ(out.trimmed(), QStringLiteral("answered"));
  // Any other failure is the program's own answer.
  EXPECT_EQ(desk.Run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 3")}), 3);
}

}  // namespace
}  // namespace rvx::test
