/*
 * Sends runs through the log database when the backend is kLogDatabase. Each run is written as a
 * run row plus a measurement and its samples per shaft, then read back as a stored run that this
 * object owns. With kInMemory the run comes back unchanged. The database is opened on first use,
 * and the stored runs must be released before it.
 */
#include "tests/app/support/StoredRunBackend.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "app/storage/StoredRunData.h"
#include "dbengine/api/VEZDatabase.h"

namespace rvx::test {

// The stored runs were built over *log_, so they are released before it.
StoredRunBackend::~StoredRunBackend() {
  stored_.clear();
  log_.reset();
}

RunData& StoredRunBackend::Through(RunData& run) {
  if (backend_ == SeamBackend::kInMemory) return run;
  // The post-increment gives each stored run a new trial number.
  return StoreInTrial(run, next_trial_++);  // a trial of its own, so names never clash
}

TDM_System& StoredRunBackend::Log() {
  // Made on the first call and reused by every later one.
  if (!log_) log_ = std::make_unique<TDM_System>("RVX_Log.vez", box_);
  return *log_;
}

RunData& StoredRunBackend::StoreInTrial(RunData& run, int trialId) {
  // Called only for its side effect of making log_ exist.
  Log();
  TRun row;
  row.name = run.RunName();
  row.TrialID = trialId;
  // addRun fills row.ID; a zero ID is what the expectation below reports as a name already used in
  // the trial.
  log_->addRun(row);
  EXPECT_NE(row.ID, 0) << "a run named " << row.name << " is already in trial " << trialId;
  // Times and comments are written by a second call, UpdateRun, on the row that now has its ID.
  row.StartTime = run.StartTime();
  row.StopTime = run.StopTime();
  row.Comments = run.Comments();
  log_->UpdateRun(row);
  // These defaults are used only for a run with no shafts; otherwise the last shaft's window and
  // minimum go to the read-back.
  int window = 5, minimum = 5;
  vez::TVEZDatabase& db = log_->Database();
  // Every shaft's samples are added in one transaction, committed after the loop.
  db.Open();
  db.StartTransaction();
  for (std::size_t s = 0; s < run.ShaftCount(); ++s) {
    TShaftDataSet& set = run.ShaftDataSet(s);
    window = set.PowerData().WindowSize();
    minimum = set.PowerData().MinimumSamplesInWindow();
    TMeassurement m(row.ID, run.ShaftId(s));
    log_->AddMeassurement(m);
    const auto power = set.PowerData().Values();
    const auto torque = set.TorqueData().Values();
    const auto speed = set.SpeedData().Values();
    // The three series may differ in length; n is the longest, and a missing entry is passed on as
    // null.
    const std::size_t n = std::max({power.Count(), torque.Count(), speed.Count()});
    auto at = [](const TDataValueEntries& v, std::size_t i) {
      return i < v.Count() ? v[i] : nullptr;
    };
    // Stored in recording order (the samples' ordinals), as a recording
    // stores them: the log reads rows back in the order they were stored.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // A row's ordinal is taken from the first non-null value among power, torque and speed, or 0
    // if all three are null.
    auto ordinal = [&](std::size_t i) {
      for (const TDataValue* v : {at(power, i), at(torque, i), at(speed, i)})
        if (v != nullptr) return v->Ordinal();
      return std::uint32_t{0};
    };
    // stable_sort keeps index order among equal ordinals; for example, ordinals 7, 3, 3 give the
    // order 1, 2, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return ordinal(a) < ordinal(b); });
    for (std::size_t i : order)
      log_->AddDataToDb(m, at(power, i), at(torque, i), at(speed, i));
  }
  db.Commit();
  // The read_back_ hook, when set, replaces the default TStoredRunData read-back.
  if (read_back_)
    stored_.push_back(read_back_(*log_, row, window, minimum));
  else
    stored_.push_back(std::make_unique<TStoredRunData>(*log_, row, window, minimum));
  // The reference stays valid as stored_ grows, because stored_ holds owning pointers.
  return *stored_.back();
}

// Each run goes through on its own, so with kLogDatabase each one gets its own trial.
std::vector<RunData*> StoredRunBackend::Through(const std::vector<RunData*>& runs) {
  std::vector<RunData*> out;
  for (RunData* run : runs)
    out.push_back(&Through(*run));
  return out;
}

}  // namespace rvx::test
