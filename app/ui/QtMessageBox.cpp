/*
 * Implements the Qt message boxes, the file opener and the printer. Every box goes through
 * ShowMessageBox, so each is modal over the active window and carries the application's display
 * name as its caption. QtShell runs its opener program detached and waits briefly for its verdict,
 * using Qt's desktop services when no opener is set. QtPrinter checks that a usable printer was
 * chosen before handing it to the page renderer.
 */
#include "app/ui/QtMessageBox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QPrintDialog>
#include <QStandardPaths>
#include <QUrl>

#include <chrono>

#include "app/util/QtText.h"
#include "platform/core/Exceptions.h"
#include "platform/os/Launch.h"

namespace rvx {

QMessageBox::StandardButton ShowMessageBox(QMessageBox::Icon icon, const std::string& text,
                                           QMessageBox::StandardButtons buttons,
                                           QMessageBox::StandardButton default_button) {
  QMessageBox box(icon, QGuiApplication::applicationDisplayName(), ToQString(text), buttons,
                  QApplication::activeWindow());
  box.setDefaultButton(default_button);
  // exec returns the pressed button as an int, which is cast back here.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void QtMessageBox::ShowError(const std::string& text) {
  ShowMessageBox(QMessageBox::Critical, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtMessageBox::ShowInformation(const std::string& text) {
  ShowMessageBox(QMessageBox::Information, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtMessageBox::Confirm(const std::string& text) {
  return ShowMessageBox(QMessageBox::Question, text, QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::Yes) == QMessageBox::Yes;
}

// If xdg-open is not on PATH, findExecutable returns an empty path, so Open falls back to Qt's
// desktop services.
QtShell::QtShell()
    : QtShell(QFile::encodeName(QStandardPaths::findExecutable(QStringLiteral("xdg-open")))
                  .toStdString()) {}

QtShell::QtShell(std::string opener, std::chrono::milliseconds verdict_wait)
    : opener_(std::move(opener)), verdict_wait_(verdict_wait) {}

// The launch counts as success unless it ends in kFailed, including an opener still running after
// verdict_wait (1500 ms by default).
bool QtShell::Open(const std::string& path) {
  if (opener_.empty())
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QFile::decodeName(path.c_str())));
  // The opener either exits at once with its verdict or runs the viewer
  // itself; a short wait tells the two apart.
  return platform::LaunchDetached(opener_, {path}, verdict_wait_) !=
         platform::LaunchOutcome::kFailed;
}

QtPrinter::QtPrinter() : printer_(QPrinter::HighResolution) {}

// Returns false when the dialog is cancelled.
bool QtPrinter::ChoosePrinter() {
  QPrintDialog dialog(&printer_, QApplication::activeWindow());
  return dialog.exec() == QDialog::Accepted;
}

// A native printer with no name counts as missing, and so does a PDF printer with no output file
// name.
void QtPrinter::Print(const std::string& documentName, const PageRenderer& render) {
  // Without any printer Qt falls back to a PDF printer without a file.
  const bool no_printer = printer_.outputFormat() == QPrinter::NativeFormat
                              ? printer_.printerName().isEmpty()
                              : printer_.outputFileName().isEmpty();
  if (no_printer) throw platform::Exception("There is no printer to print on");
  if (!printer_.isValid()) throw platform::Exception("The printer cannot be used");
  // The document name is the one shown in the print queue.
  printer_.setDocName(ToQString(documentName));
  render(printer_);
}

}  // namespace rvx
