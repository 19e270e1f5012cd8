// The simulated exchange, driven by hand from the PC's end of a pseudo-terminal: the whole path of
// a maintenance session, the answers to every request, each scripted fault, and the life cycle.
// Protocol time runs 20 times faster; the real-time bounds below only end a broken test.
#include "sim/rcu_sim.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/frames.h"
#include "platform/clock.h"
#include "platform/output_queue.h"
#include "platform/syscall.h"
#include "platform/tty.h"
#include "sim/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using sim::Bytes;
using sim::Request;

constexpr double kSpeedUp = 20;
constexpr std::chrono::milliseconds kPatience = 5s;
// Long enough, in protocol time, for an answer that was going to come to have come.
constexpr platform::Millis kQuiet{1000};

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Of(const MaintenanceFrame& frame) { return Bytes(frame.Bytes().begin(), frame.Bytes().end()); }

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const AdminPassword kAdmin{'1', '2', '3', '4'};
const Bytes kNegoStart{0x02, 0x10, 0x10, 0x03};
const Bytes kPrompt = Text("PASSWORD: ");

// The PC's end of the cable: the slave opened the way the PC opens its serial port.
class PcPort {
 public:
  explicit PcPort(const std::string& path) {
    platform::tty::OpenResult opened = platform::tty::OpenExclusive(path);
    fd_ = std::move(opened.fd);
    if (fd_) (void)platform::tty::ApplyRaw8N1(fd_.Get(), 0);
  }

  [[nodiscard]] bool IsOpen() const { return fd_.Valid(); }
  [[nodiscard]] int Fd() const { return fd_.Get(); }

  void Send(const Bytes& bytes) {
    platform::tty::OutputQueue queued;  // speed not known: a second without progress fails
    ASSERT_EQ(platform::tty::WriteAll(fd_.Get(), bytes, queued), bytes.size());
  }

  // Waits for count bytes and takes exactly those (fewer when the patience ran out).
  Bytes Receive(std::size_t count) {
    Bytes got;
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (got.size() < count) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Readable(static_cast<int>(left.count()))) break;
      std::vector<std::uint8_t> chunk(count - got.size());
      const long n = platform::tty::ReadAvailable(fd_.Get(), chunk);
      if (n < 0) break;
      got.insert(got.end(), chunk.begin(), chunk.begin() + n);
    }
    return got;
  }

  // What one read brings once something has arrived.
  Bytes ReceiveSome(std::size_t most) {
    if (!Readable(static_cast<int>(kPatience.count()))) return {};
    Bytes chunk(most);
    const long n = platform::tty::ReadAvailable(fd_.Get(), chunk);
    chunk.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return chunk;
  }

  // True when nothing arrives for this long.
  [[nodiscard]] bool QuietFor(platform::Millis protocol) {
    const auto real = std::chrono::ceil<std::chrono::milliseconds>(platform::ToRealTime(protocol));
    return !Readable(static_cast<int>(real.count()));
  }

  [[nodiscard]] bool HungUp() const {
    pollfd waiting{fd_.Get(), POLLIN, 0};
    return platform::RetryAfterSignal([&] { return ::poll(&waiting, 1, 0); }) == 1 && (waiting.revents & POLLHUP) != 0;
  }

 private:
  bool Readable(int real_ms) {
    pollfd waiting{fd_.Get(), POLLIN, 0};
    return platform::RetryAfterSignal([&] { return ::poll(&waiting, 1, real_ms); }) == 1 &&
           (waiting.revents & POLLIN) != 0;
  }

  platform::UniqueFd fd_;
};

class RcuSimTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetProtocolSpeedUp(kSpeedUp); }
  void TearDown() override {
    exchange_.reset();
    pc_.reset();
    platform::SetProtocolSpeedUp(1.0);
  }

  // The PC opens its port first, as it does in a session, then the exchange comes up.
  void Connect(sim::Script script) {
    pair_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    pc_ = std::make_unique<PcPort>(pair_->SlavePath());
    ASSERT_TRUE(pc_->IsOpen());
    exchange_ = std::make_unique<sim::SimulatedExchange>(pair_->TakeMaster(), std::move(script));
    exchange_->Start();
  }

  // Sends a request and takes an answer of the expected size.
  Bytes Ask(const Bytes& request, std::size_t answer_size) {
    pc_->Send(request);
    return pc_->Receive(answer_size);
  }

  // Waits until the exchange has taken this many bytes in all.
  void WaitReceived(std::size_t count) {
    ASSERT_TRUE(exchange_->WaitFor([count](const sim::Record& r) { return r.bytes_received >= count; }, kPatience));
  }

  std::unique_ptr<sim::PtyPair> pair_;
  std::unique_ptr<PcPort> pc_;
  std::unique_ptr<sim::SimulatedExchange> exchange_;
};

// CTest lists each test by its GoogleTest name; the suite name keeps them all under "rcu_sim".
using rcu_sim = RcuSimTest;

sim::Script NoConsole() {
  sim::Script script;
  script.console_login = false;
  return script;
}

TEST_F(rcu_sim, UploadSessionIsAnsweredStepByStepAndRecorded) {
  std::promise<sim::DataPhase> phase;
  sim::Script script;
  script.version_text = "QT30P-A1.00";
  script.data_phase = [&phase](const sim::DataPhase& call) {
    phase.set_value(call);
    const char marker[] = "DATA";
    (void)::write(call.link_fd, marker, 4);
  };
  Connect(std::move(script));
  std::future<sim::DataPhase> phase_called = phase.get_future();

  EXPECT_EQ(Ask(Text("\r"), kPrompt.size()), kPrompt);
  EXPECT_EQ(Ask(Text("abcdef\r"), 4), kNegoStart);

  const Bytes password = Of(BuildPasswordReq(kAdmin));
  const Bytes service = Of(BuildServiceReq(SERVICE_DB_UPLOAD));
  const Bytes version = Of(BuildVersionReq());
  const Bytes block = Of(BuildDatabaseInf(0x00A01203, 0x00010000));
  const Bytes start = Of(BuildServiceStartReq(SERVICE_DB_UPLOAD));
  const Bytes end = Of(BuildServiceEndInf(SERVICE_DB_UPLOAD, 1));

  EXPECT_EQ(Ask(password, 4), (Bytes{0x02, 0x10, 0x19, 0x03}));
  EXPECT_EQ(Ask(service, 6), (Bytes{0x02, 0x10, 0x12, 0x01, 0x12, 0x03}));
  EXPECT_EQ(Ask(version, 16), Cat({{0x02, 0x10, 0x15, 11}, Text("QT30P-A1.00"), {0x03}}));
  EXPECT_EQ(Ask(block, 13), (Bytes{0x02, 0x10, 0x22, 0x08, 0x00, 0xA0, 0x12, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03}));
  EXPECT_EQ(Ask(start, 6 + 4), Cat({{0x02, 0x10, 0x17, 0x01, 0x12, 0x03}, Text("DATA")}));

  ASSERT_EQ(phase_called.wait_for(kPatience), std::future_status::ready);
  const sim::DataPhase call = phase_called.get();
  EXPECT_EQ(call.block_address, 0x00A01203u);
  EXPECT_EQ(call.block_size, 0x00010000u);
  EXPECT_EQ(call.service, SERVICE_DB_UPLOAD);

  pc_->Send(end);
  ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); }, kPatience));
  EXPECT_TRUE(pc_->QuietFor(kQuiet));

  const sim::Record record = exchange_->Record();
  EXPECT_EQ(record.console_bytes, Text("\rabcdef\r"));
  EXPECT_EQ(record.prompts_sent, 1);
  EXPECT_EQ(record.console_logins, 1);
  EXPECT_TRUE(record.wrong_console_passwords.empty());
  EXPECT_EQ(record.frames, (std::vector<Bytes>{password, service, version, block, start, end}));
  EXPECT_EQ(record.bytes_outside_frames, 0u);
  EXPECT_EQ(record.service_end, (sim::ServiceEnd{SERVICE_DB_UPLOAD, 1}));
  EXPECT_EQ(record.data_phases, 1);
  EXPECT_FALSE(record.link_lost || record.link_dropped || record.ended);

  // The service is over: the console waits for the next login.
  EXPECT_EQ(Ask(Text("\r"), kPrompt.size()), kPrompt);
}

