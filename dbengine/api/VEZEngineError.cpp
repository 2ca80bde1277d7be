/*
 * Turns the nonzero result codes of a cursor's record operations into raised EVEZEngineError
 * exceptions, and reads engine error numbers back out of caught exceptions. A code's text comes
 * from the fixed table, except -8, whose text and native number are the cursor's own.
 * NativeErrorOf checks for an EVEZException first, then an EVEZEngineError, and last the " -
 * Native error: " tail of that error's message. The IsAnswerSaidOnce overloads and SaysChangeMade
 * all classify the one number it returns.
 */
#include "dbengine/api/VEZEngineError.h"

#include <array>
#include <charconv>
#include <string_view>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/storage/VEZDiskDatabaseData.h"

namespace vez {

namespace {

// Texts of -1 .. -13 in order; -8 carries the cursor's own message.
constexpr std::array<const char*, 13> kCodeTexts = {
    "Error adding record",
    "Error updating record",
    "Error deleting record",
    "Error updating record - record was modified by other process",
    "Error deleting record - record was modified by other process",
    "Error updating record - record was deleted by other process",
    "Error deleting record - record was deleted by other process",
    "",
    "Cannot update record in temporary mode",
    "Cannot delete record in temporary mode",
    "Cannot cancel operation in temporary mode",
    "Record is locked",
    "Table is locked",
};

std::string MessageOf(std::int32_t error_code, const std::string& error_message) {
  return "VEZ Engine Error # " + std::to_string(error_code) + " " + error_message;
}

}  // namespace

std::string EVEZEngineError::CodeText(std::int32_t error_code) {
  // The index is -code - 1, so -1 picks entry 0 and -13 picks entry 12. -8 picks entry 7, which is
  // empty.
  if (error_code > -1 || error_code < -13) return {};
  return kCodeTexts[static_cast<std::size_t>(-error_code - 1)];
}

// The message and ErrorMessage get the same text. For code -12 with text "x" and native 5, the
// message is "VEZ Engine Error # -12 Record is locked" and NativeError is 0. Only -8 keeps "x" and
// 5.
EVEZEngineError::EVEZEngineError(std::int32_t error_code, const std::string& error_message,
                                 std::int32_t native_error)
    : platform::EDatabaseError(
          MessageOf(error_code, error_code == -8 ? error_message : CodeText(error_code))),
      FErrorCode(error_code),
      FErrorMessage(error_code == -8 ? error_message : CodeText(error_code)),
      FNativeError(error_code == -8 ? native_error : 0) {}

void EVEZEngineError::AddNote(const std::string& note) {
  // Both the base message and ErrorMessage take the note, so the two stay in step.
  SetMessage(WithNoteBeforeNativeError(Message(), note));
  FErrorMessage = WithNoteBeforeNativeError(FErrorMessage, note);
}

void RaiseEngineError(std::int32_t error_code, const std::string& error_message,
                      std::int32_t native_error) {
  throw EVEZEngineError(error_code, error_message, native_error);
}

void CheckEngineResult(std::int32_t error_code, const std::string& error_message,
                       std::int32_t native_error) {
  if (error_code != 0) RaiseEngineError(error_code, error_message, native_error);
}

std::int32_t NativeErrorIn(const std::string& message) noexcept {
  static constexpr std::string_view kMark = " - Native error: ";
  // rfind takes the last mark in the message, so only the final one counts.
  const std::size_t at = message.rfind(kMark);
  if (at == std::string::npos) return 0;
  const char* first = message.data() + at + kMark.size();
  const char* const last = message.data() + message.size();
  // Spaces after the mark are skipped, and everything from there to the end must be the number. "-
  // Native error:  30547" gives 30547. "- Native error: 12x", an empty tail and a number beyond
  // int32 all give 0.
  while (first != last && *first == ' ')
    ++first;
  std::int32_t number = 0;
  const auto [end, error] = std::from_chars(first, last, number);
  return error == std::errc() && end == last ? number : 0;
}

std::int32_t NativeErrorOf(const std::exception& error) noexcept {
  if (const auto* engine = dynamic_cast<const EVEZException*>(&error)) return engine->NativeError();
  // An EVEZEngineError raised with native 0 falls back to the number at its message's tail.
  if (const auto* record = dynamic_cast<const EVEZEngineError*>(&error))
    return record->NativeError() != 0 ? record->NativeError() : NativeErrorIn(error.what());
  return 0;
}

bool IsAnswerSaidOnce(std::int32_t native_error) noexcept {
  return AnswerSaidOnce(native_error);
}

bool IsAnswerSaidOnce(const std::exception& error) noexcept {
  return IsAnswerSaidOnce(NativeErrorOf(error));
}

bool IsAnswerSaidOnce(const std::exception_ptr& error) noexcept {
  try {
    // Rethrowing recovers the exception's type. A null pointer, or an exception not derived from
    // std::exception, gives false.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return IsAnswerSaidOnce(e);
  } catch (...) {
  }
  return false;
}

bool SaysChangeMade(const std::exception& error) noexcept {
  const std::int32_t number = NativeErrorOf(error);
  return CommitWritten(number) || number == kCommittedAtRollback;
}

}  // namespace vez
