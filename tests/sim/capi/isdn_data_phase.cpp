// The exchange's side of the ISDN data phases, over the exchange's end of the block link (one
// packet per DATA_B3 block).
#include "sim/capi/isdn_data_phase.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>

#include "platform/syscall.h"

namespace sim {
namespace {

constexpr std::uint8_t kDataPc = 0x15, kDataAck = 0x16, kDataNack = 0x17;
constexpr std::size_t kAnswerSize = 8;  // the PC's DATA_ACK / DATA_NACK: no ETX

std::uint32_t Be32(const Bytes& frame, std::size_t at) {
  return static_cast<std::uint32_t>(frame[at] << 24 | frame[at + 1] << 16 | frame[at + 2] << 8 | frame[at + 3]);
}

std::uint32_t BlockCount(std::uint32_t size) {
  return static_cast<std::uint32_t>((size + kIsdnDataBytes - 1) / kIsdnDataBytes);
}

// The 16-bit sum of every byte before the sum's own two.
unsigned SumOf(std::span<const std::uint8_t> frame) {
  unsigned sum = 0;
  for (std::size_t i = 0; i < kIsdnDataPcSize - 3; ++i) sum += frame[i];
  return sum & 0xFFFF;
}

// Takes a fault for a block once: true the first time the block meets it.
bool TakeOnce(std::set<std::uint32_t>& faults, std::uint32_t block) { return faults.erase(block) != 0; }

class Phase {
 public:
  Phase(const DataPhase& phase, IsdnDataFaults faults) : phase_(phase), faults_(std::move(faults)) {}

  // The next block from the PC; nothing once the exchange is asked to stop or the link ends.
  std::optional<Bytes> Read() {
    std::array<pollfd, 2> waiting{{{phase_.link_fd, POLLIN, 0}, {phase_.stop_fd, POLLIN, 0}}};
    for (;;) {
      const int ready = platform::RetryAfterSignal([&] { return ::poll(waiting.data(), waiting.size(), -1); });
      if (ready < 0 || waiting[1].revents != 0) return std::nullopt;
      Bytes block(4096);
      const ssize_t n = platform::RetryAfterSignal([&] { return ::recv(phase_.link_fd, block.data(), block.size(), 0); });
      if (n > 0) {
        block.resize(static_cast<std::size_t>(n));
        return block;
      }
      if (n == 0 || errno != EAGAIN) return std::nullopt;
    }
  }

  void Write(std::span<const std::uint8_t> block) const {
    static_cast<void>(
        platform::RetryAfterSignal([&] { return ::send(phase_.link_fd, block.data(), block.size(), MSG_NOSIGNAL); }));
  }

  void Answer(std::uint8_t type, std::uint32_t block) const {
    const std::uint8_t frame[] = {STX,
                                  phase_.service,
                                  type,
                                  4,
                                  static_cast<std::uint8_t>(block >> 24),
                                  static_cast<std::uint8_t>(block >> 16),
                                  static_cast<std::uint8_t>(block >> 8),
                                  static_cast<std::uint8_t>(block),
                                  ETX};
    Write(frame);
  }

  // The line goes when this block is reached: the exchange's end of the link closes, and the
  // network clears the call.
  bool LoseLineAt(std::uint32_t block) const {
    if (faults_.lose_line_at != block) return false;
    ::shutdown(phase_.link_fd, SHUT_RDWR);
    return true;
  }

  bool SilentFrom(std::uint32_t block) const { return faults_.silent_from && block >= *faults_.silent_from; }

