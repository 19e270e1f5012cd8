// The CPU cost of ZMODEM's data sub-packets: building one (ZDLE escaping and CRC-32 into the output
// buffer, then the one link write) and taking one apart (undoing the escapes and checking the
// CRC-32 as the bytes come off the link), each beside a plain memcpy of the same bytes in the same
// run, and beside CRC-32 alone over the same bytes (the least that building a sub-packet must do).
// The link is in memory, so only the codec's own work is measured.
//
// Each is measured twice: replayed (the same 1 KiB sub-packet encoded every iteration, the same 64
// decoded over and over), and fresh, as a transfer meets its data: a walk over 16 MiB, each
// sub-packet copied into a hot buffer first as the sender reads it from the file (CRC-32 alone
// walks the same way), and a decoder that takes the 16 MiB's sub-packets one after another.
// Replayed input lets the branch predictor learn it, so the fresh figures are what a transfer
// gets. After the usual table the program prints each throughput as a fraction of memcpy's, and
// the aims, replayed and fresh, on random data and on data of which every byte is escaped: the
// encoder at least half the speed of CRC-32 alone, the decoder at least a quarter of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <span>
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

std::vector<std::uint8_t> DataOfKind(Data data, std::size_t size, unsigned seed) {
  static constexpr std::uint8_t kAlwaysEscaped[] = {0x18, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93};
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = data == Data::kAllEscaped ? kAlwaysEscaped[random() % std::size(kAlwaysEscaped)]
                                         : static_cast<std::uint8_t>(random());
  }
  return bytes;
}

std::vector<std::uint8_t> SubPacketData(Data data, unsigned seed) { return DataOfKind(data, kSubPacket, seed); }

// The fresh data of a kind: 16 MiB, made once.
constexpr std::size_t kWalk = std::size_t{16} << 20;
const std::vector<std::uint8_t>& WalkData(Data data) {
  static std::map<Data, std::vector<std::uint8_t>> made;
  std::vector<std::uint8_t>& bytes = made[data];
  if (bytes.empty()) bytes = DataOfKind(data, kWalk, 7);
  return bytes;
}

// Steps through the walk: the next sub-packet of fresh data, copied into a hot buffer as the sender
// reads it from the file.
class Walk {
 public:
  explicit Walk(Data data) : walk_(WalkData(data)), hot_(kSubPacket) {}
  std::span<const std::uint8_t> Next() {
    std::memcpy(hot_.data(), walk_.data() + at_, kSubPacket);
    at_ = (at_ + kSubPacket) % walk_.size();
    return hot_;
  }

 private:
  const std::vector<std::uint8_t>& walk_;
  std::vector<std::uint8_t> hot_;
  std::size_t at_ = 0;
};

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

void BM_Crc32Fresh(benchmark::State& st) {
  Walk walk(Data::kRandom);
  for (auto _ : st) {
    benchmark::DoNotOptimize(zm::Crc32(walk.Next()));
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kSubPacket));
}