TEST_F(rcu_sim, WithoutConsoleNegotiationStartsAtOnceAndUpgradeRequestsAreAnswered) {
  Connect(NoConsole());
  EXPECT_EQ(pc_->Receive(4), kNegoStart);

  struct Step {
    Bytes request;
    Bytes answer;
  };
  const Step steps[] = {
      {Of(BuildFlashUpReq(SERVICE_SW_UPGRADE)), {0x02, 0x11, 0x19, 0x03}},
      {Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, 0xAB03)), {0x02, 0x11, 0x11, 0x01, 0x00, 0x03}},
      {Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_BOOT_ROM, 0)), {0x02, 0x11, 0x11, 0x01, 0x00, 0x03}},
      {Of(BuildRestartReq(SERVICE_SW_UPGRADE)), {0x02, 0x11, 0x14, 0x01, 0x00, 0x03}},
  };
  for (const Step& step : steps) EXPECT_EQ(Ask(step.request, step.answer.size()), step.answer);
  EXPECT_TRUE(exchange_->Record().console_bytes.empty());
}

// One request, one answer that a script changes.
struct AnswerCase {
  std::string name;
  std::function<void(sim::Script&)> scripted;
  Bytes request;
  Bytes answer;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class ScriptedAnswerTest : public RcuSimTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ScriptedAnswerTest, AnswersAsScripted) {
  sim::Script script = NoConsole();
  GetParam().scripted(script);
  const Bytes garbage = script.garbage_before_frames;
  Connect(std::move(script));
  EXPECT_EQ(pc_->Receive(garbage.size() + 4), Cat({garbage, kNegoStart}));
  EXPECT_EQ(Ask(GetParam().request, GetParam().answer.size()), GetParam().answer);
  EXPECT_TRUE(pc_->QuietFor(kQuiet));
}

const Bytes kGarbage{0x41, 0x0D, 0x0A, 0xFF, 0x03};

INSTANTIATE_TEST_SUITE_P(
    rcu_sim, ScriptedAnswerTest,
    ::testing::Values(
        AnswerCase{"WrongAdminPasswordIsRefused", [](sim::Script&) {},
                   Of(BuildPasswordReq({'9', '9', '9', '9'})), {0x02, 0x10, 0x20, 0x03}},
        AnswerCase{"EmptyPasswordRefusedWhenOneIsSet", [](sim::Script&) {},
                   Of(BuildPasswordReq({0, 0, 0, 0})), {0x02, 0x10, 0x20, 0x03}},
        AnswerCase{"EmptyPasswordAcceptedWhenNoneIsSet", [](sim::Script& s) { s.admin_password = {0, 0, 0, 0}; },
                   Of(BuildPasswordReq({0, 0, 0, 0})), {0x02, 0x10, 0x19, 0x03}},
        AnswerCase{"PasswordRefusedWhenNoneIsSet", [](sim::Script& s) { s.admin_password = {0, 0, 0, 0}; },
                   Of(BuildPasswordReq(kAdmin)), {0x02, 0x10, 0x20, 0x03}},
        AnswerCase{"ServiceRefused", [](sim::Script& s) { s.nack_service = true; },
                   Of(BuildServiceReq(SERVICE_DB_DOWNLOAD)), {0x02, 0x10, 0x13, 0x01, 0x13, 0x03}},
        AnswerCase{"ChecksumRefusedByScriptedAnswer",
                   [](sim::Script& s) { s.answers[Request::kChecksum] = {CHECKSUM_NACK, Bytes{0x00}}; },
                   Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, 0x1234)),
                   {0x02, 0x11, 0x12, 0x01, 0x00, 0x03}},
        AnswerCase{"OtherVersionText", [](sim::Script& s) { s.version_text = "QT91P-B"; },
                   Of(BuildVersionReq()), Cat({{0x02, 0x10, 0x15, 7}, Text("QT91P-B"), {0x03}})},
        AnswerCase{"GarbageBeforeEveryFrame", [](sim::Script& s) { s.garbage_before_frames = kGarbage; },
                   Of(BuildPasswordReq(kAdmin)), Cat({kGarbage, {0x02, 0x10, 0x19, 0x03}})}),
    [](const ::testing::TestParamInfo<AnswerCase>& test) { return test.param.name; });

