// The simulated exchange, driven by hand from the PC's end of a pseudo-terminal or of a loopback
// TCP connection: the whole path of a maintenance session, the answers to every request, each
// scripted fault (over both links where both have it), and the life cycle.
// Protocol time runs 20 times faster; the real-time bounds below only end a broken test.
#include "sim/rcu_sim.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include <chrono>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "engine/core/frames.h"
#include "platform/clock.h"
#include "platform/output_queue.h"
#include "platform/syscall.h"
#include "platform/tty.h"
#include "sim/child_process.h"
#include "sim/fast_data_phase.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/pty_pair.h"
#include "sim/tcp_exchange.h"
#include "sim/usb_device_listener.h"
#include "links/usb/usb_library.h"

namespace rcu_sim_test {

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

// The PC's end of the link: the slave opened the way the PC opens its serial port, or a TCP
// connection to the exchange's session port.
class PcPort {
 public:
  explicit PcPort(const std::string& path) {
    platform::tty::OpenResult opened = platform::tty::OpenExclusive(path);
    fd_ = std::move(opened.fd);
    if (fd_) (void)platform::tty::ApplyRaw8N1(fd_.Get(), 0);
  }

  // A connection to address:5002 (blocking; every wait below polls first).
  static std::unique_ptr<PcPort> Tcp(const std::string& address) {
    auto port = std::unique_ptr<PcPort>(new PcPort());
    port->socket_ = true;
    port->fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(sim::kSessionPort);
    if (::inet_pton(AF_INET, address.c_str(), &peer.sin_addr) != 1 ||
        ::connect(port->fd_.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
      port->fd_.Reset();
    }
    return port;
  }

  [[nodiscard]] bool IsOpen() const { return fd_.Valid(); }
  [[nodiscard]] int Fd() const { return fd_.Get(); }

  void Send(const Bytes& bytes) {
    if (socket_) {
      const ssize_t n = ::send(fd_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      ASSERT_EQ(n, static_cast<ssize_t>(bytes.size()));
      return;
    }
    platform::tty::OutputQueue queued;  // speed not known: a second without progress fails
    ASSERT_EQ(platform::tty::WriteAll(fd_.Get(), bytes, queued), bytes.size());
  }

  // TCP: the exchange ended the stream in order (a read gives 0 at once), and no reset followed.
  [[nodiscard]] bool ClosedInOrder() {
    if (!Readable(static_cast<int>(kPatience.count()))) return false;
    std::uint8_t byte = 0;
    int error = 0;
    socklen_t size = sizeof error;
    return ::recv(fd_.Get(), &byte, 1, MSG_DONTWAIT) == 0 &&
           ::getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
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

  PcPort() = default;

  platform::UniqueFd fd_;
  bool socket_ = false;
};

enum class Link { kPty, kTcp };

class RcuSimTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetProtocolSpeedUp(kSpeedUp); }
  void TearDown() override {
    exchange_.reset();
    tcp_.reset();
    pc_.reset();
    platform::SetProtocolSpeedUp(1.0);
  }

  // The exchange on a loopback address of its own, and the PC connected to it.
  void ConnectTcp(sim::Script script) {
    tcp_ = std::make_unique<sim::TcpExchange>(sim::UniqueLoopbackAddress(), std::move(script));
    pc_ = PcPort::Tcp(tcp_->Address());  // a PC even then: a test that goes on fails, not crashes
    ASSERT_TRUE(tcp_->Listening()) << tcp_->Address();
    ASSERT_TRUE(pc_->IsOpen());
  }

  void ConnectOver(Link link, sim::Script script) {
    if (link == Link::kTcp) {
      ConnectTcp(std::move(script));
    } else {
      Connect(std::move(script));
    }
  }

  // The record of whichever exchange runs.
  [[nodiscard]] sim::Record RecordNow() const { return tcp_ ? tcp_->Record() : exchange_->Record(); }
  [[nodiscard]] bool WaitRecord(const std::function<bool(const sim::Record&)>& predicate) const {
    return tcp_ ? tcp_->WaitFor(predicate, kPatience) : exchange_->WaitFor(predicate, kPatience);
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
    ASSERT_TRUE(WaitRecord([count](const sim::Record& r) { return r.bytes_received >= count; }));
  }

  std::unique_ptr<sim::PtyPair> pair_;
  std::unique_ptr<PcPort> pc_;
  std::unique_ptr<sim::SimulatedExchange> exchange_;
  std::unique_ptr<sim::TcpExchange> tcp_;
};

// A case of a table, played over one of the links; the TCP runs are named "...OverTcp".
template <typename Case>
using OnLink = std::tuple<Case, Link>;

template <typename Case>
std::string NameOnLink(const ::testing::TestParamInfo<OnLink<Case>>& test) {
  return std::get<0>(test.param).name + (std::get<1>(test.param) == Link::kTcp ? "OverTcp" : "");
}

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
      {Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, 0xAB03)), {0x02, 0x11, 0x11, 0x01, 0x11, 0x03}},
      {Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_BOOT_ROM, 0)), {0x02, 0x11, 0x11, 0x01, 0x10, 0x03}},
      {Of(BuildRestartReq(SERVICE_SW_UPGRADE)), {0x02, 0x11, 0x14, 0x01, 0x10, 0x03}},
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

class ScriptedAnswerTest : public RcuSimTest, public ::testing::WithParamInterface<OnLink<AnswerCase>> {};

TEST_P(ScriptedAnswerTest, AnswersAsScripted) {
  const auto& [c, link] = GetParam();
  sim::Script script = NoConsole();
  c.scripted(script);
  const Bytes garbage = script.garbage_before_frames;
  ConnectOver(link, std::move(script));
  EXPECT_EQ(pc_->Receive(garbage.size() + 4), Cat({garbage, kNegoStart}));
  EXPECT_EQ(Ask(c.request, c.answer.size()), c.answer);
  EXPECT_TRUE(pc_->QuietFor(kQuiet));
}

const Bytes kGarbage{0x41, 0x0D, 0x0A, 0xFF, 0x03};

const AnswerCase kAnswerCases[] = {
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
                   Of(BuildPasswordReq(kAdmin)), Cat({kGarbage, {0x02, 0x10, 0x19, 0x03}})}};

INSTANTIATE_TEST_SUITE_P(rcu_sim, ScriptedAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kAnswerCases), ::testing::Values(Link::kPty, Link::kTcp)),
                         NameOnLink<AnswerCase>);

// A request that goes unanswered twice and is answered the third time.
struct SilenceCase {
  std::string name;
  Request request;
  bool console;
  Bytes bytes;
  Bytes answer;
};

void PrintTo(const SilenceCase& c, std::ostream* out) { *out << c.name; }

class SilentAnswerTest : public RcuSimTest, public ::testing::WithParamInterface<OnLink<SilenceCase>> {};

TEST_P(SilentAnswerTest, TwoRequestsGoUnansweredThenTheThirdIsAnswered) {
  const auto& [c, link] = GetParam();
  sim::Script script;
  script.console_login = c.console;
  script.silent_answers[c.request] = 2;
  ConnectOver(link, std::move(script));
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

// TCP has no console: every case but the first runs over both links.
const SilenceCase kSilenceCases[] = {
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
        SilenceCase{"BootRomCheck", Request::kBootRomCheck, false,
                    Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_BOOT_ROM, 0)),
                    {0x02, 0x11, 0x11, 0x01, 0x10, 0x03}},
        SilenceCase{"Checksum", Request::kChecksum, false,
                    Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, 0x1234)),
                    {0x02, 0x11, 0x11, 0x01, 0x11, 0x03}},
        SilenceCase{"Restart", Request::kRestart, false, Of(BuildRestartReq(SERVICE_SW_UPGRADE)),
                    {0x02, 0x11, 0x14, 0x01, 0x10, 0x03}},
        SilenceCase{"FlashUp", Request::kFlashUp, false, Of(BuildFlashUpReq(SERVICE_SW_UPGRADE)),
                    {0x02, 0x11, 0x19, 0x03}}};

