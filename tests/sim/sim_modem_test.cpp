// The simulated modem, driven from a real pseudo-terminal client as a dial-up program drives a
// modem: AT commands and their framing, echo, each dial outcome, the call to the simulated
// exchange (a console login through it, also over a line at a real bit rate), the escape to
// command mode and the hang-up, and the carrier lost on demand or by the far end.
// Protocol time runs 20 times faster; the real-time bounds below only end a broken test.
#include "sim/sim_modem.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/syscall.h"
#include "platform/tty.h"

namespace sim_modem_test {

using namespace std::chrono_literals;

constexpr double kSpeedUp = 20;
constexpr std::chrono::milliseconds kPatience = 5s;
constexpr std::string_view kPrompt = "PASSWORD: ";
constexpr std::string_view kNegoStart = "\x02\x10\x10\x03";
// The exchange's number in the scripts below.
constexpr std::string_view kExchange = "0311234567";

// The program's end of the modem's tty.
class ModemClient {
 public:
  explicit ModemClient(const std::string& path)
      : fd_(platform::RetryAfterSignal([&] { return ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); })) {
    if (fd_) (void)platform::tty::ApplyRaw8N1(fd_.Get(), 0);
  }

  [[nodiscard]] bool IsOpen() const { return fd_.Valid(); }

  void Send(std::string_view text) const {
    ASSERT_EQ(::write(fd_.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Takes exactly as many bytes as expected holds (fewer when none come within the patience).
  [[nodiscard]] std::string Take(std::size_t count) const {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
      if (!Readable(10)) continue;
      std::vector<std::uint8_t> chunk(count - got.size());
      const long n = platform::tty::ReadAvailable(fd_.Get(), chunk);
      if (n <= 0) break;
      got.append(chunk.begin(), chunk.begin() + n);
    }
    return got;
  }
  [[nodiscard]] std::string Ask(std::string_view command, std::size_t answer_size) const {
    Send(command);
    return Take(answer_size);
  }

  // Nothing arrives for this long (protocol time).
  [[nodiscard]] bool QuietFor(platform::Millis protocol) const {
    return !Readable(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(platform::ToRealTime(protocol)).count()));
  }

  // The line is hung up: poll says so and a read fails or ends.
  [[nodiscard]] bool HungUp() const {
    pollfd waiting{fd_.Get(), POLLIN, 0};
    if (platform::RetryAfterSignal([&] { return ::poll(&waiting, 1, 0); }) != 1 || (waiting.revents & POLLHUP) == 0) {
      return false;
    }
    char byte = 0;
    return ::read(fd_.Get(), &byte, 1) <= 0;
  }

 private:
  [[nodiscard]] bool Readable(int real_ms) const {
    pollfd waiting{fd_.Get(), POLLIN, 0};
    return platform::RetryAfterSignal([&] { return ::poll(&waiting, 1, real_ms); }) == 1 &&
           (waiting.revents & POLLIN) != 0;
  }

  platform::UniqueFd fd_;
};

std::string Framed(std::string_view code) { return "\r\n" + std::string(code) + "\r\n"; }

// Longer than the escape guard time (S12 = 50: one second).
void SilenceForGuard() {
  std::this_thread::sleep_for(platform::ToRealTime(platform::Millis(1500)));
}

class SimModemTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetProtocolSpeedUp(kSpeedUp); }
  void TearDown() override {
    client_.reset();
    modem_.reset();
    platform::SetProtocolSpeedUp(1.0);
  }

  void StartModem(sim::ModemScript script) {
    modem_ = std::make_unique<sim::SimulatedModem>(std::move(script));
    client_.emplace(modem_->SlavePath());
    ASSERT_TRUE(client_->IsOpen());
  }

  // A modem whose exchange number connects at once; echo off, dialled, connected.
  void Connected(sim::ModemScript script = {}) {
    script.numbers.emplace(kExchange, sim::DialOutcome{});
    StartModem(std::move(script));
    ASSERT_EQ(client_->Ask("ATE0\r", 11), "ATE0\r" + Framed("OK"));
    const std::string connect = Framed("CONNECT 33600");
    ASSERT_EQ(client_->Ask("ATDT" + std::string(kExchange) + "\r", connect.size()), connect);
  }

  [[nodiscard]] bool WaitModem(const std::function<bool(const sim::ModemRecord&)>& predicate) const {
    return modem_->WaitFor(predicate, kPatience);
  }
  [[nodiscard]] bool WaitExchange(const std::function<bool(const sim::Record&)>& predicate) const {
    const auto exchange = modem_->Exchange();
    return exchange != nullptr && exchange->WaitFor(predicate, kPatience);
  }

  std::unique_ptr<sim::SimulatedModem> modem_;
  std::optional<ModemClient> client_;
};

