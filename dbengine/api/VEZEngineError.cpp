#include "dbengine/api/VEZEngineError.h"

#include <array>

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
  if (error_code > -1 || error_code < -13) return {};
  return kCodeTexts[static_cast<std::size_t>(-error_code - 1)];
}

EVEZEngineError::EVEZEngineError(std::int32_t error_code, const std::string& error_message,
                                 std::int32_t native_error)
    : platform::EDatabaseError(
          MessageOf(error_code, error_code == -8 ? error_message : CodeText(error_code))),
      FErrorCode(error_code),
      FErrorMessage(error_code == -8 ? error_message : CodeText(error_code)),
      FNativeError(error_code == -8 ? native_error : 0) {}

void EVEZEngineError::AddNote(const std::string& note) {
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

bool IsAnswerSaidOnce(const std::exception& error) noexcept {
  if (const auto* engine = dynamic_cast<const EVEZException*>(&error))
    return AnswerSaidOnce(engine->NativeError());
  if (const auto* record = dynamic_cast<const EVEZEngineError*>(&error))
    return AnswerSaidOnce(record->NativeError());
  return false;
}

bool IsAnswerSaidOnce(const std::exception_ptr& error) noexcept {
  if (error == nullptr) return false;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return IsAnswerSaidOnce(e);
  } catch (...) {
    return false;
  }
}

}  // namespace vez
