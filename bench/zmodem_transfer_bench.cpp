// Whole ZMODEM transfers over a pseudo-terminal, measured.
//
// 1. CPU: our sender moves a file to lrzsz's rz, and lrzsz's sz moves the same file to rz, in the
//    same run; the CPU time (user + system) of our sender and of sz is compared. A pseudo-terminal
//    has no line speed, so both run as fast as their CPU lets them.
// 2. Pacing: our sender on the serial link with pacing that pauses after every sub-packet; its
//    wall time is compared with the sum of the pauses it must make (the bytes themselves cost next
//    to nothing on a pseudo-terminal), and its CPU time shows that it does not spin while paused.
//
// Plain text out, one figure per line. Options: --size-mb N (the CPU runs' file, default 16),
// --repeat N (CPU runs of each side, the median is shown; default 3), --paced-subpackets N
// (default 250, about ten seconds), --part ours|sz|paced (only that run, for a profiler),
// --trace off (no trace line is made or written: to see what the trace costs).
//
// The aims it prints: our sender's CPU at most half of sz's; the paced wall time at most 5 % over
// the pauses.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_aims.h"
#include "engine/session/session_state.h"
#include "engine/session/transfer_inputs.h"
#include "engine/transfer/file_transfer_controller.h"
#include "links/serial/serial_line.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/unique_fd.h"
#include "sim/child_process.h"
#include "sim/pty_pair.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::ChildrenCpuSeconds;

constexpr auto kPeerBound = std::chrono::seconds(60);

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// User + system CPU seconds of this process (every thread of it).
double OwnCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

bool SameContents(const fs::path& a, const fs::path& b) {
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  if (!fa || !fb || fs::file_size(a) != fs::file_size(b)) return false;
  std::vector<char> ba(1 << 16);
  std::vector<char> bb(1 << 16);
  while (fa && fb) {
    fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
    fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
    if (fa.gcount() != fb.gcount() || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(fa.gcount())) != 0) {
      return false;
    }
  }
  return true;
}

void WriteRandomFile(const fs::path& path, std::size_t size) {
  std::vector<std::uint32_t> words(size / 4 + 1);
  std::mt19937 random(20240601);
  for (std::uint32_t& word : words) word = random();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
}

// A pseudo-terminal with the peer's end open. Where we take part, our serial line takes over the
// master (non-blocking, as our serial port is); sz, which wants blocking reads, gets it as it is.
struct Line {
  explicit Line(bool ours) : pty(sim::PtyPair::Open()), peer(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (ours) (void)our_line.OpenOn(platform::UniqueFd(::fcntl(pty.MasterFd(), F_DUPFD_CLOEXEC, 0)));
  }
  sim::PtyPair pty;
  platform::UniqueFd peer;
  SerialLine our_line;
};

struct Run {
  double wall = 0;
  double sender_cpu = 0;
  double rz_cpu = 0;
  bool whole = false;
};