INSTANTIATE_TEST_SUITE_P(rcu_sim, SilentAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(kSilenceCases), ::testing::Values(Link::kPty)),
                         NameOnLink<SilenceCase>);
INSTANTIATE_TEST_SUITE_P(rcu_sim_tcp, SilentAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(std::begin(kSilenceCases) + 1, std::end(kSilenceCases)),
                                            ::testing::Values(Link::kTcp)),
                         NameOnLink<SilenceCase>);

// Bytes from the PC, in the writes given, and the frames the exchange cuts from them.
struct CutCase {
  std::string name;
  std::vector<Bytes> writes;
  std::vector<Bytes> frames;
  std::size_t outside;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.name; }

class FrameCutTest : public RcuSimTest, public ::testing::WithParamInterface<OnLink<CutCase>> {};

TEST_P(FrameCutTest, RecordsEveryFrameWholeAndSkipsTheRest) {
  const auto& [c, link] = GetParam();
  ConnectOver(link, NoConsole());
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  std::size_t total = 0;
  for (const Bytes& bytes : c.writes) {
    pc_->Send(bytes);
    total += bytes.size();
    WaitReceived(total);
  }
  EXPECT_TRUE(WaitRecord(
      [&](const sim::Record& r) { return r.frames.size() >= c.frames.size() && r.bytes_outside_frames >= c.outside; }));
  const sim::Record record = RecordNow();
  EXPECT_EQ(record.frames, c.frames);
  EXPECT_EQ(record.bytes_outside_frames, c.outside);
}

const Bytes kVersionReq{0x02, 0x10, 0x14, 0x03};
// Address and size full of ETX bytes: only the length byte tells where the frame ends.
const Bytes kBlockWithEtx{0x02, 0x10, 0x21, 0x08, 0x03, 0x03, 0x03, 0x03, 0x00, 0x00, 0x03, 0x03, 0x03};

const CutCase kCutCases[] = {
        CutCase{"BytesBeforeAFrame", {Cat({{0x41, 0x42, 0x0D, 0x03}, kVersionReq})}, {kVersionReq}, 4},
        CutCase{"FrameInThreeWrites",
                {Bytes(kBlockWithEtx.begin(), kBlockWithEtx.begin() + 2),
                 Bytes(kBlockWithEtx.begin() + 2, kBlockWithEtx.begin() + 7),
                 Bytes(kBlockWithEtx.begin() + 7, kBlockWithEtx.end())},
                {kBlockWithEtx}, 0},
        CutCase{"TwoFramesInOneWrite", {Cat({kBlockWithEtx, kVersionReq})}, {kBlockWithEtx, kVersionReq}, 0},
        CutCase{"BrokenFrameThenAWholeOne", {Cat({{0x02, 0x10, 0x14, 0x41}, kVersionReq})}, {kVersionReq}, 4},
        CutCase{"UnknownFrameIsRecordedToo", {Cat({{0x02, 0x10, 0x30, 0x03}, kVersionReq})},
                {{0x02, 0x10, 0x30, 0x03}, kVersionReq}, 0}};

INSTANTIATE_TEST_SUITE_P(rcu_sim, FrameCutTest,
                         ::testing::Combine(::testing::ValuesIn(kCutCases), ::testing::Values(Link::kPty, Link::kTcp)),
                         NameOnLink<CutCase>);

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

// A scripted cut takes the link away at the nth meeting of its place, instead of the answer; the
// meetings before it are answered as usual.
TEST_F(rcu_sim, ScriptedCutTakesTheLinkAtTheNthRequestOfItsKind) {
  sim::Script script = NoConsole();
  script.cut = sim::LinkCut{sim::Request::kPassword, 2};
  Connect(std::move(script));
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  const Bytes password = Of(BuildPasswordReq(kAdmin));
  EXPECT_EQ(Ask(password, 4), (Bytes{0x02, 0x10, 0x19, 0x03}));
  pc_->Send(password);

  ASSERT_TRUE(exchange_->WaitForEnd(kPatience));
  const sim::Record record = exchange_->Record();
  EXPECT_TRUE(record.link_dropped);
  EXPECT_EQ(record.frames.size(), 2u);
  EXPECT_EQ(record.frames_sent.size(), 2u);  // NEGO_START and the first PASSWORD_ACK
  EXPECT_TRUE(pc_->HungUp());
}

