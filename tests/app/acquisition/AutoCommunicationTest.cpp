// The serial meter link: decoding and logging without a port, then framing,
// time-out, settings and failures through real socat pseudo-terminals.
#include "app/acquisition/AutoCommunication.h"

#include <gtest/gtest.h>

#include <QSerialPort>

#include <termios.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Clock.h"
#include "platform/core/Exceptions.h"
#include "tests/app/support/InMemoryErrorLog.h"
#include "tests/app/support/LinkTestKit.h"
#include "tests/app/support/QtTestApplication.h"

namespace rvx {
namespace {

using test::MeterSentence;
using test::RecordingLinkObserver;
using test::WaitUntil;

// One error-log row cut down to the two fields the decoding table compares; the unit name is
// checked on its own in OutcomeRecorder::Since.
struct LogRow {
  std::string function;
  std::string message;
  friend bool operator==(const LogRow&, const LogRow&) = default;
};

// What one sentence gives: a reading (values, flag) or none, and log rows.
struct Outcome {
  // Set when the observer received a reading; the value fields and raw_data matter only then,
  // while rows holds whatever log rows the sentence made.
  bool delivered = false;
  std::optional<double> torque, speed, power;
  bool checksum_error = false;
  std::string raw_data;
  std::vector<LogRow> rows;
};

std::ostream& operator<<(std::ostream& os, const LogRow& row) {
  return os << row.function << ": " << row.message;
}

// The expected log messages are the first 60 characters of the text; substr keeps a shorter text
// whole.
std::string Cut60(const std::string& text) {
  return text.substr(0, 60);
}

LogRow Unrecognized(const char* function, const std::string& text) {
  return {function, Cut60("Unrecognized string: " + text)};
}

// An absent value maps to nullopt, so a field that did not parse compares equal to an expected
// std::nullopt.
std::optional<double> ValueOf(const std::optional<TDataValue>& v) {
  return v ? std::optional<double>(v->Value()) : std::nullopt;
}

struct DecodeCase {
  const char* name;
  std::string sentence;
  Outcome expected;
};

// Worked: head is 5 characters and tail 21, so 230 'p' characters bring the body to 256; the
// expected outcome is the reading with checksum 00 and no flag.
std::string Body256() {
  // Field 2 pads the body to exactly 256 characters.
  const std::string tail = ",100.5,0,85.2,900,0,0";
  const std::string head = "SPS1,";
  return head + std::string(256 - head.size() - tail.size(), 'p') + tail;
}

std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> cases;
  // Builds a delivered outcome; raw_data is filled in for every delivered case at the end of
  // DecodeCases.
  auto reading = [](std::optional<double> torque, std::optional<double> speed,
                    std::optional<double> power, bool flagged) {
    Outcome o;
    o.delivered = true;
    o.torque = torque;
    o.speed = speed;
    o.power = power;
    o.checksum_error = flagged;
    return o;
  };
  // An outcome with no reading and only the one expected log row.
  auto dropped = [](LogRow row) {
    Outcome o;
    o.rows.push_back(std::move(row));
    return o;
  };
  // A literal sentence that wrong_checksum and lf_without_cr each change in one detail.
  const std::string listed = "$SPS1,1,100.5,0,85.2,900,0,0*76\r\n";
  cases.push_back({"listed_sentence", listed, reading(100.5, 85.2, 900, false)});
  cases.push_back({"fields_2_4_7_8_do_not_matter",
                   MeterSentence("SPS1,anything,100.5,x,85.2,900,y,z"),
                   reading(100.5, 85.2, 900, false)});
  // Expected to arrive with its values but with HasCheckSumError set.
  cases.push_back({"lower_case_checksum", "$SPS1,5,100.5,0,85.2,900,0,0*7a\r\n",
                   reading(100.5, 85.2, 900, true)});
  cases.push_back(
      {"wrong_checksum", "$SPS1,1,100.5,0,85.2,900,0,0*77\r\n", reading(100.5, 85.2, 900, true)});
  // The comma ends the torque field; every later field moves one place.
  cases.push_back(
      {"decimal_comma", MeterSentence("SPS1,1,12,5,0,85.2,900,0,0"), reading(12, 0, 85.2, true)});
  // Empty, letter and trailing-blank torque each give an absent torque while speed and power still
  // arrive, so one bad field does not drop the sentence.
  cases.push_back({"empty_torque", MeterSentence("SPS1,1,,0,85.2,900,0,0"),
                   reading(std::nullopt, 85.2, 900, false)});
  cases.push_back({"letter_torque", MeterSentence("SPS1,1,abc,0,85.2,900,0,0"),
                   reading(std::nullopt, 85.2, 900, false)});
  cases.push_back({"trailing_blank_torque", MeterSentence("SPS1,1,100.5 ,0,85.2,900,0,0"),
                   reading(std::nullopt, 85.2, 900, false)});
  cases.push_back({"letter_speed_and_power", MeterSentence("SPS1,1,100.5,0,fast,much,0,0"),
                   reading(100.5, std::nullopt, std::nullopt, false)});
  // A sentence opening with RVM and carrying SPS1 as its second field decodes to the same values
  // as the SPS1 form.
  cases.push_back({"rvm_form", MeterSentence("RVM,SPS1,100.5,0,85.2,900,0,0"),
                   reading(100.5, 85.2, 900, false)});
  // A byte of the code page's high half sums as the byte it is.
  cases.push_back({"byte_0x80_in_field_2", MeterSentence("SPS1,\x80,100.5,0,85.2,900,0,0"),
                   reading(100.5, 85.2, 900, false)});
  // Two high-half bytes in field 2 likewise leave the reading unflagged.
  cases.push_back({"byte_0x9f_in_field_2", MeterSentence("SPS1,\x9f\x81,100.5,0,85.2,900,0,0"),
                   reading(100.5, 85.2, 900, false)});
  cases.push_back({"body_of_256_has_checksum_00", "$" + Body256() + "*00\r\n",
                   reading(100.5, 85.2, 900, false)});
  // Without a '*' the reading is flagged, and the values come from fields 3, 5 and 6: 2, 4 and 5.
  cases.push_back(
      {"no_star_compares_with_empty_body", "$SPS1,1,2,3,4,5,6,7,99\r\n", reading(2, 4, 5, true)});
  // The function names in the expected rows show where each sentence is refused: SPS1 sentences
  // that fail decoding are logged from ExtractSPS, the rest from OnStringPacket.
  const std::string short_one = "$SPS1,1,2,3\r\n";
  cases.push_back({"too_short", short_one, dropped(Unrecognized("ExtractSPS", short_one))});
  // The body of listed_sentence ended by LF alone is refused, not delivered.
  const std::string lf_only = "$SPS1,1,100.5,0,85.2,900,0,0*76\n";
  cases.push_back({"lf_without_cr", lf_only, dropped(Unrecognized("ExtractSPS", lf_only))});
  const std::string gpgga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";
  cases.push_back({"other_device", gpgga, dropped(Unrecognized("OnStringPacket", gpgga))});
  cases.push_back({"dollar_lf", "$\n", dropped(Unrecognized("OnStringPacket", "$\n"))});
  // Every delivered reading is expected to carry the whole sentence, '$' and line end included, as
  // its RawData.
  for (DecodeCase& c : cases)
    if (c.expected.delivered) c.expected.raw_data = c.sentence;
  return cases;
}

// Turns what the observer and the log saw into one outcome per sentence,
// given the number of readings and rows before each.
class OutcomeRecorder {
 public:
  OutcomeRecorder(RecordingLinkObserver& observer, const test::ErrorRows& log)
      : observer_(observer), log_(log) {}
  // Call before each sentence; Since then reports only what came after this point.
  void Mark() {
    readings_at_ = observer_.readings.size();
    rows_at_ = log_.Rows().size();
  }
  Outcome Since() const {
    Outcome o;
    // A sentence yields at most one reading; a second would mean the link split or repeated it.
    EXPECT_LE(observer_.readings.size(), readings_at_ + 1);
    if (observer_.readings.size() > readings_at_) {
      const DataSet::TDataSet& r = observer_.readings[readings_at_];
      o.delivered = true;
      o.torque = ValueOf(r.Torque);
      o.speed = ValueOf(r.Speed);
      o.power = ValueOf(r.Power);
      o.checksum_error = r.HasCheckSumError;
      o.raw_data = r.RawData;
      // Each value present must carry the reading's own time and no error flag.
      for (const auto* v : {&r.Torque, &r.Speed, &r.Power})
        if (*v) {
          EXPECT_EQ((*v)->Time(), r.Time);
          EXPECT_FALSE((*v)->IsError());
        }
    }
    const auto rows = log_.Rows();
    for (std::size_t i = rows_at_; i < rows.size(); ++i) {
      const auto& row = rows[i];
      // Every row is expected under the unit name AutoCommunication, so only the function and
      // message go into the outcome.
      EXPECT_EQ(row.UnitName, "AutoCommunication");
      o.rows.push_back({row.FunctionName, row.Message});
    }
    return o;
  }

