// The CSV pieces: quoting, and the fast number and time texts checked
// against the platform's own formatters on random and edge values.
#include "app/reports/CsvText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "platform/core/DateTime.h"
#include "platform/core/Exceptions.h"
#include "platform/core/TextConvert.h"
#include "platform/os/File.h"
#include "tests/app/reports/ReportTestSupport.h"

namespace rvx {
namespace {

using platform::TFloatFormat;

// The platform's own fixed-point text with two decimals and precision 8; every fast writer in
// these tests must reproduce it byte for byte.
std::string Reference(double v) {
  return platform::FloatToStrF(v, TFloatFormat::ffFixed, 8, 2);
}

// Appends to an empty string, so the result is exactly what AppendFixed2 writes for v; it is held
// to the reference even for values the in-place writer declines.
std::string Fast(double v) {
  std::string s;
  AppendFixed2(s, v);
  return s;
}

TEST(CsvTextTest, FieldsAreQuotedOnlyWhenTheyMustBe) {
  struct Row {
    const char* in;
    const char* field;
    const char* quoted;
  };
  // A comma, a double quote or a line break forces quotes and inner quotes are doubled; an empty
  // or plain field, or one with a non-ASCII byte, stays bare in CsvField, while QuotedCsvField
  // quotes everything.
  const Row rows[] = {
      {"Vessel: M.V. Ocean", "Vessel: M.V. Ocean", "\"Vessel: M.V. Ocean\""},
      {"", "", "\"\""},
      {"Run 1, port", "\"Run 1, port\"", "\"Run 1, port\""},
      {"Run \"A\"", "\"Run \"\"A\"\"\"", "\"Run \"\"A\"\"\""},
      {"two\r\nlines", "\"two\r\nlines\"", "\"two\r\nlines\""},
      {"line\nfeed", "\"line\nfeed\"", "\"line\nfeed\""},
      {"caf\xE9", "caf\xE9", "\"caf\xE9\""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(CsvField(r.in), r.field);
    EXPECT_EQ(QuotedCsvField(r.in), r.quoted);
  }
}

TEST(CsvTextTest, FixedTwoEdgeValuesMatchFloatToStrF) {
  // Signed zero, values just beside and on cent ties, decimal ties that binary stores slightly off
  // (2.675, 1.005, 0.145), the five-integer-digit edge around 99999.995 and 100000, huge values, a
  // denormal, NaN and both infinities.
  const double values[] = {0,
                           -0.0,
                           0.001,
                           -0.001,
                           -0.004999,
                           -0.005,
                           0.005,
                           0.125,
                           -0.125,
                           0.375,
                           2.675,
                           1.005,
                           0.145,
                           8500,
                           8499.995,
                           99999.994,
                           99999.995,
                           99999.999,
                           -99999.995,
                           100000,
                           123456.789,
                           12345678.9,
                           123456789.0,
                           1e15,
                           -1e15,
                           1.0 / 3,
                           2.0 / 3,
                           85.27,
                           1e-320,
                           std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double v : values) {
    // Hexfloat shows the exact binary value, which decides which side of a tie a value falls on
    // when its decimal print looks like a tie.
    SCOPED_TRACE(testing::Message() << std::hexfloat << v);
    EXPECT_EQ(Fast(v), Reference(v));
  }
  // 0.125 is exactly representable, so this is a true tie and must round up to 0.13; -0.125
  // likewise gives -0.13.
  EXPECT_EQ(Fast(0.125), "0.13");   // an exact tie goes away from zero
  EXPECT_EQ(Fast(-0.001), "0.00");  // no sign on a zero text
}

TEST(CsvTextTest, FixedTwoMatchesFloatToStrFOnRandomValues) {
  // A fixed seed keeps the 200000 values the same on every run, so a failure repeats.
  std::mt19937_64 random(20240201);
  std::uniform_real_distribution<double> wide(-120000, 120000);
  std::uniform_real_distribution<double> small(-2, 2);
  std::uniform_int_distribution<std::int64_t> eighths(-800000, 800000);
  std::uniform_int_distribution<std::int64_t> thousandths(-100000000, 100000000);
  std::uniform_int_distribution<int> exponent(-12, 14);
  for (int i = 0; i < 200000; ++i) {
    double v = 0;
    // Six kinds in turn: wide values past 100000, small values, multiples of one eighth (0.375 is
    // an exact tie at the third decimal), thousandths that are ties only in decimal, the double
    // just toward zero from such a thousandth, and values scaled from 1e-12 to 1e14.
    switch (i % 6) {
      case 0:
        v = wide(random);
        break;
      case 1:
        v = small(random);
        break;
      case 2:
        v = static_cast<double>(eighths(random)) / 8;
        break;  // exact ties
      case 3:
        v = static_cast<double>(thousandths(random)) / 1000;
        break;  // near ties
      case 4:
        v = std::nextafter(static_cast<double>(thousandths(random)) / 1000, 0.0);
        break;
      default:
        v = small(random) * std::pow(10.0, exponent(random));
        break;
    }
    // ASSERT stops at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(Fast(v), Reference(v)) << std::hexfloat << v;
  }
}

TEST(CsvTextTest, SampleTimesMatchDateToStrAndTimeToStr) {
  std::mt19937_64 random(11);
  // Times are serial days with the time of day as the fraction, so 36526 is the first day of 2000
  // and one millisecond is 1/86400000.
  std::uniform_int_distribution<int> day(36526, 47482);  // 2000 .. 2029
  std::uniform_int_distribution<std::int64_t> ms(0, 86399999);
  std::uniform_real_distribution<double> fraction(0, 1);
  TSampleTimeText texts;
  auto check = [&](double t) {
    std::string fast;
    texts.Append(fast, t);
    ASSERT_EQ(fast, platform::DateToStr(t) + "," + platform::TimeToStr(t)) << std::hexfloat << t;
  };
  for (int i = 0; i < 100000; ++i) {
    const double d = day(random);
    switch (i % 4) {
      case 0:
        check(d + fraction(random));
        break;
      case 1:
        check(d + static_cast<double>(ms(random)) / 86400000.0);
        break;
      // Just below midnight: rounds into the next day.
      case 2:
        // The largest double below the next midnight, which the platform rounds up into the next
        // day; the fast text must roll the date over too.
        check(std::nextafter(d + 1.0, 0.0));
        break;
      // A run of samples within one day: the cached date text serves them.
      default:
        // Twenty samples a tenth of a second apart (1/864000 day) in one afternoon, so the cached
        // date text is reused and must stay right.
        for (int k = 0; k < 20; ++k)
          check(d + 0.5 + k / 864000.0);
    }
  }
  check(0);
  check(-1.25);  // before 1899-12-30: the platform's own path
  // NaN makes the check throw EConvertError, the same exception the platform formatters give.
  EXPECT_THROW(check(std::numeric_limits<double>::quiet_NaN()), platform::EConvertError);
}

// The in-place writer gives the text of FloatToStrF or declines; it declines
// only ties and values beyond five integer digits.
TEST(CsvTextTest, FixedTwoInPlaceWritesFloatToStrFTextOrDeclines) {
  // Rows where written is false must make WriteFixed2Fast return nullptr; true rows must be
  // written in place and match the reference.
  struct Row {
    double value;
    bool written;  // whether the in-place writer must be sure of it
  };
  const Row rows[] = {
      {0, true},
      {-0.0, true},
      {0.004999, true},
      {-0.004999, true},
      {0.005, false},
      {-0.005, false},
      {0.015, false},
      {0.125, false},
      {-0.125, false},
      {2.675, false},
      {1.005, false},
      {0.145, false},
      {0.994999, true},
      {0.995001, true},
      {9.995, false},
      {-9.994999, true},
      {99.999, true},
      {99999.994, true},
      {99999.995, false},
      {99999.996, true},
      {-99999.996, true},
      {99999.9999, true},
      {100000, false},
      {-100000, false},
      {123456.789, false},
      {1e15, false},
      {8500, true},
      {8499.995, false},
      {85.27, true},
      {-85.27, true},
      {1e-320, true},
      {1.0 / 3, true},
      {-2.0 / 3, true},
      {760.0 * 1.3558, true},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
      {-std::numeric_limits<double>::infinity(), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << r.value);
    // kFixed2FastRoom is the buffer size the writer needs; the returned pointer is one past the
    // last character, and on nullptr the buffer is not read.
    char text[kFixed2FastRoom];
    const char* end = WriteFixed2Fast(text, r.value);
    EXPECT_EQ(end != nullptr, r.written);
    if (end) {
      EXPECT_EQ(std::string(const_cast<const char*>(text), end), Reference(r.value));
    }
    EXPECT_EQ(Fast(r.value), Reference(r.value));
  }
  // Cents up to ±9999999 keep values within ±99999.99, where the in-place writer is meant to
  // answer.
  std::mt19937_64 random(7);
  std::uniform_int_distribution<std::int64_t> cents(-9999999, 9999999);
  std::uniform_int_distribution<int> nudge(-3, 3);
  for (int i = 0; i < 300000; ++i) {
    // Around every kind of cent boundary, ties and their neighbours included.
    double v = (static_cast<double>(cents(random)) + 0.5 * (i % 3)) / 100;
    // Moves v one ulp per step toward the sign of k and walks k back to zero, so k = -2 gives two
    // steps downward and k = 0 leaves v alone.
    for (int k = nudge(random); k != 0; k += k > 0 ? -1 : 1)
      v = std::nextafter(v, k > 0 ? HUGE_VAL : -HUGE_VAL);
    char text[kFixed2FastRoom];
    // Declining is allowed here; only a text the writer does produce must equal the reference.
    if (const char* end = WriteFixed2Fast(text, v)) {
      ASSERT_EQ(std::string(const_cast<const char*>(text), end), Reference(v))
          << std::hexfloat << v;
    }
  }
}

// Sample times around day, month and year ends, leap days and the
// millisecond rounding, written in place and appended, against DateToStr and
// TimeToStr.
TEST(CsvTextTest, SampleTimesAcrossRolloversMatchDateToStrAndTimeToStr) {
  struct Day {
    int year, month, day;
  };
  // The serial epoch, the 1900 and 2100 century years without a leap day, the 2000 leap year,
  // month and year ends, and the last representable day.
  const Day days[] = {{1899, 12, 30}, {1900, 2, 28}, {1900, 3, 1},  {1999, 12, 31},
                      {2000, 1, 1},   {2000, 2, 28}, {2000, 2, 29}, {2000, 3, 1},
                      {2023, 2, 28},  {2023, 3, 1},  {2024, 2, 29}, {2024, 12, 31},
                      {2100, 2, 28},  {2100, 3, 1},  {9999, 12, 31}};
  // Milliseconds from midnight, as fractions of the millisecond too.
  const double offsets_ms[] = {0,        0.4999,    0.5,        0.5001,     1,
                               499.5,    999.4999,  999.5,      999.9,      1000,
                               59999.5,  3599999.5, 43200000,   86399000,   86399499,
                               86399500, 86399999,  86399999.4, 86399999.5, 86399999.9};
  TSampleTimeText texts;
  for (const Day& d : days) {
    const double midnight = platform::EncodeDate(d.year, d.month, d.day);
    for (double ms : offsets_ms) {
      const double t = midnight + ms / 86400000.0;
      // Late offsets on 9999-12-31 pass the platform's maximum and are skipped, as is any
      // neighbour beyond it.
      if (t > platform::MaxDateTime) continue;
      // Each time is checked with its two neighbouring doubles, so rounding at half-millisecond
      // boundaries is tried from both sides.
      for (double v : {t, std::nextafter(t, 0.0), std::nextafter(t, HUGE_VAL)}) {
        if (v > platform::MaxDateTime) continue;
        SCOPED_TRACE(testing::Message() << d.year << "-" << d.month << "-" << d.day << " + " << ms
                                        << " ms " << std::hexfloat << v);
        const std::string expected = platform::DateToStr(v) + "," + platform::TimeToStr(v);
        char text[TSampleTimeText::kFastRoom];
        const char* end = texts.WriteFast(text, v);
        // From the epoch day onward the in-place path must never decline, and Append must agree
        // with it.
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(std::string(const_cast<const char*>(text), end), expected);
        std::string appended;
        texts.Append(appended, v);
        EXPECT_EQ(appended, expected);
      }
    }
  }
  // Before 1899-12-30 only the platform's formatters write the time.
  char text[TSampleTimeText::kFastRoom];
  // A negative serial time is declined in place, yet Append still gives the platform's text.
  EXPECT_EQ(texts.WriteFast(text, -0.25), nullptr);
  std::string appended;
  texts.Append(appended, -0.25);
  EXPECT_EQ(appended, platform::DateToStr(-0.25) + "," + platform::TimeToStr(-0.25));
}

TEST(CsvTextTest, WriterEndsLinesWithCrLfAndFlushesLargeFiles) {
  test::ScopedDocumentsFolder docs;
  const std::string path = docs.Path() + "/lines.csv";
  std::string expected;
  {
    // kDenyWrite share mode; the file is owned by the unique_ptr and outlives the writer inside
    // this block.
    const std::unique_ptr<platform::File> file =
        platform::DefaultFileSystem().CreateFile(path, platform::FileShare::kDenyWrite);
    TCsvFileWriter out(*file);
    for (int i = 0; i < 200000; ++i) {
      const std::string line = "line " + std::to_string(i) + ",\xE9";
      out.Line(line);
      expected += line + "\r\n";
    }
    // Text built directly in Buffer() gets its CRLF from EndLine, and Finish writes what is still
    // buffered.
    out.Buffer() += "built in place";
    out.EndLine();
    expected += "built in place\r\n";
    out.Finish();
  }
  // Over 2 MiB of output, so the writer has to flush several times before Finish and keep every
  // line in order.
  EXPECT_GT(expected.size(), 2u << 20);
  EXPECT_EQ(test::ReadFileBytes(path), expected);
}

TEST(CsvTextTest, WriterReportsFilesItCannotWriteAndKeepsWhatWasWritten) {
  test::ScopedDocumentsFolder docs;
  // The disk fills after the first megabyte.
  class FullAfterFirstWrite : public platform::FileSystemWrapper {
   public:
    using FileSystemWrapper::FileSystemWrapper;
    std::unique_ptr<platform::File> CreateFile(const std::string& path,
                                               platform::FileShare share) override {
      class File : public platform::FileWrapper {
       public:
        using FileWrapper::FileWrapper;
        void WriteAt(std::int64_t offset, const void* data, std::size_t count) override {
          // Any write past offset 0 fails with ENOSPC, so only the writer's first flush reaches
          // the disk.
          if (offset > 0) throw platform::EOSError(ENOSPC, "injected");
          FileWrapper::WriteAt(offset, data, count);
        }
      };
      return std::make_unique<File>(Target().CreateFile(path, share));
    }
  } full(platform::PosixFileSystem());
  const std::string path = docs.Path() + "/full.csv";
  {
    // The test relies on DefaultFileSystem() giving the wrapper while scope lives, so the writer's
    // file is the failing one.
    platform::ScopedFileSystem scope(full);
    const std::unique_ptr<platform::File> file =
        platform::DefaultFileSystem().CreateFile(path, platform::FileShare::kDenyWrite);
    TCsvFileWriter out(*file);
    // 300000 lines of 12 bytes is about 3.6 MB, so a later flush or Finish meets the injected
    // error and the EOSError must reach the caller.
    EXPECT_THROW(
        {
          for (int i = 0; i < 300000; ++i)
            out.Line("0123456789");
          out.Finish();
        },
        platform::EOSError);
  }
  const std::string written = test::ReadFileBytes(path);
  // The one accepted write was at least 1 MiB and starts with whole CRLF-ended lines; the failure
  // does not drop what was already written.
  EXPECT_GE(written.size(), 1u << 20);
  EXPECT_EQ(written.substr(0, 24), "0123456789\r\n0123456789\r\n");
}

}  // namespace
}  // namespace rvx
