// Shafts and the observer chain: flags, error rows, call order, the
// communication light on a fake clock, link choice, and the whole road from a
// pty to the error log.
#include "app/acquisition/Shaft.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/acquisition/AutoCommunication.h"
#include "app/acquisition/DemoCommunication.h"
#include "app/acquisition/ErrorManager.h"
#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "tests/app/support/InMemoryDisplaySettings.h"
#include "tests/app/support/InMemoryErrorLog.h"
#include "tests/app/support/LinkTestKit.h"
#include "tests/app/support/QtTestApplication.h"
#include "tests/app/support/RecordingShaftObserver.h"

namespace rvx {
namespace {

using test::MeterSentence;
using test::RecordingShaftObserver;
using test::WaitUntil;
using Value = RecordingShaftObserver::Value;

// One meter reading as a test writes it. An absent optional is a value missing from the reading.
// Brace order is torque, speed, power, checksum flag, raw text, so {0.0, 85.2, 900, false} means
// torque 0, speed 85.2 and power 900, while ExpectTriple takes the same figures as power, torque,
// speed.
struct Plain {
  std::optional<double> torque, speed, power;
  bool checksum_error = false;
  std::string raw = "$raw";
};

// Present values become unflagged TDataValues stamped with the reading's own Time; absent ones
// keep the TDataSet default. Any error flags seen later are set by the shaft, not here.
DataSet::TDataSet Reading(const Plain& p) {
  DataSet::TDataSet r;
  r.RawData = p.raw;
  r.HasCheckSumError = p.checksum_error;
  if (p.torque) r.Torque = TDataValue(r.Time, *p.torque, false);
  if (p.speed) r.Speed = TDataValue(r.Time, *p.speed, false);
  if (p.power) r.Power = TDataValue(r.Time, *p.power, false);
  return r;
}

std::optional<Value> V(double value, bool is_error) {
  return Value{value, is_error};
}

// Two absent values match and a present one never matches an absent one. Present values must agree
// exactly, value and flag, with no tolerance.
void ExpectTriple(const RecordingShaftObserver::Triple& t, std::optional<Value> power,
                  std::optional<Value> torque, std::optional<Value> speed) {
  auto same = [](const std::optional<Value>& a, const std::optional<Value>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->value == b->value && a->is_error == b->is_error));
  };
  EXPECT_TRUE(same(t.power, power)) << "power";
  EXPECT_TRUE(same(t.torque, torque)) << "torque";
  EXPECT_TRUE(same(t.speed, speed)) << "speed";
}

class ShaftTest : public ::testing::TestWithParam<test::SeamBackend> {
 protected:
  // A window of one and a minimum of one sample let a single good reading produce a running
  // average at once. TorqueZeroFlagsEveryValueAndLogsOneTorqueRow relies on that for averages[1].
  void SetUp() override {
    test::EnsureQtApplication();
    settings_.data_window_size = 1;
    settings_.minimum_data_samples = 1;
  }

  // A shaft on a simulated meter that never ticks: readings come from the
  // test.
  std::shared_ptr<TShaft> QuietShaft(int index = 0) {
    // Puts the shaft's Com row in demo mode with fixed demo settings. The 8000 and 100 come back
    // as the power and speed of a demo reading in ReconnectingPicksUpAChangedMode.
    bench_.settings.EnsureComIndexExists(index, kComModeDemo);
    bench_.settings.GetDemoComInterval(index);
    bench_.settings.SetDemoComSettings(index, 0, 8000, 100, 0);
    // A shared_ptr is needed because TErrorManager::Create takes a vector of shared IShaft
    // pointers and one test watches the shaft through a weak_ptr.
    return std::make_shared<TShaft>(index, bench_.services, settings_);
  }

