// The AT-command telephony service against a modem of a few lines on a real pseudo-terminal.
#include "platform/telephony/at_telephony.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/eventually.h"
#include "platform/memory_profile_store.h"
#include "platform/telephony/at_lines.h"
#include "platform/telephony/modem_lines.h"
#include "platform/tty.h"
#include "sim/pty_pair.h"
#include "support/at_peer.h"

namespace at_telephony_test {

namespace tel = platform::telephony;
using testing_support::Eventually;

constexpr tel::CallParams kParams{110, 38400, tel::kMediaModeDataModem};

// One modem line on a pty, the service's usage of it with its notices, and the trace.
class AtTelephonyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetProtocolSpeedUp(100.0);
    platform::InstallProfile(&profile_);
    ASSERT_EQ(tel::WriteModemLine(profile_, 0, {"Desk modem", pty_.SlavePath(), "ATZ"}), tel::Status::kOk);
    tel::SetAtTrace([this](std::string_view line) {
      const std::lock_guard lock(mutex_);
      trace_.emplace_back(line);
    });
    std::uint32_t count = 0;
    ASSERT_EQ(service_.Initialize(
                  [this](const tel::LineMessage& m) {
                    const std::lock_guard lock(mutex_);
                    notices_.push_back(m);
                  },
                  usage_, count),
              tel::Status::kOk);
    ASSERT_EQ(count, 1u);
    ASSERT_EQ(service_.Open(usage_, 0, 0x20001, tel::kMediaModeDataModem, line_), tel::Status::kOk);
  }
  void TearDown() override {
    (void)service_.Shutdown(usage_);
    tel::SetAtTrace({});
    platform::InstallProfile(nullptr);
    platform::SetProtocolSpeedUp(1.0);
  }

  std::vector<tel::LineMessage> Notices() {
    const std::lock_guard lock(mutex_);
    return notices_;
  }
  std::vector<std::string> TraceLines() {
    const std::lock_guard lock(mutex_);
    return trace_;
  }
  // Waits for a notice that is not the dialling one.
  [[nodiscard]] bool WaitForOutcome(std::size_t count = 2) {
    return Eventually([&] { return Notices().size() >= count; });
  }
  tel::Status Dial(const std::string& number) {
    std::uint32_t request = 0;
    const tel::Status status = service_.MakeCall(line_, number, kParams, call_, request);
    request_ = request;
    return status;
  }
  // Every byte the master has waiting, after a short quiet.
  std::string MasterBytes() {
    std::string bytes;
    pollfd in{pty_.MasterFd(), POLLIN, 0};
    while (::poll(&in, 1, 100) > 0) {
      char c = 0;
      if (::read(pty_.MasterFd(), &c, 1) != 1) break;
      bytes += c;
    }
    return bytes;
  }

  platform::MemoryProfileStore profile_;
  sim::PtyPair pty_ = sim::PtyPair::Open();
  tel::AtTelephony service_;
  tel::UsageId usage_ = 0;
  tel::LineId line_ = 0;
  tel::CallId call_ = 0;
  std::uint32_t request_ = 0;
  std::mutex mutex_;
  std::vector<tel::LineMessage> notices_;
  std::vector<std::string> trace_;
};

TEST_F(AtTelephonyTest, ResultCodesBecomeTheCallsNotices) {
  struct Case {
    std::string reply;
    tel::LineMessage::Kind kind;
    tel::CallState state;
  };
  const Case cases[] = {
      {"BUSY", tel::LineMessage::Kind::kCallState, tel::CallState::kBusy},
      {"NO CARRIER", tel::LineMessage::Kind::kCallState, tel::CallState::kDisconnected},
      {"NO ANSWER", tel::LineMessage::Kind::kCallState, tel::CallState::kDisconnected},
      {"NO DIALTONE", tel::LineMessage::Kind::kCallState, tel::CallState::kDisconnected},
      {"ERROR", tel::LineMessage::Kind::kReply, tel::CallState::kOther},
      {"", tel::LineMessage::Kind::kCallState, tel::CallState::kDisconnected},  // silence past the dial limit
  };
  support::AtPeer peer(pty_.MasterFd(), true);
  peer.Answer("ATZ", "OK");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    {
      const std::lock_guard lock(mutex_);
      notices_.clear();
    }
    peer.Answer("ATDT5551234", c.reply);
    ASSERT_EQ(Dial("5551234"), tel::Status::kOk);
    ASSERT_TRUE(WaitForOutcome());
    const std::vector<tel::LineMessage> notices = Notices();
    EXPECT_EQ(notices[0].call_state, tel::CallState::kDialing);
    EXPECT_EQ(notices[1].kind, c.kind);
    if (c.kind == tel::LineMessage::Kind::kReply) {
      EXPECT_EQ(notices[1].request_id, request_);
      EXPECT_EQ(notices[1].reply, tel::Status::kOperationFailed);
    } else {
      EXPECT_EQ(notices[1].call_state, c.state);
    }
    platform::UniqueFd comm;
    EXPECT_EQ(service_.GetCommHandle(call_, comm), tel::Status::kCallUnavailable);
    EXPECT_EQ(service_.DeallocateCall(call_), tel::Status::kOk);
  }
  // After a silent dial the service ends the modem's dial with a bare CR.
  EXPECT_TRUE(Eventually([&] { return !peer.Commands().empty() && peer.Commands().back().empty(); }));
  const std::vector<std::string> commands = peer.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "ATDT5551234"), 6);
}

