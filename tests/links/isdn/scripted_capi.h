// ScriptedCapi: a CAPI for the ISDN link's tests (the message layer's and the connection
// manager's). It keeps every message put (a copy of its bytes), delivers queued messages one per
// GetMessage, and lets a test answer each put at once (on_put), as a controller and network would,
// so a whole call can run without a library.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "links/isdn/capi_api.h"
#include "links/isdn/capi_message.h"
#include "sim/capi/capi_wire.h"

namespace isdn::test {

using Bytes = std::vector<std::uint8_t>;

class ScriptedCapi : public CapiApi {
 public:
  bool installed = true;
  std::uint16_t appl_id = 1;
  unsigned register_error = 0;
  unsigned release_code = 0;
  unsigned put_code = 0;  // answer of every put; the message is not kept when it is not 0
  unsigned get_code = 0;  // when not 0, the answer of every fetch
  // Profiles by controller: word 0 of controller 0 counts the controllers, word 2 of a
  // controller its B channels. A controller that is not here gives an error.
  std::map<unsigned, std::array<std::uint8_t, 64>> profiles;
  std::function<void(const Bytes&)> on_put;
  std::vector<Bytes> put;
  std::vector<std::uint16_t> put_appl_ids;  // of every put, kept or not
  std::deque<Bytes> waiting;
  int waits = 0;
  std::chrono::milliseconds longest_wait{0};
  int get_calls = 0;

  void SetControllers(std::initializer_list<unsigned> b_channels) {
    profiles.clear();
    profiles[0][0] = static_cast<std::uint8_t>(b_channels.size());
    unsigned controller = 1;
    for (const unsigned channels : b_channels) profiles[controller++][2] = static_cast<std::uint8_t>(channels);
  }

  bool Installed() override { return installed; }
  std::uint16_t Register(unsigned, unsigned, unsigned, unsigned, unsigned& error) override {
    error = register_error;
    return register_error == 0 ? appl_id : 0;
  }
  unsigned Release(std::uint16_t) override { return release_code; }
  unsigned PutMessage(std::uint16_t appl, const std::uint8_t* message) override {
    put_appl_ids.push_back(appl);
    if (put_code != 0) return put_code;
    const std::size_t length = static_cast<std::size_t>(message[0] | (message[1] << 8));
    put.emplace_back(message, message + length);
    if (on_put) on_put(put.back());
    return 0;
  }
  unsigned GetMessage(std::uint16_t, const std::uint8_t*& message) override {
    ++get_calls;
    if (get_code != 0) return get_code;
    if (waiting.empty()) return kCapiNoMessage;
    current_ = std::move(waiting.front());
    waiting.pop_front();
    message = current_.data();
    return 0;
  }
  unsigned WaitForMessage(std::uint16_t, std::chrono::milliseconds timeout) override {
    ++waits;
    longest_wait = std::max(longest_wait, timeout);
    if (!waiting.empty()) return 0;
    // Nothing will come while the caller sleeps: the test's network answers only puts.
    std::this_thread::sleep_for(timeout);
    return kCapiNoMessage;
  }
  bool GetVersion(std::array<std::uint8_t, 4>& version) override {
    version = {2, 0, 1, 0};
    return true;
  }
  unsigned GetProfile(unsigned controller, std::array<std::uint8_t, 64>& profile) override {
    const auto it = profiles.find(controller);
    if (it == profiles.end()) return 0x2002;
    profile = it->second;
    return 0;
  }

 private:
  Bytes current_;
};

// Messages as CAPI sends them, for the tests to queue.
inline Bytes Message(std::uint8_t command, std::uint8_t subcommand, std::uint16_t number, std::uint32_t address,
                     const std::function<void(sim::CapiWireWriter&)>& parameters = {}) {
  sim::CapiWireWriter writer(1, command, subcommand, number);
  writer.Dword(address);
  if (parameters) parameters(writer);
  return writer.Bytes();
}

inline Bytes Confirmation(std::uint8_t command, std::uint16_t number, std::uint32_t address, std::uint16_t info = 0) {
  return Message(command, kCapiConf, number, address, [&](sim::CapiWireWriter& w) { w.Word(info); });
}

inline std::uint8_t CommandOf(const Bytes& message) { return message[4]; }
inline std::uint8_t SubOf(const Bytes& message) { return message[5]; }
inline std::uint16_t NumberOf(const Bytes& message) { return static_cast<std::uint16_t>(message[6] | (message[7] << 8)); }
inline std::uint32_t AddressOf(const Bytes& message) {
  return static_cast<std::uint32_t>(message[8] | (message[9] << 8) | (message[10] << 16) | (message[11] << 24));
}

}  // namespace isdn::test