  std::shared_ptr<RecordingShaftObserver> Observe(TShaft& shaft, std::string name = "",
                                                  std::vector<std::string>* log = nullptr) {
    // The name prefixes each logged call, as in "A:UpdateValues". When several observers share one
    // log vector, their calls interleave in it, which is how the order tests read the chain.
    auto observer = std::make_shared<RecordingShaftObserver>(std::move(name), log);
    shaft.RegisterObserver(observer);
    return observer;
  }

  test::LinkTestBench bench_{GetParam()};
  test::InMemoryDisplaySettings settings_;
};

TEST_P(ShaftTest, TorqueZeroFlagsEveryValueAndLogsOneTorqueRow) {
  auto shaft = QuietShaft();
  std::vector<std::shared_ptr<IShaft>> shafts{shaft};
  // The manager is registered before the recording observer, so it sits earlier in the chain;
  // ObserversAreCalledInTheChainOrder shows the chain follows registration order.
  auto manager = TErrorManager::Create(settings_, shafts, bench_.errors);
  auto observer = Observe(*shaft);
  auto r = Reading({0.0, 85.2, 900, false, "$SPS1,torque zero"});
  shaft->OnDataReceived(r);

  // With the one default shaft the unit name ends after "Shaft: ". StarboardRowsAndId shows the
  // names that appear once there are two shafts.
  ASSERT_EQ(bench_.errors.Rows().size(), 1u);
  EXPECT_EQ(bench_.errors.Rows()[0].UnitName, "Shaft: ");
  EXPECT_EQ(bench_.errors.Rows()[0].FunctionName, "Torque 0.0 error");
  EXPECT_EQ(bench_.errors.Rows()[0].Message, "$SPS1,torque zero");
  ASSERT_EQ(observer->values.size(), 1u);
  // A zero torque flags all three values, power and speed included, not only the torque.
  ExpectTriple(observer->values[0], V(900, true), V(0, true), V(85.2, true));
  // Even with a window of one, the flagged reading yields no average: all three averages are
  // absent.
  ExpectTriple(observer->averages[0], std::nullopt, std::nullopt, std::nullopt);
  ASSERT_EQ(observer->torque_errors.size(), 1u);
  EXPECT_EQ(observer->torque_errors[0].raw_data, "$SPS1,torque zero");
  EXPECT_TRUE(observer->checksum_errors.empty());

  // A good reading next makes an average (window 1); the flagged one is not
  // in it.
  auto good = Reading({100.0, 85.0, 890, false});
  shaft->OnDataReceived(good);
  ExpectTriple(observer->averages[1], V(890, false), V(100, false), V(85, false));
  // The good reading adds no row; only the earlier torque-zero reading is logged.
  EXPECT_EQ(bench_.errors.Rows().size(), 1u);
  // Detaches the manager from the shafts; StarboardRowsAndId shows that no rows come after it.
  manager->Disconnect();
}

// A log that refuses its rows (a full disk) costs the readings nothing: the
// observers after the error manager (the graphs, the recording) get them.
TEST_P(ShaftTest, AnErrorRowTheLogRefusesLosesNoReading) {
  test::RefusingErrorLog<platform::Exception> log(bench_.box, "No space left on device");
  auto shaft = QuietShaft();
  std::vector<std::shared_ptr<IShaft>> shafts{shaft};
  auto manager = TErrorManager::Create(settings_, shafts, log);
  auto observer = Observe(*shaft);
  // A wrong checksum plus torque 0 makes the manager try to write rows, and every write is
  // refused. OnDataReceived must still return normally and pass the reading on.
  auto r = Reading({0.0, 85.2, 900, true});
  EXPECT_NO_THROW(shaft->OnDataReceived(r));
  ASSERT_EQ(observer->values.size(), 1u);
  ExpectTriple(observer->values[0], V(900, true), V(0, true), V(85.2, true));
  manager->Disconnect();
}