TEST_F(AtTelephonyTest, ConnectHandsOverTheTtyWithTheDataAfterIt) {
  ASSERT_EQ(service_.SetStatusMessages(line_, tel::kDevStateDisconnected), tel::Status::kOk);
  {
    support::AtPeer peer(pty_.MasterFd(), true);
    peer.Answer("ATZ", "OK");
    // The exchange's first words may come in the same write as the CONNECT.
    peer.Answer("ATDT0,5551234", "CONNECT 38400\r\nPASSWORD: ");
    ASSERT_EQ(Dial("0,5551234"), tel::Status::kOk);
    ASSERT_TRUE(WaitForOutcome());
    EXPECT_EQ(Notices()[1].call_state, tel::CallState::kConnected);
    EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"ATZ", "ATDT0,5551234"}));
  }
  platform::UniqueFd comm;
  ASSERT_EQ(service_.GetCommHandle(call_, comm), tel::Status::kOk);
  EXPECT_EQ(platform::tty::CurrentSpeed(comm.Get()), 38400);
  // The carrier watch takes nothing: what came after CONNECT and what comes later is the session's.
  const std::string later = "more";
  ASSERT_EQ(::write(pty_.MasterFd(), later.data(), later.size()), 4);
  std::string got;
  ASSERT_TRUE(Eventually([&] {
    char buffer[32];
    const ssize_t n = ::read(comm.Get(), buffer, sizeof buffer);
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got == "PASSWORD: \r\nmore";
  })) << got;

  // The trace has what went to the modem and what came back.
  const std::vector<std::string> trace = TraceLines();
  for (const char* expected : {"> ATZ", "< OK", "> ATDT0,5551234", "< CONNECT 38400"}) {
    EXPECT_NE(std::find(trace.begin(), trace.end(), expected), trace.end()) << expected;
  }

  // The carrier goes: a pty has no DCD, its hang-up stands for it.
  pty_.DropLink();
  ASSERT_TRUE(WaitForOutcome(4));
  const std::vector<tel::LineMessage> notices = Notices();
  EXPECT_EQ(notices[2].call_state, tel::CallState::kDisconnected);
  EXPECT_EQ(notices[3].kind, tel::LineMessage::Kind::kLineDevState);
  EXPECT_EQ(notices[3].dev_state, tel::kDevStateDisconnected);
}

TEST_F(AtTelephonyTest, ANumberTypedWithSeparatorsIsDialledWithoutThem) {
  support::AtPeer peer(pty_.MasterFd(), true);
  peer.Answer("ATZ", "OK");
  peer.Answer("ATDTP0212345678", "NO CARRIER");
  ASSERT_EQ(Dial("p(02) 123-456.78"), tel::Status::kOk);
  ASSERT_TRUE(WaitForOutcome());
  EXPECT_EQ(Notices()[1].call_state, tel::CallState::kDisconnected);
  EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"ATZ", "ATDTP0212345678"}));
  EXPECT_EQ(service_.DeallocateCall(call_), tel::Status::kOk);
}

TEST_F(AtTelephonyTest, DropOnATtyWithoutDtrEscapesAndHangsUp) {
  // The peer tells "+++" from a command by the pauses around it.
  platform::SetProtocolSpeedUp(20.0);
  support::AtPeer peer(pty_.MasterFd(), false);
  peer.Answer("ATZ", "OK");
  peer.Answer("ATDT5551234", "CONNECT");
  ASSERT_EQ(Dial("5551234"), tel::Status::kOk);
  ASSERT_TRUE(WaitForOutcome());
  ASSERT_EQ(service_.Drop(call_), tel::Status::kOk);
  ASSERT_TRUE(WaitForOutcome(3));
  EXPECT_EQ(Notices()[2].call_state, tel::CallState::kIdle);
  ASSERT_TRUE(Eventually([&] { return peer.Commands().size() == 4; }));
  EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"ATZ", "ATDT5551234", "+++", "ATH0"}));
  EXPECT_EQ(service_.DeallocateCall(call_), tel::Status::kOk);
  EXPECT_EQ(service_.Close(line_), tel::Status::kOk);
}

