// What the FAST benchmarks share: one data phase through the transfer object as a session runs it,
// the dialog's view that notes when the received pieces came, the figures of a run, their medians
// and the options.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "links/zmodem_link.h"
#include "logging/trace_file.h"

namespace fast_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User + sys seconds of RUSAGE_SELF, RUSAGE_THREAD or RUSAGE_CHILDREN.
inline double CpuOf(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// FAST needs a ZMODEM link in its request, though it never uses it.
class UnusedLink final : public ZmodemLink {
 public:
  bool Write(std::span<const std::uint8_t> /*bytes*/) override { return true; }
  int Read(std::span<std::uint8_t> /*buffer*/) override { return 0; }
  bool WaitReadable(std::chrono::nanoseconds /*timeout*/) override { return false; }
  int Available() override { return 0; }
  int ReadPolls() const override { return 1; }
  bool IsLinkDown() override { return false; }
  void ClearRx() override {}
  void ClearTx() override {}
};

// Notes when the dialog first and last showed more bytes moved: the PC's first and last piece of a
// download.
class TimingView final : public TransferView {
 public:
  void SetText(TransferControl /*control*/, std::string /*text*/) override {}
  void SetProgress(const TransferProgress& progress, std::string_view /*status*/) override {
    if (progress.moves_bar && progress.transmitted > last_shown) {
      if (last_shown == 0) first_piece = Clock::now();
      last_shown = progress.transmitted;
      last_piece = Clock::now();
    }
  }
  void SetProgressRange(std::int64_t /*range*/) override {}
  void SetProgressPos(std::int64_t /*position*/) override {}

  long last_shown = 0;
  Clock::time_point first_piece{};
  Clock::time_point last_piece{};
};

// Runs one FAST data phase of the block (the whole of the file at path) through the transfer
// object until its thread ends; the transfer's result.
inline int RunTransfer(TransferView& view, FastTransfer& fast, TransferDirection direction, const std::string& path,
                       std::uint32_t size, std::uint16_t link_code) {
  UnusedLink link;
  TransferRequest request;
  request.direction = direction;
  request.link = &link;
  request.fast_transfer = &fast;
  request.by_fast = true;
  request.pacing = PacingInputs{link_code, SystemKind::kZel20, 0, 0};
  request.path = path;
  request.block_size = size;
  CZmodem transfer(view);
  std::promise<void> ended;
  const auto on_end = [&ended] { ended.set_value(); };
  const bool began = direction == TransferDirection::kSend ? transfer.StartSend(request, on_end)
                                                           : transfer.StartReceive(request, on_end);
  if (began) ended.get_future().wait();
  transfer.Stop();
  return transfer.Result();
}

struct Figures {
  double window = 0;  // first to last data byte at the receiving end, seconds
  double whole = 0;   // the whole data phase
  double cpu = 0;     // user + sys seconds
  bool whole_block = false;
};

inline double Throughput(const Figures& f, std::uint32_t size) { return f.window > 0 ? size / f.window : 0; }

inline void Show(const char* name, const std::vector<Figures>& runs, std::uint32_t size) {
  std::vector<double> windows, wholes, cpus;
  for (const Figures& f : runs) {
    windows.push_back(f.window);
    wholes.push_back(f.whole);
    cpus.push_back(f.cpu);
  }
  const double window = Median(windows);
  std::printf("%-16s data bytes %8.1f MB/s (%.3f s first to last byte), whole data phase %.3f s, CPU %.3f s\n",
              name, size / 1e6 / window, window, Median(wholes), Median(cpus));
}

// The block's bytes, the same in every run.
inline std::vector<std::uint8_t> Content(std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return bytes;
}

// --size-mb N (default 16), --repeat N (default 5).
struct Options {
  std::uint32_t size_mb = 16;
  int repeat = 5;
};
inline Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mb") == 0) options.size_mb = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--repeat") == 0) options.repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  return options;
}

// The run's folder under the system's temporary folder: the trace file, the file an upload sends
// (the block's bytes) and the file a download writes into. Removed, and the trace closed, at the
// end.
class BenchFolder {
 public:
  BenchFolder(const std::string& name, std::uint32_t size)
      : folder_(std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(folder_);
    SetTraceLocation(folder_.string(), "bench");
    const std::vector<std::uint8_t> bytes = Content(size);
    std::ofstream(UploadFile(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);
  }
  ~BenchFolder() {
    SetTraceLocation("", "");
    std::filesystem::remove_all(folder_);
  }
  BenchFolder(const BenchFolder&) = delete;
  BenchFolder& operator=(const BenchFolder&) = delete;

  [[nodiscard]] std::string Path() const { return folder_.string(); }
  [[nodiscard]] std::string UploadFile() const { return (folder_ / "upload.usr").string(); }
  [[nodiscard]] std::string DownloadFile() const { return (folder_ / "download.usr").string(); }

 private:
  std::filesystem::path folder_;
};

}  // namespace fast_bench