// A cut at the start of a data phase answers, and takes the link only once the PC has begun it.
TEST_F(rcu_sim, ScriptedCutAtTheDataStartWaitsForThePcsFirstBytes) {
  sim::Script script = NoConsole();
  script.cut = sim::LinkCut{sim::Request::kServiceStart, 1, true};
  std::atomic<int> phases{0};
  script.data_phase = [&phases](const sim::DataPhase&) { ++phases; };
  Connect(std::move(script));
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  EXPECT_EQ(Ask(Of(BuildServiceStartReq(SERVICE_DB_UPLOAD)), 6), (Bytes{0x02, 0x10, 0x17, 0x01, SERVICE_DB_UPLOAD, 0x03}));
  EXPECT_TRUE(pc_->QuietFor(kQuiet));
  EXPECT_FALSE(exchange_->Record().link_dropped);

  pc_->Send(Text("rz\r"));
  ASSERT_TRUE(exchange_->WaitForEnd(kPatience));
  EXPECT_TRUE(exchange_->Record().link_dropped);
  EXPECT_TRUE(pc_->HungUp());
  EXPECT_EQ(phases.load(), 0);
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

// --- over TCP: the exchange's session port, its data phases and its hang-ups ---

const Bytes kPasswordAck{0x02, 0x10, 0x19, 0x03};

// The first requests of a negotiation and their answers.
void Negotiate(PcPort& pc, std::string_view version) {
  pc.Send(Of(BuildPasswordReq(kAdmin)));
  EXPECT_EQ(pc.Receive(4), kPasswordAck);
  pc.Send(Of(BuildServiceReq(SERVICE_DB_UPLOAD)));
  EXPECT_EQ(pc.Receive(6), (Bytes{0x02, 0x10, 0x12, 0x01, 0x12, 0x03}));
  pc.Send(Of(BuildVersionReq()));
  EXPECT_EQ(pc.Receive(5 + version.size()),
            Cat({{0x02, 0x10, 0x15, static_cast<std::uint8_t>(version.size())}, Text(version), {0x03}}));
}

TEST_F(rcu_sim, TcpExchangeOpensEachSessionConnectionWithNegoStartOneAtATime) {
  ConnectTcp(sim::Script{});  // a script made for the serial console: TCP has none all the same
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  Negotiate(*pc_, "QT30P-A1.00");
  EXPECT_EQ(Ask(Of(BuildDatabaseInf(0x00A01203, 0x00010000)), 13),
            (Bytes{0x02, 0x10, 0x22, 0x08, 0x00, 0xA0, 0x12, 0x03, 0x00, 0x01, 0x00, 0x00, 0x03}));
  EXPECT_EQ(tcp_->Record().frames.size(), 4u);
  EXPECT_TRUE(tcp_->Record().console_bytes.empty());

  // A second PC waits until the first has gone, then gets a negotiation of its own.
  const std::unique_ptr<PcPort> second = PcPort::Tcp(tcp_->Address());
  ASSERT_TRUE(second->IsOpen());
  EXPECT_TRUE(second->QuietFor(kQuiet));
  EXPECT_EQ(tcp_->Connections(), 1);
  pc_.reset();
  EXPECT_EQ(second->Receive(4), kNegoStart);
  EXPECT_EQ(tcp_->Connections(), 2);
  Negotiate(*second, "QT30P-A1.00");
  EXPECT_EQ(tcp_->Record().frames.size(), 3u) << "the record is the second connection's";
}

TEST_F(rcu_sim, TwoTcpExchangesRunOnTwoAddressesAtOnce) {
  sim::Script first;
  first.version_text = "QT30P-A1.00";
  sim::Script second = first;
  second.version_text = "QT91P-B";
  const sim::TcpExchange one(sim::UniqueLoopbackAddress(), first);
  const sim::TcpExchange two(sim::UniqueLoopbackAddress(), second);
  ASSERT_TRUE(one.Listening());
  ASSERT_TRUE(two.Listening());
  EXPECT_NE(one.Address(), two.Address());
  for (const sim::TcpExchange* exchange : {&one, &two}) {
    EXPECT_TRUE(exchange->Address().starts_with("127.0.0.")) << exchange->Address();
    EXPECT_NE(exchange->Address(), "127.0.0.1");
  }
  const std::unique_ptr<PcPort> pc_one = PcPort::Tcp(one.Address());
  const std::unique_ptr<PcPort> pc_two = PcPort::Tcp(two.Address());
  EXPECT_EQ(pc_two->Receive(4), kNegoStart);
  EXPECT_EQ(pc_one->Receive(4), kNegoStart);
  Negotiate(*pc_two, "QT91P-B");
  Negotiate(*pc_one, "QT30P-A1.00");
}

TEST_F(rcu_sim, TcpExchangeOnAnAddressInUseDoesNotListen) {
  const sim::TcpExchange first(sim::UniqueLoopbackAddress(), sim::Script{});
  ASSERT_TRUE(first.Listening());
  const sim::TcpExchange second(first.Address(), sim::Script{});
  EXPECT_FALSE(second.Listening());
  EXPECT_NE(sim::UniqueLoopbackAddress(), first.Address());
}

// An address another test process has drawn stays its own while that process lives, even before
// its exchange listens there: the same draw here gives another address.
TEST(rcu_sim_addresses, AnAddressDrawnByAnotherProcessIsNeverDrawnHere) {
  // A start of this process's own, so that parallel runs of this test draw apart.
  const int first = 2 + static_cast<int>(::getpid() % 253);
  int report[2] = {-1, -1};
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  platform::UniqueFd from_child(report[0]);
  platform::UniqueFd to_parent(report[1]);
  int hold[2] = {-1, -1};
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  platform::UniqueFd hold_child(hold[0]);
  platform::UniqueFd release_child(hold[1]);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    release_child.Reset();  // the parent's end alone holds it open
    const std::string drawn = sim::LoopbackAddressFrom(first) + "\n";
    (void)!::write(to_parent.Get(), drawn.data(), drawn.size());
    char end = 0;
    (void)!::read(hold_child.Get(), &end, 1);  // until the parent is done
    ::_exit(0);
  }
  to_parent.Reset();
  hold_child.Reset();
  std::string theirs;
  char c = 0;
  while (::read(from_child.Get(), &c, 1) == 1 && c != '\n') theirs += c;
  ASSERT_TRUE(theirs.starts_with("127.0.0.")) << theirs;

  const std::string ours = sim::LoopbackAddressFrom(first);
  EXPECT_TRUE(ours.starts_with("127.0.0.")) << ours;
  EXPECT_NE(ours, theirs);
  release_child.Reset();
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);

  // Once that process has ended, its address can be drawn here again.
  EXPECT_EQ(sim::LoopbackAddressFrom(std::stoi(theirs.substr(8))), theirs);
}

// ZMODEM over the session connection: lrzsz on both ends, the exchange's through its data-phase
// hook on the accepted socket.
struct ZmodemCase {
  std::string name;
  std::uint8_t service;
};

void PrintTo(const ZmodemCase& c, std::ostream* out) { *out << c.name; }

class TcpZmodemTest : public RcuSimTest, public ::testing::WithParamInterface<ZmodemCase> {};

TEST_P(TcpZmodemTest, BlockCrossesTheSessionConnectionWhole) {
  const bool upload = GetParam().service == SERVICE_DB_UPLOAD;
  constexpr std::uint32_t kSize = 96 * 1024;
  const testfiles::TestFolder folder("tcp_zmodem");
  const Bytes block = testfiles::RandomBytes(kSize, 11);
  auto lrzsz = std::make_shared<sim::LrzszRecord>();
  sim::Script script = NoConsole();
  script.data_phase = sim::LrzszDataPhase((folder.Path() / "exchange").string(), lrzsz,
                                          [&block](std::uint32_t, std::uint32_t) { return block; });
  ConnectTcp(std::move(script));
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  EXPECT_EQ(Ask(Of(BuildDatabaseInf(0x00A00000, kSize)), 13).size(), 13u);
  const std::uint8_t service = GetParam().service;
  EXPECT_EQ(Ask(Of(BuildServiceStartReq(service)), 6), (Bytes{0x02, 0x10, 0x17, 0x01, service, 0x03}));

  const std::filesystem::path pc_folder = folder.Path() / "pc";
  std::filesystem::create_directories(pc_folder);
  if (upload) testfiles::WriteFileBytes(pc_folder / "upload.bin", block);
  {
    testing_support::ChildProcess peer(
        upload ? std::vector<std::string>{"sz", "--binary", "upload.bin"} : std::vector<std::string>{"rz", "--binary"},
        pc_folder.string(), pc_->Fd(), (folder.Path() / "pc.log").string());
    EXPECT_EQ(peer.Wait(std::chrono::seconds(60)), std::optional<int>(0));
  }
  ASSERT_TRUE(tcp_->WaitFor([](const sim::Record& r) { return r.data_phases == 1; }, kPatience));

  // The session goes on over the same connection after the data phase.
  pc_->Send(Of(BuildServiceEndInf(service, 0)));
  EXPECT_TRUE(tcp_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); }, kPatience));
  const std::lock_guard guard(lrzsz->lock);
  EXPECT_EQ(lrzsz->exit_codes, std::vector<int>{0});
  if (upload) {
    ASSERT_EQ(lrzsz->uploaded_blocks.size(), 1u);
    EXPECT_TRUE(lrzsz->uploaded_blocks[0] == block);
  } else {
    EXPECT_EQ(lrzsz->downloads_sent, 1);
    EXPECT_TRUE(testfiles::ReadFileBytes(pc_folder / "block.bin") == block);
  }
}

INSTANTIATE_TEST_SUITE_P(rcu_sim, TcpZmodemTest,
                         ::testing::Values(ZmodemCase{"Upload", SERVICE_DB_UPLOAD},
                                           ZmodemCase{"Download", SERVICE_DB_DOWNLOAD}),
                         [](const ::testing::TestParamInfo<ZmodemCase>& test) { return test.param.name; });

