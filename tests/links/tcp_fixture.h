// A TCP line against a real loopback peer, for the socket thread's tests: a listener on a port
// the kernel picks, the session's buffers (local ones, of a capacity of the test's choosing) with
// the session's adapters and dump format, the line, and the far end's socket once accepted. The
// trace file goes to the test's own folder, so that every status and trace line can be read back.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/eventually.h"
#include "common/loopback_listener.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "engine/core/session_buffers.h"
#include "engine/session/tcp/tcp_session_buffers.h"
#include "links/tcp/tcp_line.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace tcptest {

using platform::UniqueFd;

using Listener = testnet::LoopbackListener;

// Reads exactly count bytes from fd (or what came before the real time-out).
inline std::vector<std::uint8_t> ReadExactly(int fd, std::size_t count,
                                             std::chrono::milliseconds patience = std::chrono::seconds(20)) {
  std::vector<std::uint8_t> bytes;
  const auto end = std::chrono::steady_clock::now() + patience;
  std::vector<std::uint8_t> chunk(65536);
  while (bytes.size() < count && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const long n = ::recv(fd, chunk.data(), std::min(chunk.size(), count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  return bytes;
}

inline void SendAll(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const long n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    sent += static_cast<std::size_t>(n);
  }
}

// Ends the connection with a reset instead of a close.
inline void Reset(UniqueFd& fd) {
  const linger abortive{1, 0};
  ::setsockopt(fd.Get(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  fd.Reset();
}

inline std::vector<std::uint8_t> Bytes(std::size_t count, unsigned seed = 1) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 7) >> 1);
  return bytes;
}

class TcpLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = testfiles::MakeTestFolder("tcpline");
    SetTraceLocation(folder_.string(), "tcp");
    send_buffer_.Prepare(1 << 24);
    recv_buffer_.Prepare(32768);
  }
  void TearDown() override {
    line_.reset();
    peer_.Reset();
    platform::SetProtocolSpeedUp(1);
    (void)TraceFilePath();
    testfiles::RemoveTestFolder(folder_);
  }

  // A line with its thread started (receive capacity: the receive buffer's).
  void MakeLine(int receive_capacity = 32768) {
    recv_buffer_.Prepare(receive_capacity);
    line_ = std::make_unique<TcpLine>(send_, receive_);
    line_->Thread().SetDumpFormat(TcpSessionDumpFormat());
    ASSERT_TRUE(CreateSocketThread(line_->Thread()));
  }
  // A line connected to the listener, with the far end accepted.
  void Connect(int receive_capacity = 32768, int peer_receive_buffer = 0) {
    listener_ = std::make_unique<Listener>(4, peer_receive_buffer);
    MakeLine(receive_capacity);
    line_->Thread().SetAddress("127.0.0.1", listener_->port);
    ASSERT_TRUE(PostSocketThreadRequest(line_->Thread(), WM_SOCKET_CONNECT));
    peer_ = listener_->Accept();
    ASSERT_TRUE(peer_.Valid());
  }
  [[nodiscard]] CTCPThread& Thread() { return line_->Thread(); }
  [[nodiscard]] bool Append(const std::vector<std::uint8_t>& bytes) { return send_buffer_.Append(bytes); }

  [[nodiscard]] std::vector<std::string> Lines() const { return testfiles::TraceTexts(TraceFilePath()); }
  [[nodiscard]] int CountOf(const std::string& text) const {
    const auto lines = Lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), text));
  }
  [[nodiscard]] bool HasLine(const std::string& text) const { return CountOf(text) > 0; }
  // The lines from the first one that is text on.
  [[nodiscard]] std::vector<std::string> LinesFrom(const std::string& text) const {
    auto lines = Lines();
    const auto at = std::find(lines.begin(), lines.end(), text);
    return {at, lines.end()};
  }

  std::filesystem::path folder_;
  SendBuffer send_buffer_;
  RecvBuffer recv_buffer_;
  TcpSendBufferSource send_{send_buffer_};
  TcpRecvBufferStore receive_{recv_buffer_};
  std::unique_ptr<Listener> listener_;
  std::unique_ptr<TcpLine> line_;
  UniqueFd peer_;
};

}  // namespace tcptest
