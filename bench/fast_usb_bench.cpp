// FAST over USB, measured: a 16 MiB block downloaded and uploaded through UsbFastTransfer against
// the exchange's side of the tests (sim::UsbFastDataPhase), beside the same 16 MiB copied through
// the same device with no protocol (packets of 1024 bytes written with WriteFrame and read with
// ReadData, the calls FAST uses), in the same run. The device is the session's USB line over the
// simulated vendor library (libTOVE_BRIX.so of the tests, found by its path), or with
// --device packet the tests' packet socket pair with no library at all.
//
// Throughput is measured from the first to the last data byte at the receiving end (for a
// download, the PC's first and last piece shown; for an upload, the exchange's first and last
// frame), so the fixed pauses before and after a data phase are outside the window. An upload
// pauses 20 ms of protocol time after every frame, the exchange's only flow control: 16 MiB would
// take 328 s. The upload runs with the protocol clock sped up a million times, so the pause costs
// nothing and the figure is what the code costs; the production ceiling the pause sets is printed
// beside it. A download has no pause per packet; it runs on a clock sped up ten times (its
// 5000 ms packet wait stays 500 ms). CPU is user+sys of this whole process (both ends and the
// library's threads). Repetitions alternate the raw copies and FAST; the medians are shown.
//
// Options: --size-mb N (default 16), --repeat N (default 5), --device library|packet. It prints
// the throughput ratios FAST/raw against the aim of at least 0.8, and exits non-zero when a block
// did not arrive whole.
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
#include "fast_bench.h"
#include "engine/fast/fast_usb.h"
#include "engine/fast/packet_usb_device.h"
#include "links/usb/usb_line.h"
#include "engine/zmodem/transfer_view.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "links/zmodem_link.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/profile_store.h"
#include "platform/syscall.h"
#include "platform/wake_fd.h"
#include "sim/usb_device_listener.h"
#include "sim/usb_fast_data_phase.h"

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

constexpr double kUploadSpeedUp = 1e6;  // 20 ms after a frame: 20 ns, no wait at all
constexpr double kDownloadSpeedUp = 10;
constexpr std::size_t kPacket = 1024;

// The device of one run: the PC's end FAST and the raw copy use, and the exchange's end.
class BenchDevice {
 public:
  virtual ~BenchDevice() = default;
  [[nodiscard]] virtual UsbFastDevice* Pc() = 0;  // null: the device did not open
  [[nodiscard]] virtual int ExchangeFd() const = 0;
};

// The session's USB line over the simulated vendor library.
class LibraryDevice final : public BenchDevice {
 public:
  LibraryDevice() {
    platform::InstallProfile(&profile_);
    profile_.Write(settings::kUsbLibrary, sim::UsbSimLibraryPath());
    if (line_.Open([] {})) peer_ = listener_.Accept(std::chrono::seconds(10));
  }
  ~LibraryDevice() override {
    line_.Close();
    platform::InstallProfile(nullptr);
  }
  UsbFastDevice* Pc() override { return peer_ ? &line_ : nullptr; }
  int ExchangeFd() const override { return peer_ ? peer_->DataFd() : -1; }

 private:
  platform::MemoryProfileStore profile_;
  sim::UsbDeviceListener listener_{sim::UsbSimSocketPath()};
  std::unique_ptr<sim::UsbDevicePeer> peer_;
  UsbLine line_;
};

// The tests' packet socket pair, no library.
class SocketPairDevice final : public BenchDevice {
 public:
  UsbFastDevice* Pc() override { return &device_; }
  int ExchangeFd() const override { return device_.ExchangeFd(); }

 private:
  testing_support::PacketUsbDevice device_;
};

bool g_through_library = true;

std::unique_ptr<BenchDevice> MakeDevice() {
  if (g_through_library) return std::make_unique<LibraryDevice>();
  return std::make_unique<SocketPairDevice>();
}

