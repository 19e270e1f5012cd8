#include "engine/fast/fast_tcp.h"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/fast/fast_piece.h"
#include "engine/fast/fast_stall_watch.h"
#include "engine/zmodem/send_form.h"
#include "links/tcp/data_socket.h"
#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"

namespace {

// Pieces of 64 KiB each way: the exchange sees a byte stream and cannot tell the piece size, and
// a trace line and display update per 512 bytes cost more than the data.
constexpr std::uint32_t kPiece = 64 * 1024;
using fast::kClosingPause;
using fast::kFailed;
using fast::kFileWriteFailed;
using fast::kOpeningPause;
using fast::kReadFailuresInARow;
using fast::HasText;
using fast::StatusLineAndTrace;

constexpr std::string_view kPeerClosedNotice = "DOV Client Program is terminated. The TCP connection is closed!";
constexpr std::string_view kMainDown = "Main Socket is disconnected";
constexpr std::string_view kDataDown = "Socket is disconnected";
constexpr std::string_view kBeyondBlock = "TCP_FASTDataReceive : data beyond the block end!";
constexpr const char* kSendTimeout = "TCP_FASTDataSend : timeout : %u of %u bytes acknowledged!";
constexpr const char* kReceiveTimeout = "TCP_FASTDataReceive : timeout : %u of %u bytes received!";

// The threads that carry notices to the user: a notice never holds the transfer up, however long
// the host takes. They are joined when the FAST runner goes.
class NoticeThreads {
 public:
  NoticeThreads() = default;
  NoticeThreads(const NoticeThreads&) = delete;
  NoticeThreads& operator=(const NoticeThreads&) = delete;
  ~NoticeThreads() {
    for (std::thread& notice : threads_) notice.join();
  }

  void Notify(const std::function<void(std::string_view)>& notice, std::string_view text) {
    if (!notice) return;
    std::lock_guard guard(lock_);
    threads_.emplace_back([notice, text] { notice(text); });
  }

 private:
  std::mutex lock_;
  std::vector<std::thread> threads_;
};

// One data phase: its data connection, counters and texts.
class FastTcpRun {
 public:
  FastTcpRun(CZmodem& transfer, CDataSocket& socket, const TcpMainConnection& main, NoticeThreads& notices,
             int data_port)
      : t_(transfer),
        st_(transfer.State()),
        display_(transfer.Display()),
        socket_(socket),
        main_(main),
        notices_(notices),
        data_port_(data_port) {
    socket_.WatchLink([&main] { return main.IsSocketConnected(); });
  }

  int TCP_FASTDataSend();
  int TCP_FASTDataReceive();

 private:
  // The main connection is still up and the data connection is made; false (with its text) when
  // not.
  bool OpenDataSocket();
  int Fail(std::string_view text) {
    StatusLineAndTrace(text);
    return End(kFailed);
  }
  int End(int result) {
    // A failed send never lets the exchange see the rest of the stream and its good end.
    if (sending_ && result != 0) socket_.ResetOnClose();
    socket_.ShutDown();
    return result;
  }
  // Hands one piece to the data connection while the exchange keeps taking the data; false with
  // the reason in *error (Send's codes).
  bool SendPiece(std::span<const std::uint8_t> piece, fast::StallWatch& watch, int* error);
  // The failed send of a piece that would have made the total.
  int SendFailed(int error, std::uint32_t total, std::uint32_t block);
  // After the end of the stream: every byte acknowledged by the exchange, or the failure.
  int AwaitAcknowledgement(std::uint32_t block, fast::StallWatch& watch);
  // Of the bytes handed over, those the exchange has acknowledged.
  [[nodiscard]] std::uint64_t Acknowledged(std::uint64_t handed) const {
    const long left = socket_.Unacknowledged();
    if (left < 0) return 0;
    return handed > static_cast<std::uint64_t>(left) ? handed - static_cast<std::uint64_t>(left) : 0;
  }
  // After a piece: both connections must still be up.
  int ConnectionsDown() {
    if (!main_.IsSocketConnected()) return Fail(kMainDown);
    if (!socket_.IsConnected()) return Fail(kDataDown);
    return 0;
  }
  // The exchange closed the connection while bytes of the block were still to move.
  void PeerClosedEarly() {
    if (notified_) return;
    notified_ = true;
    notices_.Notify(t_.Request().notice, kPeerClosedNotice);
  }