TEST_P(ShaftTest, AbsentTorqueFlagsPowerAndSpeedAndIsATorqueError) {
  auto shaft = QuietShaft();
  auto observer = Observe(*shaft);
  auto r = Reading({std::nullopt, 85.2, 900, false});
  shaft->OnDataReceived(r);
  ASSERT_EQ(observer->torque_errors.size(), 1u);
  // The missing torque stays absent rather than becoming a flagged zero, yet power and speed are
  // still flagged.
  ExpectTriple(observer->torque_errors[0].values, V(900, true), std::nullopt, V(85.2, true));
  ExpectTriple(observer->values[0], V(900, true), std::nullopt, V(85.2, true));
  // The torque series still grows by one entry, a null one, so every series keeps one entry per
  // reading.
  ASSERT_EQ(shaft->TorqueData().Values().Count(), 1u);
  EXPECT_EQ(shaft->TorqueData().Values()[0], nullptr) << "an absent entry";
  EXPECT_TRUE(shaft->PowerData().Values()[0]->IsError());
}

TEST_P(ShaftTest, ObserversAreCalledInTheChainOrder) {
  auto shaft = QuietShaft();
  std::vector<std::string> calls;
  auto a = Observe(*shaft, "A", &calls);
  auto b = Observe(*shaft, "B", &calls);
  // Wrong checksum and torque 0: every notification of a reading.
  auto r = Reading({0.0, 85.2, 900, true});
  shaft->OnDataReceived(r);
  // Each kind goes to all observers before the next kind starts. Values and running averages are
  // the exception: both go to one observer before the next observer gets either.
  const std::vector<std::string> expected = {
      "A:UpdateHasCommunication", "B:UpdateHasCommunication",      // the state turned on
      "A:UpdateHasCommunication", "B:UpdateHasCommunication",      // always once more
      "A:UpdateCheckSumError",    "B:UpdateCheckSumError",         //
      "A:UpdateTorqueError",      "B:UpdateTorqueError",           //
      "A:UpdateValues",           "A:UpdateRunningAverageValues",  //
      "B:UpdateValues",           "B:UpdateRunningAverageValues",
  };
  EXPECT_EQ(calls, expected);

  // The state does not change with the next reading: one call each.
  calls.clear();
  // Torque 10 with a good checksum triggers neither error notification.
  auto next = Reading({10.0, 85.2, 900, false});
  shaft->OnDataReceived(next);
  EXPECT_EQ(calls, (std::vector<std::string>{"A:UpdateHasCommunication", "B:UpdateHasCommunication",
                                             "A:UpdateValues", "A:UpdateRunningAverageValues",
                                             "B:UpdateValues", "B:UpdateRunningAverageValues"}));
  // Three true entries: two from the first reading (the turn-on and the repeat) and one from the
  // second.
  EXPECT_EQ(a->communication, (std::vector<bool>{true, true, true}));
}

TEST_P(ShaftTest, AnObserverRemovedDuringANotificationIsNotCalledAfterIt) {
  auto shaft = QuietShaft();
  std::vector<std::string> calls;
  auto a = Observe(*shaft, "A", &calls);
  auto b = Observe(*shaft, "B", &calls);
  // before_call runs inside A's own call, so B is removed while the communication notification is
  // still walking the chain.
  a->before_call = [&](const std::string&) { shaft->RemoveObserver(b.get()); };
  shaft->NotifyObserversOfCommunication();
  EXPECT_EQ(calls, std::vector<std::string>{"A:UpdateHasCommunication"});
}

