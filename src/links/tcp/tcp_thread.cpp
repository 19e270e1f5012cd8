// The socket thread: its request queue, its one wait, and the four request handlers.
//
// The thread waits in one poll without a time-out on its wake-up descriptor (a request was posted,
// room was made, the thread is to end) and on the socket while received bytes have room; the
// only time-outs are the deadlines of pending wait requests. A wait request that finds no bytes
// stays pending while the thread serves the requests behind it in their order, and is answered
// the moment bytes arrive, the connection goes, or its time has passed.
#include "links/tcp/tcp_thread.h"

#include <poll.h>
#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "links/byte_queue.h"
#include "links/tcp/send_done.h"
#include "links/tcp/socket_request.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

namespace {

constexpr std::size_t kMaxAddressChars = 255;
// What ps, a debugger and the tests see of the thread.
constexpr const char* kThreadName = "tcp-socket";
// A wait request waits for bytes in 21 passes of 50 ms (about one second) at most; in swlift the
// ".-" line marks its 1st and 20th pass.
constexpr platform::Millis kWaitPass{50};
constexpr int kWaitPasses = 21;
constexpr int kPassLineAgain = 19;
// A send that fails is retried this often, this far apart (of what is still unsent).
constexpr int kSendRetries = 11;
constexpr platform::Millis kSendRetryPause{1000};
// A socket that takes nothing for this long fails the send attempt (then retried as above).
constexpr platform::Millis kSendStall{1000};
// Dumps are written for sends of fewer bytes than this.
constexpr int kSendDumpBelow = 20;
// EndSocketThread looks this often, this far apart, for the thread's end.
constexpr int kEndChecks = 10;
constexpr platform::Millis kEndCheckPause{500};

int RealMs(platform::Millis protocol) {
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(platform::ToRealTime(protocol)).count());
}

}  // namespace

struct CTCPThread::Impl {
  Impl(TcpSendSource& send_source, TcpReceiveStore& receive_store)
      : send(send_source), receive(receive_store), socket(receive_store) {}

  struct PendingWait {
    std::shared_ptr<SocketRequest> request;
    platform::Deadline gives_up;
    std::optional<platform::Deadline> pass_line;  // swlift's ".-" of the 20th pass
  };

  // Socket thread.
  void Run();
  void Serve(SocketRequest& request, const std::shared_ptr<SocketRequest>& holder);
  void OnConnectRequest(SocketRequest& request);
  void OnSocketClose(SocketRequest& request);
  void OnSendRequest(SocketRequest& request);
  void OnWaitDataRequest(const std::shared_ptr<SocketRequest>& request);
  void SendFailed(SocketRequest& request, const TcpSendSource::Pending& pending, int sent, int error);
  void ConnectionLost(int error);
  void AnswerWaits();
  [[nodiscard]] int IdleTimeoutMs() const;
  void Arrived();
  void FailEverything();
  void RequestTransferCancel();

  // Any thread.
  [[nodiscard]] bool HasData() const;
  void RequestEnd();

  TcpSendSource& send;
  TcpReceiveStore& receive;
  CSessionSocket socket;
  CByteQueue* queue = nullptr;
  const platform::WakeFd wake;    // a request was posted, room was made, or the thread is to end
  const platform::WakeFd cancel;  // ends a connect, send or retry pause: only when the thread is to end

  mutable std::mutex lock;  // the fields below up to the thread
  std::deque<std::shared_ptr<SocketRequest>> requests;
  bool quit = false;
  std::string address;
  int port = 0;
  std::function<void()> transfer_cancel;

  std::thread thread;
  std::atomic<bool> started{false};
  platform::Event ended{platform::Event::Mode::kManualReset};

  std::mutex arrival_lock;
  std::condition_variable arrival;

  std::deque<PendingWait> waits;  // socket thread only
};

// ---- the socket thread ----

