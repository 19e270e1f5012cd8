// The scripted telephony service that the modem link's and the modem dialog's tests stand on:
// its notices come in the order a modem gives them, on its own thread, and stop at Shutdown.
#include "support/scripted_telephony.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace scripted_telephony_test {

namespace tel = platform::telephony;
using support::DialOutcome;

struct Heard {
  std::mutex mutex;
  std::vector<tel::LineMessage> messages;
  std::thread::id thread;
  std::vector<tel::LineMessage> Take() {
    const std::lock_guard lock(mutex);
    return messages;
  }
};

TEST(ScriptedTelephony, DialOutcomesArriveAsNoticesOnTheServiceThread) {
  struct Case {
    DialOutcome::Kind kind;
    tel::LineMessage::Kind last_kind;
    tel::CallState last_state;
  };
  const Case cases[] = {
      {DialOutcome::Kind::kConnected, tel::LineMessage::Kind::kCallState, tel::CallState::kConnected},
      {DialOutcome::Kind::kBusy, tel::LineMessage::Kind::kCallState, tel::CallState::kBusy},
      {DialOutcome::Kind::kNoAnswer, tel::LineMessage::Kind::kCallState, tel::CallState::kDisconnected},
      {DialOutcome::Kind::kErrorReply, tel::LineMessage::Kind::kReply, tel::CallState::kOther},
  };
  for (const Case& c : cases) {
    support::ScriptedTelephony service;
    service.AddLine({});
    service.SetDialOutcome("123", DialOutcome{c.kind, 0});
    Heard heard;
    tel::UsageId usage = 0;
    std::uint32_t count = 0;
    ASSERT_EQ(service.Initialize(
                  [&](const tel::LineMessage& m) {
                    const std::lock_guard lock(heard.mutex);
                    heard.messages.push_back(m);
                    heard.thread = std::this_thread::get_id();
                  },
                  usage, count),
              tel::Status::kOk);
    EXPECT_EQ(count, 1u);
    tel::LineId line = 0;
    ASSERT_EQ(service.Open(usage, 0, 0x20001, tel::kMediaModeDataModem, line), tel::Status::kOk);
    tel::CallId call = 0;
    std::uint32_t request = 0;
    ASSERT_EQ(service.MakeCall(line, "123", {110, 38400, tel::kMediaModeDataModem}, call, request), tel::Status::kOk);
    while (heard.Take().size() < 2) ASSERT_TRUE(service.WaitForMessage(usage, platform::Millis(5000)));
    const std::vector<tel::LineMessage> messages = heard.Take();
    EXPECT_EQ(messages[0].call_state, tel::CallState::kDialing);
    EXPECT_EQ(messages[1].kind, c.last_kind);
    if (c.last_kind == tel::LineMessage::Kind::kCallState) {
      EXPECT_EQ(messages[1].call_state, c.last_state);
    } else {
      EXPECT_EQ(messages[1].request_id, request);
    }
    EXPECT_NE(heard.thread, std::this_thread::get_id());
    EXPECT_EQ(service.Shutdown(usage), tel::Status::kOk);
    EXPECT_EQ(service.CallCount(), 0u);
    EXPECT_EQ(service.Calls(), (std::vector<std::string>{"Initialize", "Open 0 0x20001 0x10",
                                                         "MakeCall 0 123 110-38400", "Shutdown"}));
  }
}

TEST(ScriptedTelephony, RefusesWhatTheRealServiceRefuses) {
  support::ScriptedTelephony service;
  support::ScriptedLine old_line;
  old_line.lowest_version = 0x10000;
  old_line.highest_version = 0x10003;
  service.AddLine(old_line);
  tel::UsageId usage = 0;
  std::uint32_t count = 0;
  ASSERT_EQ(service.Initialize({}, usage, count), tel::Status::kOk);
  std::uint32_t version = 0;
  EXPECT_EQ(service.NegotiateApiVersion(usage, 0, 0x10004, 0x20001, version), tel::Status::kIncompatibleApiVersion);
  EXPECT_EQ(service.NegotiateApiVersion(usage, 1, 0x10004, 0x20001, version), tel::Status::kBadDeviceId);
  tel::LineId line = 0;
  ASSERT_EQ(service.Open(usage, 0, 0x10003, tel::kMediaModeDataModem, line), tel::Status::kOk);
  tel::CallId call = 0;
  std::uint32_t request = 0;
  EXPECT_EQ(service.MakeCall(line, "12;ATH", {}, call, request), tel::Status::kInvalidDialString);
  EXPECT_EQ(service.CallCount(), 0u);
  (void)service.Shutdown(usage);

  service.FailInitialize(tel::Status::kNoService);
  EXPECT_EQ(service.Initialize({}, usage, count), tel::Status::kNoService);
}

}  // namespace scripted_telephony_test
