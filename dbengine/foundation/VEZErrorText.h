// The text of a caught error, for a message that reports it as the cause of
// another (a step that failed after its work was done, a log line).
//
// Thread safety: none needed; it reads only the error handed in.
#pragma once

#include <exception>
#include <string>

namespace vez {

// What the error says; "Unknown exception" for one that is no std::exception.
// A null error_ptr reads as unknown too.
inline std::string MessageOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Unknown exception";
}

}  // namespace vez
