// CapiNetwork: the controller and the ISDN network behind the simulated CAPI library, with the
// far end of the call in the test's hands. It listens at a Unix socket in a folder of its own and
// names it in CAPI20_SIM_SOCKET for the library (the wire is described in capi_sim_wire.h).
//
// As controller and network it confirms every request, answers an outgoing data call to the
// scripted number (CONNECT_CONF, CONNECT_ACTIVE_IND; after CONNECT_B3_REQ, CONNECT_B3_CONF and
// CONNECT_B3_ACTIVE_IND), carries data blocks both ways and clears the call from either side. On
// demand it refuses the call (a failed CONNECT_CONF, or DISCONNECT_IND with a reason), drops the
// line, stays silent, has no controller, or offers a call to the application. At a B-channel bit
// rate, a block reaches the other end only once the line has carried it (one block after another
// in each direction), as on a real 64 kbit/s channel; without one, blocks cross at once.
//
// Threads: one server thread of its own; every public call may come from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace sim {

using CapiBytes = std::vector<std::uint8_t>;

// The folder that holds the simulated libcapi20.so.3.
[[nodiscard]] inline std::string CapiSimLibraryFolder() { return ZEL_SIM_CAPI_LIBRARY_DIR; }

struct CapiNetworkScript {
  bool installed = true;
  int controllers = 1;
  int b_channels = 2;
  unsigned register_error = 0;
  std::string answering_number = "0123456789";  // a call to any other number is not answered
  // Refusals of the call: a failed CONNECT_CONF with this Info, or (when 0) a DISCONNECT_IND with
  // this reason instead of CONNECT_ACTIVE_IND.
  std::uint16_t refuse_connect_info = 0;
  std::uint16_t refuse_reason = 0;
  std::uint16_t unanswered_reason = 0x3481;  // unallocated number
  std::uint16_t data_conf_info = 0;         // the Info of every DATA_B3_CONF
  int b_channel_bits_per_second = 0;        // 0: no line time
  // A controller that is busy: CAPI refuses every CONNECT_REQ at the put (no call can be placed).
  bool refuse_connect_put = false;
  // CONNECT_B3_REQ is confirmed, but the B channel's link never becomes active.
  bool b3_link_comes_up = true;
  // n > 0: from the n-th DATA_B3_REQ on, the controller confirms no block (it has stopped taking them).
  int unconfirmed_from_block = 0;
  // The network ignores the application's hang-up: DISCONNECT_B3_REQ and DISCONNECT_REQ are neither
  // confirmed nor followed by an indication, and the call stays up.
  bool ignores_hang_up = false;
};

// How long a B channel at this rate carries a block: its bytes and HDLC's flag and 16-bit frame
// check (bit stuffing left out).
[[nodiscard]] std::chrono::nanoseconds BChannelTime(std::size_t block_bytes, int bits_per_second);

class CapiNetwork {
 public:
  explicit CapiNetwork(CapiNetworkScript script = {});
  ~CapiNetwork();
  CapiNetwork(const CapiNetwork&) = delete;
  CapiNetwork& operator=(const CapiNetwork&) = delete;

  // The far end: a block to the application (DATA_B3_IND), the next block the application sent.
  void SendBlock(const CapiBytes& block);
  [[nodiscard]] std::optional<CapiBytes> ReceiveBlock(std::chrono::milliseconds wait);
  // For a far end that follows the call: waits until a block is waiting or the call is no longer
  // as call_up says (which it then updates); the block, if one came.
  [[nodiscard]] std::optional<CapiBytes> ReceiveBlockOrCallChange(bool& call_up, std::chrono::milliseconds wait);
  // The far end clears the call (DISCONNECT_B3_IND, DISCONNECT_IND with 0x3490), or the line is
  // lost (DISCONNECT_B3_IND with reason_b3, DISCONNECT_IND with 0x3301... as given).
  void ClearCall(std::uint16_t reason_b3 = 0, std::uint16_t reason = 0x3490);
  // A call offered to the application on controller 1 (CONNECT_IND with a calling number).
  void OfferCall(const std::string& calling_number);
  // From now on no request is confirmed and nothing is indicated.
  void SetSilent(bool silent);

  // Every message the application put, in order (data blocks not included).
  [[nodiscard]] std::vector<CapiBytes> Received();
  // Waits until pred holds over the messages the application put; false on time-out.
  [[nodiscard]] bool WaitForPut(const std::function<bool(const std::vector<CapiBytes>&)>& pred,
                                std::chrono::milliseconds wait);
  [[nodiscard]] bool CallUp();
  [[nodiscard]] bool Registered();

 private:
  void Serve();
  void ServeQuery(int fd);
  void HandlePut(const CapiBytes& message, const CapiBytes& data);
  void Deliver(const CapiBytes& message, const CapiBytes& data = {});
  // When a block put now in a direction whose line is free at line_free has crossed; moves line_free.
  std::chrono::steady_clock::time_point Crossed(std::size_t bytes, std::chrono::steady_clock::time_point& line_free) const;
  // Waits until the first block from the application has crossed, stop holds or the deadline is
  // reached; whether the block is there.
  bool WaitForCrossedBlock(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point deadline,
                           const std::function<bool()>& stop);

  struct LineBlock {
    CapiBytes bytes;
    std::chrono::steady_clock::time_point crossed;
  };

  CapiNetworkScript script_;
  std::string folder_;
  std::string path_;
  platform::UniqueFd listener_;
  platform::UniqueFd wake_;
  std::mutex lock_;
  std::condition_variable changed_;
  platform::UniqueFd application_;  // the registered application's connection
  std::vector<CapiBytes> received_;
  std::deque<LineBlock> blocks_;
  std::chrono::steady_clock::time_point up_line_free_{};    // application to far end
  std::chrono::steady_clock::time_point down_line_free_{};  // far end to application
  bool silent_ = false;
  bool call_up_ = false;
  bool stop_ = false;
  std::uint32_t plci_ = 0;
  std::uint32_t ncci_ = 0;
  std::uint16_t next_number_ = 0x100;
  int data_requests_ = 0;
  std::thread server_;
};

}  // namespace sim
