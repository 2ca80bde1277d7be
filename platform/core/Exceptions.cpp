#include "platform/core/Exceptions.h"

#include <cstring>

namespace platform {

namespace {
std::string SystemErrorText(int error_code) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string("Unknown error");
}
}  // namespace

void Exception::AddNote(const std::string& note) {
  message_ += " (" + note + ")";
}

void NoteOtherError(const std::exception_ptr& error, const std::string& lead,
                    const std::exception_ptr& other) noexcept {
  if (error == nullptr) return;
  try {
    std::string what = "an unknown exception";
    try {
      std::rethrow_exception(other);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    // The Itanium ABI rethrows the held object itself, not a copy: the note
    // reaches the error the handler rethrows.
    try {
      std::rethrow_exception(error);
    } catch (Exception& e) {
      e.AddNote(lead + what);
    } catch (...) {
    }
  } catch (...) {
    // No memory for the note: the error goes out as it was.
  }
}

void NoteCleanupFailure(const std::exception_ptr& error,
                        const std::exception_ptr& cleanup_error) noexcept {
  NoteOtherError(error, "the cleanup after it failed too: ", cleanup_error);
}

EOSError::EOSError(int error_code, const std::string& context)
    : Exception(context + ": " + SystemErrorText(error_code) + " (" + std::to_string(error_code) +
                ")"),
      error_code_(error_code) {}

}  // namespace platform