fs::path FreshFolder(const fs::path& base, const std::string& name) {
  const fs::path folder = base / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Our sender, on the serial link with the pacing of the profile, to rz.
Run OursToRz(const fs::path& work, const fs::path& file) {
  Line line(true);
  const fs::path into = FreshFolder(work, "rz_from_ours");
  ChildProcess rz({"rz", "--binary", "--overwrite"}, into.string(), line.peer.Get(), (work / "rz.log").string());
  TransferRequest request;
  request.direction = TransferDirection::kSend;
  request.pacing.link_code = LINK_SERIAL;
  request.link = &line.our_line.DataLink();
  FillTransferInputs(request, true);
  request.path = file.string();
  request.block_offset = 0;
  request.block_size = static_cast<std::uint32_t>(fs::file_size(file));

  Run run;
  const double children_before = ChildrenCpuSeconds();
  const double own_before = OwnCpuSeconds();
  const auto start = Clock::now();
  TransferResult result;
  const int code = RunTransferHeadless(request, result);
  run.wall = Since(start);
  run.sender_cpu = OwnCpuSeconds() - own_before;
  const std::optional<int> rz_status = rz.Wait(kPeerBound);
  run.rz_cpu = ChildrenCpuSeconds() - children_before;
  run.whole = code == kTransferOk && rz_status == 0 && SameContents(file, into / file.filename());
  fs::remove_all(into);
  return run;
}

// lrzsz's sz to rz over the same kind of line.
Run SzToRz(const fs::path& work, const fs::path& file) {
  Line line(false);
  const fs::path into = FreshFolder(work, "rz_from_sz");
  Run run;
  const auto start = Clock::now();
  ChildProcess rz({"rz", "--binary", "--overwrite"}, into.string(), line.peer.Get(), (work / "rz.log").string());
  ChildProcess sz({"sz", "--binary", file.filename().string()}, file.parent_path().string(), line.pty.MasterFd(),
                  (work / "sz.log").string());
  // The CPU of a child is known once it is reaped: sz first, then rz.
  const double before = ChildrenCpuSeconds();
  const std::optional<int> sz_status = sz.Wait(kPeerBound);
  run.wall = Since(start);
  const double after_sz = ChildrenCpuSeconds();
  const std::optional<int> rz_status = rz.Wait(kPeerBound);
  run.sender_cpu = after_sz - before;
  run.rz_cpu = ChildrenCpuSeconds() - after_sz;
  run.whole = sz_status == 0 && rz_status == 0 && SameContents(file, into / file.filename());
  fs::remove_all(into);
  return run;
}

struct Options {
  std::size_t size_mb = 16;
  int repeat = 3;
  int paced_subpackets = 250;
  std::string part = "all";  // "ours", "sz" or "paced" runs only that part (to profile it)
  bool trace = true;         // --trace off: the trace is turned off, no line is made or written
};

Options ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--part") {
      options.part = argv[i + 1];
      continue;
    }
    if (name == "--trace") {
      options.trace = std::string(argv[i + 1]) != "off";
      continue;
    }
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (value <= 0) continue;
    if (name == "--size-mb") options.size_mb = static_cast<std::size_t>(value);
    if (name == "--repeat") options.repeat = static_cast<int>(value);
    if (name == "--paced-subpackets") options.paced_subpackets = static_cast<int>(std::max(value, 3L));
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zmodem_bench_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;

  platform::MemoryProfileStore profile;
  platform::InstallProfile(&profile);
  profile.Write(settings::kConnectionType, settings::kConnectionSerial);
  g_nBaudIndex = 6;  // 57600 bit/s chosen: 1024-byte sub-packets
  platform::SetProtocolSpeedUp(1.0);
  SetTraceLocation(work.string(), "bench");
  SetTraceEnabled(options.trace);

  bool all_whole = true;

  // --- CPU: ours against sz, same file, same kind of line ---
  // System Type 0 on the serial link: no pause after sub-packets, ZCRCQ every 25th.
  profile.Write(settings::kSystemType, 0);
  const fs::path big = work / "data" / "block.bin";
  fs::create_directories(big.parent_path());
  const std::size_t size = options.size_mb << 20;
  if (options.part != "paced") WriteRandomFile(big, size);
  std::vector<double> ours_cpu, ours_wall, ours_rz, sz_cpu, sz_wall, sz_rz;
  const bool all = options.part == "all";
  for (int i = 0; i < options.repeat && (all || options.part != "paced"); ++i) {
    if (all || options.part == "ours") {
      const Run ours = OursToRz(work, big);
      all_whole = all_whole && ours.whole;
      ours_cpu.push_back(ours.sender_cpu);
      ours_wall.push_back(ours.wall);
      ours_rz.push_back(ours.rz_cpu);
    }
    if (all || options.part == "sz") {
      const Run theirs = SzToRz(work, big);
      all_whole = all_whole && theirs.whole;
      sz_cpu.push_back(theirs.sender_cpu);
      sz_wall.push_back(theirs.wall);
      sz_rz.push_back(theirs.rz_cpu);
    }
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  if (!ours_cpu.empty() || !sz_cpu.empty()) {
    std::printf("file: %zu bytes of random data; %d runs of each sender, medians shown\n", size, options.repeat);
  }
  if (!ours_cpu.empty()) {
    std::printf("ours -> rz: CPU %.3f s (user+sys), wall %.3f s, %.1f MiB/s; rz CPU %.3f s\n", Median(ours_cpu),
                Median(ours_wall), mib / Median(ours_wall), Median(ours_rz));
  }
  if (!sz_cpu.empty()) {
    std::printf("sz   -> rz: CPU %.3f s (user+sys), wall %.3f s, %.1f MiB/s; rz CPU %.3f s\n", Median(sz_cpu),
                Median(sz_wall), mib / Median(sz_wall), Median(sz_rz));
  }
  if (!ours_cpu.empty() && !sz_cpu.empty()) {
    (void)PrintAim("our sender's CPU / sz's", Median(ours_cpu) / Median(sz_cpu), AimKind::kAtMost, 0.5);
    std::printf("CPU per run, ours:");
    for (const double v : ours_cpu) std::printf(" %.3f", v);
    std::printf(" s; sz:");
    for (const double v : sz_cpu) std::printf(" %.3f", v);
    std::printf(" s\n");
  }

  if (all || options.part == "paced") {
    // --- Pacing: a pause after every sub-packet ---
    // System Type 1, "BaudRate" 5 (38400): 40 ms after every 1024-byte sub-packet, ZCRCQ every 100.
    // The first sub-packet (sent with ZDATA) and the last (sent with ZEOF) are not followed by a
    // pause, so N sub-packets make N - 2 pauses.
    profile.Write(settings::kSystemType, 1);
    profile.Write(settings::kBaudRate, 5);
    constexpr int kPauseMs = 40;
    constexpr std::size_t kPacedSubPacket = 1024;
    const fs::path paced = work / "data" / "paced.bin";
    WriteRandomFile(paced, kPacedSubPacket * static_cast<std::size_t>(options.paced_subpackets));
    const Run run = OursToRz(work, paced);
    all_whole = all_whole && run.whole;
    const int pauses = options.paced_subpackets - 2;
    const double floor = pauses * kPauseMs / 1000.0;
    std::printf("paced: System Type 1, BaudRate 5: %zu-byte sub-packets, %d ms pause after each, ZCRCQ every 100\n",
                kPacedSubPacket, kPauseMs);
    std::printf("paced: %d sub-packets, %d pauses, floor %.3f s\n", options.paced_subpackets, pauses, floor);
    std::printf("paced: wall %.3f s\n", run.wall);
    (void)PrintAim("paced wall time / pauses", run.wall / floor, AimKind::kAtMost, 1.05);
    std::printf("paced: our CPU %.3f s (%.2f %% of wall); rz CPU %.3f s\n", run.sender_cpu,
                100.0 * run.sender_cpu / run.wall, run.rz_cpu);
  }
  if (options.trace) {
    std::printf("trace file: %ju bytes\n", static_cast<std::uintmax_t>(fs::exists(TraceFilePath()) ? fs::file_size(TraceFilePath()) : 0));
  } else {
    std::printf("trace: off (%s)\n", fs::exists(TraceFilePath()) ? "but a trace file was made" : "no trace file made");
  }
  std::printf("every transfer arrived whole: %s\n", all_whole ? "yes" : "NO");

  platform::InstallProfile(nullptr);
  fs::remove_all(work);
  return all_whole ? 0 : 1;
}