 private:
  RecordingLinkObserver& observer_;
  const test::ErrorRows& log_;
  std::size_t readings_at_ = 0;
  std::size_t rows_at_ = 0;
};

// Field by field, so a failure names the field that differs.
void ExpectOutcome(const Outcome& got, const Outcome& expected) {
  EXPECT_EQ(got.delivered, expected.delivered);
  EXPECT_EQ(got.torque, expected.torque);
  EXPECT_EQ(got.speed, expected.speed);
  EXPECT_EQ(got.power, expected.power);
  EXPECT_EQ(got.checksum_error, expected.checksum_error);
  EXPECT_EQ(got.raw_data, expected.raw_data);
  EXPECT_EQ(got.rows, expected.rows);
}

// Parameterized over test::SeamBackend, so every scenario runs once per back end listed at
// INSTANTIATE_TEST_SUITE_P.
class AutoCommunicationTest : public ::testing::TestWithParam<test::SeamBackend> {
 protected:
  void SetUp() override { test::EnsureQtApplication(); }

  // Writes the sentence, then a sentinel, and waits for the sentinel: what
  // came before it has been handled.
  void FeedAndSettle(test::SocatPair& pty, RecordingLinkObserver& observer,
                     const std::string& bytes) {
    // Each sentinel carries a fresh number, so a reading from an earlier sentinel cannot end this
    // wait.
    const std::string sentinel =
        MeterSentence("SPS1,sentinel" + std::to_string(++sentinels_) + ",1,0,1,1,0,0");
    pty.Write(bytes);
    pty.Write(sentinel);
    ASSERT_TRUE(WaitUntil([&] {
      return !observer.readings.empty() && observer.readings.back().RawData == sentinel;
    })) << "the sentinel never arrived";
    // The sentinel's reading is removed, so the caller sees only what the fed bytes produced and
    // OutcomeRecorder's one-reading limit holds.
    observer.readings.pop_back();
  }

