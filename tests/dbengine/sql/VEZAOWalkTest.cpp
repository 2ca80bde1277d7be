// The join, set-operation and grouping walks run over hand-made ordered
// inputs and over generated ones against a nested-loop model of SQL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/foundation/VEZException.h"
#include "dbengine/sql/VEZAOGroupBy.h"
#include "dbengine/sql/VEZAOJoin.h"
#include "dbengine/sql/VEZAOUnion.h"
#include "tests/common/NativeError.h"

namespace vez {
namespace {

using test::NativeErrorOf;
using TCell = std::optional<int>;
using TRow = std::vector<TCell>;

// Rows moved like a dataset: Next at the last row sets Eof and keeps the
// last row current.
class TVecInput : public TVEZWalkInput {
 public:
  // Rows are held by value and read in the given order, so callers hand in `Sorted` rows wherever
  // a walk needs ordered input.
  explicit TVecInput(std::vector<TRow> rows) : Rows(std::move(rows)) {}
  // Rewinds to the first row; Eof is set at once only for an empty input, so the walk never reads
  // `Row()` of an empty vector after `First`.
  void First() override {
    Pos = 0;
    AtEof = Rows.empty();
  }
  // Moves one row forward; at the last row it sets Eof but keeps `Pos`, so the last row stays
  // current, as a dataset cursor does.
  void Next() override {
    if (AtEof) return;
    if (Pos + 1 < Rows.size()) {
      ++Pos;
    } else {
      AtEof = true;
    }
  }
  // Steps back only when not at Eof, then clears Eof for any non-empty input. With 3 rows and Pos
  // 2 at Eof, Prior leaves Pos 2 with Eof false, so the last row is current again. From Pos 1 it
  // goes to Pos 0, and from Pos 0 it stays there.
  void Prior() override {
    if (Pos > 0 && !AtEof) --Pos;
    AtEof = Rows.empty();
  }
  bool Eof() override { return AtEof; }
  bool IsEmpty() override { return Rows.empty(); }
  std::int64_t RecordCount() override { return static_cast<std::int64_t>(Rows.size()); }
  // The bookmark is the raw bytes of `Pos`, so `GotoBookmark` can restore exactly that row.
  platform::TBookmark Bookmark() override {
    platform::TBookmark b(sizeof(Pos));
    std::memcpy(b.data(), &Pos, sizeof(Pos));
    return b;
  }
  // Restoring a position always clears Eof, even if the bookmark was taken at the last row after
  // Eof was set.
  void GotoBookmark(const platform::TBookmark& b) override {
    std::memcpy(&Pos, b.data(), sizeof(Pos));
    AtEof = false;
  }
  // The value is first made a typed signed 32-bit NULL and then filled only when the cell holds a
  // number, so an empty optional reads as a NULL of the same type.
  void GetValue(std::int32_t no, TVEZVariant& value) override {
    const TCell& cell = Row()[static_cast<std::size_t>(no)];
    value.SetNull(bftSignedInt32);
    if (cell) value.SetAsInteger(*cell);
  }
  std::string ValueName(std::int32_t no) override { return "C" + std::to_string(no); }
  // Returns the row at `Pos`, which at Eof is still the last row; callers check emptiness first
  // because an empty vector has no row to return.
  const TRow& Row() const { return Rows[Pos]; }

  // Public so that `RunGroup` can test for an empty input before reading a group key.
  std::vector<TRow> Rows;
  std::size_t Pos = 0;
  // Starts true, so an input that has not been sent to `First` reads as ended.
  bool AtEof = true;
};

// Ordered by every column, NULL first, as an index over the keys reads.
std::vector<TRow> Sorted(std::vector<TRow> rows) {
  // Compares cell by cell and skips equal cells; a NULL sorts before any value, and rows equal in
  // every cell keep their input order because the sort is stable. For example (1 N), (N 5) and (1
  // 2) sort to (N 5), (1 N), (1 2).
  std::stable_sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == b[i]) continue;
      if (!a[i]) return true;
      if (!b[i]) return false;
      return *a[i] < *b[i];
    }
    return false;
  });
  return rows;
}

// Renders rows as text such as "(1 N )(2 3 )", with N for NULL, for the trace messages of the
// generated tests.
std::string Text(const std::vector<TRow>& rows) {
  std::ostringstream s;
  for (const TRow& r : rows) {
    s << "(";
    for (const TCell& c : r)
      s << (c ? std::to_string(*c) : "N") << " ";
    s << ")";
  }
  return s.str();
}

