#include "engine/session/tcp/tcp_session_buffers.h"

#include "engine/core/frame_dump.h"

TcpSendSource::Pending TcpSendBufferSource::Snapshot() const {
  PendingBytes pending = buffer_.Pending();
  return {std::move(pending.bytes), pending.generation};
}

// Only the socket thread appends, so the room can only grow between this and its append.
int TcpRecvBufferStore::Room() const { return buffer_.Capacity() - buffer_.Count(); }

TcpDumpFormat TcpSessionDumpFormat() { return &FormatFrameDump; }