  // Built from the backend parameter; its settings, error log, box and meter ptys are shared by
  // the link and the assertions.
  test::LinkTestBench bench_{GetParam()};
  int sentinels_ = 0;
};

// Calls OnStringPacket directly, so no port, framer or timer takes part; once all cases are fed no
// sentence may remain in hand.
TEST_P(AutoCommunicationTest, DecodingTableWithoutAPort) {
  TAutoCommunication link(bench_.services, 0);
  RecordingLinkObserver observer;
  link.RegisterObserver(&observer);
  OutcomeRecorder recorder(observer, bench_.errors);
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    recorder.Mark();
    link.OnStringPacket(c.sentence);
    ExpectOutcome(recorder.Since(), c.expected);
  }
  EXPECT_EQ(link.PackagesInQueue(), 0);
}

// The same table through the pty: each sentence is followed by a sentinel, so even a sentence that
// yields nothing settles before its outcome is read.
TEST_P(AutoCommunicationTest, DecodingTableThroughAPty) {
  test::SocatPair& pty = bench_.StartMeter(1);
  TAutoCommunication link(bench_.services, 0);
  RecordingLinkObserver observer;
  link.RegisterObserver(&observer);
  link.Connect();
  // On failure prints the first logged row, which holds the reason the port did not open.
  ASSERT_TRUE(link.IsOpen()) << (bench_.errors.Rows().empty() ? ""
                                                              : bench_.errors.Rows()[0].Message);
  EXPECT_EQ(link.Device(), pty.Meter());
  OutcomeRecorder recorder(observer, bench_.errors);
  for (const DecodeCase& c : DecodeCases()) {
    SCOPED_TRACE(c.name);
    recorder.Mark();
    FeedAndSettle(pty, observer, c.sentence);
    ExpectOutcome(recorder.Since(), c.expected);
  }
}

