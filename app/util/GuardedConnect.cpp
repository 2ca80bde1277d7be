#include "app/util/GuardedConnect.h"

#include <cstdio>

#include "app/util/MessageBox.h"
#include "platform/core/CodePage.h"

namespace rvx {

namespace {
MessageBox* g_box = nullptr;
}  // namespace

void SetSlotErrorBox(MessageBox* box) {
  g_box = box;
}

void ShowSlotError(const char* text) noexcept {
  try {
    if (g_box != nullptr) {
      g_box->ShowError(text);
      return;
    }
  } catch (...) {
    // The box failed as well: the error stream is all that is left.
  }
  // The error stream carries UTF-8; the box's text is Windows-1252.
  std::fprintf(stderr, "RVX: %s\n", platform::AnsiToUtf8(text).c_str());
}

}  // namespace rvx