TEST_P(ShaftTest, TheLightFollowsTheLastReadingOnTheStatusTicks) {
  // The fake clock starts at 1000 and is installed for this test's scope, so the shaft's timing
  // reads it.
  platform::FakeClock clock(1000);
  platform::ScopedClock scoped(clock);
  auto shaft = QuietShaft();
  auto observer = Observe(*shaft);
  EXPECT_FALSE(shaft->GetHasCommunication());
  // A status tick before any reading changes nothing and notifies no one.
  shaft->OnCommunicationStatusTimer();
  EXPECT_TRUE(observer->communication.empty()) << "never had a reading: stays off";

  auto r = Reading({10.0, 85.2, 900, false});
  shaft->OnDataReceived(r);
  EXPECT_TRUE(shaft->GetHasCommunication());
  EXPECT_EQ(observer->communication, (std::vector<bool>{true, true}));

  // Reading at 1000, tick at 5999: the light stays on. The next tick at 6000 turns it off, so the
  // light goes out once 5000 clock units have passed since the last reading.
  clock.Advance(4999);
  shaft->OnCommunicationStatusTimer();
  EXPECT_TRUE(shaft->GetHasCommunication());
  EXPECT_EQ(observer->communication.size(), 2u) << "no change, no call";

  clock.Advance(1);
  shaft->OnCommunicationStatusTimer();
  EXPECT_FALSE(shaft->GetHasCommunication());
  EXPECT_EQ(observer->communication, (std::vector<bool>{true, true, false}));

  // A tick while the light is already off makes no call.
  clock.Advance(5000);
  shaft->OnCommunicationStatusTimer();
  EXPECT_EQ(observer->communication.size(), 3u);
  // The status timer runs by itself too.
  EXPECT_TRUE(bench_.errors.Rows().empty());
}

TEST_P(ShaftTest, APortThatDoesNotOpenGivesOneRowAndNoLight) {
  // The port device is pointed at a file that does not exist, so the serial link cannot open.
  bench_.SetPortDevice(1, bench_.dirs.File("absent-meter"));
  auto shaft = std::make_shared<TShaft>(0, bench_.services, settings_);
  auto observer = Observe(*shaft);
  // The Com row did not exist before, so building the shaft creates it, and the mode stored for
  // index 0 is "RVS Auto-send".
  EXPECT_EQ(shaft->GetComMode(), "RVS Auto-send") << "the Com row is made with the first mode";
  EXPECT_EQ(bench_.settings.getComMode(0), "RVS Auto-send");
  // IsConnected reports a link object; communication is tracked separately and stays off.
  EXPECT_TRUE(shaft->IsConnected()) << "connected, without communication";
  shaft->OnCommunicationStatusTimer();
  EXPECT_FALSE(shaft->GetHasCommunication());
  EXPECT_TRUE(observer->communication.empty());
  // The failed open produces exactly one row, with function "Connect". Status ticks add none.
  ASSERT_EQ(bench_.errors.Rows().size(), 1u);
  EXPECT_EQ(bench_.errors.Rows()[0].FunctionName, "Connect");
}

TEST_P(ShaftTest, OnlyDemoExactlySelectsTheSimulatedMeter) {
  // The absent device keeps every serial link in the loop from opening a real port.
  bench_.SetPortDevice(1, bench_.dirs.File("absent-meter"));
  for (const char* mode : {"demo", "DEMO", "", "RVS Auto-send", "Demo"}) {
    SCOPED_TRACE(std::string("mode '") + mode + "'");
    // The same Com row is reused on every pass; setComMode overwrites whatever the previous pass
    // stored.
    bench_.settings.EnsureComIndexExists(0, mode);
    bench_.settings.setComMode(0, mode);
    bench_.settings.GetDemoComInterval(0);
    bench_.settings.SetDemoComSettings(0, 0, 8000, 100, 0);
    auto shaft = std::make_shared<TShaft>(0, bench_.services, settings_);
    // The stored string comes back unchanged, whatever its case, even when it is empty.
    EXPECT_EQ(shaft->GetComMode(), mode);
    // The match is case-sensitive: "demo", "DEMO" and "" all build the serial link, and only
    // "Demo" builds the simulated one.
    const bool demo = std::string(mode) == "Demo";
    EXPECT_EQ(dynamic_cast<TDemoCommunication*>(shaft->Communication()) != nullptr, demo);
    EXPECT_EQ(dynamic_cast<TAutoCommunication*>(shaft->Communication()) != nullptr, !demo);
  }
}

