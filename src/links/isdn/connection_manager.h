// ConnectionManager: the ISDN link's calls over CAPI 2.0. It registers the application, listens on
// every controller, places the one outgoing data call to the exchange, carries data blocks both
// ways, clears the call, and tells the session what happened through IsdnEventFlags and the
// receive block. Eight connections (ConnectionSlot) are driven through the connection states by
// every confirmation and indication CAPI delivers, and every indication handled is answered so
// that CAPI gets its resources back. There is no thread here: the session polls Handle_CAPI_Msg,
// which handles at most one message per call.
//
// The programs only ever call out. A call offered to us is refused at once and never takes a
// session entry; a message for no connection of ours is answered as CAPI needs but changes
// nothing here.
//
// Threads: one thread at a time (the session worker; at program exit the thread that ends the
// program, once the worker has ended). Nothing is locked.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "links/isdn/capi_message.h"
#include "links/isdn/isdn_event_flags.h"
#include "platform/program_variant.h"

namespace isdn {


enum ConnectionState : int {
  Disconnected = 0,
  D_ConnectPending = 1,
  D_Connected = 2,
  B_ConnectPending = 3,
  Connected = 4,
  B_DisconnectPending = 5,
  D_DisconnectPending = 6,
};

inline constexpr std::uint32_t kNoCapiAddress = 0xFFFF'FFFF;

// One connection, known to the session by its index (its connection ID). The three structs are in
// their wire form; an empty vector is the empty struct.
struct ConnectionSlot {
  int bInUse = 0;
  std::uint32_t dwPlci = kNoCapiAddress;
  std::uint32_t dwNcci = kNoCapiAddress;
  std::uint32_t dwController = kNoCapiAddress;
  int nState = Disconnected;
  int bActiveSide = 0;
  std::vector<std::uint8_t> pCalledNumber;
  std::vector<std::uint8_t> pCallingNumber;
  std::vector<std::uint8_t> pCalledSubaddress;
};

inline constexpr int kConnectionSlots = 8;
inline constexpr unsigned kNoFreeConnection = 0x1108;
inline constexpr unsigned kUnusableConnection = 0xFFFF;

// Where the manager's texts go and what it calls into above it. Every hook may be left empty.
struct ConnectionManagerHooks {
  // Every line the manager writes; empty: the protocol file (ProtocolPrintf).
  std::function<void(std::string_view)> protocol;
  // The ISDN session's frame dispatcher, run on every received block once it is in the receive block.
  std::function<void()> dispatch_frame;
  // The packet log: one line of received bytes, written and flushed.
  std::function<void(std::string_view)> packet_log;
};

class ConnectionManager {
 public:
  // CAPI is the process's (Capi()), through the message layer; g_bIsdnVerbose adds the message
  // names, failure details and received blocks to the protocol file.
  ConnectionManager(const platform::ProgramVariant& variant, ConnectionManagerHooks hooks);

  // The session's two entries, each a connection ID or -1.
  std::array<int, 2> g_nConnectionID{-1, -1};
  std::uint16_t g_wApplId = 0;
  IsdnEventFlags flags;
  IsdnRecvBlock g_IsdnRecvBlock;

  // The number of controllers, or 0 when CAPI is missing, has no controller or refused us.
  [[nodiscard]] unsigned RegisterCAPI();
  void ReleaseCAPI();
  void ClearConnectionSlots();
  // 0, or the code of the first LISTEN_REQ that CAPI refused.
  [[nodiscard]] unsigned ListenAllControllers(std::uint32_t cip_mask);
  // Handles at most one waiting message.
  void Handle_CAPI_Msg();

  // Calls called_number for the session entry. 0 when CONNECT_REQ went out, CAPI's code when it
  // refused it, kNoFreeConnection when all connections are taken, kUnusableConnection when the
  // entry already holds one.
  [[nodiscard]] unsigned Connect_h(int& entry, std::string_view called_number, std::optional<std::string_view> own_number,
                                   std::uint32_t cip_mask, std::uint16_t b1_protocol, std::uint16_t b2_protocol,
                                   std::uint16_t b3_protocol, std::span<const std::uint8_t> b3_configuration);
  // 0 when DATA_B3_REQ went out; the data stays the caller's, unchanged, until its confirmation.
  [[nodiscard]] unsigned SendData_h(int connection_id, const std::uint8_t* data, std::uint16_t length,
                                    std::uint16_t data_handle);
  // Clears the calls of both session entries and waits for them to end: at most wait_seconds of
  // protocol time, then retries more looks at CAPI.
  void DisconnectAll(int wait_seconds, int retries);

  // Whether CAPI took the data block last sent: the Info of its DATA_B3_CONF (below 0x0100 taken).
  // The session reads it once bDataB3Conf is up: a refused block is a failed send, not a success.
  [[nodiscard]] std::uint16_t LastDataB3ConfInfo() const { return last_data_conf_info_; }
  [[nodiscard]] bool LastDataB3Failed() const { return last_data_conf_info_ >= 0x0100; }

  [[nodiscard]] const ConnectionSlot& Slot(int connection_id) const { return slots_[connection_id]; }
  [[nodiscard]] unsigned ControllerCount() const { return controller_count_; }

 private:
  // Starts the outgoing record as a message with its header; Put composes and hands it to CAPI.
  CapiMessage& Compose(std::uint8_t command, std::uint8_t subcommand, std::uint16_t number, std::uint32_t address);
  [[nodiscard]] unsigned Put();
  [[nodiscard]] unsigned DisconnectRequest(int connection_id);
  [[nodiscard]] bool HandleOneMessage();
  void Handle_Confirmation(const CapiMessage& message);
  void Handle_Indication(const CapiMessage& message);
  void HandleConnectIndication(const CapiMessage& message);
  void HandleDataIndication(const CapiMessage& message);
  void SetState(int connection_id, ConnectionState state);
  void FreeSlot(int connection_id);
  [[nodiscard]] int TakeSlot();
  [[nodiscard]] unsigned ChooseController();
  [[nodiscard]] int SlotByPlci(std::uint32_t plci) const;
  [[nodiscard]] int SlotByNcci(std::uint32_t ncci) const;
  [[nodiscard]] int SlotByNumber(std::uint16_t number) const;
  [[nodiscard]] int EntryHolding(int connection_id) const;

  void OnConnectionStateChanged(int connection_id, ConnectionState state);
  void OnDataReceived(int connection_id, const std::uint8_t* data, std::uint16_t length, std::uint16_t data_handle,
                      int& respond_now);
  void OnDataConfirmed(int connection_id, std::uint16_t data_handle, std::uint16_t info);

  void Print(std::string_view text) const;

  const platform::ProgramVariant& variant_;
  ConnectionManagerHooks hooks_;
  std::array<ConnectionSlot, kConnectionSlots> slots_{};
  // The message last fetched (g_CapiMessage) is answered from a record of its own, so that a
  // response never overwrites what is still to be read of its indication.
  CapiMessage outgoing_{};
  unsigned controller_count_ = 0;
  std::uint16_t last_data_conf_info_ = 0;
};

}  // namespace isdn