TEST_F(AtTelephonyTest, ARefusedNumberOrInitialisationNeverDials) {
  for (const std::string number : {"555;ATH", "555\rAT&F0", "555/1234", "555+++", ""}) {
    EXPECT_EQ(Dial(number), tel::Status::kInvalidDialString) << number;
  }
  EXPECT_EQ(MasterBytes(), "");
  EXPECT_TRUE(Notices().empty());

  // A modem that refuses its initialisation string refuses the request: no ATDT follows.
  support::AtPeer peer(pty_.MasterFd(), true);
  peer.Answer("ATZ", "ERROR");
  ASSERT_EQ(Dial("5551234"), tel::Status::kOk);
  ASSERT_TRUE(Eventually([&] { return !Notices().empty(); }));
  EXPECT_EQ(Notices()[0].kind, tel::LineMessage::Kind::kReply);
  EXPECT_EQ(Notices()[0].request_id, request_);
  EXPECT_EQ(peer.Commands(), (std::vector<std::string>{"ATZ"}));
}

TEST_F(AtTelephonyTest, ALineInUseOrMissingCannotBeOpened) {
  tel::LineId second = 0;
  EXPECT_EQ(service_.Open(usage_, 0, 0x20001, tel::kMediaModeDataModem, second), tel::Status::kResourceUnavailable);
  EXPECT_EQ(service_.Open(usage_, 1, 0x20001, tel::kMediaModeDataModem, second), tel::Status::kBadDeviceId);
  ASSERT_EQ(tel::WriteModemLine(profile_, 1, {"Gone", "/dev/no-such-modem", "ATZ"}), tel::Status::kOk);
  tel::UsageId usage = 0;
  std::uint32_t count = 0;
  ASSERT_EQ(service_.Initialize({}, usage, count), tel::Status::kOk);
  EXPECT_EQ(count, 2u);
  std::uint32_t version = 0;
  EXPECT_EQ(service_.NegotiateApiVersion(usage, 1, 0x10004, 0x20001, version), tel::Status::kOk);
  EXPECT_EQ(version, 0x20001u);
  EXPECT_EQ(service_.NegotiateApiVersion(usage, 1, 0x20002, 0x30000, version), tel::Status::kIncompatibleApiVersion);
  tel::LineCaps caps;
  ASSERT_EQ(service_.GetDevCaps(usage, 1, version, caps), tel::Status::kOk);
  EXPECT_EQ(caps.line_name, "Gone");
  EXPECT_EQ(caps.media_modes, tel::kMediaModeDataModem);
  EXPECT_EQ(service_.Open(usage, 1, version, tel::kMediaModeDataModem, second), tel::Status::kResourceUnavailable);
  EXPECT_EQ(service_.Shutdown(usage), tel::Status::kOk);
}

TEST(AtLines, FindsResultCodesAmongEchoAndNoise) {
  struct Case {
    std::string bytes;
    std::vector<std::string> lines;  // the result lines found, "CODE detail"
  };
  const auto code_text = [](const tel::AtResult& r) {
    static const char* const kNames[] = {"OK", "CONNECT", "RING", "NO CARRIER", "ERROR", "NO DIALTONE", "BUSY", "NO ANSWER"};
    std::string text = kNames[static_cast<int>(r.code)];
    if (!r.detail.empty()) text += "|" + r.detail;
    return text;
  };
  const Case cases[] = {
      {"ATZ\r\r\nOK\r\n", {"OK"}},
      {"\r\nCONNECT 57600/V42\r\nPASSWORD", {"CONNECT|57600/V42"}},
      {"\r\nCONNECT\r\n", {"CONNECT"}},
      {"\r\n+MCR: V34\r\n\r\nNO DIAL TONE\r\n", {"NO DIALTONE"}},
      {"\r\nBUSY \r\nRING\r\nNO ANSWER\r\nNO CARRIER\r\nERROR\r\n", {"BUSY", "RING", "NO ANSWER", "NO CARRIER", "ERROR"}},
      {"\r\nOKAY\r\nok\r\nCONNECTED\r\n", {}},
      {std::string(200, 'X') + "OK\r\nOK\r\n", {"OK"}},  // an overlong line is dropped whole
  };
  for (const Case& c : cases) {
    tel::AtLineReader reader;
    std::vector<std::string> found;
    for (const char byte : c.bytes) {
      if (auto line = reader.Feed(static_cast<std::uint8_t>(byte))) {
        if (auto result = tel::ParseResultLine(*line)) found.push_back(code_text(*result));
      }
    }
    EXPECT_EQ(found, c.lines) << c.bytes;
  }
}

}  // namespace at_telephony_test
