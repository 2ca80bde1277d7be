#include "app/reports/CsvText.h"

#include <cmath>
#include <cstring>

#include "platform/core/FormatSettings.h"
#include "platform/core/TextConvert.h"
#include "platform/os/File.h"

namespace rvx {

namespace {

// Flushed to the file when the buffer holds this much.
constexpr std::size_t kFlushSize = 1 << 20;
// Below this magnitude a value has at most 5 integer digits, so two decimals
// are the rounding position whatever the precision of 8.
constexpr double kFastLimit = 1e5;
// A product value x 100 lies within a few 1e-9 of the exact one below the
// limit; a fraction this far from a half rounds the same either way.
constexpr double kTieMargin = 1e-6;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// REQUIRES: v < 100.
char* WriteTwoDigits(char* at, unsigned v) {
  std::memcpy(at, kDigitPairs + 2 * v, 2);
  return at + 2;
}

// REQUIRES: v < 1,000,000. Written from its last digit back, in pairs.
char* WriteUnsigned(char* at, unsigned v) {
  const int digits = v < 10 ? 1 : v < 100 ? 2 : v < 1000 ? 3 : v < 10000 ? 4 : v < 100000 ? 5 : 6;
  char* end = at + digits;
  char* p = end;
  while (v >= 100) {
    p -= 2;
    std::memcpy(p, kDigitPairs + 2 * (v % 100), 2);
    v /= 100;
  }
  if (v >= 10) {
    std::memcpy(p - 2, kDigitPairs + 2 * v, 2);
  } else {
    p[-1] = static_cast<char>('0' + v);
  }
  return end;
}

// The longest date text WriteFast copies.
constexpr std::size_t kDateRoom = TSampleTimeText::kFastRoom - 9;

}  // namespace

std::string CsvField(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
  return QuotedCsvField(text);
}

std::string QuotedCsvField(std::string_view text) {
  std::string s;
  s.reserve(text.size() + 2);
  s += '"';
  for (char c : text) {
    if (c == '"') s += '"';
    s += c;
  }
  s += '"';
  return s;
}

char* WriteFixed2Fast(char* at, double value) {
  if (!(std::fabs(value) < kFastLimit)) return nullptr;
  const double scaled = std::fabs(value) * 100;
  const double whole = std::floor(scaled);
  const double fraction = scaled - whole;  // exact: both lie on the same grid
  if (std::fabs(fraction - 0.5) < kTieMargin) return nullptr;
  const auto cents = static_cast<unsigned>(fraction > 0.5 ? whole + 1 : whole);
  if (cents != 0 && std::signbit(value)) *at++ = '-';
  at = WriteUnsigned(at, cents / 100);
  *at++ = '.';
  return WriteTwoDigits(at, cents % 100);
}

void AppendFixed2(std::string& out, double value) {
  char text[kFixed2FastRoom];
  const char* end =
      platform::FormatSettings().DecimalSeparator == '.' ? WriteFixed2Fast(text, value) : nullptr;
  if (end) {
    out.append(text, static_cast<std::size_t>(end - text));
    return;
  }
  out += platform::FloatToStrF(value, platform::TFloatFormat::ffFixed, 8, 2);
}

TSampleTimeText::TSampleTimeText() {
  const platform::TFormatSettings& fs = platform::FormatSettings();
  en_gb_times_ = fs.LongTimeFormat == "hh:nn:ss" && fs.TimeSeparator == ':';
}

char* TSampleTimeText::WriteFast(char* at, platform::TDateTime time) {
  if (!en_gb_times_ || !(time >= 0 && time <= platform::MaxDateTime)) return nullptr;
  // The decoder's own split: the time rounded to the millisecond, a time
  // that rounds to midnight carried into the next day.
  double days = 0;
  std::int32_t ms = 0;
  platform::SplitDateTime(time, days, ms);
  if (days != day_) {
    day_text_ = platform::DateToStr(days);
    day_ = days;
  }
  if (day_text_.size() > kDateRoom) return nullptr;
  std::memcpy(at, day_text_.data(), day_text_.size());
  at += day_text_.size();
  *at++ = ',';
  const auto seconds = static_cast<unsigned>(ms / 1000);
  at = WriteTwoDigits(at, seconds / 3600);
  *at++ = ':';
  at = WriteTwoDigits(at, seconds / 60 % 60);
  *at++ = ':';
  return WriteTwoDigits(at, seconds % 60);
}

void TSampleTimeText::Append(std::string& out, platform::TDateTime time) {
  char text[kFastRoom];
  if (const char* end = WriteFast(text, time)) {
    out.append(text, static_cast<std::size_t>(end - text));
    return;
  }
  out += platform::DateToStr(time);
  out += ',';
  out += platform::TimeToStr(time);
}

TCsvFileWriter::TCsvFileWriter(platform::File& file) : file_(file) {
  buffer_.reserve(kFlushSize + 4096);
}

void TCsvFileWriter::Line(std::string_view text) {
  buffer_ += text;
  EndLine();
}

void TCsvFileWriter::EndLine() {
  buffer_ += "\r\n";
  if (buffer_.size() >= kFlushSize) Flush();
}

void TCsvFileWriter::Flush() {
  if (buffer_.empty()) return;
  file_.WriteAt(written_, buffer_.data(), buffer_.size());
  written_ += static_cast<std::int64_t>(buffer_.size());
  buffer_.clear();
}

void TCsvFileWriter::Finish() {
  Flush();
}

}  // namespace rvx