TEST_P(ShaftTest, ReconnectingPicksUpAChangedMode) {
  bench_.SetPortDevice(1, bench_.dirs.File("absent-meter"));
  auto shaft = std::make_shared<TShaft>(0, bench_.services, settings_);
  ASSERT_NE(dynamic_cast<TAutoCommunication*>(shaft->Communication()), nullptr);
  // Disconnect drops the link object itself, not only its connection.
  shaft->Disconnect();
  EXPECT_FALSE(shaft->IsConnected());
  EXPECT_EQ(shaft->Communication(), nullptr);
  // The mode is changed while disconnected; Connect reads it again from the settings.
  bench_.settings.setComMode(0, kComModeDemo);
  shaft->Connect();
  EXPECT_TRUE(shaft->IsConnected());
  EXPECT_EQ(shaft->GetComMode(), "Demo");
  auto* demo = dynamic_cast<TDemoCommunication*>(shaft->Communication());
  ASSERT_NE(demo, nullptr);
  EXPECT_TRUE(demo->IsTicking());
  // Its readings reach the shaft.
  auto observer = Observe(*shaft);
  // The demo timer is called by hand. Power 8000 and speed 100 give torque 9.549297 × 8000 / 100 ≈
  // 763.94, the power-to-torque relation this test expects from the simulated meter.
  demo->OnDemoTimer();
  ASSERT_EQ(observer->values.size(), 1u);
  ExpectTriple(observer->values[0], V(8000, false), V(9.549297 * 8000 / 100, false), V(100, false));
}

TEST_P(ShaftTest, StarboardRowsAndId) {
  settings_.number_of_shafts = 2;
  auto port = QuietShaft(0);
  auto starboard = QuietShaft(1);
  // IDs run one above the index: index 0 gives ID 1 and index 1 gives ID 2.
  EXPECT_EQ(port->GetID(), 1);
  EXPECT_EQ(starboard->GetID(), 2);
  EXPECT_EQ(starboard->GetShaftIndex(), 1);
  std::vector<std::shared_ptr<IShaft>> shafts{port, starboard};
  auto manager = TErrorManager::Create(settings_, shafts, bench_.errors);
  auto bad = Reading({10.0, 85.2, 900, true, "$SPS1,bad"});
  starboard->OnDataReceived(bad);
  auto zero = Reading({0.0, 85.2, 900, false, "$SPS1,zero"});
  port->OnDataReceived(zero);
  // Rows follow the order of the readings: the starboard checksum row first, then the port torque
  // row.
  ASSERT_EQ(bench_.errors.Rows().size(), 2u);
  // The expected starboard unit name stops at 20 characters; "Shaft: Port Shaft" is shorter and
  // appears whole.
  EXPECT_EQ(bench_.errors.Rows()[0].UnitName, "Shaft: Starboard Sha");
  EXPECT_EQ(bench_.errors.Rows()[0].FunctionName, "Checksum error");
  EXPECT_EQ(bench_.errors.Rows()[0].Message, "$SPS1,bad");
  EXPECT_EQ(bench_.errors.Rows()[1].UnitName, "Shaft: Port Shaft");
  EXPECT_EQ(bench_.errors.Rows()[1].FunctionName, "Torque 0.0 error");

  manager->Disconnect();
  // The same bad reading again after Disconnect.
  starboard->OnDataReceived(bad);
  EXPECT_EQ(bench_.errors.Rows().size(), 2u) << "the manager left every shaft";
  EXPECT_EQ(manager.use_count(), 1) << "no shaft holds it any more";
}

