// CModem over the scripted telephony service: the dial and its waits in both programs, the line
// callback's lines and flags, the hang-up and what happens when the service refuses it.
#include "links/modem/modem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"
#include "links/modem_comm.h"
#include "logging/status_lines.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "sim/pty_pair.h"
#include "support/scripted_telephony.h"

namespace modem_test {

namespace tel = platform::telephony;
using links::CModem;
using support::DialOutcome;
using testing_support::Eventually;

class Lines final : public StatusLineListener {
 public:
  void PostTraceLine(int, std::string_view text) override {
    const std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> All() {
    const std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> WithoutDots() {
    std::vector<std::string> kept = All();
    std::erase(kept, ".");
    return kept;
  }
  void Clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
  }
  long Dots() {
    const std::vector<std::string> all = All();
    return std::count(all.begin(), all.end(), ".");
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

const platform::ProgramVariant* const kBothPrograms[] = {&platform::kDbferryVariant, &platform::kSwliftVariant};

// A service of a case's own, installed for its life: one line, on which 5551234 connects to comm.
struct ConnectingService {
  explicit ConnectingService(int comm) {
    service.AddLine({});
    service.SetDialOutcome("5551234", DialOutcome{DialOutcome::Kind::kConnected, comm});
  }
  support::ScriptedTelephony service;
  support::ScopedTelephony installed{service};
};

class ModemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A dial that connects is a race against the dial's limit (dbferry 60 s, swlift 30 s): here
    // 1.2 s and 0.6 s of real time, room for a loaded machine to pass on the service's notice.
    platform::SetProtocolSpeedUp(50.0);
    platform::InstallProfile(&profile_);
    profile_.Write(settings::kModem, 0);
    SetStatusLineListener(&lines_);
    service_.AddLine({});
    service_.SetDialOutcome("5551234", DialOutcome{DialOutcome::Kind::kConnected, pty_.MasterFd()});
    service_.SetDialOutcome("5559999", {});  // silence
    service_.SetDialOutcome("5550000", DialOutcome{DialOutcome::Kind::kBusy});
    service_.SetDialOutcome("5550001", DialOutcome{DialOutcome::Kind::kNoCarrier});
    service_.SetDialOutcome("5550002", DialOutcome{DialOutcome::Kind::kErrorReply});
  }
  void TearDown() override {
    SetStatusLineListener(nullptr);
    platform::InstallProfile(nullptr);
    platform::SetProtocolSpeedUp(1.0);
    g_bModemConnected = false;
    g_bCallAlive = true;
  }

  platform::MemoryProfileStore profile_;
  sim::PtyPair pty_ = sim::PtyPair::Open();
  support::ScriptedTelephony service_;
  support::ScopedTelephony installed_{service_};
  Lines lines_;
};

TEST_F(ModemTest, DialOutcomesInBothPrograms) {
  struct Case {
    std::string number;
    bool connected;
    std::vector<std::string> dbferry_lines;
    std::vector<std::string> swlift_lines;
  };
  const Case cases[] = {
      {"5551234", true, {"The call state : dialing", "The call is connected"}, {"The call is connected"}},
      {"5550000", false, {"The call state : dialing", "The line is busy"}, {"The line is busy"}},
      {"5550001", false, {"The call state : dialing", "The call is disonnected"}, {"The call is disonnected"}},
      {"5550002", false, {"The call state : dialing"}, {}},
  };
  for (const platform::ProgramVariant* variant : kBothPrograms) {
    const platform::ScopedProgramVariant program(*variant);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(variant->program) + " " + c.number);
      CModem modem;
      const bool connected = modem.Connect(c.number);
      EXPECT_EQ(connected, c.connected);
      EXPECT_EQ(g_bModemConnected, c.connected);
      EXPECT_EQ(modem.CommHandle() >= 0, c.connected);
      EXPECT_EQ(g_hModemComm.load(), c.connected ? modem.CommHandle() : -1) << "published while the call is up";
      ASSERT_TRUE(Eventually([&] {
        return lines_.WithoutDots().size() >= (variant == &platform::kDbferryVariant ? c.dbferry_lines : c.swlift_lines).size();
      }));
      EXPECT_EQ(lines_.WithoutDots(), variant == &platform::kDbferryVariant ? c.dbferry_lines : c.swlift_lines);
      EXPECT_TRUE(modem.Disconnect());
      EXPECT_FALSE(g_bModemConnected);
      EXPECT_EQ(modem.CommHandle(), -1);
      EXPECT_EQ(g_hModemComm.load(), -1);
      EXPECT_EQ(service_.OpenLineCount(), 0u);
      lines_.Clear();
    }
  }
}

