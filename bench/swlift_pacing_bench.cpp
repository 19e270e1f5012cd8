// swlift's paced image send, measured: a 4 MiB software image sent with swlift's form over a
// pseudo-terminal into lrzsz's rz, on the serial link for the ZEL-300 at the fastest speed index
// (1024-byte sub-packets, a 1 ms pause after each, ZCRCQ every 25th and its wait for rz's ZACK).
//
// A pseudo-terminal has no line speed, so the pauses are the send's floor: every sub-packet but
// the first is followed by one. Two ratios per run, within the same run: the wall time over that
// floor (what the pauses cost beyond their length: oversleeping, wake-ups, the ZCRCQ round trips),
// and the CPU our process used over the wall time (the sender is the only busy thread of this
// process; rz runs apart). Several runs, medians shown with the lowest and highest.
//
// Options: --size-mb N (default 4), --repeat N (default 5), --trace off (no trace line is made or
// written: to see what the trace costs). Exits non-zero when an image did not
// arrive whole.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_aims.h"
#include "engine/session/session_state.h"
#include "engine/session/transfer_inputs.h"
#include "engine/transfer/file_transfer_controller.h"
#include "engine/zmodem/send_form.h"
#include "links/serial/serial_line.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "platform/unique_fd.h"
#include "sim/child_process.h"
#include "sim/pty_pair.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;

constexpr std::size_t kSubPacket = 1024;
constexpr double kPauseSeconds = 0.001;

double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::vector<std::uint8_t> Image(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint32_t x = 20261217;
  for (std::uint8_t& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  std::memcpy(bytes.data(), "ESTFBINR", 8);
  return bytes;
}

bool SameFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::error_code error;
  if (fs::file_size(path, error) != bytes.size() || error) return false;
  std::vector<std::uint8_t> read(bytes.size());
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  const std::size_t got = std::fread(read.data(), 1, read.size(), file);
  std::fclose(file);
  return got == bytes.size() && read == bytes;
}

struct Run {
  double wall = 0;
  double cpu = 0;
  bool whole = false;
};

Run SendOnce(const fs::path& work, const fs::path& image, const std::vector<std::uint8_t>& bytes) {
  const fs::path into = work / "rz";
  fs::remove_all(into);
  fs::create_directories(into);
  sim::PtyPair pty = sim::PtyPair::Open();
  const platform::UniqueFd peer(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  SerialLine line;
  (void)line.OpenOn(platform::UniqueFd(::fcntl(pty.MasterFd(), F_DUPFD_CLOEXEC, 0)));
  ChildProcess rz({"rz", "--binary", "--overwrite"}, into.string(), peer.Get(), (work / "rz.log").string());

  TransferRequest request;
  request.direction = TransferDirection::kSend;
  request.pacing.link_code = LINK_SERIAL;
  request.link = &line.DataLink();
  FillTransferInputs(request, true);
  request.path = image.string();
  request.send_form = &kSwliftSendForm;

  Run run;
  const double cpu_before = CpuSeconds();
  const auto start = Clock::now();
  TransferResult result;
  const int code = RunTransferHeadless(request, result);
  run.wall = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpu = CpuSeconds() - cpu_before;
  run.whole = code == kTransferOk && rz.Wait(std::chrono::seconds(60)) == 0 && SameFile(into / image.filename(), bytes);
  fs::remove_all(into);
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t size_mb = 4;
  int repeat = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (name == "--size-mb") size_mb = static_cast<std::size_t>(std::max(value, 1L));
    if (name == "--repeat") repeat = static_cast<int>(std::max(value, 1L));
    if (name == "--trace") SetTraceEnabled(std::string(argv[i + 1]) != "off");
  }
  const fs::path work = fs::temp_directory_path() / ("swlift_pacing_bench_" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  SetTraceLocation(work.string(), "bench");
  platform::SelectProgramVariant(platform::kSwliftVariant);
  platform::MemoryProfileStore profile;
  platform::InstallProfile(&profile);
  profile.Write(settings::kSystemType, 0);  // the ZEL-300
  profile.Write(settings::kConnectionType, settings::kConnectionSerial);
  g_nBaudIndex = 6;  // above 9600 bit/s: 1024-byte sub-packets

  const std::vector<std::uint8_t> bytes = Image(size_mb * 1024 * 1024);
  const fs::path image = work / "30A1.BIN";
  {
    FILE* file = std::fopen(image.c_str(), "wb");
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) return 2;
    std::fclose(file);
  }
  // Every sub-packet with data but the first is followed by a pause; the empty closing one is not.
  const std::size_t sub_packets = (bytes.size() + kSubPacket - 1) / kSubPacket;
  const double floor = static_cast<double>(sub_packets - 1) * kPauseSeconds;

  std::vector<double> wall_ratios;
  std::vector<double> cpu_ratios;
  bool all_whole = true;
  for (int i = 0; i < repeat; ++i) {
    const Run run = SendOnce(work, image, bytes);
    all_whole = all_whole && run.whole;
    wall_ratios.push_back(run.wall / floor);
    cpu_ratios.push_back(run.cpu / run.wall);
    std::printf("run %d: wall %.3f s, floor %.3f s, CPU %.3f s%s\n", i + 1, run.wall, floor, run.cpu,
                run.whole ? "" : "  (IMAGE NOT WHOLE)");
  }
  std::printf("swlift paced send: %zu MiB, %zu sub-packets of %zu bytes, 1 ms after each, ZCRCQ every 25th\n", size_mb,
              sub_packets, kSubPacket);
  std::printf("wall / floor: median %.3f (lowest %.3f, highest %.3f)\n", Median(wall_ratios),
              *std::min_element(wall_ratios.begin(), wall_ratios.end()),
              *std::max_element(wall_ratios.begin(), wall_ratios.end()));
  std::printf("CPU / wall:   median %.2f %% (lowest %.2f %%, highest %.2f %%)\n", 100 * Median(cpu_ratios),
              100 * *std::min_element(cpu_ratios.begin(), cpu_ratios.end()),
              100 * *std::max_element(cpu_ratios.begin(), cpu_ratios.end()));
  (void)PrintAim("paced wall time / pauses", Median(wall_ratios), AimKind::kAtMost, 1.05);
  (void)PrintAim("sender CPU / wall while paced", Median(cpu_ratios), AimKind::kAtMost, 0.02);
  std::printf("every image arrived whole: %s\n", all_whole ? "yes" : "NO");

  platform::InstallProfile(nullptr);
  fs::remove_all(work);
  return all_whole ? 0 : 1;
}
