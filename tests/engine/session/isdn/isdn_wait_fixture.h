// A connected ISDN call over a scripted CAPI, with the session's wait state wired to the
// connection manager as a session wires it: received blocks go through the dispatcher, and the
// protocol file and packet log are kept as text. The far end is the test: it queues blocks and
// confirmations, or answers each data block the session sends (on_send). The trace file goes to a
// folder of the test's own, which goes with the test.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/test_folder.h"
#include "engine/session/isdn/isdn_dispatch.h"
#include "engine/session/isdn/isdn_wait.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/scripted_capi.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/program_variant.h"

namespace isdn_test {

using isdn::test::Bytes;

inline constexpr std::uint32_t kPlci = 0x0101;
inline constexpr std::uint32_t kNcci = 0x010101;

class IsdnWaitFixture : public ::testing::Test {
 protected:
  explicit IsdnWaitFixture(const platform::ProgramVariant& variant = platform::kDbferryVariant)
      : scoped_variant_(variant), trace_folder_(testfiles::MakeTestFolder("isdn_trace")) {
    SetTraceLocation(trace_folder_.string(), "isdn");
    isdn::ResetCapiLayer();
    isdn::InstallCapi(&capi);
    capi.SetControllers({2});
    capi.on_put = [this](const Bytes& message) { OnPut(message); };
    isdn::ConnectionManagerHooks hooks;
    hooks.protocol = [this](std::string_view text) { protocol += text; };
    hooks.dispatch_frame = [this] { DispatchIsdnFrame(*state); };
    hooks.packet_log = [this](std::string_view text) { packet_log += text; };
    manager = std::make_unique<isdn::ConnectionManager>(variant, std::move(hooks));
    state = std::make_unique<IsdnWaitState>(*manager, settings);
    state->protocol = [this](std::string_view text) { protocol += text; };
    state->packet_log = [this](std::string_view text) { packet_log += text; };
  }
  ~IsdnWaitFixture() override {
    isdn::ResetCapiLayer();
    isdn::InstallCapi(nullptr);
    platform::SetProtocolSpeedUp(1.0);
    SetTraceLocation("", "");
    testfiles::RemoveTestFolder(trace_folder_);
  }

  // Registers and brings the session's call on entry 0 up to its B3 link.
  void CallUp() {
    ASSERT_NE(manager->RegisterCAPI(), 0U);
    ASSERT_EQ(manager->Connect_h(manager->g_nConnectionID[0], "0123456789", std::nullopt, 4, 0, 1, 0, {}), 0U);
    const int id = manager->g_nConnectionID[0];
    Deliver(isdn::test::Confirmation(0x02, static_cast<std::uint16_t>(id), kPlci));
    Deliver(isdn::test::Message(0x03, 0x82, 7, kPlci, [](auto& w) { w.EmptyStructs(3); }));
    Deliver(isdn::test::Confirmation(0x82, 0, kNcci));
    Deliver(isdn::test::Message(0x83, 0x82, 8, kNcci, [](auto& w) { w.EmptyStructs(1); }));
    ASSERT_EQ(manager->Slot(id).nState, isdn::Connected);
    state->g_nIsdnConnId = id;
    capi.put.clear();
    capi.get_calls = 0;
    protocol.clear();
    packet_log.clear();
  }

  void Deliver(Bytes message) {
    capi.waiting.push_back(std::move(message));
    manager->Handle_CAPI_Msg();
  }

  // The far end: a block for the session (DATA_B3_IND), CAPI's confirmation of a block sent, and
  // the call's end.
  void QueueBlock(const Bytes& block) {
    const Bytes& kept = blocks_.emplace_back(block);
    capi.waiting.push_back(isdn::test::Message(0x86, 0x82, next_number_++, kNcci, [&](auto& w) {
      w.Dword(0).Word(static_cast<std::uint16_t>(kept.size())).Word(1).Word(0).Qword(
          reinterpret_cast<std::uintptr_t>(kept.data()));
    }));
  }
  void QueueConfirmation(std::uint16_t data_handle = 1) {
    capi.waiting.push_back(isdn::test::Message(0x86, 0x81, 0, kNcci, [&](auto& w) { w.Word(data_handle).Word(0); }));
  }
  void QueueLineLoss() {
    capi.waiting.push_back(isdn::test::Message(0x04, 0x82, next_number_++, kPlci, [](auto& w) { w.Word(0x3301); }));
  }

  // The network confirms each clearing step the session takes and indicates the next at once.
  void NetworkConfirmsClearing() {
    capi.on_put = [this, previous = capi.on_put](const Bytes& m) {
      const std::uint8_t command = isdn::test::CommandOf(m);
      if (isdn::test::SubOf(m) == 0x80 && command == 0x84) {  // DISCONNECT_B3_REQ
        capi.waiting.push_back(isdn::test::Confirmation(0x84, 0, kNcci));
        capi.waiting.push_back(isdn::test::Message(0x84, 0x82, 0x300, kNcci, [](auto& w) { w.Word(0).EmptyStructs(1); }));
      } else if (isdn::test::SubOf(m) == 0x80 && command == 0x04) {  // DISCONNECT_REQ
        capi.waiting.push_back(isdn::test::Confirmation(0x04, 0, kPlci));
        capi.waiting.push_back(isdn::test::Message(0x04, 0x82, 0x301, kPlci, [](auto& w) { w.Word(0x3490); }));
      }
      previous(m);
    };
  }

  // The data blocks the session sent, with their data handles.
  struct Sent {
    Bytes block;
    std::uint16_t handle;
  };
  std::vector<Sent> sent;
  // Runs on every data block the session sends (the default confirms it).
  std::function<void(const Sent&)> on_send = [this](const Sent&) { QueueConfirmation(); };

  IsdnSettings settings;
  isdn::test::ScriptedCapi capi;
  std::unique_ptr<isdn::ConnectionManager> manager;
  std::unique_ptr<IsdnWaitState> state;
  std::string protocol;
  std::string packet_log;

 private:
  void OnPut(const Bytes& message) {
    if (isdn::test::CommandOf(message) != 0x86 || isdn::test::SubOf(message) != 0x80) return;
    // DATA_B3_REQ: the 64-bit data pointer follows the 32-bit one, the length and the handle.
    const std::uint16_t length = static_cast<std::uint16_t>(message[16] | (message[17] << 8));
    const std::uint16_t handle = static_cast<std::uint16_t>(message[18] | (message[19] << 8));
    std::uint64_t pointer = 0;
    for (int i = 7; i >= 0; --i) pointer = (pointer << 8) | message[22 + static_cast<std::size_t>(i)];
    const auto* data = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(pointer));
    sent.push_back({Bytes(data, data + length), handle});
    if (on_send) on_send(sent.back());
  }

  platform::ScopedProgramVariant scoped_variant_;
  std::filesystem::path trace_folder_;
  std::deque<Bytes> blocks_;
  std::uint16_t next_number_ = 0x200;
};

}  // namespace isdn_test
