// FAST over USB, measured: a 16 MiB block downloaded and uploaded through UsbFastTransfer against
// the exchange's side of the tests (sim::UsbFastDataPhase), beside the same 16 MiB copied through
// the same device with no protocol (packets of 1024 bytes written with WriteFrame and read with
// ReadData, the calls FAST uses), in the same run. The device is the tests' packet socket pair
// (PacketUsbDevice): no vendor library is involved.
//
// Throughput is measured from the first to the last data byte at the receiving end (for a
// download, the PC's first and last piece shown; for an upload, the exchange's first and last
// frame), so the fixed pauses before and after a data phase are outside
// the window. An upload pauses 20 ms of protocol time after every frame, the exchange's only flow
// control: 16 MiB would take 328 s. The upload runs with the protocol clock sped up a million
// times, so the pause costs nothing and the figure is what the code costs; the production ceiling
// the pause sets is printed beside it. A download has no pause per packet; it runs on a clock sped
// up ten times (its 5000 ms packet wait stays 500 ms). CPU is user+sys of this whole process (both
// ends). Repetitions alternate the raw copies and FAST; the medians are shown.
//
// Options: --size-mb N (default 16), --repeat N (default 5). It prints the throughput ratios
// FAST/raw against the aim of at least 0.8, and exits non-zero when a block did not arrive whole.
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
#include <string>
#include <thread>
#include <vector>

#include "bench_aims.h"
#include "engine/fast/fast_usb.h"
#include "engine/fast/packet_usb_device.h"
#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "links/zmodem_link.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/syscall.h"
#include "platform/wake_fd.h"
#include "sim/usb_fast_data_phase.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kUploadSpeedUp = 1e6;  // 20 ms after a frame: 20 ns, no wait at all
constexpr double kDownloadSpeedUp = 10;
constexpr std::size_t kPacket = 1024;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double Cpu() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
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

struct Figures {
  double window = 0;  // first to last data byte at the receiving end, seconds
  double whole = 0;   // the whole data phase
  double cpu = 0;     // user + sys seconds
  bool whole_block = false;
};