// ---- Joins. Rows are (key, aux, id); the key pair is column 0; the
// condition, when asked for, is left.aux > right.aux. A result row is
// (left id or -1, right id or -1).
using TPair = std::pair<int, int>;

// Sorts both sides, builds the walk with one key pair or none, and collects (left id, right id)
// pairs, where -1 marks the NULL side. The guard stops a walk that never reaches Eof after 10000
// rows and records a failure. The result is sorted, so only the set of pairs is compared, not the
// walk's order.
std::vector<TPair> RunJoin(TVEZJoinType type, const std::vector<TRow>& left,
                           const std::vector<TRow>& right, bool keys, bool condition,
                           bool swap = false) {
  TVecInput l(Sorted(left));
  TVecInput r(Sorted(right));
  TVEZJoinWalk::TCondition cond;
  // The condition reads the current rows of both inputs through the captured references, so it
  // sees whatever row the walk has moved each input to.
  if (condition) cond = [&] { return *l.Row()[1] > *r.Row()[1]; };
  TVEZJoinWalk walk(type, swap ? &r : &l, swap ? &l : &r, keys ? 1 : 0, cond);
  std::vector<TPair> out;
  walk.DoFirst();
  for (int guard = 0; !walk.DoGetEof(); ++guard) {
    EXPECT_LT(guard, 10000) << "the walk does not end";
    if (guard >= 10000) break;
    // With swap the walk's left child is `r`, so its `RightNull` means the `l` side is missing;
    // the pair is mapped back so that results keep left first.
    const bool ln = swap ? walk.RightNull() : walk.LeftNull();
    const bool rn = swap ? walk.LeftNull() : walk.RightNull();
    out.emplace_back(ln ? -1 : *l.Row()[2], rn ? -1 : *r.Row()[2]);
    walk.DoNext();
  }
  std::sort(out.begin(), out.end());
  return out;
}

