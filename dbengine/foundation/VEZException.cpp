/*
 * Builds engine exception messages that end in the native error number and lets notes be inserted
 * ahead of that number.
 */
#include "dbengine/foundation/VEZException.h"

namespace vez {

namespace {
std::string FormattedText(std::string_view message,
                          std::initializer_list<platform::FormatArg> args) {
  // A Format failure on bad arguments becomes a marked message, so the exception still gets
  // readable text.
  try {
    return platform::Format(message, args);
  } catch (const platform::Exception&) {
    return std::string(message) + " Arguments are invalid!";
  }
}
}  // namespace

EVEZException::EVEZException(std::int32_t native_error, std::string_view message)
    : platform::Exception(std::string(message) +
                          " - Native error: " + platform::Format("%.5d", {native_error})),
      native_error_(native_error) {}

EVEZException::EVEZException(std::int32_t native_error, std::string_view message,
                             std::initializer_list<platform::FormatArg> args)
    : platform::Exception(FormattedText(message, args) +
                          " - Native error: " + platform::Format("%5d", {native_error})),
      native_error_(native_error) {}

void EVEZException::AddNote(const std::string& note) {
  SetMessage(WithNoteBeforeNativeError(Message(), note));
}

std::string WithNoteBeforeNativeError(const std::string& message, const std::string& note) {
  // Searches from the end so a message quoting another engine error keeps its own trailing number:
  // "A - Native error: 1 - Native error: 2" gets the note before the second marker.
  const std::size_t at = message.rfind(" - Native error: ");
  const std::size_t end = at == std::string::npos ? message.size() : at;
  return message.substr(0, end) + " (" + note + ")" + message.substr(end);
}

}  // namespace vez
