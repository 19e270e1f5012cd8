// The CPU cost of ZMODEM's data sub-packets: building one (ZDLE escaping and CRC-32 into the output
// buffer, then the one link write) and taking one apart (undoing the escapes and checking the
// CRC-32 as the bytes come off the link), each beside a plain memcpy of the same bytes in the same
// run, and beside CRC-32 alone over the same bytes (the least that building a sub-packet must do).
// The link is in memory, so only the codec's own work is measured. After the usual table the
// program prints each throughput as a fraction of memcpy's, and the aims, on random data and on
// data of which every byte is escaped: the encoder at least half the speed of CRC-32 alone, the
// decoder at least a quarter of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench_aims.h"
#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/zmodem_codec.h"
#include "engine/zmodem/zmodem_constants.h"
#include "engine/zmodem/zmodem_crc.h"
#include "engine/zmodem/zmodem_display.h"
#include "links/zmodem_link.h"
#include "engine/zmodem/zmodem_state.h"

namespace {

constexpr std::size_t kSubPacket = 1024;

// A link that keeps what is written (or only counts it) and hands out a recorded byte stream
// over and over, from a given point on, in reads of at most the reader's buffer.
class MemoryLink final : public ZmodemLink {
 public:
  bool Write(std::span<const std::uint8_t> bytes) override {
    written_ += bytes.size();
    if (keep_) kept_.insert(kept_.end(), bytes.begin(), bytes.end());
    return true;
  }
  int Read(std::span<std::uint8_t> buffer) override {
    if (next_ >= stream_.size()) next_ = replay_from_;
    const std::size_t n = std::min(buffer.size(), stream_.size() - next_);
    std::memcpy(buffer.data(), stream_.data() + next_, n);
    next_ += n;
    return static_cast<int>(n);
  }
  bool WaitReadable(std::chrono::nanoseconds) override { return true; }
  int Available() override { return static_cast<int>(stream_.size() - next_); }
  int ReadPolls() const override { return 1; }
  bool IsLinkDown() override { return false; }
  void ClearRx() override {}
  void ClearTx() override {}

  void Keep(bool keep) { keep_ = keep; }
  [[nodiscard]] std::size_t Written() const { return written_; }
  [[nodiscard]] std::vector<std::uint8_t> TakeKept() { return std::exchange(kept_, {}); }
  void Replay(std::vector<std::uint8_t> stream, std::size_t replay_from) {
    stream_ = std::move(stream);
    replay_from_ = replay_from;
    next_ = 0;
  }

 private:
  bool keep_ = false;
  std::vector<std::uint8_t> kept_;
  std::size_t written_ = 0;
  std::vector<std::uint8_t> stream_;
  std::size_t replay_from_ = 0;
  std::size_t next_ = 0;
};

class NoView final : public TransferView {
 public:
  void SetText(TransferControl, std::string) override {}
  void SetProgress(const TransferProgress&, std::string_view) override {}
  void SetProgressRange(std::int64_t) override {}
  void SetProgressPos(std::int64_t) override {}
};

enum class Data { kRandom, kRandomEscapeCtl, kAllEscaped };

const char* NameOf(Data data) {
  switch (data) {
    case Data::kRandom: return "random";
    case Data::kRandomEscapeCtl: return "random, control characters escaped";
    case Data::kAllEscaped: return "every byte escaped";
  }
  return "";
}

std::vector<std::uint8_t> SubPacketData(Data data, unsigned seed) {
  static constexpr std::uint8_t kAlwaysEscaped[] = {0x18, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93};
  std::vector<std::uint8_t> bytes(kSubPacket);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = data == Data::kAllEscaped ? kAlwaysEscaped[random() % std::size(kAlwaysEscaped)]
                                         : static_cast<std::uint8_t>(random());
  }
  return bytes;
}

// One codec with its state, set up as after a ZRINIT that asked for CRC-32.
struct Codec {
  explicit Codec(Data data) : display(view, state), codec(link, state, display, stop) {
    state.nTxCrcKind = 1;
    state.nCrcKind = 1;
    state.bEscapeCtl = data == Data::kRandomEscapeCtl;
  }
  NoView view;
  ZmodemState state;
  ZmodemDisplay display;
  MemoryLink link;
  std::atomic<bool> stop{false};
  ZmodemCodec codec;
};

void BM_Memcpy(benchmark::State& st) {
  const std::vector<std::uint8_t> data = SubPacketData(Data::kRandom, 1);
  std::vector<std::uint8_t> out(ZmodemCodec::kOutputBufferSize);
  for (auto _ : st) {
    std::memcpy(out.data(), data.data(), data.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kSubPacket));
}

// The CRC-32 that every sub-packet carries, over the same data: an encoder cannot be faster.
void BM_Crc32(benchmark::State& st) {
  const std::vector<std::uint8_t> data = SubPacketData(Data::kRandom, 1);
  for (auto _ : st) {
    benchmark::DoNotOptimize(zm::Crc32(data));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kSubPacket));
}

void BM_Encode(benchmark::State& st, Data kind) {
  Codec c(kind);
  const std::vector<std::uint8_t> data = SubPacketData(kind, 1);
  for (auto _ : st) {
    benchmark::DoNotOptimize(c.codec.SendDataPacket(data, zm::ZCRCG));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kSubPacket));
  // What one sub-packet of this data takes on the line: the data, its escapes, the frame end, the CRC.
  st.counters["wire_bytes"] = static_cast<double>(c.link.Written()) / static_cast<double>(std::max<std::int64_t>(st.iterations(), 1));
}