void CTCPThread::Impl::Run() {
  (void)::pthread_setname_np(::pthread_self(), kThreadName);
  while (true) {
    std::shared_ptr<SocketRequest> next;
    {
      std::lock_guard guard(lock);
      if (quit) break;
      if (!requests.empty()) {
        next = std::move(requests.front());
        requests.pop_front();
      }
    }
    if (next) {
      Serve(*next, next);
      AnswerWaits();
      continue;
    }
    const short events = socket.WantsInput() ? POLLIN : 0;
    const platform::net::Ready ready = socket.Wait(events, wake, IdleTimeoutMs());
    if (ready == platform::net::Ready::kWoken) {
      wake.Drain();
    } else if (ready == platform::net::Ready::kReady) {
      if (socket.WantsInput()) {
        socket.OnReceive();
      } else if (socket.IsConnected()) {
        // Only an error can wake a poll for no events: the connection is gone.
        if (const int error = socket.PendingError(); error != 0) ConnectionLost(error);
      }
      Arrived();
    }
    AnswerWaits();
  }
  FailEverything();
  socket.Close();
  Arrived();
}

void CTCPThread::Impl::Serve(SocketRequest& request, const std::shared_ptr<SocketRequest>& holder) {
  switch (request.message) {
    case WM_SOCKET_CONNECT: OnConnectRequest(request); break;
    case WM_SOCKET_CLOSE: OnSocketClose(request); break;
    case WM_SOCKET_SEND: OnSendRequest(request); break;
    case WM_SOCKET_RECEIVE: OnWaitDataRequest(holder); break;
    default: CTCPThread::SignalResult(request, false); break;
  }
}

void CTCPThread::Impl::OnConnectRequest(SocketRequest& request) {
  if (socket.IsConnected()) {
    CTCPThread::SignalResult(request, true);
    return;
  }
  std::string to;
  int to_port = 0;
  {
    std::lock_guard guard(lock);
    to = address;
    to_port = port;
  }
  int error = 0;
  const auto peer = platform::net::Resolve(to, to_port, &error);
  const bool connected = peer && socket.Connect(*peer, cancel, &error);
  // The status lines only say that the connection failed; the trace file, where the failure box
  // sends the technician, keeps why (refused, no route, a name that does not resolve).
  if (!connected) {
    WriteTraceF("Connecting to %s port %d failed : %s", EscapeOutsideText(to).c_str(), to_port,
                platform::net::AddressErrorText(error).c_str());
  }
  CTCPThread::SignalResult(request, connected);
}

void CTCPThread::Impl::OnSocketClose(SocketRequest& request) {
  const std::string_view line = platform::Variant().tcp_close_request_line;
  if (!line.empty()) AddStatusLine(line);
  if (socket.IsConnected()) socket.Close();
  Arrived();
  CTCPThread::SignalResult(request, true);
}

void CTCPThread::Impl::OnSendRequest(SocketRequest& request) {
  if (!socket.IsConnected()) {
    AddStatusLine("Socket has been closed");
    RequestTransferCancel();
    CTCPThread::SignalResult(request, false);
    return;
  }
  const platform::ProgramVariant& variant = platform::Variant();
  // The pending bytes go out without the send buffer's lock: requesters keep appending meanwhile,
  // and exactly what went out is dropped afterwards (unless the buffer was cleared since).
  const TcpSendSource::Pending pending = send.Snapshot();
  const int count = static_cast<int>(pending.bytes.size());
  const CSessionSocket::SendResult result = socket.Send(pending.bytes, cancel, RealMs(kSendStall));
  Arrived();  // the send may have read what came meanwhile
  if (variant.tcp_traces_send_result) WriteTraceF("%d/%d", result.error == 0 ? result.sent : -1, count);
  if (result.sent > 0) send.DropSent(pending.generation, result.sent);
  if (result.error != 0) {
    SendFailed(request, pending, result.sent, result.error);
    return;
  }
  g_evSendDone.Set();  // our event cannot fail to be set: "SetEvent has failed." never comes
  if (count < kSendDumpBelow) {
    WriteTrace(socket.Dump(FormatText(std::string(variant.tcp_send_dump_prefix).c_str(), result.sent, count),
                           pending.bytes));
  }
  if (!variant.tcp_partial_send_trace.empty() && send.Count() > 0) WriteTrace(variant.tcp_partial_send_trace);
  CTCPThread::SignalResult(request, true);
}