  CZmodem& t_;
  ZmodemState& st_;
  ZmodemDisplay& display_;
  CDataSocket& socket_;
  const TcpMainConnection& main_;
  NoticeThreads& notices_;
  const int data_port_;
  bool notified_ = false;
  bool sending_ = false;
  std::uint64_t handed_ = 0;  // bytes handed to the data connection
  std::vector<std::uint8_t> piece_ = std::vector<std::uint8_t>(kPiece);
};

bool FastTcpRun::OpenDataSocket() {
  // Without the session's connection there is no exchange to connect to: no data connection.
  const std::optional<platform::net::PeerAddress> peer =
      main_.IsSocketConnected() ? main_.ConnectedPeer() : std::nullopt;
  // A data port that never answers holds the connect no longer than the exchange may stall.
  const platform::Deadline connect_limit(fast::kStallStretch);
  if (!peer || !socket_.ConnectPeer(peer->WithPort(data_port_), &connect_limit)) {
    AddStatusLine("------------Socket Start Error\n");
    return false;
  }
  return true;
}

bool FastTcpRun::SendPiece(std::span<const std::uint8_t> piece, fast::StallWatch& watch, int* error) {
  std::size_t handed = 0;
  while (true) {
    const long sent = socket_.Send(piece.subspan(handed), watch.StretchEnd(), error);
    handed += static_cast<std::size_t>(sent);
    handed_ += static_cast<std::uint64_t>(sent);
    if (handed == piece.size()) return true;
    if (*error != ETIMEDOUT || !watch.KeepsMoving(Acknowledged(handed_))) return false;
  }
}

int FastTcpRun::SendFailed(int error, std::uint32_t total, std::uint32_t block) {
  WriteTraceF("TCP Data Send %ld Byte", static_cast<long>(total));
  switch (error) {
    case ETIMEDOUT:
      return Fail(FormatText(kSendTimeout, static_cast<unsigned>(Acknowledged(handed_)), static_cast<unsigned>(block)));
    case CDataSocket::kLinkLost: return Fail(kMainDown);
    case ECANCELED: return Fail(kDataDown);
    default: break;
  }
  if (platform::net::IsConnectionLost(error)) PeerClosedEarly();
  const platform::net::PeerAddress& peer = *socket_.Peer();
  const std::string shown = EscapeOutsideText(peer.text.empty() ? peer.HostText() : peer.text);
  return Fail(FormatText("%s : send() error : %d!", shown.c_str(), -1));
}

int FastTcpRun::AwaitAcknowledgement(std::uint32_t block, fast::StallWatch& watch) {
  const std::uint64_t stream = handed_ + 1;  // the end of the stream is acknowledged too
  while (true) {
    switch (socket_.WaitAcknowledged(watch.StretchEnd())) {
      case CDataSocket::Acknowledged::kAll: return 0;
      case CDataSocket::Acknowledged::kTimedOut: {
        const std::uint64_t acknowledged = Acknowledged(stream);
        if (watch.KeepsMoving(acknowledged)) continue;
        return Fail(FormatText(kSendTimeout, static_cast<unsigned>(std::min<std::uint64_t>(acknowledged, block)),
                               static_cast<unsigned>(block)));
      }
      case CDataSocket::Acknowledged::kLinkLost: return Fail(kMainDown);
      case CDataSocket::Acknowledged::kReset:
      case CDataSocket::Acknowledged::kCancelled: return Fail(kDataDown);
    }
  }
}

int FastTcpRun::TCP_FASTDataSend() {
  const SendForm& form = t_.Request().send_form != nullptr ? *t_.Request().send_form : kDbferrySendForm;
  sending_ = true;
  if (!socket_.PauseUnlessCancelled(kOpeningPause) || !OpenDataSocket()) return kFailed;
  BlockFile& file = t_.DataFile();
  if (!file.IsOpen()) return End(kFailed);
  const std::uint32_t block = file.Size();
  if (HasText(form.fast_filesize_line)) AddStatusLine(FormatText(form.fast_filesize_line, block));
  display_.SetRange(block);
  t_.MarkDataStart();
  display_.ShowStatus("  Send File Data - TCP");
  if (HasText(form.fast_start_trace)) WriteTrace(form.fast_start_trace);

  // The exchange's acknowledgements tell what it took; the end of the stream is one more.
  fast::StallWatch watch(std::uint64_t{block} + 1);
  std::uint32_t total = 0;
  int read_failures = 0;
  while (total < block) {
    if (!socket_.IsConnected()) return Fail(kDataDown);
    const std::span<std::uint8_t> wanted(piece_.data(), std::min(kPiece, block - total));
    // A file shorter than the block reads as a failure too: the block is never cut short.
    const long n = file.ReadAt(total, wanted);
    if (n <= 0) {
      AddStatusLine(FormatText("TCP_FASTDataSend : file read error : %d!", static_cast<int>(n)));
      if (++read_failures == kReadFailuresInARow) return End(kFailed);
      continue;
    }
    read_failures = 0;
    int error = 0;
    const bool sent = SendPiece(wanted.first(static_cast<std::size_t>(n)), watch, &error);
    total += static_cast<std::uint32_t>(n);
    if (!sent) return SendFailed(error, total, block);
    WriteTraceF("TCP Data Send %ld Byte", static_cast<long>(total));
    fast::CountSentPiece(t_, form, n, static_cast<long>(total));
    if (const int down = ConnectionsDown()) return down;
    if (!watch.KeepsMoving(Acknowledged(handed_))) {
      return Fail(FormatText(kSendTimeout, static_cast<unsigned>(Acknowledged(handed_)), static_cast<unsigned>(block)));
    }
    if (!form.fast_shows_transmitted) display_.SetPosition(st_.lTxPosition);
  }
  // The end of the stream tells the exchange the data is complete. Bytes handed to the system
  // have not arrived yet: the exchange has taken the block only once it has acknowledged every
  // byte, and only if it then neither resets the data connection nor drops the session's.
  socket_.ShutdownSend();
  StatusLineAndTrace(FormatText("TCP_FASTDataSend : total send : %u bytes", total));
  if (const int failed = AwaitAcknowledgement(block, watch)) return failed;
  switch (socket_.WaitClosing(kClosingPause, false)) {
    case CDataSocket::Closing::kReset:
    case CDataSocket::Closing::kCancelled: return Fail(kDataDown);
    case CDataSocket::Closing::kQuiet:
    case CDataSocket::Closing::kClosed:
    case CDataSocket::Closing::kMoreData: break;
  }
  if (!main_.IsSocketConnected()) return Fail(kMainDown);
  return End(0);
}

int FastTcpRun::TCP_FASTDataReceive() {
  if (!socket_.PauseUnlessCancelled(kOpeningPause) || !OpenDataSocket()) return kFailed;
  BlockFile& file = t_.DataFile();
  if (!file.IsOpen()) return End(kFileWriteFailed);
  const std::uint32_t block = file.Size();
  fast::BeginReceive(t_, "  Receive File Data - TCP", "-----Start TCP_FASTDataReceive()");

  fast::StallWatch watch(block);
  const auto stalled = [&] {
    return Fail(FormatText(kReceiveTimeout, static_cast<unsigned>(st_.lRxFileOffset), static_cast<unsigned>(block)));
  };
  while (st_.lRxFileOffset < static_cast<long>(block)) {
    if (!socket_.IsConnected()) return End(kFailed);
    const auto position = static_cast<std::uint32_t>(st_.lRxFileOffset);
    // Never more than the block's rest: bytes beyond it are not the block's.
    const std::span<std::uint8_t> wanted(piece_.data(), std::min(kPiece, block - position));
    int error = 0;
    const long n = socket_.Receive(wanted, watch.StretchEnd(), &error);
    if (n < 0) {
      if (error == ETIMEDOUT) {
        if (watch.KeepsMoving(position)) continue;
        return stalled();
      }
      if (error == CDataSocket::kLinkLost) return Fail(kMainDown);
      if (error == ECANCELED) return End(kFailed);
      StatusLineAndTrace(FormatText("[ERROR] SystemSocket->Receive() : error(code = %d)", error));
      if (platform::net::IsConnectionLost(error)) PeerClosedEarly();
      return End(kFailed);
    }
    if (n == 0) {
      PeerClosedEarly();
      if (!main_.IsSocketConnected()) return Fail(kMainDown);
      return Fail(kDataDown);
    }
    st_.nRxCount = static_cast<int>(n);
    if (!file.WriteAt(position, wanted.first(static_cast<std::size_t>(n)))) return End(kFileWriteFailed);
    fast::CountReceivedPiece(t_, n);
    if (const int down = ConnectionsDown()) return down;
    if (!watch.KeepsMoving(static_cast<std::uint64_t>(st_.lRxFileOffset))) return stalled();
  }
  if (!file.Flush()) return End(kFileWriteFailed);
  // The exchange sends the block and nothing else: more bytes mean the block was not what it sent.
  if (socket_.Pending() > 0) return Fail(kBeyondBlock);
  StatusLineAndTrace(FormatText("TCP_FASTDataReceive : total send : %u bytes", static_cast<unsigned>(st_.lFileBytes)));
  switch (socket_.WaitClosing(kClosingPause, true)) {
    case CDataSocket::Closing::kMoreData: return Fail(kBeyondBlock);
    case CDataSocket::Closing::kCancelled: return End(kFailed);
    case CDataSocket::Closing::kQuiet:
    case CDataSocket::Closing::kClosed:
    case CDataSocket::Closing::kReset: break;
  }
  return End(0);
}

}  // namespace