TEST_P(AutoCommunicationTest, FramingThroughAPty) {
  test::SocatPair& pty = bench_.StartMeter(1);
  TAutoCommunication link(bench_.services, 0);
  RecordingLinkObserver observer;
  link.RegisterObserver(&observer);
  link.Connect();
  ASSERT_TRUE(link.IsOpen());
  const std::string a = MeterSentence("SPS1,a,10,0,80,800,0,0");
  const std::string b = MeterSentence("SPS1,b,11,0,81,801,0,0");
  const std::string c = MeterSentence("SPS1,c,12,0,82,802,0,0");
  auto raw = [&] {
    std::vector<std::string> texts;
    for (const auto& r : observer.readings)
      texts.push_back(r.RawData);
    return texts;
  };

  {
    SCOPED_TRACE("whole sentences in one write");
    // Three sentences in one write must come out as three readings, in order.
    FeedAndSettle(pty, observer, a + b + c);
    EXPECT_EQ(raw(), (std::vector<std::string>{a, b, c}));
    observer.readings.clear();
  }
  {
    SCOPED_TRACE("a sentence split across writes");
    // The first 9 characters leave the framer inside a sentence; waiting on InSentence keeps the
    // two writes from being read as one.
    pty.Write(a.substr(0, 9));
    ASSERT_TRUE(WaitUntil([&] { return link.DataPacket().InSentence(); }));
    FeedAndSettle(pty, observer, a.substr(9));
    EXPECT_EQ(raw(), std::vector<std::string>{a});
    observer.readings.clear();
  }
  {
    SCOPED_TRACE("garbage before the dollar");
    // Bytes before the '$', CR, LF, comma and star among them, are dropped without a log row, as
    // the empty-log check below shows.
    FeedAndSettle(pty, observer, std::string("noise\x01\x02\r\n,*") + b);
    EXPECT_EQ(raw(), std::vector<std::string>{b});
    observer.readings.clear();
  }
  EXPECT_TRUE(bench_.errors.Rows().empty());
  {
    SCOPED_TRACE("dollar then line feed, and a $GPGGA line");
    const std::string gpgga = "$GPGGA,123519,4807.038,N*47\r\n";
    FeedAndSettle(pty, observer, "$\n" + gpgga);
    EXPECT_TRUE(observer.readings.empty());
    // Two rows, for the bare '$' line and the GPGGA line, both from OnStringPacket; the second
    // message is compared after the 60-character cut.
    ASSERT_EQ(bench_.errors.Rows().size(), 2u);
    EXPECT_EQ(bench_.errors.Rows()[0].FunctionName, "OnStringPacket");
    EXPECT_EQ(bench_.errors.Rows()[0].Message, "Unrecognized string: $\n");
    EXPECT_EQ(bench_.errors.Rows()[1].Message, Cut60("Unrecognized string: " + gpgga));
  }
  {
    SCOPED_TRACE("a body of 256 characters");
    const std::string long_one = "$" + Body256() + "*00\r\n";
    FeedAndSettle(pty, observer, long_one);
    ASSERT_EQ(observer.readings.size(), 1u);
    EXPECT_EQ(observer.readings[0].RawData, long_one);
    EXPECT_FALSE(observer.readings[0].HasCheckSumError);
    observer.readings.clear();
  }
  // Still only the two rows from above, and no sentence timed out during all these writes.
  EXPECT_EQ(bench_.errors.Rows().size(), 2u);
  EXPECT_EQ(link.DataPacket().TimedOut(), 0u);
}