using sim_modem = SimModemTest;

// Command lines, everything the modem writes back for them (echo included), and the command
// lines it took, from their AT up to their CR.
struct CommandCase {
  std::string name;
  std::vector<std::string> lines;  // sent in order
  std::string reply;               // for all of them
  std::vector<std::string> taken;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

class CommandTest : public SimModemTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandTest, AnswersLikeAModem) {
  StartModem({});
  for (const std::string& line : GetParam().lines) client_->Send(line);
  EXPECT_EQ(client_->Take(GetParam().reply.size()), GetParam().reply);
  EXPECT_TRUE(client_->QuietFor(platform::Millis(500)));
  const sim::ModemRecord record = modem_->Record();
  EXPECT_EQ(record.commands, GetParam().taken);
  EXPECT_TRUE(record.dialled.empty());
}

const std::string kLongLine = "AT" + std::string(300, 'E');

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandTest,
    ::testing::Values(
        CommandCase{"At", {"AT\r"}, "AT\r" + Framed("OK"), {"AT"}},
        CommandCase{"LowerCase", {"at\r"}, "at\r" + Framed("OK"), {"at"}},
        CommandCase{"Reset", {"ATZ\r"}, "ATZ\r" + Framed("OK"), {"ATZ"}},
        CommandCase{"FactoryDefaults", {"AT&F\r"}, "AT&F\r" + Framed("OK"), {"AT&F"}},
        CommandCase{"InitString", {"AT&F E1 V1 X4 &C1 &D2 &K3 S0=0 S7=60\r"},
                    "AT&F E1 V1 X4 &C1 &D2 &K3 S0=0 S7=60\r" + Framed("OK"), {"AT&F E1 V1 X4 &C1 &D2 &K3 S0=0 S7=60"}},
        CommandCase{"NoiseBeforeTheCommandIsIgnored", {"\r\nxyAT\r"}, "\r\nxyAT\r" + Framed("OK"), {"AT"}},
        CommandCase{"BackspaceEdits", {"ATQ\b\bE1\r"}, "ATQ\b\bE1\r" + Framed("OK"), {"ATE1"}},
        CommandCase{"UnknownCommand", {"AT*X\r"}, "AT*X\r" + Framed("ERROR"), {"AT*X"}},
        CommandCase{"ValueOutOfRange", {"ATE2\r"}, "ATE2\r" + Framed("ERROR"), {"ATE2"}},
        CommandCase{"RegisterQuery", {"ATS12?\r"}, "ATS12?\r" + Framed("050") + Framed("OK"), {"ATS12?"}},
        CommandCase{"RegisterSetThenQueried", {"ATS7=45\r", "ATS7?\r"},
                    "ATS7=45\r" + Framed("OK") + "ATS7?\r" + Framed("045") + Framed("OK"), {"ATS7=45", "ATS7?"}},
        CommandCase{"EchoOff", {"ATE0\r", "AT\r"}, "ATE0\r" + Framed("OK") + Framed("OK"), {"ATE0", "AT"}},
        CommandCase{"EchoBackOnAfterReset", {"ATE0\r", "ATZ\r", "AT\r"},
                    "ATE0\r" + Framed("OK") + Framed("OK") + "AT\r" + Framed("OK"), {"ATE0", "ATZ", "AT"}},
        CommandCase{"DigitResults", {"ATV0\r", "AT*X\r"}, "ATV0\r0\rAT*X\r4\r", {"ATV0", "AT*X"}},
        CommandCase{"QuietThenLoud", {"ATQ1\r", "AT\r", "ATQ0\r"}, "ATQ1\rAT\rATQ0\r" + Framed("OK"),
                    {"ATQ1", "AT", "ATQ0"}},
        CommandCase{"OnlineWithoutACall", {"ATO\r"}, "ATO\r" + Framed("NO CARRIER"), {"ATO"}},
        // A modem keeps 255 characters of a line; what it kept shows that there was more.
        CommandCase{"TooLongALine", {kLongLine + "\r"}, kLongLine + "\r" + Framed("ERROR"), {kLongLine.substr(0, 256)}}),
    [](const ::testing::TestParamInfo<CommandCase>& test) { return test.param.name; });