  const DataPhase& phase_;
  IsdnDataFaults faults_;
};

// The PC sends; the exchange takes each block once, in order. A database block's size says how
// many blocks come; an upgrade's image ends where the PC sends another frame (its CHECKSUM_INF),
// which goes back to the exchange.
void Upload(Phase& io, IsdnDataRecord& record) {
  const bool image = io.phase_.service == SERVICE_SW_UPGRADE;
  const std::uint32_t size = io.phase_.block_size;
  const std::uint32_t count = BlockCount(size);
  Bytes data;
  std::uint32_t expected = 0;
  while (image || expected < count) {
    const std::optional<Bytes> frame = io.Read();
    if (!frame) break;
    if (frame->size() != kIsdnDataPcSize || (*frame)[2] != kDataPc) {
      if (!image) continue;
      if (io.phase_.hand_back) io.phase_.hand_back(*frame);
      break;
    }
    {
      const std::lock_guard lock(record.lock);
      ++record.frames_received;
    }
    const std::uint32_t number = Be32(*frame, 3);
    if (io.LoseLineAt(number)) return;
    if (TakeOnce(io.faults_.packet_fail_blocks, number)) {
      const std::uint8_t packet_fail[] = {STX, CLASS_PACKET_FAIL, PACKET_FAIL, ETX};
      io.Write(packet_fail);
      continue;
    }
    if (TakeOnce(io.faults_.silent_blocks, number) || io.SilentFrom(number)) continue;
    if (number == expected && (TakeOnce(io.faults_.nack_blocks, number) || io.faults_.refused_blocks.contains(number))) {
      io.Answer(kDataNack, number);
      continue;
    }
    const bool sum_ok = SumOf(*frame) == static_cast<unsigned>((*frame)[1033] << 8 | (*frame)[1034]);
    if (number == expected && sum_ok) {
      const std::size_t left = image ? kIsdnDataBytes : size - data.size();
      const std::size_t valid =
          std::min<std::size_t>({static_cast<std::size_t>((*frame)[7] << 8 | (*frame)[8]), kIsdnDataBytes, left});
      data.insert(data.end(), frame->begin() + 9, frame->begin() + 9 + static_cast<std::ptrdiff_t>(valid));
      io.Answer(kDataAck, number);
      ++expected;
    } else if (number + 1 == expected) {
      io.Answer(kDataAck, number);  // our ACK was lost: the block is not taken twice
    } else {
      io.Answer(kDataNack, expected);
    }
  }
  if (io.phase_.take_upload) io.phase_.take_upload(data);
  const std::lock_guard lock(record.lock);
  record.uploaded_blocks.push_back(std::move(data));
}

// The exchange sends when the PC asks, as its answers say.
void Download(Phase& io, IsdnDataRecord& record, const Bytes& content) {
  const std::uint32_t count = BlockCount(static_cast<std::uint32_t>(content.size()));
  while (count > 0) {
    const std::optional<Bytes> frame = io.Read();
    if (!frame) return;
    if (frame->size() < kAnswerSize || (*frame)[1] != io.phase_.service) continue;
    const std::uint8_t type = (*frame)[2];
    if (type != kDataAck && type != kDataNack) continue;
    const std::uint32_t number = Be32(*frame, 4);
    if (type == kDataNack) {
      const std::lock_guard lock(record.lock);
      ++record.nacks_received;
    }
    if (type == kDataAck && number + 1 >= count) {
      const std::lock_guard lock(record.lock);
      ++record.downloads_sent;
      return;
    }
    const std::uint32_t next = type == kDataAck ? number + 1 : number;
    if (io.LoseLineAt(next)) return;
    if (TakeOnce(io.faults_.silent_blocks, next) || io.SilentFrom(next)) continue;
    const std::size_t from = std::size_t{next} * kIsdnDataBytes;
    if (from >= content.size()) continue;
    std::size_t length = std::min(kIsdnDataBytes, content.size() - from);
    if (TakeOnce(io.faults_.short_blocks, next) || io.faults_.always_short_blocks.contains(next)) length /= 2;
    Bytes block = IsdnDataPc(io.phase_.service, next, std::span<const std::uint8_t>(content).subspan(from, length));
    if (TakeOnce(io.faults_.bad_sum_blocks, next)) ++block[1034];
    io.Write(block);
  }
}

}  // namespace

Bytes IsdnDataPc(std::uint8_t service, std::uint32_t number, std::span<const std::uint8_t> data) {
  const std::size_t length = std::min(data.size(), kIsdnDataBytes);
  Bytes frame(kIsdnDataPcSize, 0);
  frame[0] = STX;
  frame[1] = service;
  frame[2] = kDataPc;
  for (int i = 0; i < 4; ++i) frame[3 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number >> (24 - 8 * i));
  frame[7] = static_cast<std::uint8_t>(length >> 8);
  frame[8] = static_cast<std::uint8_t>(length);
  std::copy_n(data.begin(), length, frame.begin() + 9);
  const unsigned sum = SumOf(frame);
  frame[1033] = static_cast<std::uint8_t>(sum >> 8);
  frame[1034] = static_cast<std::uint8_t>(sum);
  frame[1035] = ETX;
  return frame;
}

std::function<void(const DataPhase&)> IsdnDataPhase(std::shared_ptr<IsdnDataRecord> record, BlockContent content,
                                                    IsdnDataFaults faults) {
  return [record = std::move(record), content = std::move(content), faults = std::move(faults)](const DataPhase& phase) {
    Phase io(phase, faults);
    if (phase.upload) {
      Upload(io, *record);
    } else {
      Download(io, *record, content(phase.block_address, phase.block_size));
    }
  };
}

}  // namespace sim