// A nested-loop reference over the unsorted rows: each left row is tried against each right row. A
// cross join and a walk without keys match every pair, and a NULL key never equals anything; the
// condition then filters. For example, with left keys N,1 (ids 10,11) and right keys N,1 (ids
// 20,21), a left outer join gives (10,-1) and (11,21).
std::vector<TPair> ModelJoin(TVEZJoinType type, const std::vector<TRow>& left,
                             const std::vector<TRow>& right, bool keys, bool condition) {
  std::vector<TPair> out;
  // Marks the right rows that paired with any left row, so the right and full outer passes can add
  // only the unmatched ones.
  std::vector<bool> right_used(right.size());
  for (const TRow& a : left) {
    bool used = false;
    for (std::size_t j = 0; j < right.size(); ++j) {
      const TRow& b = right[j];
      bool match = type == ajtCross || !keys || (a[0] && b[0] && *a[0] == *b[0]);
      if (condition) match = match && *a[1] > *b[1];
      if (match) {
        out.emplace_back(*a[2], *b[2]);
        used = true;
        right_used[j] = true;
      }
    }
    // A left row that matched nothing is kept with a NULL right side only for left and full outer
    // joins.
    if (!used && (type == ajtLeftOuter || type == ajtFullOuter)) out.emplace_back(*a[2], -1);
  }
  // Unmatched right rows are added after every left row has been tried, so `right_used` is
  // complete by then.
  if (type == ajtRightOuter || type == ajtFullOuter) {
    for (std::size_t j = 0; j < right.size(); ++j) {
      if (!right_used[j]) out.emplace_back(-1, *right[j][2]);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// (key, aux) rows get ids from base on.
std::vector<TRow> JoinRows(const std::vector<std::pair<TCell, int>>& cells, int base) {
  std::vector<TRow> rows;
  for (const auto& [key, aux] : cells) {
    rows.push_back({key, aux, base + static_cast<int>(rows.size())});
  }
  return rows;
}

const char* TypeName(TVEZJoinType t) {
  // Indexed by the enum's numeric value; used only for trace text.
  static const char* names[] = {"cross", "inner", "left", "right", "full"};
  return names[t];
}

// For cross cases the listed `expected` is replaced by the model's product.
struct TJoinCase {
  const char* name;
  TVEZJoinType type;
  std::vector<std::pair<TCell, int>> left, right;
  bool keys, condition;
  std::vector<TPair> expected;
};

// In the first case, left ids 10, 11, 12 have keys 1, 2, 2 and right ids 20, 21 have key 2, so
// each key-2 left row pairs with both right rows. In "key plus condition", left (1,5) id 10 and
// (1,0) id 11 meet right (1,3) id 20; only 5 > 3 holds, giving (10,20).
TEST(VEZJoinWalk, HandMadeCases) {
  // An empty optional, written N in the cases as a NULL key.
  const TCell N;
  const std::vector<TJoinCase> cases = {
      {"1,2,2 x 2,2 inner gives four",
       ajtInner,
       {{1, 0}, {2, 0}, {2, 0}},
       {{2, 0}, {2, 0}},
       true,
       false,
       {{11, 20}, {11, 21}, {12, 20}, {12, 21}}},
      {"null keys never pair inner",
       ajtInner,
       {{N, 0}, {1, 0}},
       {{N, 0}, {1, 0}},
       true,
       false,
       {{11, 21}}},
      {"left null key once with nulls",
       ajtLeftOuter,
       {{N, 0}, {1, 0}},
       {{N, 0}, {1, 0}},
       true,
       false,
       {{10, -1}, {11, 21}}},
      {"right null key once with nulls",
       ajtRightOuter,
       {{N, 0}, {1, 0}},
       {{N, 0}, {1, 0}},
       true,
       false,
       {{-1, 20}, {11, 21}}},
      {"full outer two null keys",
       ajtFullOuter,
       {{N, 0}},
       {{N, 0}},
       true,
       false,
       {{-1, 20}, {10, -1}}},
      {"inner empty right", ajtInner, {{1, 0}}, {}, true, false, {}},
      {"inner empty left", ajtInner, {}, {{1, 0}}, true, false, {}},
      {"left empty right", ajtLeftOuter, {{1, 0}, {N, 0}}, {}, true, false, {{10, -1}, {11, -1}}},
      {"key plus condition", ajtInner, {{1, 5}, {1, 0}}, {{1, 3}}, true, true, {{10, 20}}},
      {"3 x 4 cross",
       ajtCross,
       {{1, 0}, {2, 0}, {3, 0}},
       {{1, 0}, {2, 0}, {3, 0}, {4, 0}},
       false,
       false,
       {}},
      {"left join condition only",
       ajtLeftOuter,
       {{1, 1}, {2, 0}},
       {{7, 0}},
       false,
       true,
       {{10, 20}, {11, -1}}},
  };
  for (const TJoinCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto left = JoinRows(c.left, 10);
    const auto right = JoinRows(c.right, 20);
    auto expected = c.expected;
    // The cross case lists no pairs by hand; the model supplies all 3 × 4 of them.
    if (c.type == ajtCross) expected = ModelJoin(ajtCross, left, right, false, false);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(RunJoin(c.type, left, right, c.keys, c.condition), expected);
  }
  // The full outer pair of NULL keys comes out left row first.
  TVecInput l(JoinRows({{N, 0}}, 10));
  // Single-row inputs are already ordered, so no `Sorted` is needed for this order check.
  TVecInput r(JoinRows({{N, 0}}, 20));
  TVEZJoinWalk walk(ajtFullOuter, &l, &r, 1, {});
  walk.DoFirst();
  // The unmatched left row comes first with its right side NULL, then the unmatched right row with
  // its left side NULL, and then the walk ends.
  EXPECT_TRUE(walk.RightNull());
  walk.DoNext();
  EXPECT_TRUE(walk.LeftNull());
  walk.DoNext();
  EXPECT_TRUE(walk.DoGetEof());
}

// The cross walk reports 3 × 4 = 12 rows from the two record counts; a walk that is not a cross
// join reports 0.
TEST(VEZJoinWalk, CrossCountIsTheProduct) {
  TVecInput l(JoinRows({{1, 0}, {2, 0}, {3, 0}}, 0));
  TVecInput r(JoinRows({{1, 0}, {2, 0}, {3, 0}, {4, 0}}, 0));
  EXPECT_EQ(TVEZJoinWalk(ajtCross, &l, &r, 0, {}).CrossRecordCount(), 12);
  EXPECT_EQ(TVEZJoinWalk(ajtInner, &l, &r, 1, {}).CrossRecordCount(), 0);
}

TEST(VEZJoinWalk, KeyComparisonErrorBecomesTheJoinError) {
  // A key value that cannot be read raises inside the comparison.
  class TFailingInput : public TVecInput {
   public:
    using TVecInput::TVecInput;
    // Every value read throws, so the first key comparison of either walk fails.
    void GetValue(std::int32_t, TVEZVariant&) override { throw EVEZException(30000, "bad"); }
  };
  TFailingInput l(std::vector<TRow>{{1, 0, 0}});
  TVecInput r(std::vector<TRow>{{1, 0, 0}});
  TVEZJoinWalk walk(ajtInner, &l, &r, 1, {});
  // The join walk turns the failure into its own native error rather than passing on 30000.
  EXPECT_EQ(NativeErrorOf([&] { walk.DoFirst(); }), 10328);
  // The same failing input, reused after the join threw, gives the set-operation walk's own error.
  TVEZUnionWalk union_walk(autIntersect, false, &l, &r, 1);
  EXPECT_EQ(NativeErrorOf([&] { union_walk.DoFirst(); }), 10335);
}

// Generated inputs of up to six rows, keys 1..3 with NULLs and duplicates,
// every join kind with and without keys and condition, and the swapped
// children of inner and full outer joins.
// A driving row whose key rose past the one before cannot pair with any
// rescanned row already passed: the rescanned side is not sent back over
// them, so a join of distinct keys reads each input once.
TEST(VEZJoinWalk, RisingDrivingKeyDoesNotRescan) {
  // Counts each rewind of an input, whether by `First` or by `GotoBookmark`.
  struct TCountingInput : TVecInput {
    using TVecInput::TVecInput;
    void First() override {
      ++Rewinds;
      TVecInput::First();
    }
    void GotoBookmark(const platform::TBookmark& b) override {
      ++Rewinds;
      TVecInput::GotoBookmark(b);
    }
    int Rewinds = 0;
  };
  std::vector<TRow> left, right;
  // Left keys are 0, 2, …, 98 and right keys are 0, 3, …, 147, so they share the multiples of 6
  // from 0 to 96, which is 17 keys. No key repeats on either side.
  for (int i = 0; i < 50; ++i) {
    left.push_back({i * 2, 0, i});
    right.push_back({i * 3, 0, 100 + i});
  }
  // A left outer join keeps all 50 left rows, since each one matches at most one right row.
  for (TVEZJoinType type : {ajtInner, ajtLeftOuter}) {
    SCOPED_TRACE(TypeName(type));
    TCountingInput l(Sorted(left));
    TCountingInput r(Sorted(right));
    TVEZJoinWalk walk(type, &l, &r, 1, {});
    int rows = 0;
    for (walk.DoFirst(); !walk.DoGetEof(); walk.DoNext())
      ++rows;
    EXPECT_EQ(rows, type == ajtInner ? 17 : 50);  // the multiples of 6 below 100
    EXPECT_EQ(r.Rewinds, 1);                      // the walk's own First
  }
}

TEST(VEZJoinWalk, MatchesTheModelOnGeneratedInputs) {
  // A fixed seed makes every generated round the same on each run.
  std::mt19937 random(52);
  auto gen = [&](int base) {
    // Each side gets 0 to 6 rows; key draw 0 becomes NULL and 1 to 3 stay as keys, with aux from 0
    // to 3, so duplicates and NULLs are frequent.
    std::vector<std::pair<TCell, int>> cells(random() % 7);
    for (auto& [key, aux] : cells) {
      const int k = static_cast<int>(random() % 4);
      key = k == 0 ? TCell{} : TCell{k};
      aux = static_cast<int>(random() % 4);
    }
    return JoinRows(cells, base);
  };
  for (int round = 0; round < 3000; ++round) {
    const auto left = gen(100);
    const auto right = gen(200);
    for (TVEZJoinType type : {ajtCross, ajtInner, ajtLeftOuter, ajtRightOuter, ajtFullOuter}) {
      for (int variant = 0; variant < 4; ++variant) {
        // Bit 0 clear asks for keys and bit 1 set asks for the condition; a cross join takes
        // neither.
        const bool keys = type != ajtCross && (variant & 1) == 0;
        const bool condition = type != ajtCross && (variant & 2) != 0;
        // Skips the combination with neither keys nor condition for every type other than cross.
        if (type != ajtCross && !keys && !condition) continue;
        for (bool swap : {false, true}) {
          // Swapped children are tried only for inner and full outer joins, whose results do not
          // depend on which side drives.
          if (swap && type != ajtInner && type != ajtFullOuter) continue;
          SCOPED_TRACE(std::string(TypeName(type)) + " keys=" + std::to_string(keys) +
                       " condition=" + std::to_string(condition) + " swap=" + std::to_string(swap) +
                       " left=" + Text(Sorted(left)) + " right=" + Text(Sorted(right)));
          EXPECT_EQ(RunJoin(type, left, right, keys, condition, swap),
                    ModelJoin(type, left, right, keys, condition));
        }
      }
    }
  }
}

// ---- Set operations over one- and two-column rows.
std::vector<TRow> RunUnion(TVEZUnionType type, bool all, const std::vector<TRow>& left,
                           const std::vector<TRow>& right) {
  // Both sides are sorted, since the walk compares rows in order.
  TVecInput l(Sorted(left));
  TVecInput r(Sorted(right));
  // The number of compared columns comes from the first non-empty side, and is 1 when both are
  // empty. Two-column rows give 2, so every column is compared.
  const auto pairs = static_cast<std::int32_t>(left.empty() ? (right.empty() ? 1 : right[0].size())
                                                            : left[0].size());
  TVEZUnionWalk walk(type, all, &l, &r, pairs);
  std::vector<TRow> out;
  walk.DoFirst();
  for (int guard = 0; !walk.DoGetEof(); ++guard) {
    EXPECT_LT(guard, 10000);
    if (guard >= 10000) break;
    // `ShowLeft` tells which input's current row is the output row.
    out.push_back(walk.ShowLeft() ? l.Row() : r.Row());
    walk.DoNext();
  }
  return Sorted(out);
}

// Union concatenates both sides. Intersect keeps each left row found in the right side, and except
// keeps each left row not found there, so left duplicates survive both. Without ALL, sorting and
// `std::unique` then keep each row once. For example, intersect of {2,2,3} with {2} gives {2,2},
// then {2}.
std::vector<TRow> ModelUnion(TVEZUnionType type, bool all, const std::vector<TRow>& left,
                             const std::vector<TRow>& right) {
  std::vector<TRow> out;
  auto in = [](const std::vector<TRow>& rows, const TRow& row) {
    // Row equality is `std::optional` equality, so a NULL cell equals a NULL cell, as in SQL set
    // operations.
    return std::find(rows.begin(), rows.end(), row) != rows.end();
  };
  if (type == autUnion) {
    out = left;
    out.insert(out.end(), right.begin(), right.end());
  } else {
    for (const TRow& row : left) {
      if (in(right, row) == (type == autIntersect)) out.push_back(row);
    }
  }
  out = Sorted(out);
  if (!all) out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TEST(VEZUnionWalk, HandMadeCases) {
  const TCell N;
  // Builds one-column rows from a list of cells.
  auto rows = [](std::vector<TCell> cells) {
    std::vector<TRow> r;
    for (const TCell& c : cells)
      r.push_back({c});
    return r;
  };
  // The walk's rows before the distinct result table drops repeats.
  EXPECT_EQ(RunUnion(autUnion, true, rows({1}), rows({1})), rows({1, 1}));
  // Even without ALL, the walk sends out both left 2s; dropping the repeat is left to the result
  // table.
  EXPECT_EQ(RunUnion(autIntersect, false, rows({2, 2, 3}), rows({2})), rows({2, 2}));
  EXPECT_EQ(RunUnion(autExcept, false, rows({1, 2, 2, 3}), rows({2})), rows({1, 3}));
  // Except against an empty right side keeps every left row, including the NULL one.
  EXPECT_EQ(RunUnion(autExcept, false, rows({N, 1}), rows({})), rows({N, 1}));
  // A NULL row on both sides counts as the same row for intersect.
  EXPECT_EQ(RunUnion(autIntersect, false, rows({N, 1}), rows({N})), rows({N}));
  EXPECT_EQ(RunUnion(autIntersect, false, rows({1}), rows({})), rows({}));
  EXPECT_EQ(RunUnion(autUnion, true, rows({}), rows({4, 5})), rows({4, 5}));
}

TEST(VEZUnionWalk, MatchesTheModelOnGeneratedInputs) {
  // Each round draws a width of 1 or 2 columns and shares it between both sides, so rows can be
  // compared.
  std::mt19937 random(4);
  auto gen = [&](std::size_t width) {
    std::vector<TRow> rows(random() % 7);
    for (TRow& row : rows) {
      for (std::size_t i = 0; i < width; ++i) {
        const int k = static_cast<int>(random() % 4);
        row.push_back(k == 0 ? TCell{} : TCell{k});
      }
    }
    return rows;
  };
  for (int round = 0; round < 3000; ++round) {
    const std::size_t width = 1 + random() % 2;
    const auto left = gen(width);
    const auto right = gen(width);
    for (TVEZUnionType type : {autUnion, autIntersect, autExcept}) {
      for (bool all : {false, true}) {
        SCOPED_TRACE("type=" + std::to_string(type) + " all=" + std::to_string(all) +
                     " left=" + Text(Sorted(left)) + " right=" + Text(Sorted(right)));
        // Without ALL, repeated left rows from intersect and except are removed here before the
        // output is compared.
        auto got = RunUnion(type, all, left, right);
        // Without ALL the result table keeps each row once; INTERSECT and
        // EXCEPT keep the walk's left duplicates in their ALL form.
        if (!all) got.erase(std::unique(got.begin(), got.end()), got.end());
        const bool keeps_left_duplicates = type != autUnion || all;
        ASSERT_EQ(got, ModelUnion(type, keeps_left_duplicates && all, left, right));
      }
    }
  }
}

TEST(VEZUnionPairing, Cases) {
  auto cols = [](std::vector<std::string> names, int blob_at = -1) {
    std::vector<TVEZUnionColumn> c;
    for (auto& n : names)
      c.push_back({n, static_cast<int>(c.size()) != blob_at});
    return c;
  };
  using P = std::vector<std::pair<std::int32_t, std::int32_t>>;
  // Pairing by position stops at the narrower side: 3 columns against 2 give (0,0) and (1,1).
  EXPECT_EQ(PairUnionColumns(cols({"A", "B", "C"}), cols({"X", "Y"}), false, nullptr, true),
            (P{{0, 0}, {1, 1}}));
  // Pairing by name ignores letter case: A meets a at right index 1, and C meets c at index 0. B
  // has no partner and is dropped.
  EXPECT_EQ(PairUnionColumns(cols({"A", "B", "C"}), cols({"c", "a"}), true, nullptr, true),
            (P{{0, 1}, {2, 0}}));
  // A BLOB column is left out where rows are compared, kept for UNION ALL.
  EXPECT_EQ(PairUnionColumns(cols({"A", "B"}, 1), cols({"A", "B"}), false, nullptr, true),
            (P{{0, 0}}));
  EXPECT_EQ(PairUnionColumns(cols({"A", "B"}, 1), cols({"A", "B"}), false, nullptr, false),
            (P{{0, 0}, {1, 1}}));
  const std::vector<std::string> by = {"b", "z"};
  // With a name list, only listed names found on both sides are paired: b gives left index 1 and
  // right index 0, and z matches nothing.
  EXPECT_EQ(PairUnionColumns(cols({"A", "B"}), cols({"B", "A"}), true, &by, true), (P{{1, 0}}));
  const std::vector<std::string> empty;
  // An empty name list raises an error instead of pairing nothing.
  EXPECT_EQ(NativeErrorOf([&] { PairUnionColumns(cols({"A"}), cols({"A"}), true, &empty, true); }),
            10337);
  // Two sides with no name in common raise an error.
  EXPECT_EQ(NativeErrorOf([&] { PairUnionColumns(cols({"A"}), cols({"B"}), true, nullptr, true); }),
            10339);
  // When the only column is a BLOB and rows are compared, no pair is left, which raises the same
  // error as having no common name.
  EXPECT_EQ(
      NativeErrorOf([&] { PairUnionColumns(cols({"A"}, 0), cols({"A"}), false, nullptr, true); }),
      10339);
}

// ---- Grouping: rows (key, value); a group row is (key, count, sum).
struct TGroupRun {
  // One row (key, count, sum) for each group the walk produced.
  std::vector<TRow> groups;
  // Counts `AccumulateAggregates` calls, so a count taken from the record count shows as zero rows
  // read.
  int rows_read = 0;
};

// The hooks keep count and sum in locals. `InitAggregates` zeroes them at each group start,
// `AccumulateAggregates` adds the current row's value, and `SetCountAll` overwrites the count when
// the walk takes the record count instead. One key column is used when grouped and none otherwise.
TGroupRun RunGroup(const std::vector<TRow>& rows, bool grouped, bool count_all_only,
                   bool has_expressions = true) {
  TVecInput input(Sorted(rows));
  int count = 0;
  int sum = 0;
  TGroupRun run;
  TVEZGroupWalk::THooks hooks;
  hooks.InitAggregates = [&] { count = sum = 0; };
  hooks.AccumulateAggregates = [&] {
    ++count;
    ++run.rows_read;
    sum += *input.Row()[1];
  };
  hooks.IsCountAllOnly = [&] { return count_all_only; };
  hooks.SetCountAll = [&](std::int32_t n) { count = n; };
  TVEZGroupWalk walk(&input, grouped ? 1 : 0, has_expressions, hooks);
  walk.DoFirst();
  for (int guard = 0; !walk.DoGetEof(); ++guard) {
    EXPECT_LT(guard, 1000);
    if (guard >= 1000) break;
    // The key is read from the input's current row once a group ends; ungrouped runs, and an empty
    // input, report a NULL key.
    run.groups.push_back({grouped && !input.Rows.empty() ? input.Row()[0] : TCell{}, count, sum});
    walk.DoNext();
  }
  return run;
}

TEST(VEZGroupWalk, HandMadeCases) {
  const TCell N;
  // An ungrouped walk over no rows still gives one row with count 0, whether or not COUNT(*)
  // stands alone.
  EXPECT_EQ(RunGroup({}, false, true).groups, (std::vector<TRow>{{N, 0, 0}}));
  EXPECT_EQ(RunGroup({}, false, false).groups, (std::vector<TRow>{{N, 0, 0}}));
  // A grouped walk over no rows gives no group at all.
  EXPECT_EQ(RunGroup({}, true, false).groups, (std::vector<TRow>{}));
  EXPECT_EQ(RunGroup({{7, 2}}, true, false).groups, (std::vector<TRow>{{7, 1, 2}}));
  // Both NULL keys fall in one group, which sorts first: values 1 and 2 give count 2 and sum 3.
  EXPECT_EQ(RunGroup({{N, 1}, {1, 1}, {N, 2}}, true, false).groups,
            (std::vector<TRow>{{N, 2, 3}, {1, 1, 1}}));
  // COUNT(*) alone takes the record count and reads no row.
  const TGroupRun counted = RunGroup({{1, 1}, {2, 2}, {3, 3}}, false, true);
  // The count 3 comes through `SetCountAll`, and the sum stays 0 because no row was accumulated.
  EXPECT_EQ(counted.groups, (std::vector<TRow>{{N, 3, 0}}));
  EXPECT_EQ(counted.rows_read, 0);
}

TEST(VEZGroupWalk, MatchesTheModelOnGeneratedInputs) {
  std::mt19937 random(9);
  for (int round = 0; round < 2000; ++round) {
    std::vector<TRow> rows(random() % 9);
    // `std::map` orders an empty optional before any value, the same NULL-first order as `Sorted`,
    // so `expected` comes out in the walk's group order.
    std::map<TCell, std::pair<int, int>> model;
    for (TRow& row : rows) {
      const int k = static_cast<int>(random() % 4);
      row = {k == 0 ? TCell{} : TCell{k}, static_cast<int>(random() % 10)};
      auto& [count, sum] = model[row[0]];
      ++count;
      sum += *row[1];
    }
    std::vector<TRow> expected;
    for (const auto& [key, cs] : model)
      expected.push_back({key, cs.first, cs.second});
    SCOPED_TRACE(Text(Sorted(rows)));
    ASSERT_EQ(RunGroup(rows, true, false).groups, expected);
    int total = 0;
    for (const TRow& row : rows)
      total += *row[1];
    // Ungrouped, the single row counts every row and sums every value.
    ASSERT_EQ(RunGroup(rows, false, false).groups,
              (std::vector<TRow>{{TCell{}, static_cast<int>(rows.size()), total}}));
  }
}

}  // namespace
}  // namespace vez