// A dial and what the modem answers, after the scripted delay.
struct DialCase {
  std::string name;
  std::string command;
  std::string number;  // as the script knows it; empty: the script knows no number
  sim::DialResult result;
  std::string reply;
};

void PrintTo(const DialCase& c, std::ostream* out) { *out << c.name; }

class DialTest : public SimModemTest, public ::testing::WithParamInterface<DialCase> {};

TEST_P(DialTest, GivesTheScriptedOutcomeAfterItsDelay) {
  constexpr platform::Millis kDelay{3000};
  sim::ModemScript script;
  if (!GetParam().number.empty()) {
    script.numbers.emplace(GetParam().number, sim::DialOutcome{.result = GetParam().result, .delay = kDelay});
  }
  StartModem(std::move(script));
  const std::string echo = GetParam().command;
  const auto sent = std::chrono::steady_clock::now();
  const std::string reply = client_->Ask(echo, echo.size() + GetParam().reply.size());
  const auto took = std::chrono::steady_clock::now() - sent;
  EXPECT_EQ(reply, echo + GetParam().reply);
  if (!GetParam().number.empty()) {
    EXPECT_GE(took, platform::ToRealTime(kDelay));
  }
  const sim::ModemRecord record = modem_->Record();
  EXPECT_EQ(record.dialled, std::vector<std::string>{GetParam().number.empty() ? "5550100" : GetParam().number});
  EXPECT_EQ(record.calls, 0);
  // Back in command mode.
  EXPECT_EQ(client_->Ask("AT\r", 9), "AT\r" + Framed("OK"));
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, DialTest,
    ::testing::Values(DialCase{"Busy", "ATDT5550100\r", "5550100", sim::DialResult::kBusy, Framed("BUSY")},
                      DialCase{"NoCarrier", "ATDT5550100\r", "5550100", sim::DialResult::kNoCarrier, Framed("NO CARRIER")},
                      DialCase{"NoAnswer", "ATD5550100\r", "5550100", sim::DialResult::kNoAnswer, Framed("NO ANSWER")},
                      DialCase{"NoDialtone", "ATDP5550100\r", "5550100", sim::DialResult::kNoDialtone,
                               Framed("NO DIALTONE")},
                      DialCase{"Error", "ATDT 555 0100\r", "5550100", sim::DialResult::kError, Framed("ERROR")},
                      DialCase{"UnknownNumber", "ATDT5550100\r", "", sim::DialResult::kConnect, Framed("NO CARRIER")}),
    [](const ::testing::TestParamInfo<DialCase>& test) { return test.param.name; });

TEST_F(sim_modem, SilentDialWaitsUntilAKeyAbortsIt) {
  sim::ModemScript script;
  script.numbers.emplace("5550199", sim::DialOutcome{.result = sim::DialResult::kSilence});
  StartModem(std::move(script));
  ASSERT_EQ(client_->Ask("ATE0\r", 11), "ATE0\r" + Framed("OK"));
  client_->Send("ATDT5550199\r\n");  // the LF after the CR does not abort the dial
  EXPECT_TRUE(client_->QuietFor(platform::Millis(3000)));
  EXPECT_EQ(client_->Ask("\r", 14), Framed("NO CARRIER"));
  const sim::ModemRecord record = modem_->Record();
  EXPECT_EQ(record.dials_aborted, 1);
  EXPECT_EQ(record.calls, 0);
}