// A request that goes unanswered twice and is answered the third time.
struct SilenceCase {
  std::string name;
  Request request;
  bool console;
  Bytes bytes;
  Bytes answer;
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class SilentAnswerTest : public RcuSimTest, public ::testing::WithParamInterface<SilenceCase> {};

TEST_P(SilentAnswerTest, TwoRequestsGoUnansweredThenTheThirdIsAnswered) {
  const SilenceCase& c = GetParam();
  sim::Script script;
  script.console_login = c.console;
  script.silent_answers[c.request] = 2;
  Connect(std::move(script));
  if (!c.console) {
    EXPECT_EQ(pc_->Receive(4), kNegoStart);
  }

  for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
    pc_->Send(c.bytes);
    WaitReceived(attempt * c.bytes.size());
    EXPECT_TRUE(pc_->QuietFor(kQuiet)) << "attempt " << attempt;
  }
  EXPECT_EQ(Ask(c.bytes, c.answer.size()), c.answer);
  EXPECT_TRUE(pc_->QuietFor(kQuiet));
}

INSTANTIATE_TEST_SUITE_P(
    rcu_sim, SilentAnswerTest,
    ::testing::Values(
        SilenceCase{"ConsoleEnter", Request::kConsoleEnter, true, Text("\r"), kPrompt},
        SilenceCase{"Password", Request::kPassword, false, Of(BuildPasswordReq(kAdmin)), {0x02, 0x10, 0x19, 0x03}},
        SilenceCase{"Service", Request::kService, false, Of(BuildServiceReq(SERVICE_DB_UPLOAD)),
                    {0x02, 0x10, 0x12, 0x01, 0x12, 0x03}},
        SilenceCase{"Version", Request::kVersion, false, Of(BuildVersionReq()),
                    Cat({{0x02, 0x10, 0x15, 11}, Text("QT30P-A1.00"), {0x03}})},
        SilenceCase{"DatabaseInfo", Request::kDatabaseInfo, false, Of(BuildDatabaseInf(1, 2)),
                    {0x02, 0x10, 0x22, 0x08, 0, 0, 0, 1, 0, 0, 0, 2, 0x03}},
        SilenceCase{"ServiceStart", Request::kServiceStart, false, Of(BuildServiceStartReq(SERVICE_DB_DOWNLOAD)),
                    {0x02, 0x10, 0x17, 0x01, 0x13, 0x03}},
        SilenceCase{"Checksum", Request::kChecksum, false,
                    Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_BOOT_ROM, 0)),
                    {0x02, 0x11, 0x11, 0x01, 0x00, 0x03}},
        SilenceCase{"Restart", Request::kRestart, false, Of(BuildRestartReq(SERVICE_SW_UPGRADE)),
                    {0x02, 0x11, 0x14, 0x01, 0x00, 0x03}},
        SilenceCase{"FlashUp", Request::kFlashUp, false, Of(BuildFlashUpReq(SERVICE_SW_UPGRADE)),
                    {0x02, 0x11, 0x19, 0x03}}),
    [](const ::testing::TestParamInfo<SilenceCase>& test) { return test.param.name; });

