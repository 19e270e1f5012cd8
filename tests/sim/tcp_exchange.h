// TcpExchange: the simulated exchange over TCP. It listens on a loopback address of its own at the
// exchange's fixed ports (5002 for the session connection, 9777 for FAST data connections), takes
// one session connection at a time and plays the exchange on it (SimulatedExchange, without the
// console login: NEGO_START as soon as the connection is up). Each test uses its own 127.0.0.N,
// so that the fixed ports stay fixed while tests run in parallel. A data-phase hook finds the
// 9777 listener in DataPhase::data_listen_fd; it is non-blocking, so a hook polls it together with
// stop_fd before it accepts. Further session connections wait in the backlog until the running
// one has ended.
//
// Threads: the exchange runs on threads of its own; every member may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "sim/rcu_sim.h"

namespace sim {

inline constexpr int kSessionPort = 5002;
inline constexpr int kFastDataPort = 9777;

// A loopback address (127.0.0.N) that no other test of this machine uses now: drawn from the
// process and a counter, checked by binding both ports, and claimed for this process as long as it
// runs (another process never draws it, even before an exchange listens there). This process may
// draw it again once its ports are free.
[[nodiscard]] std::string UniqueLoopbackAddress();
// The same draw, trying 127.0.0.first_host (2 to 254) first and then the next ones.
[[nodiscard]] std::string LoopbackAddressFrom(int first_host);

// A dotted IPv4 address in 127.0.0.0/8. The exchange listens on nothing else: it answers with
// built-in test passwords and must never be reachable from a network.
[[nodiscard]] bool IsLoopbackAddress(const std::string& text);

class TcpExchange {
 public:
  // Binds address:5002 and address:9777; Listening() tells whether it could (never for an
  // address outside the loopback network).
  TcpExchange(std::string address, Script script);
  ~TcpExchange();
  TcpExchange(const TcpExchange&) = delete;
  TcpExchange& operator=(const TcpExchange&) = delete;

  [[nodiscard]] bool Listening() const;
  [[nodiscard]] const std::string& Address() const;

  // The record of the current session connection (or of the last one, once it ended); empty
  // before the first connection.
  [[nodiscard]] sim::Record Record() const;
  [[nodiscard]] int Connections() const;
  [[nodiscard]] bool WaitFor(const std::function<bool(const sim::Record&)>& predicate,
                             std::chrono::milliseconds real_timeout) const;
  // Closes the session connection now (the exchange going away).
  void DropLink();
  // Stops listening and ends the running exchange.
  void Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sim