// A lost connection fails at once. Any other error is traced and the unsent rest retried, 1000 ms
// apart, while its requester still waits for the answer.
void CTCPThread::Impl::SendFailed(SocketRequest& request, const TcpSendSource::Pending& pending, int sent, int error) {
  for (int retry = 0;; ++retry) {
    if (error == ECANCELED) break;  // the thread is to end
    if (platform::net::IsConnectionLost(error)) {
      ConnectionLost(error);
      RequestTransferCancel();
      break;
    }
    if (retry == 0) WriteTraceF("The Socket Error Code is %d", error);
    if (retry == kSendRetries || request.requester_gives_up.Expired()) break;
    if (cancel.Wait(RealMs(kSendRetryPause))) break;
    const auto rest = std::span(pending.bytes).subspan(static_cast<std::size_t>(sent));
    const CSessionSocket::SendResult result = socket.Send(rest, cancel, RealMs(kSendStall));
    Arrived();
    if (result.sent > 0) send.DropSent(pending.generation, result.sent);
    sent += result.sent;
    if (result.error == 0) {
      g_evSendDone.Set();
      CTCPThread::SignalResult(request, true);
      return;
    }
    error = result.error;
  }
  CTCPThread::SignalResult(request, false);
}

void CTCPThread::Impl::ConnectionLost(int error) {
  if (socket.IsConnected()) socket.OnClose(error);
  Arrived();
}

void CTCPThread::Impl::OnWaitDataRequest(const std::shared_ptr<SocketRequest>& request) {
  if (HasData()) {
    CTCPThread::SignalResult(*request, true);
    return;
  }
  if (!socket.IsConnected()) {
    CTCPThread::SignalResult(*request, false);
    return;
  }
  const std::string_view pass_line = platform::Variant().tcp_wait_pass_line;
  std::optional<platform::Deadline> again;
  if (!pass_line.empty()) {
    AddStatusLine(pass_line);
    again.emplace(kWaitPass * kPassLineAgain);
  }
  waits.push_back({request, platform::Deadline(kWaitPass * kWaitPasses), again});
}

void CTCPThread::Impl::AnswerWaits() {
  if (waits.empty()) return;
  const bool has_data = HasData();
  const bool connected = socket.IsConnected();
  for (auto it = waits.begin(); it != waits.end();) {
    const bool gives_up = !has_data && connected && it->gives_up.Expired();
    // The 20th pass comes before the last one, however late the thread woke for both.
    if (it->pass_line && (it->pass_line->Expired() || gives_up)) {
      AddStatusLine(platform::Variant().tcp_wait_pass_line);
      it->pass_line.reset();
    }
    if (has_data || !connected || gives_up) {
      CTCPThread::SignalResult(*it->request, has_data);
      it = waits.erase(it);
      continue;
    }
    ++it;
  }
}

int CTCPThread::Impl::IdleTimeoutMs() const {
  int timeout = -1;
  for (const PendingWait& wait : waits) {
    const int ms = wait.pass_line ? std::min(wait.gives_up.RemainingPollMs(), wait.pass_line->RemainingPollMs())
                                  : wait.gives_up.RemainingPollMs();
    timeout = timeout < 0 ? ms : std::min(timeout, ms);
  }
  return timeout;
}

void CTCPThread::Impl::Arrived() {
  std::lock_guard guard(arrival_lock);
  arrival.notify_all();
}

void CTCPThread::Impl::FailEverything() {
  for (const PendingWait& wait : waits) CTCPThread::SignalResult(*wait.request, false);
  waits.clear();
  std::deque<std::shared_ptr<SocketRequest>> left;
  {
    std::lock_guard guard(lock);
    left.swap(requests);
  }
  for (const auto& request : left) CTCPThread::SignalResult(*request, false);
}

void CTCPThread::Impl::RequestTransferCancel() {
  std::function<void()> cancel_transfer;
  {
    std::lock_guard guard(lock);
    cancel_transfer = transfer_cancel;
  }
  if (cancel_transfer) cancel_transfer();
}

// ---- any thread ----

bool CTCPThread::Impl::HasData() const {
  if (socket.QueueMode()) return !queue->IsEmpty();
  return receive.Count() > 0;
}

void CTCPThread::Impl::RequestEnd() {
  {
    std::lock_guard guard(lock);
    quit = true;
  }
  cancel.Signal();
  wake.Signal();
}

// ---- CTCPThread ----

CTCPThread::CTCPThread(TcpSendSource& send, TcpReceiveStore& receive) : impl_(std::make_unique<Impl>(send, receive)) {}