TEST_P(ShaftTest, AWrongChecksumWithTorqueZeroGivesTwoRowsThroughAPty) {
  // StartMeter gives a pty pair; the shaft's serial link opens one end and the test writes meter
  // bytes into the other.
  test::SocatPair& pty = bench_.StartMeter(1);
  auto shaft = std::make_shared<TShaft>(0, bench_.services, settings_);
  std::vector<std::shared_ptr<IShaft>> shafts{shaft};
  auto manager = TErrorManager::Create(settings_, shafts, bench_.errors);
  auto observer = Observe(*shaft);
  auto* link = dynamic_cast<TAutoCommunication*>(shaft->Communication());
  ASSERT_TRUE(link && link->IsOpen());
  // This sentence's checksum is written by hand and is expected to be reported wrong.
  // MeterSentence builds the good one, which logs nothing. The field after the sequence number is
  // torque.
  const std::string sentence = "$SPS1,1,0,0,85.2,900,0,0*00\r\n";
  const std::string good = MeterSentence("SPS1,1,100.5,0,85.2,900,0,0");
  pty.Write(sentence + good);
  // Waits for both readings to travel through the pty, the link and the chain.
  ASSERT_TRUE(WaitUntil([&] { return observer->values.size() == 2; }));
  ASSERT_EQ(bench_.errors.Rows().size(), 2u);
  EXPECT_EQ(bench_.errors.Rows()[0].UnitName, "Shaft: ");
  // The checksum row comes before the torque row, the same order as the notifications in
  // ObserversAreCalledInTheChainOrder.
  EXPECT_EQ(bench_.errors.Rows()[0].FunctionName, "Checksum error");
  // The sentence is shorter than 60 characters, so substr(0, 60) is the whole sentence, line
  // ending included.
  EXPECT_EQ(bench_.errors.Rows()[0].Message, sentence.substr(0, 60));
  EXPECT_EQ(bench_.errors.Rows()[1].FunctionName, "Torque 0.0 error");
  EXPECT_EQ(bench_.errors.Rows()[1].Message, sentence.substr(0, 60));
  ExpectTriple(observer->values[0], V(900, true), V(0, true), V(85.2, true));
  ExpectTriple(observer->values[1], V(900, false), V(100.5, false), V(85.2, false));
  EXPECT_TRUE(shaft->GetHasCommunication());
  manager->Disconnect();
}

TEST_P(ShaftTest, AnObserverThatThrowsOnReading3MissesOnlyThatOneThroughAPty) {
  test::SocatPair& pty = bench_.StartMeter(1);
  auto shaft = std::make_shared<TShaft>(0, bench_.services, settings_);
  // The thrower is registered first, so when it throws, the observers after it in the chain miss
  // that reading.
  auto thrower = Observe(*shaft);
  auto after = Observe(*shaft);
  int values_calls = 0;
  thrower->before_call = [&](const std::string& call) {
    // Because before_call throws before the call is recorded, the thrower also records only 5 of
    // the 6 readings.
    if (call == "UpdateValues" && ++values_calls == 3) throw platform::Exception("Table is locked");
  };
  // The link is expected to show exactly one error message box.
  bench_.box.ExpectErrors(1);
  std::string bytes;
  for (int i = 1; i <= 6; ++i)
    bytes += MeterSentence("SPS1," + std::to_string(i) + "," + std::to_string(100 + i) +
                           ",0,85,900,0,0");
  pty.Write(bytes);
  ASSERT_TRUE(WaitUntil([&] { return after->values.size() == 5; }));
  std::vector<double> torques;
  for (const auto& t : after->values)
    torques.push_back(t.torque->value);
  // Reading 3 (torque 103) never reaches the later observer; readings 4 to 6 still arrive.
  EXPECT_EQ(torques, (std::vector<double>{101, 102, 104, 105, 106}));
  EXPECT_EQ(thrower->values.size(), 5u);
  // The shaft stored reading 3 before notifying, so its series holds all six.
  EXPECT_EQ(shaft->TorqueData().Values().Count(), 6u) << "the shaft kept reading 3";
  ASSERT_EQ(bench_.errors.Rows().size(), 1u);
  // The serial link catches the exception in its packet handler and logs it under its own name.
  EXPECT_EQ(bench_.errors.Rows()[0].UnitName, "AutoCommunication");
  EXPECT_EQ(bench_.errors.Rows()[0].FunctionName, "OnStringPacket");
  EXPECT_EQ(bench_.errors.Rows()[0].Message, "Table is locked");
  EXPECT_EQ(bench_.box.Log(), std::vector<std::string>{"error:Table is locked"});
  bench_.box.ExpectDone();
  auto* link = dynamic_cast<TAutoCommunication*>(shaft->Communication());
  ASSERT_NE(link, nullptr);
  // No packet is left waiting after the failure.
  EXPECT_EQ(link->PackagesInQueue(), 0);
}

