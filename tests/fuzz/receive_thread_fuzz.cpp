// A whole database download as the receive thread runs it, fed by a scripted line: the sender's
// arrivals come one after another, a resend request drops only what has arrived, and silence is a
// time-out at once. Whatever the sender does, the thread must end with one of its result codes,
// write nothing outside its block, leave the file's size alone, and report success only with the
// whole block received.
//
// Options byte: bits 0-1 the block size (1, 100, 1024 or 3000 bytes).
#include <array>
#include <memory>

#include "engine/zmodem/transfer_request.h"
#include "fuzz_support.h"
#include "memory_file.h"

namespace {

constexpr std::uint64_t kBlockOffset = 176;
constexpr std::size_t kTrailer = 64;
constexpr std::uint8_t kUntouched = 0xAA;
constexpr std::array<std::uint32_t, 4> kBlockSizes{1, 100, 1024, 3000};

bool IsResultCode(int code) {
  return code == kTransferOk || code == kTransferLinkLost || code == kTransferGaveUp ||
         code == kTransferReceiveFailed || code == kTransferWriteFailed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  static fuzz::MemoryFile file;
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const std::uint32_t block_size = kBlockSizes[input.options & 3];
  const std::size_t file_size = kBlockOffset + block_size + kTrailer;
  file.Set(fuzz::Bytes(file_size, kUntouched));

  fuzz::ScriptedLine line(fuzz::SplitArrivals(input.data));
  TransferRequest request;
  request.direction = TransferDirection::kReceive;
  request.link = &line;
  request.path = file.Path();
  request.block_offset = kBlockOffset;
  request.block_size = block_size;

  long received = 0;
  const int result = fuzz::RunReceive(request, &received);

  fuzz::Check(IsResultCode(result), "the receive ends with one of its result codes");
  if (result == kTransferOk) {
    fuzz::Check(received == static_cast<long>(block_size), "success means the whole block");
  }
  fuzz::CheckOnlyTheBlockWritten(file.Contents(), file_size, kBlockOffset, block_size, kUntouched);
  return 0;
}
