/*
 * Tests AssignFieldValue, which copies one field's value into another field whose type may differ.
 * Each test sets source fields on one fixture row, copies one source field into one destination
 * field, and reads the destination back. The tests cover conversions between numeric, text, wide
 * text, byte and blob kinds, and show that a null source gives a null destination. They also show
 * that a conversion that throws leaves the destination's previous value in place.
 */
#include "dbengine/foundation/VEZAssignFieldValue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/dataset/DatabaseError.h"
#include "tests/platform/dataset/FakeDataSet.h"

namespace vez {
namespace {

using platform::Variant;
using platform::test::FakeDataSet;

// A source row and an empty destination row with one column of each kind.
class AssignFieldValueTest : public ::testing::Test {
 protected:
  // Both rows get the same names and kinds, so any source column can be paired with any
  // destination column by name.
  static void Define(FakeDataSet& ds) {
    ds.DefineField("S", platform::ftString, 8);
    ds.DefineField("W", platform::ftWideString, 8);
    ds.DefineField("I", platform::ftInteger);
    ds.DefineField("L", platform::ftLargeint);
    ds.DefineField("F", platform::ftFloat);
    ds.DefineField("DT", platform::ftDateTime);
    ds.DefineField("VB", platform::ftVarBytes, 4);
    ds.DefineField("BL", platform::ftBlob);
    ds.DefineField("G", platform::ftGraphic);
    ds.DefineField("WM", platform::ftWideMemo);
  }
  // Each dataset is opened and given one appended row before any field is written or read.
  void SetUp() override {
    Define(src);
    Define(dst);
    src.Open();
    src.Append();
    dst.Open();
    dst.Append();
  }
  platform::Field& S(const char* n) { return src.FieldByName(n); }
  platform::Field& D(const char* n) { return dst.FieldByName(n); }
  FakeDataSet src, dst;
};

TEST_F(AssignFieldValueTest, CopiesByTheFieldTypes) {
  S("S").SetAsString("42");
  S("W").SetAsWideString(u"\u0416ab");
  S("I").SetAsInteger(-7);
  S("L").SetAsLargeInt(INT64_C(5000000000));
  S("F").SetAsFloat(2.5);
  S("DT").SetAsDateTime(45000.25);
  S("VB").SetAsString(std::string("\x01\x02\x03", 3));
  S("BL").SetAsString(std::string("a\0b", 3));
  S("WM").SetAsWideString(u"x\u0416");
  struct Row {
    const char* from;
    const char* to;
    std::function<void()> check;
  };
  // The pairs run in order against the one destination row, so each copy overwrites what an
  // earlier pair left in that column. For example, the string "42" becomes the integer 42, and
  // 5000000000 reaches the float column as exactly 5e9.
  const Row rows[] = {
      {"L", "L", [&] { EXPECT_EQ(D("L").AsLargeInt(), INT64_C(5000000000)); }},
      {"L", "F", [&] { EXPECT_EQ(D("F").AsFloat(), 5e9); }},
      {"I", "L", [&] { EXPECT_EQ(D("L").AsLargeInt(), -7); }},  // sign-extended
      {"I", "I", [&] { EXPECT_EQ(D("I").AsInteger(), -7); }},
      {"F", "F", [&] { EXPECT_EQ(D("F").AsFloat(), 2.5); }},
      {"DT", "DT", [&] { EXPECT_EQ(D("DT").AsDateTime(), 45000.25); }},
      {"S", "I", [&] { EXPECT_EQ(D("I").AsInteger(), 42); }},
      {"F", "S", [&] { EXPECT_EQ(D("S").AsString(), "2.5"); }},
      {"VB", "VB", [&] { EXPECT_EQ(D("VB").AsString(), std::string("\x01\x02\x03", 3)); }},
      {"BL", "G", [&] { EXPECT_EQ(D("G").AsString(), std::string("a\0b", 3)); }},
      {"WM", "S", [&] { EXPECT_EQ(D("S").AsWideString(), u"x?"); }},
      {"WM", "W", [&] { EXPECT_EQ(D("W").AsWideString(), u"x\u0416"); }},
      {"BL", "WM", [&] { EXPECT_EQ(D("WM").AsWideString(), std::u16string(u"a\0b", 3)); }},
      {"W", "BL",
       [&] {
         // The literal is split after \x04 because "\x04a" would be read as a single hex escape.
         // The six bytes are the three UTF-16 units of the wide source, each stored low byte
         // first.
         EXPECT_EQ(D("BL").AsString(), std::string("\x16\x04"
                                                   "a\0b\0",
                                                   6));
       }},
      {"BL", "W",
       [&] {
         // Three bytes read as one UTF-16 unit; the odd byte is dropped.
         EXPECT_EQ(D("W").AsWideString(), std::u16string(1, static_cast<char16_t>('a')));
       }},
  };
  // SCOPED_TRACE adds the pair's names to any failure inside the check.
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.from) + " -> " + r.to);
    AssignFieldValue(S(r.from), D(r.to));
    r.check();
  }
}

TEST_F(AssignFieldValueTest, GraphicHeaderIsDroppedBetweenBlobs) {
  // The source is this 8-byte header followed by the three payload bytes "PIC". Copying graphic to
  // blob keeps only the payload.
  std::string header("\x01\x00\x00\x01\x03\x00\x00\x00", 8);
  S("G").SetAsString(header + "PIC");
  AssignFieldValue(S("G"), D("BL"));
  EXPECT_EQ(D("BL").AsString(), "PIC");
  // A header whose size does not match is data, copied as it is.
  std::string other("\x01\x00\x00\x01\x09\x00\x00\x00", 8);
  // This header differs from the first only in its fifth byte, and this time all eleven bytes are
  // copied.
  S("G").SetAsString(other + "PIC");
  AssignFieldValue(S("G"), D("BL"));
  EXPECT_EQ(D("BL").AsString(), other + "PIC");
}

TEST_F(AssignFieldValueTest, NullCopiesAsNullWhateverTheTypes) {
  const std::pair<const char*, const char*> pairs[] = {
      {"I", "L"},   {"L", "I"}, {"BL", "G"}, {"WM", "S"}, {"W", "BL"}, {"BL", "W"},
      {"VB", "VB"}, {"S", "I"}, {"I", "I"},  {"F", "F"},  {"DT", "DT"}};
  for (const auto& [from, to] : pairs) {
    SCOPED_TRACE(std::string(from) + " -> " + to);
    // The destination first gets a non-null value, so a copy that left it alone would fail the
    // null check. The source columns were never written, so they are null.
    D(to).SetAsString("1");
    AssignFieldValue(S(from), D(to));
    EXPECT_TRUE(D(to).IsNull());
  }
}

TEST_F(AssignFieldValueTest, AFailedConversionKeepsTheDestination) {
  S("S").SetAsString("x1");
  D("I").SetAsInteger(3);
  // "x1" is not an integer, so the copy raises EConvertError and the destination still holds 3.
  EXPECT_THROW(AssignFieldValue(S("S"), D("I")), platform::EConvertError);
  EXPECT_EQ(D("I").AsInteger(), 3);
  // 2^40 does not fit the 32-bit integer column, so the copy raises EDatabaseError instead.
  S("L").SetAsLargeInt(INT64_C(1) << 40);
  EXPECT_THROW(AssignFieldValue(S("L"), D("I")), platform::EDatabaseError);
  EXPECT_EQ(D("I").AsInteger(), 3);
}

}  // namespace
}  // namespace vez
