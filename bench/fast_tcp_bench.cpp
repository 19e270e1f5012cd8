// FAST over TCP, measured: a 16 MiB block downloaded and uploaded through TcpFastTransfer against
// the exchange's side of the tests (sim::FastDataPhase) on a loopback address, beside socat copying
// the same 16 MiB over loopback in the same run (socat listens and sends the file; a reader of
// this program connects and discards what comes).
//
// Throughput is measured from the first to the last data byte at the receiving end (for a
// download, the exchange's first send and the PC's last piece), so the fixed 500 ms pause before
// a FAST data phase and the 1000 ms pause after it are outside the window; the whole data phase's
// time is printed too. CPU is user+sys of both ends: for FAST this whole process (the PC's
// transfer and the exchange's side), for socat the socat process and the discarding reader.
// Repetitions alternate socat, download and upload; the medians are shown.
//
// Options: --size-mb N (default 16), --repeat N (default 5). It prints the throughput ratios
// ours/socat against the aim of at least 0.9, and exits non-zero when a block did not arrive whole.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_aims.h"
#include "fast_bench.h"
#include "engine/fast/fast_tcp.h"
#include "engine/fast/loopback_listener.h"
#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "links/zmodem_link.h"
#include "logging/trace_file.h"
#include "sim/child_process.h"
#include "sim/fast_data_phase.h"

namespace {

using fast_bench::Clock;
using fast_bench::Content;
using fast_bench::CpuOf;
using fast_bench::Figures;
using fast_bench::Median;
using fast_bench::Seconds;
using fast_bench::Show;
using fast_bench::Throughput;
using fast_bench::TimingView;

// A loopback address of this run's own.
std::string BenchAddress() { return "127.0.0." + std::to_string(2 + ::getpid() % 250); }

class Main final : public TcpMainConnection {
 public:
  explicit Main(platform::net::PeerAddress peer) : peer_(std::move(peer)) {}
  bool IsSocketConnected() const override { return true; }
  std::optional<platform::net::PeerAddress> ConnectedPeer() const override { return peer_; }

