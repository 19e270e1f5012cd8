// What the fuzz targets share: a check that ends the run with a report, the split of an input into
// the pieces that arrive one after another on a line, a scripted ZMODEM line that answers "nothing
// came" at once when it runs dry, a codec over that line, and the bytes a correct sender puts on
// the line for a header or a sub-packet (so a target can wrap fuzzed contents in a frame whose CRC
// holds and reach the code behind the CRC check).
//
// Every target is deterministic and quick per input: no real time passes in any wait, no trace
// file is written, and nothing outside a memory file is touched.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "common/codec_over.h"
#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/zmodem_codec.h"
#include "links/zmodem_link.h"

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// Once per process: the trace is turned off (a fuzz run would otherwise write a trace file of
// millions of lines into its folder).
void Prepare();

// Ends the run with a report when ok is false: libFuzzer keeps the input as a crash.
void Check(bool ok, const char* what);

// The first byte of an input chooses a target's options; the rest is the data.
struct Input {
  std::uint8_t options = 0;
  std::span<const std::uint8_t> data;
};
[[nodiscard]] Input SplitOptions(const std::uint8_t* bytes, std::size_t size);

// The pieces of data between "~~~~" marks: each is one arrival on the line.
inline constexpr std::string_view kArrivalMark = "~~~~";
[[nodiscard]] std::vector<Bytes> SplitArrivals(std::span<const std::uint8_t> data);

// The reads of a device whose input is cut into reads: each starts with its length byte (fewer
// bytes when the data run out first).
[[nodiscard]] std::vector<Bytes> SplitCountedReads(std::span<const std::uint8_t> data);

// A ZMODEM line that hands out scripted arrivals, one after another. A read finds nothing once
// the script has run dry, and every wait then times out at once (ReadPolls is 0). Clearing the
// received bytes drops what has arrived so far (the rest of the current arrival), never what is
// still to come. What the receiver writes is kept.
class ScriptedLine final : public ZmodemLink {
 public:
  explicit ScriptedLine(std::vector<Bytes> arrivals) : arrivals_(std::move(arrivals)) {}

  bool Write(std::span<const std::uint8_t> bytes) override;
  int Read(std::span<std::uint8_t> buffer) override;
  bool WaitReadable(std::chrono::nanoseconds) override { return HasInput(); }
  int Available() override;
  int ReadPolls() const override { return 0; }
  bool IsLinkDown() override { return false; }
  void ClearRx() override;
  void ClearTx() override {}

  [[nodiscard]] const Bytes& Written() const { return written_; }
  // True once every arrival has been read or dropped.
  [[nodiscard]] bool Dry() { return !HasInput(); }

 private:
  [[nodiscard]] bool HasInput();

  std::vector<Bytes> arrivals_;
  std::size_t arrival_ = 0;  // the arrival being read
  std::size_t next_ = 0;     // the next byte of it
  Bytes written_;
};

// Shows nothing.
class NullView final : public TransferView {
 public:
  void SetText(TransferControl, std::string) override {}
  void SetProgress(const TransferProgress&, std::string_view) override {}
  void SetProgressRange(std::int64_t) override {}
  void SetProgressPos(std::int64_t) override {}
};

// A codec over a scripted line.
using CodecOnLine = CodecOver<ScriptedLine, NullView>;

// Runs a receive of the request on a transfer of its own until it ends: its result code, and the
// count of bytes it took into the block (received).
[[nodiscard]] int RunReceive(const TransferRequest& request, long* received = nullptr);

// Ends the run unless every byte of contents outside the block (size bytes at offset) still is
// untouched, and contents is file_size bytes long.
void CheckOnlyTheBlockWritten(const Bytes& contents, std::size_t file_size, std::size_t offset, std::size_t size,
                              std::uint8_t untouched);

// What a sender puts on the line: a binary header with CRC-32 of the type and position, and a
// data sub-packet with CRC-32 ending with the frame end; escape_ctl as the receiver's bEscapeCtl
// (a receiver that drops unescaped control characters needs a sender that escapes them all).
[[nodiscard]] Bytes Bin32Header(int type, long position, bool escape_ctl);
[[nodiscard]] Bytes SubPacket32(std::span<const std::uint8_t> data, std::uint8_t frame_end, bool escape_ctl);

}  // namespace fuzz
