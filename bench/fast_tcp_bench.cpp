// FAST over TCP, measured: a 16 MiB block downloaded and uploaded through TcpFastTransfer against
// the exchange's side of the tests (sim::FastDataPhase) on a loopback address, each direction beside
// a plain copy of the same bytes over the same loopback with 64 KiB reads and writes and no
// protocol, in the same run (an upload's copy reads the file and sends it; a download's copy writes
// what comes into the file).
//
// Throughput is measured from the first to the last data piece at the receiving end (for a
// download, the PC's first and last piece written; the exchange's first send returns only once
// the kernel has taken much of the block, too late to start the clock), so the fixed 500 ms pause
// before a FAST data phase and the 1000 ms pause after it are outside the window; the whole data
// phase's time is printed too. CPU is user+sys of this whole process, both ends, for FAST and for
// the copy alike. Repetitions alternate copy and FAST in each direction; the ratios are taken
// within a repetition and their medians shown.
//
// Options: --size-mb N (default 16), --repeat N (default 5). It prints the throughput ratios
// FAST/copy against the aim of at least 0.9, and exits non-zero when a block did not arrive whole.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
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
  phase.upload = direction == TransferDirection::kSend;  // the exchange takes the block, not sends it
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
    figures.window = Seconds(view.last_piece - view.first_piece);
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    figures.whole_block = result == 0 && got == Content(size);
  }
  return figures;
}

// The yardstick: the same bytes copied over a loopback connection with 64 KiB reads and writes
// at both ends and no protocol. An upload's copy reads the file and sends it, and the other end
// takes it into memory as the exchange's side does; a download's other end sends the block as the
// exchange's side does, and the copy writes what comes into the file at its place. Measured as
// FAST is: the receiving end's first to last piece (a download: the first to the last piece
// written), and the CPU of this whole process.
Figures RunPlainCopy(TransferDirection direction, const std::string& path, std::uint32_t size) {
  constexpr std::size_t kPiece = 64 * 1024;
  const bool upload = direction == TransferDirection::kSend;
  testing_support::LoopbackListener listener(4, BenchAddress());
  Figures figures;
  Clock::time_point first{};
  Clock::time_point last{};
  std::vector<std::uint8_t> taken;  // what the exchange's end of an upload took
  std::atomic<bool> exchange_done{false};
  const double cpu_before = CpuOf(RUSAGE_SELF);
  const auto started = Clock::now();
  std::thread exchange([&] {
    pollfd ready{listener.Fd(), POLLIN, 0};
    if (::poll(&ready, 1, 10000) != 1) return;
    const platform::UniqueFd fd(::accept4(listener.Fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) return;
    if (upload) {
      std::vector<std::uint8_t> piece(kPiece);
      for (;;) {
        const long n = ::recv(fd.Get(), piece.data(), piece.size(), 0);
        if (n <= 0) break;
        last = Clock::now();
        if (taken.empty()) first = last;
        taken.insert(taken.end(), piece.begin(), piece.begin() + n);
      }
    } else {
      const std::vector<std::uint8_t> block = Content(size);
      for (std::size_t at = 0; at < block.size();) {
        const long n = ::send(fd.Get(), block.data() + at, std::min(kPiece, block.size() - at), MSG_NOSIGNAL);
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
      }
    }
    exchange_done = true;
  });

  std::size_t moved = 0;
  {
    const platform::UniqueFd file(::open(path.c_str(), upload ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CLOEXEC));
    const platform::UniqueFd peer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(listener.Port()));
    const bool connected = file && peer && ::inet_pton(AF_INET, listener.Host().c_str(), &address.sin_addr) == 1 &&
                           ::connect(peer.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    std::vector<std::uint8_t> piece(kPiece);
    while (connected && moved < size) {
      if (upload) {
        const long n = ::read(file.Get(), piece.data(), piece.size());
        if (n <= 0) break;
        for (long at = 0; at < n;) {
          const long sent = ::send(peer.Get(), piece.data() + at, static_cast<std::size_t>(n - at), MSG_NOSIGNAL);
          if (sent <= 0) break;
          at += sent;
        }
        moved += static_cast<std::size_t>(n);
      } else {
        const long n = ::recv(peer.Get(), piece.data(), piece.size(), 0);
        if (n <= 0) break;
        if (::pwrite(file.Get(), piece.data(), static_cast<std::size_t>(n), static_cast<off_t>(moved)) != n) break;
        last = Clock::now();
        if (moved == 0) first = last;
        moved += static_cast<std::size_t>(n);
      }
    }
  }  // the PC's end of the connection closes: the exchange's end of an upload sees the end
  exchange.join();
  figures.whole = Seconds(Clock::now() - started);
  figures.cpu = CpuOf(RUSAGE_SELF) - cpu_before;
  figures.window = Seconds(last - first);
  if (upload) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> sent((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    figures.whole_block = exchange_done && taken == sent;
  } else {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    figures.whole_block = exchange_done && moved == size && got == Content(size);
  }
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
  std::printf("Beside each FAST direction, a plain copy of the same bytes over the same loopback with 64 KiB\n"
              "reads and writes (the download's copy writes the file too). Throughput counts from the first\n"
              "to the last data byte at the receiving end: the fixed 500 ms pause before a FAST data phase\n"
              "and 1000 ms after it are outside it (they are in the whole data phase's time). CPU: user+sys\n"
              "of this process, both ends.\n");
  std::vector<Figures> copy_down, copy_up, download, upload;
  std::vector<double> download_ratios, upload_ratios, download_cpu_ratios, upload_cpu_ratios;
  bool all_whole = true;
  const auto fresh_download_file = [&download_file, size] {
    std::ofstream(download_file, std::ios::binary | std::ios::trunc).seekp(size - 1).put('\0');
  };
  const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0; };
  for (int r = 0; r < repeat; ++r) {
    fresh_download_file();
    copy_down.push_back(RunPlainCopy(TransferDirection::kReceive, download_file, size));
    fresh_download_file();
    download.push_back(RunFast(TransferDirection::kReceive, download_file, size));
    copy_up.push_back(RunPlainCopy(TransferDirection::kSend, upload_file, size));
    upload.push_back(RunFast(TransferDirection::kSend, upload_file, size));
    all_whole = all_whole && copy_down.back().whole_block && copy_up.back().whole_block &&
                download.back().whole_block && upload.back().whole_block;
    download_ratios.push_back(ratio(Throughput(download.back(), size), Throughput(copy_down.back(), size)));
    upload_ratios.push_back(ratio(Throughput(upload.back(), size), Throughput(copy_up.back(), size)));
    download_cpu_ratios.push_back(ratio(download.back().cpu, copy_down.back().cpu));
    upload_cpu_ratios.push_back(ratio(upload.back().cpu, copy_up.back().cpu));
  }
  Show("copy download", copy_down, size);
  Show("FAST download", download, size);
  Show("copy upload", copy_up, size);
  Show("FAST upload", upload, size);
  PrintAim("FAST download throughput / plain copy", Median(download_ratios), AimKind::kAtLeast, 0.9);
  PrintAim("FAST upload throughput / plain copy", Median(upload_ratios), AimKind::kAtLeast, 0.9);
  std::printf("CPU over the plain copy's (medians of the runs' ratios): download %.2f, upload %.2f\n",
              Median(download_cpu_ratios), Median(upload_cpu_ratios));
  if (!all_whole) {
    std::printf("FAILED: a block did not arrive whole\n");
    return 1;
  }
  return 0;
}