CTCPThread::~CTCPThread() {
  impl_->RequestEnd();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void CTCPThread::SetAddress(std::string_view address, int port) {
  std::lock_guard guard(impl_->lock);
  impl_->address = std::string(address.substr(0, kMaxAddressChars));
  impl_->port = port;
}

bool CTCPThread::IsSocketConnected() const { return impl_->socket.IsConnected(); }

std::optional<platform::net::PeerAddress> CTCPThread::ConnectedPeer() const { return impl_->socket.ConnectedPeer(); }

void CTCPThread::SetDumpFormat(TcpDumpFormat format) { impl_->socket.SetDumpFormat(format); }

void CTCPThread::SetTransferCancel(std::function<void()> cancel) {
  std::lock_guard guard(impl_->lock);
  impl_->transfer_cancel = std::move(cancel);
}

void CTCPThread::SetQueue(CByteQueue* queue) {
  impl_->queue = queue;
  impl_->socket.SetQueue(queue);
}

void CTCPThread::SetQueueMode(bool on) {
  impl_->socket.SetQueueMode(on);
  impl_->wake.Signal();  // the room to read into has changed
}

bool CTCPThread::QueueMode() const { return impl_->socket.QueueMode(); }

void CTCPThread::NotifyRoom() {
  if (impl_->socket.Starved()) impl_->wake.Signal();
}

bool CTCPThread::WaitForArrival(std::chrono::nanoseconds timeout) {
  std::unique_lock guard(impl_->arrival_lock);
  return impl_->arrival.wait_for(guard, timeout, [this] { return impl_->HasData() || !IsSocketConnected(); }) &&
         impl_->HasData();
}

int CTCPThread::Available() const {
  if (impl_->socket.QueueMode()) return impl_->queue->GetCount();
  return impl_->receive.Count();
}

void CTCPThread::SignalResult(SocketRequest& request, bool success) {
  if (success) {
    request.done.Set();
  } else {
    request.failed.Set();
  }
}

// ---- the requesters ----

bool CreateSocketThread(CTCPThread& thread) {
  CTCPThread::Impl& impl = thread.Internals();
  if (impl.started.load()) return false;
  impl.send.Clear();
  impl.receive.Clear();
  try {
    impl.thread = std::thread([&impl] {
      impl.Run();
      impl.ended.Set();
    });
  } catch (const std::system_error&) {
    return false;
  }
  impl.started.store(true);
  return true;
}

bool PostSocketThreadRequest(CTCPThread& thread, unsigned message) {
  CTCPThread::Impl& impl = thread.Internals();
  // A thread that never started or has ended answers nothing: no need to wait for it.
  if (!impl.started.load() || impl.ended.IsSet()) return false;
  const platform::Millis wait = platform::Variant().socket_request_wait;
  const auto request = std::make_shared<SocketRequest>(message, wait);
  {
    std::lock_guard guard(impl.lock);
    if (impl.quit) return false;
    impl.requests.push_back(request);
  }
  impl.wake.Signal();
  return platform::Event::WaitAny({&request->done, &request->failed}, wait) == 0;
}

bool TcpFlushSendBuffer(CTCPThread& thread) { return PostSocketThreadRequest(thread, WM_SOCKET_SEND); }

int TcpReadBytes(CTCPThread& thread, std::span<std::uint8_t> out) {
  if (!PostSocketThreadRequest(thread, WM_SOCKET_RECEIVE)) return -1;
  CTCPThread::Impl& impl = thread.Internals();
  const int taken = impl.socket.QueueMode() ? impl.queue->ReadFromQ(out.data(), static_cast<int>(out.size()))
                                            : impl.receive.Take(out);
  thread.NotifyRoom();
  return taken;
}

bool TcpDisconnect(CTCPThread& thread) { return PostSocketThreadRequest(thread, WM_SOCKET_CLOSE); }

// The thread's blocking work (a connect, a send waiting for the socket, a retry pause) is woken
// by the cancel descriptor, so it ends promptly; the destructor joins it in any case.
bool EndSocketThread(CTCPThread& thread) {
  CTCPThread::Impl& impl = thread.Internals();
  impl.RequestEnd();
  if (!impl.started.load()) return true;
  return impl.ended.Wait(kEndCheckPause * (kEndChecks - 1));
}