// The stream a receiver sees: a ZDATA header with CRC-32 (which lets the data be read), then
// sub-packets of different data, replayed without the header once they are used up.
void BM_Decode(benchmark::State& st, Data kind) {
  std::vector<std::uint8_t> stream;
  std::size_t header_end = 0;
  {
    Codec sender(kind);
    sender.link.Keep(true);
    (void)sender.codec.SendZdata(0);
    stream = sender.link.TakeKept();
    header_end = stream.size();
    for (unsigned i = 0; i < 64; ++i) {
      (void)sender.codec.SendDataPacket(SubPacketData(kind, i + 1), zm::ZCRCG);
      const std::vector<std::uint8_t> packet = sender.link.TakeKept();
      stream.insert(stream.end(), packet.begin(), packet.end());
    }
  }
  Codec receiver(kind);
  receiver.link.Replay(std::move(stream), header_end);
  ZmodemCodec::Header header{};
  if (receiver.codec.GetHeader(header) != zm::ZDATA) {
    st.SkipWithError("no ZDATA header");
    return;
  }
  std::vector<std::uint8_t> buffer(kSubPacket + 1);
  for (auto _ : st) {
    const int end = receiver.codec.RecvDataPacket(buffer, static_cast<int>(kSubPacket));
    if (end != zm::kGotCrcg || receiver.state.nRxCount != static_cast<int>(kSubPacket)) {
      st.SkipWithError("sub-packet not taken");
      break;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kSubPacket));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Crc32);
BENCHMARK_CAPTURE(BM_Encode, random, Data::kRandom);
BENCHMARK_CAPTURE(BM_Encode, escape_ctl, Data::kRandomEscapeCtl);
BENCHMARK_CAPTURE(BM_Encode, all_escaped, Data::kAllEscaped);
BENCHMARK_CAPTURE(BM_Decode, random, Data::kRandom);
BENCHMARK_CAPTURE(BM_Decode, escape_ctl, Data::kRandomEscapeCtl);
BENCHMARK_CAPTURE(BM_Decode, all_escaped, Data::kAllEscaped);

// The console table as usual (without colours, so that it reads the same in a log), and each
// benchmark's throughput kept for the summary: the median when runs are repeated.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) {
        failed_ = true;
        continue;
      }
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      const auto found = run.counters.find("bytes_per_second");
      if (found != run.counters.end()) rates_[run.run_name.str()] = found->second.value;
    }
  }
  [[nodiscard]] const std::map<std::string, double>& Rates() const { return rates_; }
  // A benchmark could not do its work (a sub-packet was not taken back).
  [[nodiscard]] bool Failed() const { return failed_; }

 private:
  std::map<std::string, double> rates_;
  bool failed_ = false;
};

void PrintSummary(const std::map<std::string, double>& rates) {
  // A run filtered to some benchmarks shows what it has.
  const auto memcpy_rate = rates.find("BM_Memcpy");
  const double memcpy_bytes = memcpy_rate == rates.end() ? 0.0 : memcpy_rate->second;
  constexpr double kMB = 1e6;
  std::printf("\nsub-packets of %zu data bytes; MB/s (1 MB = 10^6 bytes), ns per data byte, memcpy's rate over this one:\n",
              kSubPacket);
  if (memcpy_bytes > 0) std::printf("  %-48s %10.1f MB/s %7.3f ns/B\n", "memcpy", memcpy_bytes / kMB, 1e9 / memcpy_bytes);
  const std::pair<const char*, Data> kinds[] = {
      {"random", Data::kRandom}, {"escape_ctl", Data::kRandomEscapeCtl}, {"all_escaped", Data::kAllEscaped}};
  for (const char* what : {"Encode", "Decode"}) {
    for (const auto& [suffix, kind] : kinds) {
      const auto found = rates.find(std::string("BM_") + what + "/" + suffix);
      if (found == rates.end()) continue;
      const std::string label = std::string(what == std::string("Encode") ? "encode" : "decode") + " (" + NameOf(kind) + ")";
      std::printf("  %-48s %10.1f MB/s %7.3f ns/B   memcpy/this = %.0f\n", label.c_str(), found->second / kMB,
                  1e9 / found->second, memcpy_bytes / found->second);
    }
  }
  const auto crc_rate = rates.find("BM_Crc32");
  if (crc_rate == rates.end()) return;
  std::printf("  %-48s %10.1f MB/s %7.3f ns/B\n\n", "CRC-32 alone", crc_rate->second / kMB, 1e9 / crc_rate->second);
  // The aims, as speed over CRC-32's over the same data bytes: on data as a database image has it
  // (random bytes, the usual escapes) and on data of which every byte is escaped.
  for (const auto& [what, aim] : {std::pair{"Encode", 0.5}, std::pair{"Decode", 0.25}}) {
    for (const auto& [suffix, kind] : {std::pair{"random", Data::kRandom}, std::pair{"all_escaped", Data::kAllEscaped}}) {
      const auto found = rates.find(std::string("BM_") + what + "/" + suffix);
      if (found == rates.end()) continue;
      const std::string label = std::string(what == std::string("Encode") ? "encode" : "decode") + " (" + NameOf(kind) +
                                ") speed / CRC-32's";
      (void)PrintAim(label.c_str(), found->second / crc_rate->second, AimKind::kAtLeast, aim);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter.Rates());
  return reporter.Failed() ? 1 : 0;
}