// A FakeClock installed by ScopedClock stands in for elapsed time, so the gap between the two
// halves of a sentence is set exactly rather than slept.
TEST_P(AutoCommunicationTest, ASentenceCompletedAfterTheTimeOutIsDroppedWithoutARow) {
  platform::FakeClock clock(1000);
  platform::ScopedClock scoped(clock);
  test::SocatPair& pty = bench_.StartMeter(1);
  TAutoCommunication link(bench_.services, 0);
  RecordingLinkObserver observer;
  link.RegisterObserver(&observer);
  link.Connect();
  ASSERT_TRUE(link.IsOpen());
  const std::string a = MeterSentence("SPS1,late,10,0,80,800,0,0");

  // Checked as the rest arrives.
  pty.Write(a.substr(0, 12));
  ASSERT_TRUE(WaitUntil([&] { return link.DataPacket().InSentence(); }));
  // Past the time-out by the time the rest arrives: no reading, no row, and TimedOut reaches 1.
  clock.Advance(6000);
  FeedAndSettle(pty, observer, a.substr(12));
  EXPECT_TRUE(observer.readings.empty());
  EXPECT_TRUE(bench_.errors.Rows().empty());
  EXPECT_EQ(link.DataPacket().TimedOut(), 1u);

  // Checked by the link's timer while nothing arrives.
  pty.Write(a.substr(0, 12));
  ASSERT_TRUE(WaitUntil([&] { return link.DataPacket().InSentence(); }));
  clock.Advance(6000);
  // Here no byte arrives, so the link's timer must notice the time-out; the rest, sent afterwards,
  // then yields nothing.
  ASSERT_TRUE(WaitUntil([&] { return link.DataPacket().TimedOut() == 2; }));
  FeedAndSettle(pty, observer, a.substr(12));
  EXPECT_TRUE(observer.readings.empty());
  EXPECT_TRUE(bench_.errors.Rows().empty());

  // Just inside the time-out the sentence stands.
  pty.Write(a.substr(0, 12));
  ASSERT_TRUE(WaitUntil([&] { return link.DataPacket().InSentence(); }));
  // One millisecond short of kTimeOutMs the sentence is accepted whole.
  clock.Advance(SentenceFramer::kTimeOutMs - 1);
  FeedAndSettle(pty, observer, a.substr(12));
  ASSERT_EQ(observer.readings.size(), 1u);
  EXPECT_EQ(observer.readings[0].RawData, a);
}

TEST_P(AutoCommunicationTest, ConnectUsesTheStoredPortAndBaudAt8N1) {
  test::SocatPair& pty = bench_.StartMeter(2);
  // Port 1 is pointed at a missing file, so the first Connect, on the defaults, fails with one row
  // while the meter waits on port 2.
  bench_.SetPortDevice(1, bench_.dirs.File("no-meter-on-port-1"));
  TAutoCommunication link(bench_.services, 0);
  link.Connect();
  // The first read made the row with its defaults: port 1, 4800 baud.
  EXPECT_EQ(bench_.settings.GetAutoComPort(0), 1);
  EXPECT_EQ(bench_.settings.GetAutoComBaud(0), 4800);
  EXPECT_FALSE(link.IsOpen());
  EXPECT_EQ(bench_.errors.Rows().size(), 1u);

  // Row 0 now selects port 2 at 9600 baud, as the device and speed checks below confirm.
  bench_.settings.SetAutoComSettings(0, 9600, 2);
  link.Connect();
  ASSERT_TRUE(link.IsOpen());
  EXPECT_EQ(link.Device(), pty.Meter());
  // The open handle's termios must show 9600 baud, 8 data bits, no parity, one stop bit and
  // neither hardware nor software flow control.
  termios tio{};
  ASSERT_EQ(tcgetattr(link.SerialPort()->handle(), &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B9600));
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
}

// The message is cut to 60 characters and ends with the serial port's own error text; no box is
// shown, and Disconnect on a closed link adds no row.
TEST_P(AutoCommunicationTest, APortThatDoesNotOpenGivesOneRowAndStaysClosed) {
  const std::string missing = bench_.dirs.File("no-such-meter");
  bench_.SetPortDevice(1, missing);
  TAutoCommunication link(bench_.services, 0);
  link.Connect();
  EXPECT_FALSE(link.IsOpen());
  ASSERT_EQ(bench_.errors.Rows().size(), 1u);
  const auto row = bench_.errors.Rows()[0];
  EXPECT_EQ(row.UnitName, "AutoCommunication");
  EXPECT_EQ(row.FunctionName, "Connect");
  EXPECT_EQ(row.Message, Cut60("Cannot open " + missing + ": " +
                               link.SerialPort()->errorString().toStdString()));
  EXPECT_TRUE(bench_.box.Log().empty());
  link.Disconnect();
  EXPECT_EQ(bench_.errors.Rows().size(), 1u);
}