TEST_F(sim_modem, ConnectedCallCarriesTheConsoleLoginToTheExchange) {
  Connected();
  EXPECT_EQ(client_->Ask("\r", kPrompt.size()), kPrompt);
  EXPECT_EQ(client_->Ask("abcdef\r", kNegoStart.size()), kNegoStart);
  ASSERT_TRUE(WaitExchange([](const sim::Record& r) { return r.console_logins == 1; }));
  const sim::Record exchange = modem_->Exchange()->Record();
  EXPECT_EQ(exchange.console_bytes, (sim::Bytes{'\r', 'a', 'b', 'c', 'd', 'e', 'f', '\r'}));
  const sim::ModemRecord record = modem_->Record();
  EXPECT_EQ(record.commands, (std::vector<std::string>{"ATE0", "ATDT" + std::string(kExchange)}));
  EXPECT_EQ(record.calls, 1);
  EXPECT_FALSE(record.carrier_lost);
}

TEST_F(sim_modem, EscapeNeedsSilenceOnBothSidesAndHangUpEndsTheCall) {
  Connected();
  // The guard time counts from when the modem took the last byte: the far end has it by then.
  const auto far_end_has = [this](std::size_t count) {
    return WaitExchange([count](const sim::Record& r) { return r.console_bytes.size() == count; });
  };
  // Not an escape: no silence before it, or a byte right after it. All of it is data.
  client_->Send("x+++");
  ASSERT_TRUE(far_end_has(4));
  EXPECT_TRUE(client_->QuietFor(platform::Millis(2000)));
  SilenceForGuard();
  client_->Send("+++y");
  ASSERT_TRUE(far_end_has(8));
  EXPECT_TRUE(client_->QuietFor(platform::Millis(2000)));
  EXPECT_EQ(modem_->Record().escapes, 0);

  SilenceForGuard();
  client_->Send("+++");
  EXPECT_EQ(client_->Take(6), Framed("OK"));
  // The call is still up: back to it, and out again.
  const std::string connect = Framed("CONNECT 33600");
  EXPECT_EQ(client_->Ask("ATO\r", connect.size()), connect);
  SilenceForGuard();
  client_->Send("+++");
  EXPECT_EQ(client_->Take(6), Framed("OK"));
  EXPECT_EQ(client_->Ask("ATH\r", 6), Framed("OK"));

  ASSERT_TRUE(WaitExchange([](const sim::Record& r) { return r.ended; }));
  const sim::Record exchange = modem_->Exchange()->Record();
  EXPECT_TRUE(exchange.link_lost);
  // The modem sends "+++" on as data; its commands never reach the far end.
  EXPECT_EQ(std::string(exchange.console_bytes.begin(), exchange.console_bytes.end()), "x++++++y++++++");
  const sim::ModemRecord record = modem_->Record();
  EXPECT_EQ(record.escapes, 2);
  EXPECT_EQ(record.hang_ups, 1);
  EXPECT_FALSE(record.carrier_lost);

  // Hung up, the modem takes commands and calls again; the new call has a far end of its own.
  EXPECT_EQ(client_->Ask("AT\r", 6), Framed("OK"));
  EXPECT_EQ(client_->Ask("ATD" + std::string(kExchange) + "\r", connect.size()), connect);
  EXPECT_EQ(client_->Ask("\r", kPrompt.size()), kPrompt);
  EXPECT_EQ(modem_->Record().calls, 2);
  EXPECT_TRUE(modem_->Exchange()->Record().console_bytes == sim::Bytes{'\r'});
}