void BM_EncodeFresh(benchmark::State& st, Data kind) {
  Codec c(kind);
  Walk walk(kind);
  for (auto _ : st) {
    benchmark::DoNotOptimize(c.codec.SendDataPacket(walk.Next(), zm::ZCRCG));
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
// sub-packets of different data (64 replayed, or the whole 16 MiB walk of fresh data), replayed
// without the header once they are used up.
void DecodeStream(benchmark::State& st, Data kind, bool fresh) {
  std::vector<std::uint8_t> stream;
  std::size_t header_end = 0;
  {
    Codec sender(kind);
    sender.link.Keep(true);
    (void)sender.codec.SendZdata(0);
    stream = sender.link.TakeKept();
    header_end = stream.size();
    Walk walk(kind);
    const std::size_t count = fresh ? kWalk / kSubPacket : 64;
    for (unsigned i = 0; i < count; ++i) {
      (void)sender.codec.SendDataPacket(fresh ? walk.Next() : SubPacketData(kind, i + 1), zm::ZCRCG);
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

void BM_Decode(benchmark::State& st, Data kind) { DecodeStream(st, kind, false); }
void BM_DecodeFresh(benchmark::State& st, Data kind) { DecodeStream(st, kind, true); }

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Crc32);
BENCHMARK(BM_Crc32Fresh);

// BM_Encode/random and the like: each codec benchmark on each kind of data.
void RegisterCodecBenchmarks() {
  using Body = void (*)(benchmark::State&, Data);
  const std::pair<const char*, Body> bodies[] = {
      {"BM_Encode", BM_Encode},
      {"BM_Decode", BM_Decode},
      {"BM_EncodeFresh", BM_EncodeFresh},
      {"BM_DecodeFresh", BM_DecodeFresh}};
  const std::pair<const char*, Data> kinds[] = {
      {"random", Data::kRandom}, {"escape_ctl", Data::kRandomEscapeCtl}, {"all_escaped", Data::kAllEscaped}};
  for (const auto& [name, body] : bodies) {
    for (const auto& [suffix, kind] : kinds) {
      benchmark::RegisterBenchmark((std::string(name) + "/" + suffix).c_str(), body, kind);
    }
  }
}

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
  const auto rate_of = [&rates](const std::string& name) {
    const auto found = rates.find(name);
    return found == rates.end() ? 0.0 : found->second;
  };
  const double memcpy_bytes = rate_of("BM_Memcpy");
  constexpr double kMB = 1e6;
  std::printf("\nsub-packets of %zu data bytes; MB/s (1 MB = 10^6 bytes), ns per data byte, memcpy's rate over this one;\n"
              "replayed: the same input every iteration; fresh: a walk over 16 MiB, each sub-packet copied into a\n"
              "hot buffer first:\n",
              kSubPacket);
  const auto row = [&](const std::string& label, double rate) {
    if (rate <= 0) return;
    std::printf("  %-56s %10.1f MB/s %7.3f ns/B", label.c_str(), rate / kMB, 1e9 / rate);
    if (memcpy_bytes > 0) std::printf("   memcpy/this = %.0f", memcpy_bytes / rate);
    std::printf("\n");
  };
  row("memcpy", memcpy_bytes);
  const std::pair<const char*, Data> kinds[] = {
      {"random", Data::kRandom}, {"escape_ctl", Data::kRandomEscapeCtl}, {"all_escaped", Data::kAllEscaped}};
  for (const char* what : {"Encode", "Decode"}) {
    for (const auto& [suffix, kind] : kinds) {
      for (const char* input : {"", "Fresh"}) {
        const std::string label = std::string(what == std::string("Encode") ? "encode" : "decode") + " (" +
                                  NameOf(kind) + (*input != '\0' ? ", fresh" : ", replayed") + ")";
        row(label, rate_of(std::string("BM_") + what + input + "/" + suffix));
      }
    }
  }
  row("CRC-32 alone (replayed)", rate_of("BM_Crc32"));
  row("CRC-32 alone (fresh)", rate_of("BM_Crc32Fresh"));
  std::printf("\n");
  // The aims, as speed over CRC-32's over the same data bytes taken the same way (replayed or
  // fresh): on data as a database image has it (random bytes, the usual escapes) and on data of
  // which every byte is escaped.
  for (const auto& [what, aim] : {std::pair{"Encode", 0.5}, std::pair{"Decode", 0.25}}) {
    for (const auto& [suffix, kind] : {std::pair{"random", Data::kRandom}, std::pair{"all_escaped", Data::kAllEscaped}}) {
      for (const char* input : {"", "Fresh"}) {
        const double rate = rate_of(std::string("BM_") + what + input + "/" + suffix);
        const double crc = rate_of(std::string("BM_Crc32") + input);
        if (rate <= 0 || crc <= 0) continue;
        const std::string label = std::string(what == std::string("Encode") ? "encode" : "decode") + " (" +
                                  NameOf(kind) + (*input != '\0' ? ", fresh" : ", replayed") + ") / CRC-32's";
        (void)PrintAim(label.c_str(), rate / crc, AimKind::kAtLeast, aim);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterCodecBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  PrintSummary(reporter.Rates());
  return reporter.Failed() ? 1 : 0;
}
