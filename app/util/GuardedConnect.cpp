#include "app/util/GuardedConnect.h"

#include <cstdio>

#include "app/util/MessageBox.h"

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
  std::fprintf(stderr, "RVX: %s\n", text);
}

}  // namespace rvx