TEST_F(ModemTest, TheCallGoesAtTheProgramsRateAndWatchesForTheLinesEnd) {
  for (const platform::ProgramVariant* variant : kBothPrograms) {
    const platform::ScopedProgramVariant program(*variant);
    ConnectingService own(pty_.MasterFd());
    support::ScriptedTelephony& service = own.service;
    CModem modem;
    ASSERT_TRUE(modem.Connect("5551234"));
    ASSERT_TRUE(modem.Disconnect());
    const std::string rate = variant == &platform::kDbferryVariant ? "38400" : "57600";
    std::vector<std::string> expected{"Initialize", "NegotiateApiVersion 0", "GetDevCaps 0 0x20001",
                                      "Open 0 0x20001 0x10", "MakeCall 0 5551234 110-" + rate, "GetCommHandle",
                                      "GetStatusMessages", "SetStatusMessages 0x1040488"};
    // swlift drops the call and closes the line itself; for dbferry the usage's end does it.
    if (variant == &platform::kSwliftVariant) expected.insert(expected.end(), {"Drop", "Close"});
    expected.emplace_back("Shutdown");
    EXPECT_EQ(service.Calls(), expected);
  }
}

TEST_F(ModemTest, CarrierLossWhileConnectedClearsTheFlag) {
  CModem modem;
  ASSERT_TRUE(modem.Connect("5551234"));
  service_.LoseCarrier();
  EXPECT_TRUE(Eventually([] { return !g_bModemConnected; }));
  EXPECT_TRUE(Eventually([&] { return lines_.WithoutDots().back() == "The call is disonnected"; }));
  EXPECT_TRUE(modem.Disconnect());
}

