// The session's shared buffers as the TCP link's socket thread sees them: g_SendBuffer as the
// source of the bytes a send request sends, g_RecvBuffer as the store that received bytes go
// into. The link knows only these interfaces, so it never reaches up into the engine. Also the
// dump format that the socket thread's dumps use: the frame dump, which masks a password.
//
// Threads: as the buffers themselves; every member takes the buffer's own lock.
#pragma once

#include "engine/core/session_buffers.h"
#include "links/tcp/session_socket.h"
#include "links/tcp/tcp_stores.h"

class TcpSendBufferSource final : public TcpSendSource {
 public:
  explicit TcpSendBufferSource(SendBuffer& buffer = g_SendBuffer) : buffer_(buffer) {}

  [[nodiscard]] bool Append(std::span<const std::uint8_t> bytes) override { return buffer_.Append(bytes); }
  [[nodiscard]] Pending Snapshot() const override;
  void DropSent(std::uint64_t generation, int count) override { buffer_.DropSent(generation, count); }
  [[nodiscard]] int Count() const override { return buffer_.Count(); }
  void Clear() override { buffer_.Clear(); }

 private:
  SendBuffer& buffer_;
};

class TcpRecvBufferStore final : public TcpReceiveStore {
 public:
  explicit TcpRecvBufferStore(RecvBuffer& buffer = g_RecvBuffer) : buffer_(buffer) {}

  [[nodiscard]] int Room() const override;
  [[nodiscard]] int Count() const override { return buffer_.Count(); }
  int Append(std::span<const std::uint8_t> bytes) override { return buffer_.Append(bytes); }
  [[nodiscard]] std::vector<std::uint8_t> Held() const override { return buffer_.Held(); }
  int Take(std::span<std::uint8_t> out) override { return buffer_.Take(out); }
  void Clear() override { buffer_.Clear(); }

 private:
  RecvBuffer& buffer_;
};

// The socket thread's dumps as every other frame dump: a PASSWORD_REQ's password is masked.
[[nodiscard]] TcpDumpFormat TcpSessionDumpFormat();
