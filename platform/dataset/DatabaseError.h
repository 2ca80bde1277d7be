// EDatabaseError: misuse of a dataset or a field (closed dataset, not in edit
// mode, unknown field, bad value for a field). The engine's record-operation
// error derives from it, so one handler catches both.
#pragma once

#include <string>
#include <string_view>

#include "platform/core/Exceptions.h"

namespace platform {

class EDatabaseError : public Exception {
  using Exception::Exception;
};

// The error a data provider reports for a change it could not apply: the
// message of the failure, a context, the error code and the code of the
// error before it in the same batch.
class EUpdateError : public EDatabaseError {
 public:
  EUpdateError(std::string message, std::string context, int error_code, int previous_error)
      : EDatabaseError(std::move(message)),
        context_(std::move(context)),
        error_code_(error_code),
        previous_error_(previous_error) {}
  const std::string& Context() const noexcept { return context_; }
  int ErrorCode() const noexcept { return error_code_; }
  int PreviousError() const noexcept { return previous_error_; }

 private:
  std::string context_;
  int error_code_;
  int previous_error_;
};

// Raises EDatabaseError with the message, prefixed by "<component>: " when
// a component name is given, as the platform does for named components.
[[noreturn]] void DatabaseError(std::string_view message, std::string_view component = {});

}  // namespace platform
