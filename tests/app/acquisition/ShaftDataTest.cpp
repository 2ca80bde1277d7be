/*
 * Checks TShaftData's moving average and entry list, and TShaftDataSet's power, torque and speed
 * series, through table cases and long random comparisons. A sample counts toward the average only
 * if it is present and unflagged. The average covers the last window entries, absent ones
 * included. It appears only when the new entry is present and the window holds at least minimum
 * good samples, and never fewer than one. Each average takes the new entry's time and ordinal, and
 * samples given to AddStored must end with the same averages as Add gives.
 */
#include "app/acquisition/ShaftData.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <vector>

#include "app/acquisition/DataSet.h"
#include "platform/core/Clock.h"

namespace rvx {
namespace {

// Sample times one second apart from a fixed day.
TDateTime At(int second) {
  // Times are in days, so second / 86400 steps one second.
  return 40000.0 + second / 86400.0;
}

struct Entry {
  enum Kind { kGood, kFlagged, kAbsent } kind;
  double value;
};

// Entry i gets time At(first_second + i), so a case's times follow its entry indexes.
void AddAll(TShaftData& data, const std::vector<Entry>& entries, int first_second = 0) {
  int second = first_second;
  for (const Entry& e : entries) {
    if (e.kind == Entry::kAbsent)
      data.Add(std::nullopt);
    else
      data.Add(TDataValue(At(second), e.value, e.kind == Entry::kFlagged));
    ++second;
  }
}

// One scenario of the moving average: the settings, the entries, and after
// each entry the expected average (nullopt: none).
struct AverageCase {
  const char* name;
  int window;
  int minimum;
  std::vector<Entry> entries;
  std::vector<std::optional<double>> averages;
};

TEST(ShaftDataTest, MovingAverageCases) {
  const Entry G10{Entry::kGood, 10}, G20{Entry::kGood, 20}, G30{Entry::kGood, 30},
      G40{Entry::kGood, 40}, G50{Entry::kGood, 50}, G60{Entry::kGood, 60}, F99{Entry::kFlagged, 99},
      A{Entry::kAbsent, 0};
  const std::nullopt_t no = std::nullopt;
  // In the third case the flagged 99 at index 5 sits in every 5-wide window from index 5 to 9, so
  // there is no average until index 10, whose window 10 to 50 gives 30. In the fifth case, index
  // 4's window holds A, 20 and 30, giving 25, while index 3's holds A, A and 20, one good sample
  // below the minimum of 2.
  const AverageCase cases[] = {
      {"window 5, minimum 5", 5, 5, {G10, G20, G30, G40, G50, G60}, {no, no, no, no, 30, 40}},
      {"window 5, minimum 3, a flagged third", 5, 3, {G10, G20, F99, G40}, {no, no, no, 70.0 / 3}},
      {"one flagged sample stops five averages",
       5,
       5,
       {G10, G20, G30, G40, G50, F99, G10, G20, G30, G40, G50, G60},
       {no, no, no, no, 30, no, no, no, no, no, 30, 40}},
      {"an absent new entry gives no average", 5, 3, {G10, G20, G30, A, G40}, {no, no, 20, no, 25}},
      {"absent entries take their place in the window",
       3,
       2,
       {G10, A, A, G20, G30},
       {no, no, no, no, 25}},
      {"window 1", 1, 1, {G10, F99, G20}, {10, no, 20}},
      {"a minimum of 0 still needs one good sample", 2, 0, {F99, F99, G10}, {no, no, 10}},
      {"no window, no averages", 0, 0, {G10, G20}, {no, no}},
  };
  for (const AverageCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.entries.size(), c.averages.size());
    TShaftData data(c.window, c.minimum);
    std::size_t produced = 0;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      // Entries go in one at a time so that the average can be checked after each.
      AddAll(data, {c.entries[i]}, static_cast<int>(i));
      const TDataValue* avg = data.LastRunningAverageValue();
      ASSERT_EQ(avg != nullptr, c.averages[i].has_value());
      if (!avg) continue;
      ++produced;
      EXPECT_DOUBLE_EQ(avg->Value(), *c.averages[i]);
      EXPECT_EQ(avg->Time(), At(static_cast<int>(i)));  // the new entry's time
      EXPECT_FALSE(avg->IsError());
      // Without an explicit ordinal, an average takes the new entry's index.
      EXPECT_EQ(avg->Ordinal(), i);
    }
    EXPECT_EQ(data.RunningAverageValues().size(), produced);
    // Absent entries still count as entries.
    EXPECT_EQ(data.Values().Count(), c.entries.size());
  }
}

