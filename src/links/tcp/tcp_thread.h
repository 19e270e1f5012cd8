// CTCPThread: the socket thread of a TCP session. It owns the one session connection and serves
// the requests of the session worker and the transfer thread one at a time, in posting order:
// connect, close, send the send buffer's pending bytes, and wait for received bytes. Received
// bytes go into the receive store (or, in queue mode, the line's receive queue).
//
// Threads: the requester functions below are called by the session worker and, for sends and
// reads, the transfer thread; each blocks until its request is answered or its wait
// (Variant().socket_request_wait) has passed. An answer that comes after its requester gave up
// finds the request record still valid. Everything else runs on the socket thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "links/tcp/session_socket.h"
#include "links/tcp/tcp_stores.h"
#include "platform/socket.h"

// The requests, as the thread's message numbers.
inline constexpr unsigned WM_SOCKET_CONNECT = 0x8065;
inline constexpr unsigned WM_SOCKET_CLOSE = 0x8066;
inline constexpr unsigned WM_SOCKET_SEND = 0x8067;
inline constexpr unsigned WM_SOCKET_RECEIVE = 0x8068;

struct SocketRequest;
class CByteQueue;

class CTCPThread {
 public:
  // The stores are used from the first request on, so that bytes which arrive at once after the
  // connect (NEGO_START) are kept.
  CTCPThread(TcpSendSource& send, TcpReceiveStore& receive);
  // Ends the thread if it still runs, and always waits for it to end.
  ~CTCPThread();
  CTCPThread(const CTCPThread&) = delete;
  CTCPThread& operator=(const CTCPThread&) = delete;

  // The peer of the next connect request: the text cut to 255 characters, and the port.
  void SetAddress(std::string_view address, int port);
  [[nodiscard]] bool IsSocketConnected() const;
  [[nodiscard]] std::optional<platform::net::PeerAddress> ConnectedPeer() const;

  // How sent and received bytes are dumped: the session's formatter, which masks a password.
  // Until one is set, dumps show no byte values.
  void SetDumpFormat(TcpDumpFormat format);
  // While a transfer runs over this connection: what a send request that finds the connection
  // gone calls to have the transfer cancelled (empty: no transfer runs).
  void SetTransferCancel(std::function<void()> cancel);
  // Received bytes go into queue while queue mode is on (the data phases), into the receive store
  // otherwise. The queue must outlive the thread.
  void SetQueue(CByteQueue* queue);
  void SetQueueMode(bool on);
  [[nodiscard]] bool QueueMode() const;
  // A taker made room in the receive store or queue: a thread that stopped reading reads on.
  void NotifyRoom();
  // Waits up to the real time-out until received bytes are there (or the connection is gone);
  // true when they are.
  [[nodiscard]] bool WaitForArrival(std::chrono::nanoseconds timeout);
  // Bytes waiting to be taken: the queue's in queue mode, the receive store's otherwise.
  [[nodiscard]] int Available() const;

  // Answers a request: done (success) or failed. Each request is answered exactly once.
  static void SignalResult(SocketRequest& request, bool success);

  struct Impl;
  [[nodiscard]] Impl& Internals() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Starts the socket thread; false when it did not start. Empties both buffers' counts.
[[nodiscard]] bool CreateSocketThread(CTCPThread& thread);
// Posts one request and waits for its answer: true only when it was answered done in time.
[[nodiscard]] bool PostSocketThreadRequest(CTCPThread& thread, unsigned message);
[[nodiscard]] bool TcpFlushSendBuffer(CTCPThread& thread);
// A wait request, then up to out.size() received bytes: the count taken, or -1 when the wait was
// not answered done.
[[nodiscard]] int TcpReadBytes(CTCPThread& thread, std::span<std::uint8_t> out);
[[nodiscard]] bool TcpDisconnect(CTCPThread& thread);
// Wakes a blocking call, asks the thread to quit and waits for it; true when it has ended.
[[nodiscard]] bool EndSocketThread(CTCPThread& thread);