// A modem that answers ERROR refused the request: the dial ends at once, not after its minute.
TEST_F(ModemTest, ARefusedRequestEndsTheDialAtOnce) {
  platform::SetProtocolSpeedUp(4.0);  // a dial limit of 15 s (swlift 7.5 s) of real time
  for (const platform::ProgramVariant* variant : kBothPrograms) {
    const platform::ScopedProgramVariant program(*variant);
    CModem modem;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(modem.Connect("5550002"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << variant->program;
    EXPECT_FALSE(g_bCallAlive);
    EXPECT_TRUE(modem.Disconnect());
  }
}

TEST_F(ModemTest, NoAnswerEndsAtTheProgramsLimitWithItsDots) {
  // A minute of dialling in 300 ms: slow enough that a busy machine's stalls leave the dots be.
  platform::SetProtocolSpeedUp(200.0);
  for (const platform::ProgramVariant* variant : kBothPrograms) {
    const platform::ScopedProgramVariant program(*variant);
    CModem modem;
    // The front end's function runs once a pass, on the dialling thread.
    int passes = 0;
    const std::thread::id dialling = std::this_thread::get_id();
    EXPECT_FALSE(modem.Connect("5559999", [&] { passes += std::this_thread::get_id() == dialling ? 1 : 1000; }));
    EXPECT_FALSE(g_bCallAlive);
    if (variant == &platform::kSwliftVariant) {
      // 302 passes of 100 ms, a dot every tenth.
      EXPECT_EQ(lines_.Dots(), 30);
      EXPECT_EQ(passes, 301);
    } else {
      // 60 s by the clock, a dot when more than a whole second passed since the last one.
      EXPECT_GE(lines_.Dots(), 1);
      EXPECT_LE(lines_.Dots(), 30);
      EXPECT_GE(passes, 1);
      EXPECT_LE(passes, 62);
    }
    EXPECT_TRUE(modem.Disconnect());
    lines_.Clear();
  }
}

TEST_F(ModemTest, WhatEndsTheDialBeforeItsStart) {
  struct Case {
    const char* what;
    std::uint32_t media_modes;
    std::function<void(support::ScriptedTelephony&)> arrange;
    std::string number;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> opened{"Initialize", "NegotiateApiVersion 0", "GetDevCaps 0 0x20001",
                                        "Open 0 0x20001 0x10"};
  const auto then = [&](std::vector<std::string> more) {
    std::vector<std::string> calls = opened;
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  };
  const Case cases[] = {
      {"no modem configured", tel::kMediaModeDataModem, [&](auto&) { profile_.Write(settings::kModem, -1); }, "5551234", {}, {}},
      {"the service cannot be reached", tel::kMediaModeDataModem, [](auto& s) { s.FailInitialize(tel::Status::kNoService); }, "5551234",
       {"Initialize"}, {}},
      {"the line list changed meanwhile", tel::kMediaModeDataModem, [](auto& s) { s.FailInitialize(tel::Status::kReinit); }, "5550000",
       then({"MakeCall 0 5550000 110-38400"}), {"The call state : dialing", "The line is busy"}},
      {"a number a modem cannot dial", tel::kMediaModeDataModem, [](auto&) {}, "555;ATH0", then({"MakeCall 0 555;ATH0 110-38400"}),
       {std::string(links::kNumberRefusedLine)}},
      {"a number longer than a dial", tel::kMediaModeDataModem, [](auto&) {}, std::string(100, '7'),
       then({"MakeCall 0 " + std::string(83, '7') + " 110-38400"}), {"The call state : dialing"}},
      {"the chosen modem is not there", tel::kMediaModeDataModem, [&](auto&) { profile_.Write(settings::kModem, 1); }, "5551234",
       {"Initialize", "NegotiateApiVersion 0", "GetDevCaps 0 0x20001"}, {}},
      {"no line is a data modem", 0x4, [](auto&) {}, "5551234", {"Initialize", "NegotiateApiVersion 0", "GetDevCaps 0 0x20001"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    profile_.Write(settings::kModem, 0);
    support::ScriptedTelephony service;
    support::ScriptedLine line;
    line.media_modes = c.media_modes;
    service.AddLine(line);
    c.arrange(service);
    service.SetDialOutcome("5550000", DialOutcome{DialOutcome::Kind::kBusy});
    service.SetDialOutcome(std::string(83, '7'), DialOutcome{DialOutcome::Kind::kErrorReply});
    const support::ScopedTelephony installed(service);
    CModem modem;
    EXPECT_FALSE(modem.Connect(c.number));
    EXPECT_EQ(service.Calls(), c.calls);
    EXPECT_EQ(lines_.WithoutDots(), c.lines);
    EXPECT_TRUE(modem.Disconnect());
    lines_.Clear();
  }
}

// A hang-up that the service refuses is reported, never leaves the call shown as connected, and
// can be tried again; once it went through, another changes nothing.
TEST_F(ModemTest, AFailedHangUpIsReportedAndTriedAgain) {
  struct Case {
    const platform::ProgramVariant* variant;
    void (support::ScriptedTelephony::*fail)(tel::Status);
    int code;
  };
  const Case cases[] = {
      {&platform::kDbferryVariant, &support::ScriptedTelephony::FailShutdown, -3},
      {&platform::kSwliftVariant, &support::ScriptedTelephony::FailShutdown, -3},
      {&platform::kSwliftVariant, &support::ScriptedTelephony::FailDrop, -1},
      {&platform::kSwliftVariant, &support::ScriptedTelephony::FailClose, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variant->program) + " " + std::to_string(c.code));
    const platform::ScopedProgramVariant program(*c.variant);
    ConnectingService own(pty_.MasterFd());
    support::ScriptedTelephony& service = own.service;
    CModem modem;
    ASSERT_TRUE(modem.Connect("5551234"));
    (service.*c.fail)(tel::Status::kOperationFailed);
    lines_.Clear();
    EXPECT_EQ(modem.CloseLine(), c.code);
    EXPECT_FALSE(g_bModemConnected);
    EXPECT_EQ(lines_.All(), std::vector<std::string>{std::string(links::kHangUpFailedLine)});
    EXPECT_FALSE(CModem::IsConnected());

    (service.*c.fail)(tel::Status::kOk);
    const bool hung_up = c.code == -3 ? modem.Disconnect() : true;
    EXPECT_TRUE(hung_up);
    EXPECT_EQ(service.OpenLineCount(), 0u);
    EXPECT_EQ(service.CallCount(), 0u);
    EXPECT_EQ(modem.CommHandle(), -1);
    const std::size_t calls = service.Calls().size();
    EXPECT_TRUE(modem.Disconnect());
    EXPECT_EQ(service.Calls().size(), calls);
  }
}

TEST(LineCallback, NoticesSetTheFlags) {
  struct Case {
    tel::LineMessage message;
    bool connected_before;
    bool connected_after;
    bool alive_after;
  };
  const auto notice = [](tel::LineMessage::Kind kind, tel::CallState state, std::uint32_t dev_state, tel::Status reply) {
    tel::LineMessage m;
    m.kind = kind;
    m.call_state = state;
    m.dev_state = dev_state;
    m.reply = reply;
    return m;
  };
  using K = tel::LineMessage::Kind;
  using S = tel::CallState;
  const Case cases[] = {
      {notice(K::kCallState, S::kIdle, 0, tel::Status::kOk), true, false, true},
      {notice(K::kCallState, S::kConnected, 0, tel::Status::kOk), false, true, true},
      {notice(K::kCallState, S::kBusy, 0, tel::Status::kOk), false, false, false},
      {notice(K::kCallState, S::kDisconnected, 0, tel::Status::kOk), true, false, false},
      {notice(K::kCallState, S::kRingback, 0, tel::Status::kOk), true, true, true},
      {notice(K::kLineClose, S::kOther, 0, tel::Status::kOk), true, false, false},
      {notice(K::kLineDevState, S::kOther, tel::kDevStateRemoved, tel::Status::kOk), true, false, true},
      {notice(K::kLineDevState, S::kOther, 0x2, tel::Status::kOk), true, true, true},
      {notice(K::kReply, S::kOther, 0, tel::Status::kOk), true, true, true},
      {notice(K::kReply, S::kOther, 0, tel::Status::kOperationFailed), true, false, false},
  };
  for (const Case& c : cases) {
    g_bModemConnected = c.connected_before;
    g_bCallAlive = true;
    links::LineCallback(c.message);
    EXPECT_EQ(g_bModemConnected, c.connected_after) << &c - cases;
    EXPECT_EQ(g_bCallAlive, c.alive_after) << &c - cases;
  }
  g_bModemConnected = false;
  g_bCallAlive = true;
}

TEST(LineCallback, SwliftWritesOnlyTheCallsEnds) {
  tel::LineMessage m;
  m.kind = tel::LineMessage::Kind::kCallState;
  for (const platform::ProgramVariant* variant : kBothPrograms) {
    const platform::ScopedProgramVariant program(*variant);
    Lines lines;
    SetStatusLineListener(&lines);
    for (const tel::CallState state : {tel::CallState::kOffering, tel::CallState::kAccepted, tel::CallState::kDialtone,
                                       tel::CallState::kDialing, tel::CallState::kRingback, tel::CallState::kBusy,
                                       tel::CallState::kConnected, tel::CallState::kProceeding,
                                       tel::CallState::kDisconnected, tel::CallState::kOther}) {
      m.call_state = state;
      links::LineCallback(m);
    }
    links::LineCallback(tel::LineMessage{tel::LineMessage::Kind::kLineClose});
    SetStatusLineListener(nullptr);
    std::vector<std::string> expected{"The line is busy", "The call is connected", "The call is disonnected",
                                      "The line is closed"};
    if (variant == &platform::kDbferryVariant) {
      expected = {"The call state : offerring", "The call state : accepted", "The call state : dialtone",
                  "The call state : dialing", "The call state : ringback", "The line is busy",
                  "The call is connected", "The call state : proceeding", "The call is disonnected",
                  "The line is closed"};
    }
    EXPECT_EQ(lines.All(), expected) << variant->program;
  }
  g_bModemConnected = false;
  g_bCallAlive = true;
}

}  // namespace modem_test