// --- the software upgrade: the data phase follows the boot-ROM check and each restart ---

std::uint16_t SumOf(const Bytes& image) {
  std::uint16_t sum = 0;
  for (const std::uint8_t byte : image) sum = static_cast<std::uint16_t>(sum + byte);
  return sum;
}

const Bytes kImageA = testfiles::RandomBytes(301, 5);
const Bytes kImageB = testfiles::RandomBytes(300, 6);
const Bytes kStartAck{0x02, 0x10, 0x17, 0x01, 0x11, 0x03};
const Bytes kBootRomAck{0x02, 0x11, 0x11, 0x01, 0x10, 0x03};
const Bytes kBootRomNack{0x02, 0x11, 0x12, 0x01, 0x10, 0x03};
const Bytes kImageAck{0x02, 0x11, 0x11, 0x01, 0x11, 0x03};
const Bytes kImageNack{0x02, 0x11, 0x12, 0x01, 0x11, 0x03};
const Bytes kRestartAck{0x02, 0x11, 0x14, 0x01, 0x10, 0x03};
const Bytes kFlashUpAck{0x02, 0x11, 0x19, 0x03};
// What the test's data-phase hook writes once it has handed its image over: the PC sees where the
// data phase ran.
const Bytes kPhaseMarker = Text("DATA");

Bytes StartReq(std::uint8_t service) { return Of(BuildServiceStartReq(service)); }
Bytes BootRomCheck() { return Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_BOOT_ROM, 0)); }
Bytes ImageChecksum(std::uint16_t sum) { return Of(BuildChecksumInf(SERVICE_SW_UPGRADE, CHECKSUM_TARGET_IMAGE, sum)); }
Bytes RestartReq() { return Of(BuildRestartReq(SERVICE_SW_UPGRADE)); }
Bytes FlashUpReq() { return Of(BuildFlashUpReq(SERVICE_SW_UPGRADE)); }

struct UpgradeStep {
  Bytes request;
  Bytes answer;         // empty: the request goes unanswered
  bool data_phase = false;  // the answer is followed by a data phase
};

struct UpgradeCase {
  std::string name;
  std::function<void(sim::Script&)> scripted;
  std::vector<Bytes> sent;  // what the PC sends in each data phase, in order
  std::vector<UpgradeStep> steps;
  std::vector<std::uint16_t> checksums_asked;
  int boot_rom_checks;
  int restarts;
  int flash_ups;
};

void PrintTo(const UpgradeCase& c, std::ostream* out) { *out << c.name; }

class UpgradeFlowTest : public RcuSimTest, public ::testing::WithParamInterface<OnLink<UpgradeCase>> {};

// The hook stands in for a transfer: it hands the next image to the exchange and marks the link.
TEST_P(UpgradeFlowTest, DataPhasesAndAnswersFollowTheUpgrade) {
  const auto& [c, link] = GetParam();
  std::vector<sim::DataPhase> calls;
  sim::Script script = NoConsole();
  c.scripted(script);
  script.data_phase = [&calls, &sent = c.sent](const sim::DataPhase& call) {
    if (calls.size() < sent.size()) call.take_upload(sent[calls.size()]);
    calls.push_back(call);
    (void)!::write(call.link_fd, kPhaseMarker.data(), kPhaseMarker.size());
  };
  ConnectOver(link, std::move(script));
  EXPECT_EQ(pc_->Receive(4), kNegoStart);

  std::size_t phases = 0;
  for (const UpgradeStep& step : c.steps) {
    const Bytes expected = step.data_phase ? Cat({step.answer, kPhaseMarker}) : step.answer;
    pc_->Send(step.request);
    if (expected.empty()) {
      EXPECT_TRUE(pc_->QuietFor(kQuiet)) << "unanswered: " << ::testing::PrintToString(step.request);
    } else {
      EXPECT_EQ(pc_->Receive(expected.size()), expected) << ::testing::PrintToString(step.request);
    }
    if (step.data_phase) ++phases;
  }
  EXPECT_TRUE(pc_->QuietFor(kQuiet));
  // The marker left before the hook returned: wait for the exchange to have taken the phase's end.
  ASSERT_TRUE(WaitRecord([phases](const sim::Record& r) { return r.data_phases == static_cast<int>(phases); }));

  const sim::Record record = RecordNow();
  EXPECT_EQ(record.images, std::vector<Bytes>(c.sent.begin(), c.sent.begin() + static_cast<long>(phases)));
  EXPECT_EQ(record.checksums_asked, c.checksums_asked);
  EXPECT_EQ(record.boot_rom_checks, c.boot_rom_checks);
  EXPECT_EQ(record.restarts, c.restarts);
  EXPECT_EQ(record.flash_ups, c.flash_ups);
  ASSERT_EQ(calls.size(), phases);
  for (const sim::DataPhase& call : calls) {
    EXPECT_EQ(call.service, SERVICE_SW_UPGRADE);
    EXPECT_TRUE(call.upload);
  }
}

const UpgradeCase kUpgradeCases[] = {
    UpgradeCase{"VerifiedAtOnce", [](sim::Script&) {}, {kImageA},
                {{StartReq(SERVICE_SW_UPGRADE), kStartAck},
                 {BootRomCheck(), kBootRomAck, true},
                 {ImageChecksum(SumOf(kImageA)), kImageAck},
                 {FlashUpReq(), kFlashUpAck}},
                {SumOf(kImageA)}, 1, 0, 1},
    UpgradeCase{"WrongSumIsRefused", [](sim::Script&) {}, {kImageA},
                {{StartReq(SERVICE_SW_UPGRADE), kStartAck},
                 {BootRomCheck(), kBootRomAck, true},
                 {ImageChecksum(static_cast<std::uint16_t>(SumOf(kImageA) + 1)), kImageNack},
                 {ImageChecksum(SumOf(kImageB)), kImageNack}},
                {static_cast<std::uint16_t>(SumOf(kImageA) + 1), SumOf(kImageB)}, 1, 0, 0},
    // The first image arrived damaged; after the restart the good one is compared.
    UpgradeCase{"RestartRunsTheDataPhaseAgain", [](sim::Script&) {}, {kImageB, kImageA},
                {{StartReq(SERVICE_SW_UPGRADE), kStartAck},
                 {BootRomCheck(), kBootRomAck, true},
                 {ImageChecksum(SumOf(kImageA)), kImageNack},
                 {RestartReq(), kRestartAck, true},
                 {ImageChecksum(SumOf(kImageA)), kImageAck}},
                {SumOf(kImageA), SumOf(kImageA)}, 1, 1, 0},
    UpgradeCase{"BootRomNackStartsNoDataPhase",
                [](sim::Script& s) { s.answer_sequences[Request::kBootRomCheck] = {sim::ChecksumNack(CHECKSUM_TARGET_BOOT_ROM)}; },
                {kImageA},
                {{StartReq(SERVICE_SW_UPGRADE), kStartAck},
                 {BootRomCheck(), kBootRomNack},
                 {ImageChecksum(SumOf(Bytes{})), kImageNack}},
                {0}, 1, 0, 0},
    UpgradeCase{"SilentBootRom",
                [](sim::Script& s) { s.answer_sequences[Request::kBootRomCheck] = {std::nullopt, std::nullopt, std::nullopt}; },
                {kImageA},
                {{StartReq(SERVICE_SW_UPGRADE), kStartAck}, {BootRomCheck(), {}}, {BootRomCheck(), {}}, {BootRomCheck(), {}}},
                {}, 3, 0, 0},
    // A NACK, a silence, then the answer the exchange would give anyway.
    UpgradeCase{"SequenceThenTheUsualAnswer",
                [](sim::Script& s) {
                  s.answer_sequences[Request::kChecksum] = {sim::ChecksumNack(CHECKSUM_TARGET_IMAGE), std::nullopt};
                  s.answer_sequences[Request::kFlashUp] = {std::nullopt};
                },
                {kImageA},
                {{StartReq(SERVICE_SW_UPGRADE), kStartAck},
                 {BootRomCheck(), kBootRomAck, true},
                 {ImageChecksum(SumOf(kImageA)), kImageNack},
                 {ImageChecksum(SumOf(kImageA)), {}},
                 {ImageChecksum(SumOf(kImageA)), kImageAck},
                 {FlashUpReq(), {}},
                 {FlashUpReq(), kFlashUpAck}},
                {SumOf(kImageA), SumOf(kImageA), SumOf(kImageA)}, 1, 0, 2},
    // Any frame type can be scripted; a restart answered with something else runs no data phase.
    UpgradeCase{"OtherFrameTypesOpenNoDataPhase",
                [](sim::Script& s) {
                  s.answer_sequences[Request::kRestart] = {sim::Answer{FLASH_UP_ACK, std::nullopt}};
                  s.answer_sequences[Request::kBootRomCheck] = {sim::Answer{RESTART_ACK, Bytes{0x10}}};
                },
                {kImageA},
                {{StartReq(SERVICE_SW_UPGRADE), kStartAck},
                 {BootRomCheck(), kRestartAck},
                 {RestartReq(), kFlashUpAck},
                 {RestartReq(), kRestartAck, true}},
                {}, 1, 2, 0},
    // Upgrade frames before the upgrade service was started open no data phase.
    UpgradeCase{"NoDataPhaseBeforeTheUpgradeStarted", [](sim::Script&) {}, {kImageA},
                {{BootRomCheck(), kBootRomAck}, {RestartReq(), kRestartAck}, {StartReq(SERVICE_SW_UPGRADE), kStartAck}},
                {}, 1, 1, 0},
};