// Bytes from the PC, in the writes given, and the frames the exchange cuts from them.
struct CutCase {
  std::string name;
  std::vector<Bytes> writes;
  std::vector<Bytes> frames;
  std::size_t outside;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class FrameCutTest : public RcuSimTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(FrameCutTest, RecordsEveryFrameWholeAndSkipsTheRest) {
  const CutCase& c = GetParam();
  Connect(NoConsole());
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  std::size_t total = 0;
  for (const Bytes& bytes : c.writes) {
    pc_->Send(bytes);
    total += bytes.size();
    WaitReceived(total);
  }
  EXPECT_TRUE(exchange_->WaitFor(
      [&](const sim::Record& r) { return r.frames.size() >= c.frames.size() && r.bytes_outside_frames >= c.outside; },
      kPatience));
  const sim::Record record = exchange_->Record();
  EXPECT_EQ(record.frames, c.frames);
  EXPECT_EQ(record.bytes_outside_frames, c.outside);
}

const Bytes kVersionReq{0x02, 0x10, 0x14, 0x03};
// Address and size full of ETX bytes: only the length byte tells where the frame ends.
const Bytes kBlockWithEtx{0x02, 0x10, 0x21, 0x08, 0x03, 0x03, 0x03, 0x03, 0x00, 0x00, 0x03, 0x03, 0x03};

INSTANTIATE_TEST_SUITE_P(
    rcu_sim, FrameCutTest,
    ::testing::Values(
        CutCase{"BytesBeforeAFrame", {Cat({{0x41, 0x42, 0x0D, 0x03}, kVersionReq})}, {kVersionReq}, 4},
        CutCase{"FrameInThreeWrites",
                {Bytes(kBlockWithEtx.begin(), kBlockWithEtx.begin() + 2),
                 Bytes(kBlockWithEtx.begin() + 2, kBlockWithEtx.begin() + 7),
                 Bytes(kBlockWithEtx.begin() + 7, kBlockWithEtx.end())},
                {kBlockWithEtx}, 0},
        CutCase{"TwoFramesInOneWrite", {Cat({kBlockWithEtx, kVersionReq})}, {kBlockWithEtx, kVersionReq}, 0},
        CutCase{"BrokenFrameThenAWholeOne", {Cat({{0x02, 0x10, 0x14, 0x41}, kVersionReq})}, {kVersionReq}, 4},
        CutCase{"UnknownFrameIsRecordedToo", {Cat({{0x02, 0x10, 0x30, 0x03}, kVersionReq})},
                {{0x02, 0x10, 0x30, 0x03}, kVersionReq}, 0}),
    [](const ::testing::TestParamInfo<CutCase>& test) { return test.param.name; });

TEST_F(rcu_sim, WrongConsolePasswordIsRecordedAndPromptedAgain) {
  Connect(sim::Script{});
  EXPECT_EQ(Ask(Text("\r"), kPrompt.size()), kPrompt);
  EXPECT_EQ(Ask(Text("abcdeg\r"), kPrompt.size()), kPrompt);
  EXPECT_EQ(Ask(Text("abcdef\r"), 4), kNegoStart);
  const sim::Record record = exchange_->Record();
  EXPECT_EQ(record.wrong_console_passwords, std::vector<std::string>{"abcdeg"});
  EXPECT_EQ(record.prompts_sent, 2);
  EXPECT_EQ(record.console_logins, 1);
}

TEST_F(rcu_sim, ScriptedWithoutNegoStartLogsInSilently) {
  sim::Script script;
  script.send_nego_start = false;
  Connect(std::move(script));
  EXPECT_EQ(Ask(Text("\r"), kPrompt.size()), kPrompt);
  pc_->Send(Text("abcdef\r"));
  ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.console_logins == 1; }, kPatience));
  EXPECT_TRUE(pc_->QuietFor(kQuiet));
}

TEST_F(rcu_sim, SplitPromptArrivesInTwoPiecesWithAPauseBetween) {
  sim::Script script;
  script.split_prompt = true;
  script.prompt_split_pause = platform::Millis{4000};
  Connect(std::move(script));
  pc_->Send(Text("\r"));
  EXPECT_EQ(pc_->ReceiveSome(kPrompt.size()), Text("PASS"));
  const auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(pc_->Receive(6), Text("WORD: "));
  EXPECT_GE(std::chrono::steady_clock::now() - first, platform::ToRealTime(platform::Millis{2000}));
}

