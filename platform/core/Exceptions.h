// The one exception hierarchy of the program. Every error the platform layer,
// the engine and the application raise derives from platform::Exception, which
// carries its message text. Exceptions are values: safe to copy, never thrown
// from destructors.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace platform {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // Says beside this error what failed after it: the note joins the
  // message, whose own words come first; the kind and numbers stay.
  virtual void AddNote(const std::string& note);

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_;
};

// Notes lead + other's message in the Exception error holds (the object
// itself: a rethrow of error carries it); nothing for a null error or one of
// another kind.
void NoteOtherError(const std::exception_ptr& error, const std::string& lead,
                    const std::exception_ptr& other) noexcept;
// NoteOtherError for the error of the cleanup after error (see
// CleanUpKeepingError).
void NoteCleanupFailure(const std::exception_ptr& error,
                        const std::exception_ptr& cleanup_error) noexcept;

// Runs cleanup (a Cancel, a rollback, a batch's end, a re-read, an unlock)
// in the handler of a failed operation, whose error stays the answer the
// handler rethrows: what cleanup raises is noted in that error's message
// (the handled object itself, so its kind and numbers stay), never thrown
// in its place. Returns whether cleanup ran without raising.
template <typename Cleanup>
bool CleanUpKeepingError(Cleanup&& cleanup) noexcept {
  const std::exception_ptr error = std::current_exception();
  try {
    std::forward<Cleanup>(cleanup)();
    return true;
  } catch (...) {
    NoteCleanupFailure(error, std::current_exception());
  }
  return false;
}

// Size, counter or offset arithmetic that would wrap.
class EIntOverflow : public Exception {
 public:
  EIntOverflow() : Exception("Arithmetic overflow") {}
  using Exception::Exception;
};

// Text that does not convert to the requested value, or a bad format string.
class EConvertError : public Exception {
  using Exception::Exception;
};

// A value that cannot be seen as the requested type.
class EInvalidCast : public Exception {
  using Exception::Exception;
};

// A failed operating-system call; the message carries the system's text.
class EOSError : public Exception {
 public:
  // Builds "<context>: <strerror(error_code)> (<error_code>)".
  EOSError(int error_code, const std::string& context);
  int ErrorCode() const noexcept { return error_code_; }

 private:
  int error_code_;
};

// An index outside a list's bounds.
class EListError : public Exception {
  using Exception::Exception;
};

// A mathematical routine given an argument outside its domain.
class EMathError : public Exception {
  using Exception::Exception;
};

// A stream that could not deliver or take the bytes asked for.
class EReadError : public Exception {
  using Exception::Exception;
};
class EWriteError : public Exception {
  using Exception::Exception;
};

// The silent exception: ends an operation the user chose to abandon. The
// exception handler reports nothing for it.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
  using Exception::Exception;
};

}  // namespace platform