TEST_F(sim_modem, LostCarrierHangsUpTheLineAndEndsTheFarEnd) {
  Connected();
  EXPECT_EQ(client_->Ask("\r", kPrompt.size()), kPrompt);
  modem_->LoseCarrier();
  EXPECT_TRUE(client_->HungUp());
  ASSERT_TRUE(WaitExchange([](const sim::Record& r) { return r.ended; }));
  EXPECT_TRUE(modem_->Exchange()->Record().link_lost);
  const sim::ModemRecord record = modem_->Record();
  EXPECT_TRUE(record.carrier_lost);
  EXPECT_TRUE(record.ended);
  EXPECT_EQ(record.hang_ups, 0);
  // Spent: the tty is gone.
  const platform::UniqueFd again(::open(modem_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  EXPECT_FALSE(again.Valid());
}

TEST_F(sim_modem, FarEndHangingUpDeliversItsLastBytesThenDropsTheCarrier) {
  Connected();
  client_->Send("\r");
  ASSERT_TRUE(WaitExchange([](const sim::Record& r) { return r.prompts_sent == 1; }));
  modem_->Exchange()->DropLink();
  // The PC is slow to read: the modem waits for it before the carrier drops.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client_->Take(kPrompt.size()), kPrompt);
  ASSERT_TRUE(WaitModem([](const sim::ModemRecord& r) { return r.carrier_lost && r.ended; }));
  EXPECT_TRUE(client_->HungUp());
}

TEST_F(sim_modem, CallThroughALineAtABitRateTakesTheLinesTime) {
  constexpr int kBitsPerSecond = 9600;
  sim::ModemScript script;
  script.line_bits_per_second = kBitsPerSecond;
  ASSERT_NO_FATAL_FAILURE(Connected(std::move(script)));
  ASSERT_NE(modem_->Line(), nullptr);
  // 480 bytes are half a second of a 9600 bit/s line (10 bits each), whatever the protocol speed.
  const std::string text(480, 'x');
  const auto sent = std::chrono::steady_clock::now();
  client_->Send(text);
  ASSERT_TRUE(WaitExchange([&](const sim::Record& r) { return r.console_bytes.size() == text.size(); }));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 400ms);
  EXPECT_EQ(client_->Ask("\r", kPrompt.size()), kPrompt);
  EXPECT_EQ(client_->Ask("abcdef\r", kNegoStart.size()), kNegoStart);
  modem_->LoseCarrier();
  EXPECT_TRUE(client_->HungUp());
}

// The command interpreter on its own: what one line does besides its answer.
struct LineCase {
  std::string commands;  // after AT
  bool error;
  bool hang_up;
  std::optional<std::string> dial;
};

TEST(sim_modem_commands, LinesRunInOrderUpToTheirFirstError) {
  const LineCase cases[] = {
      {"", false, false, std::nullopt},
      {"H", false, true, std::nullopt},
      {"H0", false, true, std::nullopt},
      {"H1", false, false, std::nullopt},
      {"Z", false, true, std::nullopt},
      {"E0 DT 0,311 234#", false, false, "0,311234#"},
      {"DP123", false, false, "123"},
      {"D123;ATH", false, false, "123;ATH"},  // a dial takes the rest of the line
      {"E0*", true, false, std::nullopt},
      {"S99=1", true, false, std::nullopt},
      {"S7=256", true, false, std::nullopt},
      {"S=1", true, false, std::nullopt},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.commands);
    sim::ModemSettings settings;
    const sim::CommandLineOutcome outcome = sim::RunCommandLine(c.commands, settings);
    EXPECT_EQ(outcome.error, c.error);
    EXPECT_EQ(outcome.hang_up, c.hang_up);
    EXPECT_EQ(outcome.dial, c.dial);
  }
  // What came before an error stays done.
  sim::ModemSettings settings;
  EXPECT_TRUE(sim::RunCommandLine("E0V0*", settings).error);
  EXPECT_FALSE(settings.echo);
  EXPECT_FALSE(settings.verbose);
}

}  // namespace sim_modem_test