std::vector<std::uint8_t> Content(std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  return bytes;
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Figures RunFast(TransferDirection direction, const std::string& path, std::uint32_t size) {
  platform::SetProtocolSpeedUp(direction == TransferDirection::kSend ? kUploadSpeedUp : kDownloadSpeedUp);
  testing_support::PacketUsbDevice device;
  auto record = std::make_shared<sim::UsbFastRecord>();
  platform::WakeFd stop;
  sim::DataPhase phase;
  phase.link_fd = device.ExchangeFd();
  phase.stop_fd = stop.Fd();
  phase.block_size = size;
  phase.service = direction == TransferDirection::kSend ? 0x12 : 0x13;
  const auto content = [](std::uint32_t /*address*/, std::uint32_t n) { return Content(n); };
  std::thread exchange([&phase, hook = sim::UsbFastDataPhase(record, content)] { hook(phase); });

  UnusedLink link;
  TimingView view;
  Figures figures;
  const double cpu_before = Cpu();
  const auto started = Clock::now();
  int result = -1;
  {
    UsbFastTransfer fast(device);
    TransferRequest request;
    request.direction = direction;
    request.link = &link;
    request.fast_transfer = &fast;
    request.by_fast = true;
    request.pacing = PacingInputs{LINK_USB, SystemKind::kZel20, 0, 0};
    request.path = path;
    request.block_size = size;
    CZmodem transfer(view);
    std::promise<void> ended;
    const auto on_end = [&ended] { ended.set_value(); };
    const bool began = direction == TransferDirection::kSend ? transfer.StartSend(request, on_end)
                                                             : transfer.StartReceive(request, on_end);
    if (began) ended.get_future().wait();
    transfer.Stop();
    result = transfer.Result();
  }
  figures.whole = Seconds(Clock::now() - started);
  stop.Signal();
  exchange.join();
  figures.cpu = Cpu() - cpu_before;
  platform::SetProtocolSpeedUp(1);
  std::lock_guard guard(record->lock);
  if (direction == TransferDirection::kSend) {
    figures.window = Seconds(record->last_byte - record->first_byte);
    figures.whole_block =
        result == 0 && record->uploaded_blocks.size() == 1 && record->uploaded_blocks[0] == FileBytes(path);
  } else {
    figures.window = Seconds(view.last_piece - view.first_piece);
    figures.whole_block = result == 0 && FileBytes(path) == Content(size);
  }
  return figures;
}

// Waits until fd is ready for the events.
void WaitFor(int fd, short events) {
  pollfd ready{fd, events, 0};
  (void)platform::RetryAfterSignal([&] { return ::poll(&ready, 1, 1000); });
}

// The same bytes in packets of 1024 through the same device and no protocol: the PC writes with
// WriteFrame and the exchange's end takes the packets (upload), or the exchange's end sends and
// the PC reads with ReadData (download). The window is the receiving end's first to last packet.
Figures RunRaw(TransferDirection direction, std::uint32_t size) {
  testing_support::PacketUsbDevice device;
  const std::vector<std::uint8_t> bytes = Content(size);
  std::vector<std::uint8_t> got(size);
  const int fd = device.ExchangeFd();
  Clock::time_point first{};
  Clock::time_point last{};
  std::size_t received = 0;
  Figures figures;
  const double cpu_before = Cpu();
  const auto started = Clock::now();
  if (direction == TransferDirection::kSend) {
    std::thread exchange([&] {
      std::vector<std::uint8_t> packet(64 * 1024);
      while (received < size) {
        const long n = ::recv(fd, packet.data(), packet.size(), 0);
        if (n > 0) {
          last = Clock::now();
          if (received == 0) first = last;
          std::memcpy(got.data() + received, packet.data(), std::min<std::size_t>(static_cast<std::size_t>(n), size - received));
          received += static_cast<std::size_t>(n);
          continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) break;
        WaitFor(fd, POLLIN);
      }
    });
    for (std::size_t at = 0; at < size; at += kPacket) {
      const std::span<const std::uint8_t> packet(bytes.data() + at, std::min(kPacket, size - at));
      if (device.WriteFrame(packet, false) != static_cast<int>(packet.size())) break;
    }
    exchange.join();
  } else {
    std::thread exchange([&] {
      for (std::size_t at = 0; at < size;) {
        const long n = ::send(fd, bytes.data() + at, std::min(kPacket, size - at), MSG_NOSIGNAL);
        if (n > 0) {
          at += static_cast<std::size_t>(n);
          continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;
        WaitFor(fd, POLLOUT);
      }
    });
    const std::atomic<bool> never{false};
    std::vector<std::uint8_t> packet(kPacket);
    while (received < size) {
      const int n = device.ReadData(packet, platform::Millis(5000), never);
      if (n <= 0) break;
      last = Clock::now();
      if (received == 0) first = last;
      std::memcpy(got.data() + received, packet.data(), std::min<std::size_t>(static_cast<std::size_t>(n), size - received));
      received += static_cast<std::size_t>(n);
    }
    exchange.join();
  }
  figures.whole = Seconds(Clock::now() - started);
  figures.cpu = Cpu() - cpu_before;
  figures.window = Seconds(last - first);
  figures.whole_block = received == size && got == bytes;
  return figures;
}

void Show(const char* name, const std::vector<Figures>& runs, std::uint32_t size) {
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

double Throughput(const Figures& f, std::uint32_t size) { return f.window > 0 ? size / f.window : 0; }

}  // namespace

int main(int argc, char** argv) {
  std::uint32_t size_mb = 16;
  int repeat = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mb") == 0) size_mb = static_cast<std::uint32_t>(std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::uint32_t size = size_mb << 20;
  const fs::path folder = fs::temp_directory_path() / ("fast_usb_bench_" + std::to_string(::getpid()));
  fs::create_directories(folder);
  SetTraceLocation(folder.string(), "bench");
  const std::string upload_file = (folder / "upload.usr").string();
  const std::string download_file = (folder / "download.usr").string();
  {
    const std::vector<std::uint8_t> bytes = Content(size);
    std::ofstream(upload_file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), size);
  }

  std::printf("FAST over USB, %u MiB through the tests' packet socket device (no vendor library), %d alternating\n"
              "runs, medians.\n", size_mb, repeat);
  std::printf("Throughput counts from the first to the last data byte at the receiving end; the fixed pauses\n"
              "before and after a data phase are outside it. The upload runs with the protocol clock sped up\n"
              "%.0f times, so its 20 ms pause after every frame costs nothing; the download (no pause per\n"
              "packet) runs %.0f times sped up. CPU: user+sys of both ends. The raw copies move the same bytes\n"
              "in packets of 1024 through the same device calls with no protocol.\n",
              kUploadSpeedUp, kDownloadSpeedUp);
  std::vector<Figures> raw_down, raw_up, download, upload;
  std::vector<double> download_ratios, upload_ratios;
  bool all_whole = true;
  for (int r = 0; r < repeat; ++r) {
    raw_down.push_back(RunRaw(TransferDirection::kReceive, size));
    {
      std::ofstream(download_file, std::ios::binary | std::ios::trunc).seekp(size - 1).put('\0');
    }
    download.push_back(RunFast(TransferDirection::kReceive, download_file, size));
    raw_up.push_back(RunRaw(TransferDirection::kSend, size));
    upload.push_back(RunFast(TransferDirection::kSend, upload_file, size));
    all_whole = all_whole && raw_down.back().whole_block && raw_up.back().whole_block &&
                download.back().whole_block && upload.back().whole_block;
    const double raw_in = Throughput(raw_down.back(), size);
    const double raw_out = Throughput(raw_up.back(), size);
    download_ratios.push_back(raw_in > 0 ? Throughput(download.back(), size) / raw_in : 0);
    upload_ratios.push_back(raw_out > 0 ? Throughput(upload.back(), size) / raw_out : 0);
  }
  Show("raw download", raw_down, size);
  Show("FAST download", download, size);
  Show("raw upload", raw_up, size);
  Show("FAST upload", upload, size);
  PrintAim("FAST download throughput / raw packets", Median(download_ratios), AimKind::kAtLeast, 0.8);
  PrintAim("FAST upload throughput / raw packets", Median(upload_ratios), AimKind::kAtLeast, 0.8);
  // In the field the upload is bound by the pause after every frame, not by the code.
  constexpr double kFramesPerSecond = 1000.0 / 20;
  std::printf("production ceiling of an upload (20 ms after every frame): %.0f frames/s, %.0f data bytes/s "
              "(%.0f frame bytes/s); %u MiB take at least %.0f s\n",
              kFramesPerSecond, kFramesPerSecond * kFastUsbFrameData,
              kFramesPerSecond * (kFastUsbFrameData + kFastUsbFrameOverhead), size_mb,
              size / (kFramesPerSecond * kFastUsbFrameData));
  SetTraceLocation("", "");
  fs::remove_all(folder);
  if (!all_whole) {
    std::printf("FAILED: a block did not arrive whole\n");
    return 1;
  }
  return 0;
}