 private:
  platform::net::PeerAddress peer_;
};

Figures RunFast(TransferDirection direction, const std::string& path, std::uint32_t size) {
  testing_support::LoopbackListener listener(4, BenchAddress());
  auto record = std::make_shared<sim::FastRecord>();
  platform::WakeFd stop;
  sim::DataPhase phase;
  phase.stop_fd = stop.Fd();
  phase.data_listen_fd = listener.Fd();
  phase.block_size = size;
  phase.service = direction == TransferDirection::kSend ? 0x12 : 0x13;
  const auto content = [](std::uint32_t /*address*/, std::uint32_t n) { return Content(n); };
  std::thread exchange([&phase, hook = sim::FastDataPhase(record, content)] { hook(phase); });

  Main main(listener.Peer(5002));
  TimingView view;
  Figures figures;
  const double cpu_before = CpuOf(RUSAGE_SELF);
  const auto started = Clock::now();
  int result = -1;
  {
    TcpFastTransfer fast(main, listener.Port());
    result = fast_bench::RunTransfer(view, fast, direction, path, size, LINK_TCP);
  }
  figures.whole = Seconds(Clock::now() - started);
  exchange.join();
  figures.cpu = CpuOf(RUSAGE_SELF) - cpu_before;
  std::lock_guard guard(record->lock);
  if (direction == TransferDirection::kSend) {
    figures.window = Seconds(record->last_byte - record->first_byte);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    figures.whole_block = result == 0 && record->uploaded_blocks.size() == 1 && record->uploaded_blocks[0] == sent;
  } else {
    figures.window = Seconds(view.last_piece - record->first_byte);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    figures.whole_block = result == 0 && got == Content(size);
  }
  return figures;
}

// socat listens and sends the file to the one connection it takes; this program's reader connects
// and discards what comes.
Figures RunSocat(const std::string& path, const std::string& folder, std::uint32_t size) {
  testing_support::LoopbackListener port_of(1, BenchAddress());  // a free port, given to socat
  const int port = port_of.Port();
  const std::string host = port_of.Host();
  port_of.Close();
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  Figures figures;
  const double children_before = CpuOf(RUSAGE_CHILDREN);
  const auto started = Clock::now();
  std::optional<int> status;
  double reader_cpu = 0;
  long received = 0;
  {
    testing_support::ChildProcess socat({"socat", "-u", "OPEN:" + path + ",rdonly",
                                         "TCP-LISTEN:" + std::to_string(port) + ",bind=" + host + ",reuseaddr"},
                                        folder, null_fd, folder + "/socat.log");
    std::optional<platform::net::StreamSocket> reader;
    const platform::WakeFd never;
    while (!reader && Clock::now() - started < std::chrono::seconds(5)) {
      reader = platform::net::StreamSocket::Connect(port_of.Peer(port), never, 1000, nullptr);
      if (!reader) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Clock::time_point first{};
    Clock::time_point last{};
    const double cpu_before = CpuOf(RUSAGE_THREAD);
    std::vector<std::uint8_t> buffer(64 * 1024);
    while (reader) {
      const long n = reader->ReceiveSome(buffer);
      if (n > 0) {
        last = Clock::now();
        if (received == 0) first = last;
        received += n;
        continue;
      }
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
      (void)reader->Wait(POLLIN, nullptr, 5000);
    }
    reader_cpu = CpuOf(RUSAGE_THREAD) - cpu_before;
    figures.window = Seconds(last - first);
    status = socat.Wait(std::chrono::seconds(10));
  }
  ::close(null_fd);
  figures.whole = Seconds(Clock::now() - started);
  figures.cpu = CpuOf(RUSAGE_CHILDREN) - children_before + reader_cpu;
  figures.whole_block = status == 0 && received == static_cast<long>(size);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [size_mb, repeat] = fast_bench::ParseOptions(argc, argv);
  const std::uint32_t size = size_mb << 20;
  const fast_bench::BenchFolder folder("fast_tcp_bench", size);
  const std::string upload_file = folder.UploadFile();
  const std::string download_file = folder.DownloadFile();

  std::printf("FAST over TCP, %u MiB over loopback (%s), %d alternating runs, medians.\n", size_mb,
              BenchAddress().c_str(), repeat);
  std::printf("Throughput counts from the first to the last data byte at the receiving end: the fixed\n"
              "500 ms pause before a FAST data phase and 1000 ms after it are outside it (they are in\n"
              "the whole data phase's time). CPU: user+sys of both ends.\n");
  std::vector<Figures> socat, download, upload;
  std::vector<double> download_ratios, upload_ratios;
  bool all_whole = true;
  for (int r = 0; r < repeat; ++r) {
    socat.push_back(RunSocat(upload_file, folder.Path(), size));
    {
      std::ofstream(download_file, std::ios::binary | std::ios::trunc).seekp(size - 1).put('\0');
    }
    download.push_back(RunFast(TransferDirection::kReceive, download_file, size));
    upload.push_back(RunFast(TransferDirection::kSend, upload_file, size));
    all_whole = all_whole && socat.back().whole_block && download.back().whole_block && upload.back().whole_block;
    const double theirs = Throughput(socat.back(), size);
    download_ratios.push_back(theirs > 0 ? Throughput(download.back(), size) / theirs : 0);
    upload_ratios.push_back(theirs > 0 ? Throughput(upload.back(), size) / theirs : 0);
  }
  Show("socat", socat, size);
  Show("FAST download", download, size);
  Show("FAST upload", upload, size);
  PrintAim("FAST download throughput / socat", Median(download_ratios), AimKind::kAtLeast, 0.9);
  PrintAim("FAST upload throughput / socat", Median(upload_ratios), AimKind::kAtLeast, 0.9);
  if (!all_whole) {
    std::printf("FAILED: a block did not arrive whole\n");
    return 1;
  }
  return 0;
}