TEST_P(ShaftTest, AStatusTickThatFailsIsReportedNotRaised) {
  platform::FakeClock clock(1000);
  platform::ScopedClock scoped(clock);
  auto shaft = QuietShaft();
  auto observer = Observe(*shaft);
  auto r = Reading({10.0, 85.2, 900, false});
  shaft->OnDataReceived(r);
  observer->before_call = [](const std::string&) { throw platform::Exception("Panel gone"); };
  // 6000 units after the reading is past the 5000 limit, so this tick turns the light off and
  // notifies the throwing observer.
  clock.Advance(6000);
  bench_.box.ExpectErrors(1);
  EXPECT_NO_THROW(shaft->OnCommunicationStatusTimer());
  // The state has already changed even though the notification threw.
  EXPECT_FALSE(shaft->GetHasCommunication());
  ASSERT_EQ(bench_.errors.Rows().size(), 1u);
  EXPECT_EQ(bench_.errors.Rows()[0].UnitName, "Shaft");
  EXPECT_EQ(bench_.errors.Rows()[0].FunctionName, "CommunicationStatus");
  EXPECT_EQ(bench_.errors.Rows()[0].Message, "Panel gone");
  bench_.box.ExpectDone();
}

TEST_P(ShaftTest, AShaftReleasedDuringItsOwnReadingGoesSafely) {
  test::SocatPair& pty = bench_.StartMeter(1);
  auto shaft = std::make_shared<TShaft>(0, bench_.services, settings_);
  // The observer is made directly so that the only references to the shaft are the test's own
  // pointer and whatever the link holds while a reading is being handled.
  auto observer = std::make_shared<RecordingShaftObserver>();
  std::weak_ptr<TShaft> watch = shaft;
  // The observer drops the only other reference while the reading is in
  // hand: the shaft, its link and its port go when the reading is done.
  observer->before_call = [&](const std::string& call) {
    // Resets the test's own pointer, which the lambda captures by reference, in the middle of the
    // notification.
    if (call == "UpdateValues") shaft.reset();
  };
  shaft->RegisterObserver(observer);
  pty.Write(MeterSentence("SPS1,1,100.5,0,85.2,900,0,0"));
  ASSERT_TRUE(WaitUntil([&] { return watch.expired(); }));
  EXPECT_EQ(observer->values.size(), 1u);
  // The notification ran to its end, running averages included, after the last outside reference
  // was released.
  EXPECT_EQ(observer->averages.size(), 1u) << "the notification finished";
  int turns = 0;
  // Lets the event loop turn about ten more times, so anything still queued for the released link
  // runs before the error log is checked.
  WaitUntil([&] { return ++turns > 10; });
  EXPECT_TRUE(bench_.errors.Rows().empty());
}

// The same scenarios with the settings and the error log in memory and in
// the log database on a real file.
INSTANTIATE_TEST_SUITE_P(Seams, ShaftTest,
                         ::testing::Values(test::SeamBackend::kInMemory,
                                           test::SeamBackend::kLogDatabase),
                         test::SeamBackendName);

}  // namespace
}  // namespace rvx
