// IsdnExchange: the simulated exchange answering over the simulated CAPI network. Each call that
// the network answers gets a SimulatedExchange of its own, which runs the maintenance protocol as
// on every other link (NEGO_START as soon as the call is up, the answers, the data phase through
// its hook, the faults of its script); here every frame travels as one DATA_B3 block. Between the
// network and the exchange a block link carries one block per packet, both ways.
//
// The ISDN line's own faults: a block from the PC answered with PACKET_FAIL instead of reaching
// the exchange (the exchange found it damaged), and the line lost at a given block. When the
// exchange closes its link (its script drops it, or its data phase loses the line), the network
// clears the call as a line failure; when the PC clears the call, the call's exchange is stopped.
//
// Threads: a thread carries the PC's blocks to the exchange and follows the call; each call has a
// thread that carries the exchange's blocks to the network. Every public call may come from any
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "sim/capi/capi_network.h"
#include "sim/rcu_sim.h"

namespace sim {

struct IsdnLineScript {
  CapiNetworkScript network;
  // The maintenance protocol; there is no console on ISDN (console_login is ignored), and an
  // upgrade's image follows its START_ACK (upgrade_data_after_start is set).
  Script exchange;
  std::set<int> packet_fail_blocks;  // the n-th block of a call from the PC (from 1): PACKET_FAIL
  int lose_line_at_block = 0;        // n > 0: the n-th block of a call from the PC is lost with the line
  // Runs on the carrying thread with the n-th block of a call from the PC (n from 1), before the
  // block goes on: a test acts at a known point of the protocol (the user's Quit, a file taken away).
  std::function<void(int n, const CapiBytes& block)> before_block;
};

// The reasons of a lost line: the B channel's and the call's (layer 1 gone).
inline constexpr std::uint16_t kLineLostReason = 0x3301;

class IsdnExchange {
 public:
  explicit IsdnExchange(IsdnLineScript script);
  ~IsdnExchange();
  IsdnExchange(const IsdnExchange&) = delete;
  IsdnExchange& operator=(const IsdnExchange&) = delete;

  [[nodiscard]] CapiNetwork& Network() { return network_; }
  // The record of the current call's exchange (or of the last one; empty before the first call).
  [[nodiscard]] sim::Record Record() const;
  // Waits (real time) until the predicate holds for the current or last call's record.
  [[nodiscard]] bool WaitFor(const std::function<bool(const sim::Record&)>& predicate,
                             std::chrono::milliseconds real_timeout) const;
  // Calls the network has answered so far.
  [[nodiscard]] int Calls() const;

 private:
  struct Call;

  void CarryUp();
  void StartCall();
  void EndCall();
  [[nodiscard]] std::shared_ptr<SimulatedExchange> Current() const;

  IsdnLineScript script_;
  CapiNetwork network_;
  mutable std::mutex lock_;
  std::shared_ptr<SimulatedExchange> exchange_;  // the current or last call's
  int calls_ = 0;
  bool stop_ = false;
  std::unique_ptr<Call> call_;  // the up thread only
  std::thread up_;
};

}  // namespace sim