TEST_P(AutoCommunicationTest, APortThatGoesAwayClosesTheLinkWithOneRow) {
  test::SocatPair& pty = bench_.StartMeter(1);
  TAutoCommunication link(bench_.services, 0);
  RecordingLinkObserver observer;
  link.RegisterObserver(&observer);
  link.Connect();
  ASSERT_TRUE(link.IsOpen());
  FeedAndSettle(pty, observer, MeterSentence("SPS1,1,1,0,1,1,0,0"));
  // The adapter is pulled: the other end of the pty goes.
  pty.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !link.IsOpen(); }));
  ASSERT_EQ(bench_.errors.Rows().size(), 1u);
  EXPECT_EQ(bench_.errors.Rows()[0].UnitName, "AutoCommunication");
  EXPECT_EQ(bench_.errors.Rows()[0].FunctionName, "OnPortError");
  // rfind at position 0 is a prefix test: the message must begin with the device path and ': '.
  EXPECT_EQ(bench_.errors.Rows()[0].Message.rfind(pty.Meter() + ": ", 0), 0u);
  EXPECT_EQ(observer.readings.size(), 1u);
}

// A non-empty RVX_PORT_<n> wins; otherwise port n falls back to /dev/ttyUSB<n-1> when it exists,
// else /dev/ttyS<n-1>: port 7 gives ttyUSB6 or ttyS6, port 98 gives ttyS97.
TEST_P(AutoCommunicationTest, SerialPortDeviceFollowsTheEnvironmentThenTheDevicesPresent) {
  {
    test::ScopedEnv env("RVX_PORT_7", std::string("/some/where/meter"));
    EXPECT_EQ(SerialPortDevice(7), "/some/where/meter");
  }
  {
    test::ScopedEnv env("RVX_PORT_7", std::string(""));
    test::ScopedEnv none("RVX_PORT_98", std::nullopt);
    // No adapter has 98 ports before it: the built-in port stands in.
    EXPECT_EQ(SerialPortDevice(98), "/dev/ttyS97");
    EXPECT_EQ(SerialPortDevice(7),
              access("/dev/ttyUSB6", F_OK) == 0 ? "/dev/ttyUSB6" : "/dev/ttyS6");
  }
}

// The 30 only bounds the recursion: 1 outer and 19 nested calls give 19 readings, the twentieth
// call is refused without a row, and the chain stops there.
TEST_P(AutoCommunicationTest, AtMost19SentencesAreInHand) {
  TAutoCommunication link(bench_.services, 0);
  RecordingLinkObserver observer;
  int attempts = 0;
  // Each reading hands the link the next sentence before it returns, as a
  // nested message loop would.
  observer.on_reading = [&](DataSet::TDataSet&) {
    if (++attempts < 30) link.OnStringPacket(MeterSentence("SPS1,n,1,0,1,1,0,0"));
  };
  link.RegisterObserver(&observer);
  link.OnStringPacket(MeterSentence("SPS1,n,1,0,1,1,0,0"));
  EXPECT_EQ(observer.readings.size(), 19u);
  EXPECT_TRUE(bench_.errors.Rows().empty()) << "dropped without a row";
  EXPECT_EQ(link.PackagesInQueue(), 0);
}

// The link catches the observer's exception: one sentence in hand during the callback, none after,
// one log row and one error box with the message.
TEST_P(AutoCommunicationTest, AnObserverExceptionIsReportedAfterTheCountDrops) {
  TAutoCommunication link(bench_.services, 0);
  RecordingLinkObserver observer;
  int in_hand_when_failed = -1;
  observer.on_reading = [&](DataSet::TDataSet&) {
    in_hand_when_failed = link.PackagesInQueue();
    throw platform::Exception("Table is locked");
  };
  link.RegisterObserver(&observer);
  bench_.box.ExpectErrors(1);
  EXPECT_NO_THROW(link.OnStringPacket(MeterSentence("SPS1,1,1,0,1,1,0,0")));
  EXPECT_EQ(in_hand_when_failed, 1);
  EXPECT_EQ(link.PackagesInQueue(), 0);
  ASSERT_EQ(bench_.errors.Rows().size(), 1u);
  EXPECT_EQ(bench_.errors.Rows()[0].UnitName, "AutoCommunication");
  EXPECT_EQ(bench_.errors.Rows()[0].FunctionName, "OnStringPacket");
  EXPECT_EQ(bench_.errors.Rows()[0].Message, "Table is locked");
  EXPECT_EQ(bench_.box.Log(), std::vector<std::string>{"error:Table is locked"});
  bench_.box.ExpectDone();
}

