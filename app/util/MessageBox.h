// MessageBox: the application's modal message boxes, behind an interface so
// that tests can answer and observe them. The Qt version lives in app/ui.
//
// Texts are Windows-1252; a file or folder name goes in through FileNameText.
// The calls block until the user answers; the message loop runs meanwhile
// (timers and meter readings go on).
//
// Thread safety: GUI thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/CodePage.h"

namespace rvx {

// A file or folder name as the file system holds it (UTF-8), in the
// Windows-1252 of boxes and messages, so the user reads the name the file
// has. A character the code page cannot hold shows as '?'.
inline std::string FileNameText(std::string_view path) {
  return platform::Utf8ToAnsi(path);
}

class MessageBox {
 public:
  MessageBox() = default;
  MessageBox(const MessageBox&) = delete;
  MessageBox& operator=(const MessageBox&) = delete;
  virtual ~MessageBox() = default;

  // The error box: the text alone, the error icon, one OK button.
  virtual void ShowError(const std::string& text) = 0;
  // The information box: the text alone, the information icon, one OK
  // button (what happened is not a failure).
  virtual void ShowInformation(const std::string& text) = 0;
  // The confirmation box: the text, the confirmation icon, Yes and No. True
  // for Yes; closing the box any other way answers No.
  virtual bool Confirm(const std::string& text) = 0;
};

}  // namespace rvx