TEST(ShaftDataTest, LastValueAndAbsentEntries) {
  TShaftData data(5, 5);
  EXPECT_FALSE(data.HasData());
  EXPECT_EQ(data.LastValue(), nullptr);
  data.Add(TDataValue(At(0), 12.5, true));
  ASSERT_NE(data.LastValue(), nullptr);
  EXPECT_EQ(data.LastValue()->Value(), 12.5);
  EXPECT_TRUE(data.LastValue()->IsError());
  data.Add(std::nullopt);
  // LastValue follows the newest entry, so an absent entry hides the earlier value even though
  // data remains.
  EXPECT_EQ(data.LastValue(), nullptr);
  EXPECT_TRUE(data.HasData());

  // The entries as read: absent ones give nullptr, the rest number
  // themselves by entry index.
  const TDataValueEntries values = data.Values();
  ASSERT_EQ(values.Count(), 2u);
  EXPECT_NE(values[0], nullptr);
  EXPECT_EQ(values[1], nullptr);
  // Iteration yields the same pointers as indexing, including nullptr for an absent entry.
  std::vector<const TDataValue*> walked(values.begin(), values.end());
  EXPECT_EQ(walked, (std::vector<const TDataValue*>{values[0], nullptr}));
  EXPECT_EQ(values[0]->Ordinal(), 0u);
  data.Add(TDataValue(At(2), 1, false));
  EXPECT_EQ(data.Values()[2]->Ordinal(), 2u);
}

TEST(ShaftDataTest, StoredSamplesKeepTheirRowOrdinal) {
  // With minimum 1, each torque sample alone is enough for an average.
  TShaftDataSet set(5, 1);
  // Row 0 has all three; row 1 lost its torque column; row 2 has all three.
  set.AddPower(At(0), 100, false, 0);
  set.AddTorque(At(0), 10, false, 0);
  set.AddSpeed(At(0), 50, false, 0);
  set.AddPower(At(1), 101, false, 1);
  set.AddSpeed(At(1), 51, false, 1);
  set.AddPower(At(2), 102, false, 2);
  set.AddTorque(At(2), 12, false, 2);
  set.AddSpeed(At(2), 52, false, 2);
  // Torque's second sample belongs to row 2 because row 1 has none, so it keeps the given ordinal
  // 2 rather than its index 1.
  EXPECT_EQ(set.TorqueData().Values()[1]->Ordinal(), 2u);
  EXPECT_EQ(set.TorqueData().RunningAverageValues().back().Ordinal(), 2u);
  EXPECT_EQ(set.SpeedData().Values()[1]->Ordinal(), 1u);
  EXPECT_EQ(set.PowerData().Values()[1]->Value(), 101);
}

TEST(ShaftDataTest, DataSetCountsEveryFlaggedValue) {
  TShaftDataSet set(5, 5);
  EXPECT_EQ(set.PowerData().WindowSize(), 5);
  EXPECT_EQ(set.SpeedData().MinimumSamplesInWindow(), 5);
  // One good reading, then one whose three values are flagged.
  set.AddPower(At(0), 8000, false);
  set.AddTorque(At(0), 760, false);
  set.AddSpeed(At(0), 100, false);
  set.AddPower(At(1), 8000, true);
  set.AddTorque(At(1), 0, true);
  set.AddSpeed(At(1), 100, true);
  // Every flagged value in the three series is counted, the zero torque included, and SampleCount
  // counts all six values.
  EXPECT_EQ(set.ErrorCount(), 3u);
  EXPECT_EQ(set.SampleCount(), 6u);
}

TEST(ShaftDataTest, ReadingTakesItsTimeFromTheClock) {
  platform::FakeClock clock;
  clock.SetNow(45000.25);
  platform::ScopedClock installed(clock);
  DataSet::TDataSet reading;
  // A new reading takes its time from the installed clock and starts with no values.
  EXPECT_EQ(reading.Time, 45000.25);
  EXPECT_FALSE(reading.Power.has_value());
  EXPECT_FALSE(reading.HasCheckSumError);
  EXPECT_EQ(reading.RawData, "");
}