TEST_F(rcu_sim, AnswerDelayHoldsBackPromptAndFrames) {
  sim::Script script;
  script.answer_delay = platform::Millis{2000};
  Connect(std::move(script));
  const auto delay = platform::ToRealTime(platform::Millis{2000});

  auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(Text("\r"), kPrompt.size()), kPrompt);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, delay);

  EXPECT_EQ(Ask(Text("abcdef\r"), 4), kNegoStart);
  sent = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask(Of(BuildVersionReq()), 16).size(), 16u);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, delay);
}

TEST_F(rcu_sim, MuteExchangeWritesNothingButRecordsEverything) {
  sim::Script script;
  script.mute = true;
  Connect(std::move(script));
  const Bytes password = Of(BuildPasswordReq(kAdmin));
  pc_->Send(Text("\r"));
  pc_->Send(Text("abcdef\r"));
  pc_->Send(password);
  ASSERT_TRUE(exchange_->WaitForFrames(1, kPatience));
  EXPECT_TRUE(pc_->QuietFor(kQuiet));
  const sim::Record record = exchange_->Record();
  EXPECT_EQ(record.console_bytes, Text("\rabcdef\r"));
  EXPECT_EQ(record.prompts_sent, 0);
  EXPECT_EQ(record.frames, std::vector<Bytes>{password});
}

// The two ways the exchange's end of the cable goes: by the script's frame count, or on request.
TEST_F(rcu_sim, ScriptedDropClosesTheLinkAfterTheNthFrame) {
  sim::Script script = NoConsole();
  script.drop_link_after_frames = 2;
  Connect(std::move(script));
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  EXPECT_EQ(Ask(Of(BuildPasswordReq(kAdmin)), 4), (Bytes{0x02, 0x10, 0x19, 0x03}));
  pc_->Send(Of(BuildServiceReq(SERVICE_DB_UPLOAD)));

  ASSERT_TRUE(exchange_->WaitForEnd(kPatience));
  const sim::Record record = exchange_->Record();
  EXPECT_TRUE(record.link_dropped);
  EXPECT_EQ(record.frames.size(), 2u);
  EXPECT_TRUE(pc_->HungUp());
}

TEST_F(rcu_sim, DropLinkOnRequestHangsUpThePcsPort) {
  Connect(sim::Script{});
  EXPECT_EQ(Ask(Text("\r"), kPrompt.size()), kPrompt);
  exchange_->DropLink();
  ASSERT_TRUE(exchange_->WaitForEnd(kPatience));
  EXPECT_TRUE(exchange_->Record().link_dropped);
  EXPECT_TRUE(pc_->HungUp());
}

TEST_F(rcu_sim, PcClosingAndReopeningThePortKeepsTheLink) {
  Connect(sim::Script{});
  EXPECT_EQ(Ask(Text("\r"), kPrompt.size()), kPrompt);
  pc_.reset();
  ASSERT_TRUE(pair_->AllowReopen());
  pc_ = std::make_unique<PcPort>(pair_->SlavePath());
  ASSERT_TRUE(pc_->IsOpen());
  EXPECT_EQ(Ask(Text("\r"), kPrompt.size()), kPrompt);
  EXPECT_EQ(Ask(Text("abcdef\r"), 4), kNegoStart);
  EXPECT_FALSE(exchange_->Record().link_lost);
}

TEST_F(rcu_sim, StopIsPromptEvenInTheMiddleOfASlowAnswer) {
  sim::Script script;
  script.answer_delay = platform::Millis{3'600'000};
  Connect(std::move(script));
  pc_->Send(Text("\r"));
  WaitReceived(1);
  const auto asked = std::chrono::steady_clock::now();
  exchange_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  EXPECT_TRUE(exchange_->Record().ended);
  EXPECT_FALSE(exchange_->Record().link_dropped);
}

}  // namespace
