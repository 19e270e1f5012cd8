#include "links/tcp/tcp_line.h"

#include "links/byte_queue.h"
#include "links/tcp/tcp_zmodem_link.h"

namespace {

// The data phase's receive queue holds as much as the serial line's.
constexpr int kTcpRecvQueueSize = 32768;

}  // namespace

// The thread is made last and goes first (its destructor joins it): until it has ended it writes
// into the queue and may ask the link for the transfer's cancel.
struct TcpLine::Parts {
  Parts(TcpSendSource& send, TcpReceiveStore& receive) : link(thread, send, receive, queue), thread(send, receive) {
    thread.SetQueue(&queue);
  }

  CByteQueue queue{kTcpRecvQueueSize};
  TcpZmodemLink link;  // keeps a reference to the thread only; it is not used before it exists
  CTCPThread thread;
};

TcpLine::TcpLine(TcpSendSource& send, TcpReceiveStore& receive) : parts_(std::make_unique<Parts>(send, receive)) {}

TcpLine::~TcpLine() = default;

CTCPThread& TcpLine::Thread() { return parts_->thread; }

void TcpLine::BeginDataPhase(bool queue_mode) {
  parts_->link.BeginDataPhase();
  parts_->thread.SetTransferCancel([link = &parts_->link] { link->RequestCancel(); });
  if (queue_mode) {
    parts_->queue.Reset();
    parts_->thread.SetQueueMode(true);
  }
}

void TcpLine::EndDataPhase() {
  parts_->thread.SetQueueMode(false);
  parts_->thread.SetTransferCancel({});
}

ZmodemLink& TcpLine::DataLink() { return parts_->link; }

void TcpLine::NotifyRoom() { parts_->thread.NotifyRoom(); }

bool TcpLine::IsSocketConnected() const { return parts_->thread.IsSocketConnected(); }

std::optional<platform::net::PeerAddress> TcpLine::ConnectedPeer() const { return parts_->thread.ConnectedPeer(); }