INSTANTIATE_TEST_SUITE_P(rcu_sim, UpgradeFlowTest,
                         ::testing::Combine(::testing::ValuesIn(kUpgradeCases), ::testing::Values(Link::kPty, Link::kTcp)),
                         NameOnLink<UpgradeCase>);

// The PC's sending of an image by ZMODEM: sz sends folder/30A1.BIN over the link.
void SendBySz(int link_fd, const std::filesystem::path& folder) {
  const std::filesystem::path log = folder.parent_path() / "pc.log";
  testing_support::ChildProcess peer({"sz", "--binary", "30A1.BIN"}, folder.string(), link_fd, log.string());
  EXPECT_EQ(peer.Wait(std::chrono::seconds(60)), std::optional<int>(0)) << testfiles::ReadFileText(log);
}

// The PC's sending of an image by FAST over TCP: a data connection to the exchange's FAST port,
// the image, the end of the stream.
void SendByFast(const std::string& address, const Bytes& image) {
  const platform::UniqueFd data(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(sim::kFastDataPort);
  ASSERT_EQ(::inet_pton(AF_INET, address.c_str(), &peer.sin_addr), 1);
  ASSERT_EQ(::connect(data.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
  ASSERT_EQ(::send(data.Get(), image.data(), image.size(), MSG_NOSIGNAL), static_cast<ssize_t>(image.size()));
}

// A real ZMODEM upgrade over the session connection: sz on the PC's end, rz in the exchange's
// hook. The first verification is refused by the script, so the image crosses twice.
using UpgradeByZmodemTest = RcuSimTest;

TEST_F(UpgradeByZmodemTest, ImageArrivesWholeOverTcpAfterTheBootRomCheckAndAfterTheRestart) {
  const testfiles::TestFolder folder("upgrade_zmodem");
  const Bytes image = Cat({Text("ESTFBINR"), testfiles::RandomBytes(3001, 9)});
  const std::filesystem::path pc_folder = folder.Path() / "pc";
  std::filesystem::create_directories(pc_folder);
  testfiles::WriteFileBytes(pc_folder / "30A1.BIN", image);
  auto lrzsz = std::make_shared<sim::LrzszRecord>();
  sim::Script script = NoConsole();
  script.data_phase = sim::LrzszDataPhase((folder.Path() / "exchange").string(), lrzsz, {});
  script.answer_sequences[Request::kChecksum] = {sim::ChecksumNack(CHECKSUM_TARGET_IMAGE)};
  ConnectTcp(std::move(script));
  EXPECT_EQ(pc_->Receive(4), kNegoStart);

  EXPECT_EQ(Ask(StartReq(SERVICE_SW_UPGRADE), 6), kStartAck);
  EXPECT_EQ(Ask(BootRomCheck(), 6), kBootRomAck);
  SendBySz(pc_->Fd(), pc_folder);
  EXPECT_EQ(Ask(ImageChecksum(SumOf(image)), 6), kImageNack);
  EXPECT_EQ(Ask(RestartReq(), 6), kRestartAck);
  SendBySz(pc_->Fd(), pc_folder);
  EXPECT_EQ(Ask(ImageChecksum(SumOf(image)), 6), kImageAck);
  EXPECT_EQ(Ask(FlashUpReq(), 4), kFlashUpAck);

  const sim::Record record = RecordNow();
  EXPECT_EQ(record.data_phases, 2);
  ASSERT_EQ(record.images.size(), 2u);
  EXPECT_TRUE(record.images[0] == image);
  EXPECT_TRUE(record.images[1] == image);
  EXPECT_EQ(record.checksums_asked, (std::vector<std::uint16_t>{SumOf(image), SumOf(image)}));
  const std::lock_guard guard(lrzsz->lock);
  EXPECT_EQ(lrzsz->exit_codes, (std::vector<int>{0, 0}));
}

// FAST over TCP: the image comes on a data connection of its own and ends with its end of stream
// (the upgrade announces no size).
TEST_F(rcu_sim, UpgradeByFastOverTcpTakesTheImageUpToTheEndOfTheDataConnection) {
  const Bytes image = Cat({Text("ESTFBINR"), testfiles::RandomBytes(70001, 3)});
  auto fast = std::make_shared<sim::FastRecord>();
  sim::Script script = NoConsole();
  script.data_phase = sim::FastDataPhase(fast, {});
  ConnectTcp(std::move(script));
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  EXPECT_EQ(Ask(StartReq(SERVICE_SW_UPGRADE), 6), kStartAck);
  EXPECT_EQ(Ask(BootRomCheck(), 6), kBootRomAck);
  SendByFast(tcp_->Address(), image);
  EXPECT_EQ(Ask(ImageChecksum(SumOf(image)), 6), kImageAck);
  const sim::Record record = RecordNow();
  ASSERT_EQ(record.images.size(), 1u);
  EXPECT_TRUE(record.images[0] == image);
  const std::lock_guard guard(fast->lock);
  EXPECT_EQ(fast->connections, 1);
}

// After confirming the flash-up the exchange restarts: the console asks for a login again, and the
// scripted sequences start over for the next upgrade.
TEST_F(rcu_sim, FlashUpRestartsTheExchangeForTheNextSession) {
  sim::Script script;
  script.answer_sequences[Request::kChecksum] = {sim::ChecksumNack(CHECKSUM_TARGET_IMAGE)};
  Connect(std::move(script));
  for (int session = 1; session <= 2; ++session) {
    SCOPED_TRACE(session);
    EXPECT_EQ(Ask(Text("\r"), kPrompt.size()), kPrompt);
    EXPECT_EQ(Ask(Text("abcdef\r"), 4), kNegoStart);
    EXPECT_EQ(Ask(StartReq(SERVICE_SW_UPGRADE), 6), kStartAck);
    EXPECT_EQ(Ask(BootRomCheck(), 6), kBootRomAck);
    EXPECT_EQ(Ask(ImageChecksum(0x1234), 6), kImageNack);
    EXPECT_EQ(Ask(ImageChecksum(0x1234), 6), kImageAck);  // no hook: nothing to compare with
    EXPECT_EQ(Ask(FlashUpReq(), 4), kFlashUpAck);
  }
  EXPECT_EQ(exchange_->Record().console_logins, 2);
}

// The database services keep their data phase right after START_ACK, and keep no image.
TEST_F(rcu_sim, DatabaseServicesRunTheirDataPhaseAfterStartAckAndKeepNoImage) {
  for (const std::uint8_t service : {SERVICE_DB_UPLOAD, SERVICE_DB_DOWNLOAD}) {
    std::vector<sim::DataPhase> calls;
    sim::Script script = NoConsole();
    script.data_phase = [&calls](const sim::DataPhase& call) {
      call.take_upload(kImageA);
      calls.push_back(call);
      (void)!::write(call.link_fd, kPhaseMarker.data(), kPhaseMarker.size());
    };
    Connect(std::move(script));
    EXPECT_EQ(pc_->Receive(4), kNegoStart);
    EXPECT_EQ(Ask(StartReq(service), 10), Cat({{0x02, 0x10, 0x17, 0x01, service, 0x03}, kPhaseMarker}));
    EXPECT_EQ(Ask(BootRomCheck(), 6), kBootRomAck);
    EXPECT_EQ(Ask(RestartReq(), 6), kRestartAck);
    EXPECT_TRUE(pc_->QuietFor(kQuiet));
    ASSERT_TRUE(WaitRecord([](const sim::Record& r) { return r.data_phases == 1; }));
    const sim::Record record = exchange_->Record();
    EXPECT_TRUE(record.images.empty());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].service, service);
    EXPECT_EQ(calls[0].upload, service == SERVICE_DB_UPLOAD);
    exchange_.reset();
  }
}

TEST_F(rcu_sim, TcpSplitFramesArriveInTwoSegmentsWithAPauseBetween) {
  sim::Script script = NoConsole();
  script.split_frames = true;
  script.split_pause = platform::Millis{4000};
  script.garbage_before_frames = kGarbage;
  ConnectTcp(std::move(script));
  EXPECT_EQ(pc_->ReceiveSome(64), Cat({kGarbage, {0x02, 0x10}}));
  const auto first = std::chrono::steady_clock::now();
  EXPECT_EQ(pc_->Receive(2), (Bytes{0x10, 0x03}));
  EXPECT_GE(std::chrono::steady_clock::now() - first, platform::ToRealTime(platform::Millis{2000}));

  pc_->Send(Of(BuildServiceReq(SERVICE_DB_DOWNLOAD)));
  EXPECT_EQ(pc_->ReceiveSome(64), Cat({kGarbage, {0x02, 0x10, 0x12}}));
  EXPECT_EQ(pc_->Receive(3), (Bytes{0x01, 0x13, 0x03}));
}

// The exchange hangs up after an answer or in its place. Either way the PC reads everything that
// was sent, then an orderly end of the stream; the exchange takes no further connection's frames.
struct Step {
  Bytes request;
  Bytes answer;  // none: the request goes unanswered
};

struct HangUpCase {
  std::string name;
  std::function<void(sim::Script&)> scripted;
  std::vector<Step> steps;  // the last one's answer (or data phase) is followed by the hang-up
};

void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

class TcpHangUpTest : public RcuSimTest, public ::testing::WithParamInterface<HangUpCase> {};

TEST_P(TcpHangUpTest, PcReadsWhatWasSentThenTheEnd) {
  const HangUpCase& c = GetParam();
  sim::Script script = NoConsole();
  c.scripted(script);
  ConnectTcp(std::move(script));
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  for (const Step& step : c.steps) {
    pc_->Send(step.request);
    if (step.answer.empty() && &step != &c.steps.back()) {
      EXPECT_TRUE(pc_->QuietFor(kQuiet));
    } else {
      EXPECT_EQ(pc_->Receive(step.answer.size()), step.answer);
    }
  }
  EXPECT_TRUE(pc_->ClosedInOrder());
  ASSERT_TRUE(tcp_->WaitFor([](const sim::Record& r) { return r.ended; }, kPatience));
  EXPECT_TRUE(tcp_->Record().link_dropped);
  EXPECT_EQ(tcp_->Record().frames.size(), c.steps.size());
}

const Bytes kDataMarker = Text("DATA");

INSTANTIATE_TEST_SUITE_P(
    rcu_sim, TcpHangUpTest,
    ::testing::Values(
        HangUpCase{"AfterThePasswordAnswer", [](sim::Script& s) { s.close_after_answer = {Request::kPassword}; },
                   {{Of(BuildPasswordReq(kAdmin)), kPasswordAck}}},
        HangUpCase{"InsteadOfTheServiceAnswer", [](sim::Script& s) { s.close_instead_of_answer = {Request::kService}; },
                   {{Of(BuildPasswordReq(kAdmin)), kPasswordAck}, {Of(BuildServiceReq(SERVICE_DB_UPLOAD)), {}}}},
        HangUpCase{"AfterTheBlockAnswerInTwoSegments",
                   [](sim::Script& s) {
                     s.close_after_answer = {Request::kDatabaseInfo};
                     s.split_frames = true;
                   },
                   {{Of(BuildDatabaseInf(1, 2)), {0x02, 0x10, 0x22, 0x08, 0, 0, 0, 1, 0, 0, 0, 2, 0x03}}}},
        HangUpCase{"AfterTheDataPhase",
                   [](sim::Script& s) {
                     s.close_after_answer = {Request::kServiceStart};
                     s.data_phase = [](const sim::DataPhase& call) {
                       (void)::send(call.link_fd, kDataMarker.data(), kDataMarker.size(), MSG_NOSIGNAL);
                     };
                   },
                   {{Of(BuildServiceStartReq(SERVICE_DB_UPLOAD)), Cat({{0x02, 0x10, 0x17, 0x01, 0x12, 0x03}, kDataMarker})}}},
        HangUpCase{"OnlyAfterTheSilentRequestsAreUsedUp",
                   [](sim::Script& s) {
                     s.silent_answers[Request::kPassword] = 1;
                     s.close_instead_of_answer = {Request::kPassword};
                   },
                   {{Of(BuildPasswordReq(kAdmin)), {}}, {Of(BuildPasswordReq(kAdmin)), {}}}}),
    [](const ::testing::TestParamInfo<HangUpCase>& test) { return test.param.name; });

// Bytes of the PC's still unread when the exchange hangs up would make the close a reset (the PC
// would find a connection error behind the end of the stream); the exchange takes them first.
TEST_F(rcu_sim, TcpHangUpWithThePcsBytesUnreadIsStillAnOrderlyClose) {
  sim::Script script = NoConsole();
  script.answer_delay = platform::Millis{2000};
  script.close_after_answer = {Request::kPassword};
  ConnectTcp(std::move(script));
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  const Bytes password = Of(BuildPasswordReq(kAdmin));
  pc_->Send(password);
  WaitReceived(password.size());
  pc_->Send(Of(BuildServiceReq(SERVICE_DB_UPLOAD)));  // sent while the answer is held back
  ASSERT_TRUE(tcp_->WaitFor([](const sim::Record& r) { return r.ended; }, kPatience));
  std::this_thread::sleep_for(100ms);  // whatever the close sends has arrived
  EXPECT_EQ(pc_->Receive(4), kPasswordAck);
  EXPECT_TRUE(pc_->ClosedInOrder());
}

TEST_F(rcu_sim, TcpDropLinkAndStopEndTheSessionConnection) {
  ConnectTcp(NoConsole());
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  tcp_->DropLink();
  ASSERT_TRUE(tcp_->WaitFor([](const sim::Record& r) { return r.ended; }, kPatience));
  EXPECT_TRUE(tcp_->Record().link_dropped);

  // The next connection is served; Stop then ends it and the listening.
  pc_ = PcPort::Tcp(tcp_->Address());
  EXPECT_EQ(pc_->Receive(4), kNegoStart);
  const auto asked = std::chrono::steady_clock::now();
  tcp_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
  EXPECT_TRUE(tcp_->Record().ended);
  EXPECT_FALSE(PcPort::Tcp(tcp_->Address())->IsOpen()) << "nothing listens any more";
}

TEST(rcu_sim_addresses, OnlyDottedLoopbackAddressesAreServed) {
  struct Case {
    const char* text;
    bool loopback;
  };
  const Case cases[] = {{"127.0.0.1", true},   {"127.0.0.42", true},  {"127.255.255.254", true}, {"10.0.0.1", false},
                        {"0.0.0.0", false},    {"128.0.0.1", false},  {"192.168.1.127", false},  {"localhost", false},
                        {"", false},           {"127.0.0.256", false}, {"::1", false},           {"127.1", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(sim::IsLoopbackAddress(c.text), c.loopback) << c.text;
    if (!c.loopback) {
      EXPECT_FALSE(sim::TcpExchange(c.text, sim::Script{}).Listening()) << c.text;
    }
  }
}

// The rcu-sim program, run as a person runs it: with a stream for its standard input and output.
class RcuSimProgram {
 public:
  explicit RcuSimProgram(std::vector<std::string> arguments) {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    ours_.Reset(ends[0]);
    const platform::UniqueFd theirs(ends[1]);
    arguments.insert(arguments.begin(), RCU_SIM_PROGRAM);
    program_.emplace(arguments, folder_.Path().string(), theirs.Get(), (folder_.Path() / "stderr.log").string());
  }

  // Its output up to the first line end.
  std::string FirstLine() {
    std::string line;
    char c = 0;
    pollfd waiting{ours_.Get(), POLLIN, 0};
    while (::poll(&waiting, 1, static_cast<int>(kPatience.count())) == 1 && ::read(ours_.Get(), &c, 1) == 1 && c != '\n') {
      line += c;
    }
    return line;
  }
  // The next line that begins with the text, skipping the others; empty when none came.
  std::string LineStartingWith(std::string_view text) {
    for (std::string line = FirstLine(); !line.empty(); line = FirstLine()) {
      if (line.starts_with(text)) return line;
    }
    return {};
  }
  std::string Errors() const { return testfiles::ReadFileText(folder_.Path() / "stderr.log"); }
  // Closes its standard input (Ctrl-D) and waits for it to end.
  std::optional<int> End() {
    ::shutdown(ours_.Get(), SHUT_WR);
    return program_->Wait(kPatience);
  }

 private:
  testfiles::TestFolder folder_{"rcu_sim_program"};
  platform::UniqueFd ours_;
  std::optional<testing_support::ChildProcess> program_;
};

TEST(rcu_sim_program, TcpPrintsTheAddressToTypeInAndServesIt) {
  const std::string address = sim::UniqueLoopbackAddress();
  RcuSimProgram program({"--tcp", address, "--version", "QT91P-B"});
  ASSERT_EQ(program.FirstLine(), address) << program.Errors();
  for (int connection = 0; connection < 2; ++connection) {
    const std::unique_ptr<PcPort> pc = PcPort::Tcp(address);
    ASSERT_TRUE(pc->IsOpen());
    EXPECT_EQ(pc->Receive(4), kNegoStart);
    Negotiate(*pc, "QT91P-B");
  }
  EXPECT_EQ(program.End(), std::optional<int>(0));
}

// An upgrade by hand over TCP, driven by the test's own frames: the data phase runs as the PC
// would choose it for the version text (ZMODEM for a ZEL-300 "QT30P-A1.00", FAST for a ZEL-20
// "QT66P-A1.00"); the first verification is refused as asked, the second confirmed.
TEST(rcu_sim_program, TcpUpgradeByHandIsReportedStepByStep) {
  for (const std::string version : {"QT30P-A1.00", "QT66P-A1.00"}) {
    SCOPED_TRACE(version);
    const bool by_fast = version == "QT66P-A1.00";
    const testfiles::TestFolder folder("rcu_sim_upgrade");
    const std::filesystem::path pc_folder = folder.Path() / "pc";
    std::filesystem::create_directories(pc_folder);
    const Bytes image = Cat({Text("ESTFBINR"), testfiles::RandomBytes(3001, 17)});
    testfiles::WriteFileBytes(pc_folder / "30A1.BIN", image);
    const std::string address = sim::UniqueLoopbackAddress();
    RcuSimProgram program({"--tcp", address, "--version", version, "--nack-verifications", "1"});
    ASSERT_EQ(program.FirstLine(), address) << program.Errors();
    const std::unique_ptr<PcPort> pc = PcPort::Tcp(address);
    ASSERT_TRUE(pc->IsOpen());
    EXPECT_EQ(pc->Receive(4), kNegoStart);
    const auto ask = [&pc](const Bytes& request, std::size_t size) {
      pc->Send(request);
      return pc->Receive(size);
    };
    const auto send_image = [&] {
      if (by_fast) {
        SendByFast(address, image);
      } else {
        SendBySz(pc->Fd(), pc_folder);
      }
    };
    char received[64];
    std::snprintf(received, sizeof received, "image received: %zu bytes, checksum %04x", image.size(), SumOf(image));

    EXPECT_EQ(ask(StartReq(SERVICE_SW_UPGRADE), 6), kStartAck);
    EXPECT_EQ(ask(BootRomCheck(), 6), kBootRomAck);
    send_image();
    EXPECT_EQ(program.LineStartingWith("image received"), received);
    EXPECT_EQ(ask(ImageChecksum(SumOf(image)), 6), kImageNack);
    EXPECT_EQ(program.LineStartingWith("verification"), "verification: NACK");
    EXPECT_EQ(ask(RestartReq(), 6), kRestartAck);
    send_image();
    EXPECT_EQ(program.LineStartingWith("image received"), received);
    EXPECT_EQ(ask(ImageChecksum(SumOf(image)), 6), kImageAck);
    EXPECT_EQ(program.LineStartingWith("verification"), "verification: ACK");
    EXPECT_EQ(ask(FlashUpReq(), 4), kFlashUpAck);
    EXPECT_EQ(program.LineStartingWith("flash-up"), "flash-up");
    EXPECT_EQ(program.End(), std::optional<int>(0));
  }
}

TEST(rcu_sim_program, SilentBootRomLeavesTheBootRomCheckUnanswered) {
  const std::string address = sim::UniqueLoopbackAddress();
  RcuSimProgram program({"--tcp", address, "--silent-boot-rom"});
  ASSERT_EQ(program.FirstLine(), address) << program.Errors();
  const std::unique_ptr<PcPort> pc = PcPort::Tcp(address);
  EXPECT_EQ(pc->Receive(4), kNegoStart);
  pc->Send(StartReq(SERVICE_SW_UPGRADE));
  EXPECT_EQ(pc->Receive(6), kStartAck);
  for (int attempt = 0; attempt < 3; ++attempt) {
    pc->Send(BootRomCheck());
    EXPECT_TRUE(pc->QuietFor(platform::Millis{200})) << attempt;
  }
  EXPECT_EQ(program.End(), std::optional<int>(0));
}

// Options that do not parse end the program with the usage on its standard error and code 2.
TEST(rcu_sim_program, OptionsAreCheckedBeforeAnythingRuns) {
  const std::vector<std::vector<std::string>> refused = {
      {"--nack-verifications"},        {"--nack-verifications", "x"},    {"--nack-verifications", "-1"},
      {"--nack-verifications", "3x"},  {"--nack-verifications", ""},     {"--nack-verifications", "1001"},
      {"--silent-boot-rom", "--bogus"}, {"--usb", "--tcp", "127.0.0.5"}, {"--admin-password", "12345"},
      {"--modem", "123", "--usb"},     {"--modem", ""}};
  for (const std::vector<std::string>& arguments : refused) {
    RcuSimProgram program(arguments);
    EXPECT_EQ(program.End(), std::optional<int>(2)) << ::testing::PrintToString(arguments);
    EXPECT_NE(program.Errors().find("--nack-verifications N"), std::string::npos) << program.Errors();
  }
  {
    RcuSimProgram program({"--help"});
    std::string help;
    for (std::string line = program.FirstLine(); !line.empty(); line = program.FirstLine()) help += line + "\n";
    EXPECT_EQ(program.End(), std::optional<int>(0));
    for (const char* option : {"--nack-verifications N", "--silent-boot-rom", "--tcp", "--usb", "--modem", "--version"}) {
      EXPECT_NE(help.find(option), std::string::npos) << option;
    }
  }
  // Good options run the exchange (here on a pseudo-terminal) until standard input closes.
  RcuSimProgram program({"--nack-verifications", "1000", "--silent-boot-rom"});
  EXPECT_TRUE(program.FirstLine().starts_with("/dev/pts/")) << program.Errors();
  EXPECT_EQ(program.End(), std::optional<int>(0));
}

// The modem form: the tty to name in the modem settings; a call to the number reaches the exchange,
// any other number gets no carrier, and the program says what was dialled.
TEST(rcu_sim_program, ModemPrintsItsTtyAndConnectsCallsToItsNumber) {
  RcuSimProgram program({"--modem", "0311234567", "--console-password", "secret"});
  const std::string tty = program.FirstLine();
  ASSERT_TRUE(tty.starts_with("/dev/pts/")) << program.Errors();
  PcPort pc(tty);
  ASSERT_TRUE(pc.IsOpen());
  const auto ask = [&pc](std::string_view command, std::string_view answer) {
    pc.Send(Text(command));
    return pc.Receive(answer.size()) == Text(answer);
  };
  EXPECT_TRUE(ask("ATE0\r", "ATE0\r\r\nOK\r\n"));
  EXPECT_TRUE(ask("ATDT5550100\r", "\r\nNO CARRIER\r\n"));
  EXPECT_EQ(program.LineStartingWith("modem: "), "modem: dialling 5550100");
  EXPECT_TRUE(ask("ATDT0311234567\r", "\r\nCONNECT 33600\r\n"));
  EXPECT_TRUE(ask("\r", "PASSWORD: "));
  pc.Send(Text("secret\r"));
  EXPECT_EQ(pc.Receive(4), kNegoStart);
  EXPECT_EQ(program.LineStartingWith("modem: "), "modem: dialling 0311234567");
  EXPECT_EQ(program.LineStartingWith("console: logged"), "console: logged in");
  EXPECT_EQ(program.End(), std::optional<int>(0));
}

TEST(rcu_sim_program, TcpRefusesAnAddressOutsideTheLoopbackNetwork) {
  for (const char* address : {"0.0.0.0", "192.168.0.10", "exchange.example"}) {
    RcuSimProgram program({"--tcp", address});
    EXPECT_EQ(program.End(), std::optional<int>(2)) << address;
    EXPECT_NE(program.Errors().find("127.0.0.0/8"), std::string::npos) << program.Errors();
  }
}

TEST(rcu_sim_program, UsbPrintsTheSocketAndTheLibraryAndServesTheDevice) {
  RcuSimProgram program({"--usb", "--console-password", "secret"});
  const std::string socket_line = program.FirstLine();
  const std::string library = program.FirstLine();
  constexpr std::string_view kVariable = "TOVE_BRIX_SIM_SOCKET=";
  ASSERT_EQ(socket_line.substr(0, kVariable.size()), kVariable) << program.Errors();
  const std::filesystem::path socket = socket_line.substr(kVariable.size());
  EXPECT_EQ(library, sim::UsbSimLibraryPath());
  EXPECT_EQ(std::filesystem::status(socket.parent_path()).permissions(), std::filesystem::perms::owner_all);

  const UsbLibraryLoad load = LoadUsbLibrary(library);
  ASSERT_NE(load.library, nullptr) << load.reason;
  const UsbLibrary& usb = *load.library;
  // This test's own process: no thread of the library runs yet.
  (void)sim::UsbSimSocketPath();
  ::setenv("TOVE_BRIX_SIM_SOCKET", socket.c_str(), 1);
  const int handle = usb.hOpenDevice();
  ASSERT_GE(handle, 0);
  const Bytes pc_frames[] = {{0x02, 0x14, 0x10, 0x00, 0x01, 0x0D, 0x03},
                                     {0x02, 0x14, 0x10, 0x00, 0x07, 's', 'e', 'c', 'r', 'e', 't', 0x0D, 0x03}};
  const Bytes answers[] = {{0x02, 0x14, 0x10, 0x00, 0x0A, 'P', 'A', 'S', 'S', 'W', 'O', 'R', 'D', ':', ' ', 0x03},
                           kNegoStart};
  for (std::size_t i = 0; i < 2; ++i) {
    Bytes sent = pc_frames[i];
    ASSERT_EQ(usb.WriteWithSetupPacket(handle, sent.data(), static_cast<int>(sent.size())), static_cast<int>(sent.size()));
    Bytes buffer(64);
    int n = 0;
    for (const auto end = std::chrono::steady_clock::now() + kPatience; n == 0 && std::chrono::steady_clock::now() < end;) {
      n = usb.Read(handle, buffer.data(), 64);
    }
    ASSERT_GT(n, 0);
    buffer.resize(static_cast<std::size_t>(n));
    EXPECT_EQ(buffer, answers[i]);
  }
  EXPECT_EQ(usb.CloseDevice(handle), 0);
  EXPECT_EQ(program.FirstLine(), "PC connected");
  EXPECT_EQ(program.End(), std::optional<int>(0));
  // Its folder went with it.
  EXPECT_FALSE(std::filesystem::exists(socket.parent_path()));
}

}  // namespace rcu_sim_test