// What Cancel reaches: the data socket of the running transfer.
struct TcpFastTransfer::State {
  int data_port = kDataPort;
  std::mutex lock;
  CDataSocket* socket = nullptr;
  NoticeThreads notices;
};

TcpFastTransfer::TcpFastTransfer(const TcpMainConnection& main, int data_port)
    : main_(main), state_(std::make_unique<State>()) {
  state_->data_port = data_port;
}

TcpFastTransfer::~TcpFastTransfer() = default;

int TcpFastTransfer::Run(CZmodem& transfer, TransferDirection direction) {
  CDataSocket socket;
  {
    std::lock_guard guard(state_->lock);
    state_->socket = &socket;
  }
  // The owner asks for the stop before it cancels: a cancel that came before the socket was
  // known is seen here.
  if (transfer.StopRequested()) socket.Cancel();
  FastTcpRun run(transfer, socket, main_, state_->notices, state_->data_port);
  const int result = direction == TransferDirection::kSend ? run.TCP_FASTDataSend() : run.TCP_FASTDataReceive();
  std::lock_guard guard(state_->lock);
  state_->socket = nullptr;
  return result;
}

void TcpFastTransfer::Cancel() {
  std::lock_guard guard(state_->lock);
  if (state_->socket != nullptr) state_->socket->Cancel();
}