// The moving average against a plain recomputation over the window, after
// each of 10^5 entries with random flags and absences and random settings.
TEST(ShaftDataTest, MovingAverageMatchesRecomputation) {
  // A fixed seed makes a failure replay the same entries.
  std::mt19937_64 random(20240611);
  for (int round = 0; round < 4; ++round) {
    const int window = std::uniform_int_distribution<int>(1, 40)(random);
    // The minimum is at least 1 here; a minimum of 0 is covered by the table above.
    const int minimum = std::uniform_int_distribution<int>(1, window)(random);
    SCOPED_TRACE("window " + std::to_string(window) + " minimum " + std::to_string(minimum));
    TShaftData data(window, minimum);
    struct Model {
      bool absent;
      bool flagged;
      double value;
    };
    std::vector<Model> model;
    std::size_t averages = 0;
    // Stretches of errors make the averages stop and start again.
    double error_rate = 0.1;
    for (int i = 0; i < 25000; ++i) {
      // The error rate is redrawn every 500 entries, between 0 and 0.6.
      if (i % 500 == 0) error_rate = std::uniform_real_distribution<double>(0, 0.6)(random);
      const double roll = std::uniform_real_distribution<double>(0, 1)(random);
      // Rolls below a third of the rate make an absent entry, and the rest below the rate a
      // flagged one, so flags come twice as often as absences.
      Model m{roll < error_rate / 3, roll >= error_rate / 3 && roll < error_rate,
              std::uniform_real_distribution<double>(7000, 9000)(random)};
      model.push_back(m);
      if (m.absent)
        data.Add(std::nullopt);
      else
        data.Add(TDataValue(At(i), m.value, m.flagged));

      // Newest first over the last `window` entries, as the list sums.
      double sum = 0;
      int count = 0;
      // The summing order matters because the average is compared exactly, not within a tolerance.
      for (int j = i; j >= 0 && j > i - window; --j)
        if (!model[j].absent && !model[j].flagged) {
          sum += model[j].value;
          ++count;
        }
      // Only an absent newest entry blocks the average by itself; a flagged newest entry just adds
      // nothing to count.
      const bool expect_average = !m.absent && count >= minimum;
      const TDataValue* avg = data.LastRunningAverageValue();
      ASSERT_EQ(avg != nullptr, expect_average) << "entry " << i;
      if (avg) {
        ++averages;
        ASSERT_EQ(avg->Value(), sum / count) << "entry " << i;
        ASSERT_EQ(avg->Time(), At(i));
      }
    }
    // Every produced average is kept, so the list is as long as the number of entries that had
    // one.
    EXPECT_EQ(data.RunningAverageValues().size(), averages);
  }
}

// Stored samples work out their averages only when read: the same averages,
// times, ordinals and last average as Add gives, whenever they are read
// (after every sample, now and then, or only at the end) and when a live Add
// follows stored ones.
TEST(ShaftDataTest, StoredSamplesGiveTheAveragesOfAdd) {
  struct Case {
    const char* name;
    int read_every;  // read the averages after every n-th sample (0: at the end)
    bool live_tail;  // the last samples go in by Add
  };
  const Case cases[] = {{"read after every sample", 1, false},
                        {"read now and then", 37, false},
                        {"read at the end", 0, false},
                        {"live samples after stored ones", 0, true}};
  std::mt19937_64 random(20261212);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int window = std::uniform_int_distribution<int>(1, 12)(random);
    const int minimum = std::uniform_int_distribution<int>(1, window)(random);
    TShaftData added(window, minimum), stored(window, minimum);
    const int n = 3000;
    for (int i = 0; i < n; ++i) {
      const bool flagged = std::uniform_real_distribution<double>(0, 1)(random) < 0.2;
      const TDataValue v(At(i), std::uniform_real_distribution<double>(7000, 9000)(random),
                         flagged);
      // The ordinals 2i + 1 differ from the entry indexes, so an average that took its index would
      // fail; entry 5 carries 11.
      const std::uint32_t ordinal = static_cast<std::uint32_t>(2 * i + 1);
      added.Add(v, ordinal);
      // The last ten samples go in by Add after 2990 stored ones, and their averages must come out
      // as if every sample had been added live.
      if (c.live_tail && i >= n - 10)
        stored.Add(v, ordinal);
      else
        stored.AddStored(v, ordinal);
      // A read partway through makes the stored averages be worked out in pieces. With read_every
      // 0, all 3000 samples wait for one read at the end.
      if (c.read_every > 0 && i % c.read_every == 0) {
        const TDataValue* a = added.LastRunningAverageValue();
        const TDataValue* b = stored.LastRunningAverageValue();
        ASSERT_EQ(a != nullptr, b != nullptr) << "entry " << i;
        if (a) {
          ASSERT_EQ(a->Value(), b->Value()) << "entry " << i;
        }
      }
    }
    const std::vector<TDataValue>& a = added.RunningAverageValues();
    const std::vector<TDataValue>& b = stored.RunningAverageValues();
    ASSERT_EQ(a.size(), b.size());
    // A non-empty list keeps the comparison from passing on nothing.
    ASSERT_GT(a.size(), 0u);
    for (std::size_t i = 0; i < a.size(); ++i) {
      ASSERT_EQ(a[i].Value(), b[i].Value()) << i;
      ASSERT_EQ(a[i].Time(), b[i].Time()) << i;
      ASSERT_EQ(a[i].Ordinal(), b[i].Ordinal()) << i;
      ASSERT_FALSE(b[i].IsError());
    }
    ASSERT_EQ(added.LastRunningAverageValue() != nullptr,
              stored.LastRunningAverageValue() != nullptr);
    ASSERT_EQ(stored.Values().Count(), static_cast<std::size_t>(n));
    EXPECT_EQ(stored.Values()[5]->Ordinal(), 11u);
  }
}

}  // namespace
}  // namespace rvx
