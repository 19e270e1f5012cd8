#include "fuzz_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>

#include "engine/zmodem/zmodem_constants.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "logging/trace_file.h"

namespace fuzz {

void Prepare() {
  static const bool prepared = [] {
    SetTraceEnabled(false);
    return true;
  }();
  (void)prepared;
}

void Check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

Input SplitOptions(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return {};
  return {bytes[0], std::span(bytes + 1, size - 1)};
}

std::vector<Bytes> SplitArrivals(std::span<const std::uint8_t> data) {
  std::vector<Bytes> arrivals;
  const std::span<const std::uint8_t> mark(reinterpret_cast<const std::uint8_t*>(kArrivalMark.data()), kArrivalMark.size());
  auto from = data.begin();
  while (true) {
    const auto at = std::search(from, data.end(), mark.begin(), mark.end());
    if (at != from) arrivals.emplace_back(from, at);
    if (at == data.end()) break;
    from = at + static_cast<std::ptrdiff_t>(mark.size());
  }
  return arrivals;
}

bool ScriptedLine::HasInput() {
  while (arrival_ < arrivals_.size() && next_ >= arrivals_[arrival_].size()) {
    ++arrival_;
    next_ = 0;
  }
  return arrival_ < arrivals_.size();
}

bool ScriptedLine::Write(std::span<const std::uint8_t> bytes) {
  written_.insert(written_.end(), bytes.begin(), bytes.end());
  return true;
}

int ScriptedLine::Read(std::span<std::uint8_t> buffer) {
  if (buffer.empty() || !HasInput()) return 0;
  const Bytes& arrival = arrivals_[arrival_];
  const std::size_t n = std::min(buffer.size(), arrival.size() - next_);
  std::copy_n(arrival.begin() + static_cast<std::ptrdiff_t>(next_), n, buffer.begin());
  next_ += n;
  return static_cast<int>(n);
}

// What has arrived and is unread: the rest of the current arrival.
int ScriptedLine::Available() {
  return arrival_ < arrivals_.size() ? static_cast<int>(arrivals_[arrival_].size() - next_) : 0;
}

void ScriptedLine::ClearRx() {
  if (arrival_ < arrivals_.size()) next_ = arrivals_[arrival_].size();
}

Bytes Bin32Header(int type, long position, bool escape_ctl) {
  CodecOnLine sender(std::vector<Bytes>{});
  sender.state.nTxCrcKind = 1;
  sender.state.bEscapeCtl = escape_ctl;
  ZmodemCodec::Header header{};
  ZmodemCodec::StoreHeader(header, position);
  (void)sender.codec.SendBinHeader(type, header);
  return sender.link.Written();
}

Bytes SubPacket32(std::span<const std::uint8_t> data, std::uint8_t frame_end, bool escape_ctl) {
  CodecOnLine sender(std::vector<Bytes>{});
  sender.state.nCrcKind = 1;
  sender.state.bEscapeCtl = escape_ctl;
  (void)sender.codec.SendDataPacket(data.first(std::min<std::size_t>(data.size(), zm::kMaxSubPacket)), frame_end);
  return sender.link.Written();
}

std::vector<Bytes> SplitCountedReads(std::span<const std::uint8_t> data) {
  std::vector<Bytes> reads;
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t length = std::min<std::size_t>(data[at], data.size() - at - 1);
    reads.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                       data.begin() + static_cast<std::ptrdiff_t>(at + 1 + length));
    at += 1 + length;
  }
  return reads;
}

int RunReceive(const TransferRequest& request, long* received) {
  NullView view;
  CZmodem transfer(view);
  std::promise<void> ended;
  Check(transfer.StartReceive(request, [&ended] { ended.set_value(); }), "the receive starts");
  ended.get_future().wait();
  transfer.Stop();
  if (received != nullptr) *received = transfer.State().lRxFileOffset;
  return transfer.Result();
}

void CheckOnlyTheBlockWritten(const Bytes& contents, std::size_t file_size, std::size_t offset, std::size_t size,
                              std::uint8_t untouched) {
  Check(contents.size() == file_size, "the file keeps its size");
  for (std::size_t i = 0; i < contents.size(); ++i) {
    if (i >= offset && i < offset + size) continue;
    Check(contents[i] == untouched, "nothing is written outside the block");
  }
}

}  // namespace fuzz