std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Figures RunFast(TransferDirection direction, const std::string& path, std::uint32_t size) {
  platform::SetProtocolSpeedUp(direction == TransferDirection::kSend ? kUploadSpeedUp : kDownloadSpeedUp);
  const std::unique_ptr<BenchDevice> device = MakeDevice();
  if (device->Pc() == nullptr) return {};
  auto record = std::make_shared<sim::UsbFastRecord>();
  platform::WakeFd stop;
  sim::DataPhase phase;
  phase.link_fd = device->ExchangeFd();
  phase.stop_fd = stop.Fd();
  phase.block_size = size;
  phase.service = direction == TransferDirection::kSend ? 0x12 : 0x13;
  phase.upload = direction == TransferDirection::kSend;  // the exchange takes the block, not sends it
  // The block is made before the clocks start, as the raw copy's is.
  const std::vector<std::uint8_t> block = Content(size);
  const auto content = [&block](std::uint32_t /*address*/, std::uint32_t /*n*/) { return block; };
  std::thread exchange([&phase, hook = sim::UsbFastDataPhase(record, content)] { hook(phase); });

  TimingView view;
  Figures figures;
  const double cpu_before = CpuOf(RUSAGE_SELF);
  const auto started = Clock::now();
  int result = -1;
  {
    UsbFastTransfer fast(*device->Pc());
    result = fast_bench::RunTransfer(view, fast, direction, path, size, LINK_USB);
  }
  figures.whole = Seconds(Clock::now() - started);
  stop.Signal();
  exchange.join();
  figures.cpu = CpuOf(RUSAGE_SELF) - cpu_before;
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
  const std::unique_ptr<BenchDevice> bench_device = MakeDevice();
  if (bench_device->Pc() == nullptr) return {};
  UsbFastDevice& device = *bench_device->Pc();
  const std::vector<std::uint8_t> bytes = Content(size);
  std::vector<std::uint8_t> got(size);
  const int fd = bench_device->ExchangeFd();
  Clock::time_point first{};
  Clock::time_point last{};
  std::size_t received = 0;
  Figures figures;
  const double cpu_before = CpuOf(RUSAGE_SELF);
  const auto started = Clock::now();
  if (direction == TransferDirection::kSend) {
    std::thread exchange([&] {
      std::vector<std::uint8_t> packet(64 * 1024);
      while (received < size) {
        const long n = ::recv(fd, packet.data(), packet.size(), 0);
        if (n > 0) {
          last = Clock::now();
          if (received == 0) first = last;
          std::memcpy(got.data() + received, packet.data(),
                      std::min<std::size_t>(static_cast<std::size_t>(n), size - received));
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
      std::memcpy(got.data() + received, packet.data(),
                  std::min<std::size_t>(static_cast<std::size_t>(n), size - received));
      received += static_cast<std::size_t>(n);
    }
    exchange.join();
  }
  figures.whole = Seconds(Clock::now() - started);
  figures.cpu = CpuOf(RUSAGE_SELF) - cpu_before;
  figures.window = Seconds(last - first);
  figures.whole_block = received == size && got == bytes;
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  const auto [size_mb, repeat] = fast_bench::ParseOptions(argc, argv);
  const std::uint32_t size = size_mb << 20;
  const fast_bench::BenchFolder folder("fast_usb_bench", size);
  const std::string upload_file = folder.UploadFile();
  const std::string download_file = folder.DownloadFile();

  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--device") == 0) g_through_library = std::strcmp(argv[i + 1], "packet") != 0;
  }
  std::printf("FAST over USB, %u MiB through %s, %d alternating runs, medians.\n", size_mb,
              g_through_library ? "the USB line and the simulated vendor library"
                                : "the tests' packet socket device (no vendor library)",
              repeat);
  std::printf("Throughput counts from the first to the last data byte at the receiving end; the fixed pauses\n"
              "before and after a data phase are outside it. The upload runs with the protocol clock sped up\n"
              "%.0f times, so its 20 ms pause after every frame costs nothing; the download (no pause per\n"
              "packet) runs %.0f times sped up. CPU: user+sys of the process (both ends, the library's threads).\n"
              "The raw copies move the same bytes "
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
  if (!all_whole) {
    std::printf("FAILED: a block did not arrive whole\n");
    return 1;
  }
  return 0;
}
