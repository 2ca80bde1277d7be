// EVEZEngineError: the error a dataset raises when a record operation of its
// cursor (edit, post, delete, cancel) reports a result code instead of
// raising (VEZCursor.h, TVEZCursorErrorCode). It derives from the dataset
// layer's EDatabaseError, so one handler catches both.
//
// Message: "VEZ Engine Error # " + the code in decimal + " " + ErrorMessage,
// where ErrorMessage is the fixed text of the code (-1 .. -13), the text the
// cursor gave for -8, and empty for any other code. With -8, NativeError is
// the number of the engine error the text is (0 when none).
//
// Thread safety: an exception object; the raising routines keep no state.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "platform/dataset/DatabaseError.h"

namespace vez {

class EVEZEngineError : public platform::EDatabaseError {
 public:
  EVEZEngineError(std::int32_t error_code, const std::string& error_message,
                  std::int32_t native_error = 0);

  std::int32_t ErrorCode() const noexcept { return FErrorCode; }
  const std::string& ErrorMessage() const noexcept { return FErrorMessage; }
  // The note goes before the engine's " - Native error: " the message
  // carries, so the number stays last.
  void AddNote(const std::string& note) override;
  std::int32_t NativeError() const noexcept { return FNativeError; }

  // The fixed text of a result code; for -8 and codes outside -1 .. -13 the
  // empty string.
  static std::string CodeText(std::int32_t error_code);

 private:
  std::int32_t FErrorCode;
  std::string FErrorMessage;
  std::int32_t FNativeError;
};

// Raises EVEZEngineError(error_code, error_message, native_error).
[[noreturn]] void RaiseEngineError(std::int32_t error_code, const std::string& error_message,
                                   std::int32_t native_error = 0);
// Nothing for 0; otherwise RaiseEngineError. The dataset calls it with the
// cursor's ErrorCode, ErrorMessage and ErrorNativeError after each edit,
// post, delete and cancel.
void CheckEngineResult(std::int32_t error_code, const std::string& error_message,
                       std::int32_t native_error = 0);

// The native error number an engine error carries: an EVEZException's own,
// or an EVEZEngineError's (a cursor's error relayed by its dataset: the one
// it was raised with, else the one its message ends with); 0 for any other
// error or a message without one.
std::int32_t NativeErrorOf(const std::exception& error) noexcept;
// The same for the number a message ends with (" - Native error: N").
std::int32_t NativeErrorIn(const std::string& message) noexcept;

// Whether an answer is said once: the change was made all the same (30547),
// is not settled yet (30548), or an earlier change of the session was found
// standing and nothing of this one was done (30549). Nothing that runs after
// it may retry the change, count it as skipped, wrap it or answer in its
// place: it goes out with its own number (AnswerSaidOnce of the storage).
bool IsAnswerSaidOnce(std::int32_t native_error) noexcept;
bool IsAnswerSaidOnce(const std::exception& error) noexcept;
// The same for an error being handled (false for one of no engine kind).
bool IsAnswerSaidOnce(const std::exception_ptr& error) noexcept;

// Whether an error says that the change it answers was made (its commit
// stands): a change made all the same, or a transaction's commit written.
// A caller never makes that change again.
bool SaysChangeMade(const std::exception& error) noexcept;

}  // namespace vez
