/*
 * Implements the error routine and its never-raising wrapper. Every text is first cut to
 * kTextLimit and then, for the row, to its column. The log is trimmed before the level is looked
 * at. LogOrHold runs newError at kLog and turns any failure into a Qt warning instead of letting
 * it pass to the caller.
 */
#include "app/acquisition/ErrorLog.h"

#include <QtGlobal>

#include <algorithm>
#include <exception>

#include "platform/core/Clock.h"
#include "platform/core/CodePage.h"

namespace rvx {

namespace {

// Returns a prefix of at most size chars (bytes, not characters); min keeps substr in range when
// size exceeds the text. For example, "Shaft: Starboard Shaft" (22) cut to 20 gives "Shaft:
// Starboard Sha".
std::string Cut(std::string_view text, std::size_t size) {
  return std::string(text.substr(0, std::min(size, text.size())));
}

}  // namespace

ErrorLog::Row ErrorLog::MakeRow(std::string_view UnitName, std::string_view FunctionName,
                                std::string_view MessageStr) {
  // Each column is shorter than kTextLimit, so the double cut gives the same text as one cut to
  // the column. The time is read once, when the row is built.
  return Row{platform::Now(), Cut(Cut(UnitName, kTextLimit), kUnitNameSize),
             Cut(Cut(FunctionName, kTextLimit), kFunctionNameSize),
             Cut(Cut(MessageStr, kTextLimit), kMessageSize)};
}

void ErrorLog::newError(std::string_view UnitName, std::string_view FunctionName,
                        std::string_view MessageStr, int ErrCode) {
  // Cut once, so the box and the row both start from the same text.
  const std::string message = Cut(MessageStr, kTextLimit);
  PrepareToLog();
  // Trimming runs before the level check, so even a kShow call deletes a row. With 1001 rows, one
  // is deleted and a kLog append brings the count back to 1001.
  if (RowCount() > kMaxRows) DeleteOldestRow();
  if (ErrCode == kLog || ErrCode == kLogAndShow) {
    const Row row = MakeRow(UnitName, FunctionName, message);
    AppendRow(row.Time, row.UnitName, row.FunctionName, row.Message);
  }
  // The box comes after the append, so the row is already stored if the box's message loop
  // re-enters newError.
  if (ErrCode == kShow || ErrCode == kLogAndShow) box_.ShowError(message);
}

void ErrorLog::LogOrHold(std::string_view UnitName, std::string_view FunctionName,
                         std::string_view MessageStr) noexcept {
  // The outer try also catches what the warnings' own conversions throw, so nothing escapes the
  // noexcept function.
  try {
    try {
      newError(UnitName, FunctionName, MessageStr, kLog);
    } catch (const std::exception& e) {
      qWarning("RVX: an error could not be logged (%s): %s", platform::AnsiToUtf8(e.what()).c_str(),
               platform::AnsiToUtf8(MessageStr).c_str());
    } catch (...) {
      qWarning("RVX: an error could not be logged: %s", platform::AnsiToUtf8(MessageStr).c_str());
    }
  } catch (...) {
    // Out of memory for the warning itself: nothing is left to tell.
  }
}

void ErrorLog::ShowWithoutLog(std::string_view MessageStr) {
  box_.ShowError(Cut(MessageStr, kTextLimit));
}

}  // namespace rvx
