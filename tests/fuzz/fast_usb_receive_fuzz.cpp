// A FAST download over USB as the transfer thread runs it, fed by a scripted device whose reads
// bring packets of any size: the exchange sends packets of 1024 bytes with no framing, the last
// one padded or just the rest of the block. Whatever the device brings, the transfer must end with
// one of its results, write nothing outside its block, leave the file's size alone, and succeed
// only when every packet was whole, the block then holding the packets' bytes in order.
//
// Input: the options byte's bits 0-1 choose the block size (1, 1000, 1024 or 3000 bytes); then
// reads, each a big-endian count of two bytes and the bytes (fewer when the input runs out). A
// count of 0xFFFF is a failed read, a count beyond the read's buffer is one too (as the library
// wrapper reports it), 0xFFFE is the device pulled out. When the input has run out every read
// brings nothing.
#include <algorithm>
#include <array>
#include <optional>

#include "engine/fast/fast_usb.h"
#include "engine/zmodem/transfer_request.h"
#include "fuzz_support.h"
#include "memory_file.h"
#include "platform/clock.h"

namespace {

constexpr std::uint64_t kBlockOffset = 176;
constexpr std::size_t kTrailer = 64;
constexpr std::uint8_t kUntouched = 0xAA;
constexpr std::array<std::uint32_t, 4> kBlockSizes{1, 1000, 1024, 3000};
constexpr std::uint16_t kFailedRead = 0xFFFF;
constexpr std::uint16_t kPulledOut = 0xFFFE;

// One read of the script: a count (negative: a failure) and the bytes.
struct Read {
  int count = 0;
  fuzz::Bytes bytes;
  bool pulled_out = false;
};

std::vector<Read> SplitReads(std::span<const std::uint8_t> data) {
  std::vector<Read> reads;
  std::size_t at = 0;
  while (at + 2 <= data.size()) {
    const std::uint16_t count = static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    Read read;
    if (count == kFailedRead || count == kPulledOut) {
      read.count = -1;
      read.pulled_out = count == kPulledOut;
    } else {
      const std::size_t length = std::min<std::size_t>(count, data.size() - at);
      read.bytes.assign(data.begin() + static_cast<std::ptrdiff_t>(at),
                        data.begin() + static_cast<std::ptrdiff_t>(at + length));
      read.count = count > kFastUsbFrameData ? -1 : static_cast<int>(length);
      at += length;
    }
    reads.push_back(std::move(read));
  }
  return reads;
}

class ScriptedDevice final : public UsbFastDevice {
 public:
  explicit ScriptedDevice(std::vector<Read> reads) : reads_(std::move(reads)) {}

  int WriteFrame(std::span<const std::uint8_t>, bool) override { return -1; }

  int ReadData(std::span<std::uint8_t> buffer, platform::Millis, const std::atomic<bool>&) override {
    if (next_ == reads_.size()) return 0;
    const Read& read = reads_[next_++];
    if (read.pulled_out) removed_ = true;
    if (read.count < 0 || static_cast<std::size_t>(read.count) > buffer.size()) return -1;
    std::copy(read.bytes.begin(), read.bytes.end(), buffer.begin());
    return read.count;
  }

  bool Removed() const override { return removed_; }

 private:
  std::vector<Read> reads_;
  std::size_t next_ = 0;
  bool removed_ = false;
};

// The block the reads make by the exchange's rule, written the simplest way: a wait that brings
// nothing at first reads once more; packets of 1024 bytes, or the rest in the last; anything else
// ends the download. Empty when it ended early.
std::optional<fuzz::Bytes> ExpectedBlock(const std::vector<Read>& reads, std::uint32_t block_size) {
  fuzz::Bytes block;
  std::size_t next = 0;
  const auto take = [&]() -> const Read* { return next < reads.size() ? &reads[next++] : nullptr; };
  while (block.size() < block_size) {
    const Read* read = take();
    if (read != nullptr && read->count == 0) read = take();
    if (read == nullptr || read->count <= 0) return std::nullopt;
    const std::size_t rest = block_size - block.size();
    if (read->bytes.size() != kFastUsbFrameData && (rest >= kFastUsbFrameData || read->bytes.size() != rest)) {
      return std::nullopt;
    }
    block.insert(block.end(), read->bytes.begin(),
                 read->bytes.begin() + static_cast<std::ptrdiff_t>(std::min(rest, read->bytes.size())));
  }
  return block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  // The transfer's pauses (half a second before, a second after) cost nothing.
  platform::SetProtocolSpeedUp(1e12);
  static fuzz::MemoryFile file;
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const std::uint32_t block_size = kBlockSizes[input.options & 3];
  const std::size_t file_size = kBlockOffset + block_size + kTrailer;
  file.Set(fuzz::Bytes(file_size, kUntouched));

  const std::vector<Read> reads = SplitReads(input.data);
  ScriptedDevice device(reads);
  UsbFastTransfer fast(device);
  fuzz::ScriptedLine line({});
  TransferRequest request;
  request.direction = TransferDirection::kReceive;
  request.link = &line;
  request.fast_transfer = &fast;
  request.by_fast = true;
  request.path = file.Path();
  request.block_offset = kBlockOffset;
  request.block_size = block_size;

  const int result = fuzz::RunReceive(request);

  fuzz::Check(result == kTransferOk || result == kTransferLinkLost, "the receive ends with one of its results");
  const fuzz::Bytes after = file.Contents();
  fuzz::CheckOnlyTheBlockWritten(after, file_size, kBlockOffset, block_size, kUntouched);
  const std::optional<fuzz::Bytes> expected = ExpectedBlock(reads, block_size);
  fuzz::Check((result == kTransferOk) == expected.has_value(), "success exactly when every packet was whole");
  if (expected) {
    fuzz::Check(std::equal(expected->begin(), expected->end(), after.begin() + kBlockOffset), "the block holds the packets");
  }
  return 0;
}