// What the log of a full disk says of every row, as the readings' file
// refuses them.
using FullDiskErrorLog = test::RefusingErrorLog<platform::Exception>;
constexpr const char* kFullDisk = "Cannot Grow File: No space left on device";

// A damaged sentence whose row the log cannot write shows no box of its own
// (the recording's notice tells of the file's failure), and the next
// reading comes through.
TEST_P(AutoCommunicationTest, ADamagedSentenceOnAFullDiskShowsNoBox) {
  FullDiskErrorLog log(bench_.box, kFullDisk);
  TAutoCommunication link(LinkServices{bench_.settings, log, bench_.box}, 0);
  RecordingLinkObserver observer;
  link.RegisterObserver(&observer);
  // A sentence of another kind and a too-short SPS1 one, each making a row the log refuses;
  // neither may throw or leave a sentence in hand.
  for (const std::string& damaged : {std::string("$GARBAGE*00\r\n"), MeterSentence("SPS1,1")}) {
    SCOPED_TRACE(damaged);
    EXPECT_NO_THROW(link.OnStringPacket(damaged));
    EXPECT_EQ(link.PackagesInQueue(), 0);
  }
  link.OnStringPacket(MeterSentence("SPS1,1,1,0,1,1,0,0"));
  EXPECT_EQ(observer.readings.size(), 1u);
  // The first box entry is streamed only when the check fails, so an empty log is never indexed.
  EXPECT_TRUE(bench_.box.Log().empty()) << bench_.box.Log()[0];
}

// A port lost while the log refuses its row: the link closes and its box
// tells of the lost port, not of the log's failure.
TEST_P(AutoCommunicationTest, APortLostOnAFullDiskShowsThePortLoss) {
  test::SocatPair& pty = bench_.StartMeter(1);
  FullDiskErrorLog log(bench_.box, kFullDisk);
  TAutoCommunication link(LinkServices{bench_.settings, log, bench_.box}, 0);
  link.Connect();
  ASSERT_TRUE(link.IsOpen());
  // Exactly one error box is expected, and the check below requires it to begin with the device
  // path.
  bench_.box.ExpectErrors(1);
  pty.Stop();
  ASSERT_TRUE(WaitUntil([&] { return !link.IsOpen(); }));
  ASSERT_EQ(bench_.box.Log().size(), 1u);
  EXPECT_EQ(bench_.box.Log()[0].rfind("error:" + pty.Meter() + ": ", 0), 0u) << bench_.box.Log()[0];
  bench_.box.ExpectDone();
}

// The second Connect opens the same meter pty afresh, and its sentence must arrive with no row
// logged.
TEST_P(AutoCommunicationTest, DisconnectStopsReadingsAndConnectStartsAgain) {
  test::SocatPair& pty = bench_.StartMeter(1);
  TAutoCommunication link(bench_.services, 0);
  RecordingLinkObserver observer;
  link.RegisterObserver(&observer);
  link.Connect();
  ASSERT_TRUE(link.IsOpen());
  FeedAndSettle(pty, observer, MeterSentence("SPS1,1,1,0,1,1,0,0"));
  EXPECT_EQ(observer.readings.size(), 1u);
  link.Disconnect();
  EXPECT_FALSE(link.IsOpen());
  link.Connect();
  ASSERT_TRUE(link.IsOpen());
  FeedAndSettle(pty, observer, MeterSentence("SPS1,2,1,0,1,1,0,0"));
  EXPECT_EQ(observer.readings.size(), 2u);
  EXPECT_TRUE(bench_.errors.Rows().empty());
}

// The same scenarios with the settings and the error log in memory and in
// the log database on a real file.
INSTANTIATE_TEST_SUITE_P(Seams, AutoCommunicationTest,
                         ::testing::Values(test::SeamBackend::kInMemory,
                                           test::SeamBackend::kLogDatabase),
                         test::SeamBackendName);

}  // namespace
}  // namespace rvx
