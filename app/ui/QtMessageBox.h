// QtMessageBox: the application's message boxes as Qt shows them: modal,
// over the active window, with the application's name as caption. Texts are
// Windows-1252. Also the Qt versions of the shell and the printer seams.
//
// Thread safety: GUI thread only.
#pragma once

#include <QMessageBox>
#include <QPrinter>

#include <chrono>
#include <string>
#include <utility>

#include "app/util/MessageBox.h"
#include "app/util/Printer.h"
#include "app/util/Shell.h"

namespace rvx {

// Shows a modal box with the icon, the text and the buttons; returns the
// button pressed (escape or closing: the escape button, else NoButton).
QMessageBox::StandardButton ShowMessageBox(QMessageBox::Icon icon, const std::string& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button);

class QtMessageBox : public MessageBox {
 public:
  void ShowError(const std::string& text) override;
  void ShowInformation(const std::string& text) override;
  bool Confirm(const std::string& text) override;
};

// Shows files through the desktop's opener program. Qt's own desktop
// services start the opener and call that success, so a desktop with the
// opener but nothing to show PDFs would look as if the report were shown.
class QtShell : public Shell {
 public:
  // How long the opener has to give its verdict before it counts as showing
  // the file (a viewer it runs itself).
  static constexpr std::chrono::milliseconds kVerdictWait{1500};

  // The opener is xdg-open as found on PATH.
  QtShell();
  // opener: the program to run with the file's path; empty: Qt's services.
  explicit QtShell(std::string opener, std::chrono::milliseconds verdict_wait = kVerdictWait);
  bool Open(const std::string& path) override;

 private:
  std::string opener_;
  std::chrono::milliseconds verdict_wait_;
};

// The system's default printer until the print dialog picks another.
class QtPrinter : public Printer {
 public:
  QtPrinter();
  bool ChoosePrinter() override;
  void Print(const std::string& documentName, const PageRenderer& render) override;

 private:
  QPrinter printer_;
};

}  // namespace rvx
