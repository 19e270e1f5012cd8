// Whole ZMODEM transfers over a pseudo-terminal, measured. Every party is a process of its own:
// lrzsz's sz and rz, and our side, which this program runs as a child of itself (--party), so that
// ours and lrzsz's are measured the same way: whole processes, their CPU from wait4 when reaped.
//
// 1. Sending CPU: our sender moves a file to lrzsz's rz, and lrzsz's sz moves the same file to rz,
//    in the same run; the CPU time of our sender and of sz is compared.
// 2. Receiving CPU: lrzsz's sz -e (every control character escaped, as the exchange sends) moves
//    the file into our receiver on the serial link, as a database download takes it, and into rz,
//    in the same run; the CPU time of our receiver and of rz is compared, and beside it the CPU of
//    sz -e in the two runs (the same sender: what the receiver makes it do).
//    A pseudo-terminal has no line speed, so every program runs as fast as its CPU lets it. Each
//    repetition runs all four transfers one after another; the ratios are taken within one
//    repetition (ours over lrzsz's of the same repetition), and their median is shown with the
//    lowest and highest. User and system seconds are shown apart. Every transfer's file is
//    compared byte for byte with the original: a broken transfer fails the program.
// 3. Pacing: our sender on the serial link with pacing that pauses after every sub-packet; its
//    wall time is compared with the sum of the pauses it must make (the bytes themselves cost next
//    to nothing on a pseudo-terminal), and its CPU time shows that it does not spin while paused.
//
// Plain text out, one figure per line. Options: --size-mb N (the CPU runs' file, default 16),
// --repeat N (repetitions of the CPU runs, medians shown; default 3), --paced-subpackets N
// (default 250, about ten seconds), --part ours|sz|recv|rz|paced (only that run: ours = our
// sender into rz, sz = sz into rz, recv = sz -e into our receiver, rz = sz -e into rz),
// --trace off (no trace line is made or written: to see what the trace costs).
// Our side alone, for a profiler: --party send|receive --file PATH --size N --system S
// --baud-rate B --trace on|off --trace-dir DIR, with the line on standard input and output.
//
// The aims it prints: our sender's CPU at most half of sz's, our receiver's CPU at most half of
// rz's; the paced wall time at most 5 % over the pauses. It exits non-zero when a transfer did not
// arrive whole.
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
#include <functional>
#include <memory>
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

constexpr auto kPeerBound = std::chrono::seconds(60);

// User and system CPU seconds.
struct Cpu {
  double user = 0;
  double sys = 0;
  [[nodiscard]] double Total() const { return user + sys; }
};

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

bool SameContents(const fs::path& a, const fs::path& b) {
  std::error_code error;
  if (!fs::exists(a, error) || !fs::exists(b, error) || fs::file_size(a) != fs::file_size(b)) return false;
  std::ifstream fa(a, std::ios::binary);
  std::ifstream fb(b, std::ios::binary);
  if (!fa || !fb) return false;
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

// A pseudo-terminal with the peer's end open. Our side's process takes the master (and opens it
// non-blocking, as our serial port is); sz, which wants blocking reads, gets it as it is.
struct Line {
  Line() : pty(sim::PtyPair::Open()), peer(::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
  sim::PtyPair pty;
  platform::UniqueFd peer;
};

// One transfer: the CPU of each side, and whether the file arrived byte for byte (why not, if not).
struct Run {
  double wall = 0;
  Cpu sender;
  Cpu receiver;
  bool whole = false;
  std::string failure;
};

fs::path FreshFolder(const fs::path& base, const std::string& name) {
  const fs::path folder = base / name;
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string StatusText(const std::optional<int>& status) {
  return status ? std::to_string(*status) : std::string("none (killed after the time-out)");
}

// Says what went wrong in a transfer, or nothing when it arrived whole.
void Judge(Run& run, const char* sender, const std::optional<int>& sender_status, const char* receiver,
           const std::optional<int>& receiver_status, bool same) {
  run.whole = sender_status == 0 && receiver_status == 0 && same;
  if (run.whole) return;
  run.failure = std::string(sender) + " exit status " + StatusText(sender_status) + ", " + receiver + " exit status " +
                StatusText(receiver_status) + (same ? "" : ", the file that arrived differs from the original");
}

Cpu CpuOf(const ChildProcess& process) { return {process.UserSeconds(), process.SystemSeconds()}; }

// How our side's process is set up: the settings a serial session would find, and the trace.
struct OurSettings {
  int system_type = 0;
  int baud_rate = 6;
  bool trace = true;
  fs::path trace_dir;
};

fs::path g_self;  // this program, run again as our side of a transfer

// Our side of a transfer as a process of its own, with the line as its standard input and output.
std::vector<std::string> OurCommand(const char* party, const fs::path& file, std::size_t size,
                                    const OurSettings& settings) {
  return {g_self.string(), "--party", party, "--file", file.string(), "--size", std::to_string(size),
          "--system", std::to_string(settings.system_type), "--baud-rate", std::to_string(settings.baud_rate),
          "--trace", settings.trace ? "on" : "off", "--trace-dir", settings.trace_dir.string()};
}

// One party of a transfer: its name, its command and the folder it runs in. Our side takes the
// pseudo-terminal's master (and makes it non-blocking, as our serial port is), and so does sz when
// it sends to rz; the other party gets the far end as it is (sz wants blocking reads).
struct Party {
  std::string name;
  std::vector<std::string> command;
  fs::path folder;
  bool on_master = false;
};

// A transfer on a fresh pseudo-terminal: the receiver starts first, then the sender; the wall time
// runs until the sender has ended. Each is reaped with its CPU, and the file that arrived is
// compared with the original.
Run Transfer(const fs::path& work, const Party& sender, const Party& receiver, const fs::path& original,
             const fs::path& arrived) {
  Line line;
  const auto start = [&](const Party& party) {
    return std::make_unique<ChildProcess>(party.command, party.folder.string(),
                                          party.on_master ? line.pty.MasterFd() : line.peer.Get(),
                                          (work / (party.name + ".log")).string());
  };
  Run run;
  const auto began = Clock::now();
  const std::unique_ptr<ChildProcess> receiving = start(receiver);
  const std::unique_ptr<ChildProcess> sending = start(sender);
  const std::optional<int> sender_status = sending->Wait(kPeerBound);
  run.wall = Since(began);
  const std::optional<int> receiver_status = receiving->Wait(kPeerBound);
  run.sender = CpuOf(*sending);
  run.receiver = CpuOf(*receiving);
  Judge(run, sender.name.c_str(), sender_status, receiver.name.c_str(), receiver_status,
        SameContents(original, arrived));
  return run;
}

std::vector<std::string> RzCommand() { return {"rz", "--binary", "--overwrite"}; }

std::vector<std::string> SzCommand(const fs::path& file, bool escape_all) {
  std::vector<std::string> command = {"sz", "--binary", file.filename().string()};
  if (escape_all) command.insert(command.begin() + 1, "-e");
  return command;
}

// Our sender, on the serial link with the pacing of the settings, to rz.
Run OursToRz(const fs::path& work, const fs::path& file, const OurSettings& settings) {
  const fs::path into = FreshFolder(work, "rz_from_ours");
  const Run run = Transfer(work, {"ours", OurCommand("send", file, fs::file_size(file), settings), work, true},
                           {"rz", RzCommand(), into, false}, file, into / file.filename());
  fs::remove_all(into);
  return run;
}

// lrzsz's sz -e into our receiver on the serial link, as a database download takes a block: into
// a file that is there already (filled with other bytes first, so that a byte left out shows).
Run SzToOurs(const fs::path& work, const fs::path& file, const OurSettings& settings) {
  const fs::path into = FreshFolder(work, "ours_from_sz");
  const fs::path target = into / "site.usr";
  const std::size_t size = fs::file_size(file);
  {
    const std::vector<char> other(size, static_cast<char>(0xAA));
    std::ofstream(target, std::ios::binary).write(other.data(), static_cast<std::streamsize>(size));
  }
  const Run run = Transfer(work, {"sz", SzCommand(file, true), file.parent_path(), false},
                           {"ours", OurCommand("receive", target, size, settings), work, true}, file, target);
  fs::remove_all(into);
  return run;
}

// lrzsz's sz (with -e: every control character escaped) to rz over the same kind of line.
Run SzToRz(const fs::path& work, const fs::path& file, bool escape_all) {
  const fs::path into = FreshFolder(work, "rz_from_sz");
  const Run run = Transfer(work, {"sz", SzCommand(file, escape_all), file.parent_path(), true},
                           {"rz", RzCommand(), into, false}, file, into / file.filename());
  fs::remove_all(into);
  return run;
}

// The runs of one pair of programs, one per repetition.
struct Series {
  const char* name;   // "ours  -> rz" and the like
  const char* part;   // the --part that runs it alone
  bool ours_sends;    // which side the aims look at: the sender (else the receiver)
  std::function<Run()> run;
  std::vector<Run> runs;

  // A figure of each run, of the side the aims look at or of the given side.
  [[nodiscard]] std::vector<double> Of(const std::function<double(const Run&)>& figure) const {
    std::vector<double> values;
    for (const Run& r : runs) values.push_back(figure(r));
    return values;
  }
  [[nodiscard]] std::vector<double> MeasuredCpu() const {
    return Of([this](const Run& r) { return (ours_sends ? r.sender : r.receiver).Total(); });
  }
};

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

// "0.412 s (0.398-0.455)" of a list of figures: median, lowest and highest.
std::string Spread(const std::vector<double>& values, const char* unit) {
  if (values.empty()) return "-";
  return Fixed(Median(values)) + unit + " (" + Fixed(*std::min_element(values.begin(), values.end())) + "-" +
         Fixed(*std::max_element(values.begin(), values.end())) + ")";
}

// "sender CPU 0.412 s (0.398-0.455), user 0.250 s, sys 0.162 s" of one side of a series (medians).
std::string SideText(const Series& s, const char* side, Cpu Run::*cpu) {
  return std::string(side) + " CPU " + Spread(s.Of([cpu](const Run& r) { return (r.*cpu).Total(); }), " s") + ", user " +
         Fixed(Median(s.Of([cpu](const Run& r) { return (r.*cpu).user; }))) + " s, sys " +
         Fixed(Median(s.Of([cpu](const Run& r) { return (r.*cpu).sys; }))) + " s";
}

void PrintSeries(const Series& s, double mib) {
  if (s.runs.empty()) return;
  const double wall = Median(s.Of([](const Run& r) { return r.wall; }));
  std::printf("%s: %s; %s; wall %.3f s, %.1f MiB/s\n", s.name, SideText(s, "sender", &Run::sender).c_str(),
              SideText(s, "receiver", &Run::receiver).c_str(), wall, mib / wall);
}

// Ours over lrzsz's, taken within each repetition; the median is held against the aim.
void PrintRatio(const Series& ours, const Series& theirs, const char* what) {
  if (ours.runs.empty() || theirs.runs.empty()) return;
  const std::vector<double> a = ours.MeasuredCpu();
  const std::vector<double> b = theirs.MeasuredCpu();
  std::vector<double> ratios;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (b[i] > 0) ratios.push_back(a[i] / b[i]);
  }
  if (ratios.empty()) return;
  (void)PrintAim(what, Median(ratios), AimKind::kAtMost, 0.5);
  std::printf("     per repetition %s\n", Spread(ratios, "").c_str());
}

// The other side's CPU in the two series, taken within each repetition: the same lrzsz program
// (sz -e, or rz) working against ours and against its own.
void PrintOtherSide(const Series& ours, const Series& theirs, const char* what) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < ours.runs.size() && i < theirs.runs.size(); ++i) {
    const Cpu Run::*other = ours.ours_sends ? &Run::receiver : &Run::sender;
    const double b = (theirs.runs[i].*other).Total();
    if (b > 0) ratios.push_back((ours.runs[i].*other).Total() / b);
  }
  if (ratios.empty()) return;
  std::printf("     %s: %s\n", what, Spread(ratios, "").c_str());
}

// Our side of one transfer, run as a process of its own (--party): the settings a serial session
// finds, the line on standard input and output. Exits 0 when the transfer ended well.
int RunOurParty(int argc, char** argv) {
  std::string party;
  fs::path file;
  std::size_t size = 0;
  OurSettings ours;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    const std::string value = argv[i + 1];
    if (name == "--party") party = value;
    if (name == "--file") file = value;
    if (name == "--size") size = static_cast<std::size_t>(std::strtoull(value.c_str(), nullptr, 10));
    if (name == "--system") ours.system_type = std::atoi(value.c_str());
    if (name == "--baud-rate") ours.baud_rate = std::atoi(value.c_str());
    if (name == "--trace") ours.trace = value != "off";
    if (name == "--trace-dir") ours.trace_dir = value;
  }
  platform::MemoryProfileStore profile;
  platform::InstallProfile(&profile);
  profile.Write(settings::kConnectionType, settings::kConnectionSerial);
  profile.Write(settings::kSystemType, ours.system_type);
  profile.Write(settings::kBaudRate, ours.baud_rate);
  g_nBaudIndex = 6;  // 57600 bit/s chosen: 1024-byte sub-packets
  platform::SetProtocolSpeedUp(1.0);
  SetTraceLocation(ours.trace_dir.string(), "bench");
  SetTraceEnabled(ours.trace);

  // The line is ours alone: nothing written to standard output may reach it.
  platform::UniqueFd line_fd(::fcntl(0, F_DUPFD_CLOEXEC, 0));
  const platform::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_fd) {
    (void)::dup2(null_fd.Get(), 0);
    (void)::dup2(null_fd.Get(), 1);
  }
  SerialLine line;
  if (!line.OpenOn(std::move(line_fd))) {
    std::fprintf(stderr, "the line did not open\n");
    return 2;
  }
  const bool sending = party == "send";
  TransferRequest request;
  request.direction = sending ? TransferDirection::kSend : TransferDirection::kReceive;
  request.pacing.link_code = LINK_SERIAL;
  request.link = &line.DataLink();
  FillTransferInputs(request, sending);
  request.path = file.string();
  request.block_offset = 0;
  request.block_size = static_cast<std::uint32_t>(size);
  TransferResult result;
  const int code = RunTransferHeadless(request, result);
  line.Close();
  platform::InstallProfile(nullptr);
  if (code == kTransferOk) return 0;
  std::fprintf(stderr, "our transfer's result: %d\n", code);
  return 1;
}

struct Options {
  std::size_t size_mb = 16;
  int repeat = 3;
  int paced_subpackets = 250;
  std::string part = "all";  // "ours", "sz", "recv", "rz" or "paced" runs only that part (to profile it)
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
  if (argc > 2 && std::string(argv[1]) == "--party") return RunOurParty(argc, argv);
  const Options options = ParseOptions(argc, argv);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/zmodem_bench_XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  g_self = fs::read_symlink("/proc/self/exe");
  OurSettings ours;
  ours.trace = options.trace;
  ours.trace_dir = work / "trace";
  fs::create_directories(ours.trace_dir);

  bool all_whole = true;

  // --- CPU: ours against lrzsz's, same file, same kind of line ---
  // System Type 0 on the serial link: no pause after sub-packets, ZCRCQ every 25th.
  ours.system_type = 0;
  const fs::path big = work / "data" / "block.bin";
  fs::create_directories(big.parent_path());
  const std::size_t size = options.size_mb << 20;
  const bool all = options.part == "all";
  Series series[] = {
      {"ours  -> rz  ", "ours", true, [&] { return OursToRz(work, big, ours); }, {}},
      {"sz    -> rz  ", "sz", true, [&] { return SzToRz(work, big, false); }, {}},
      {"sz -e -> ours", "recv", false, [&] { return SzToOurs(work, big, ours); }, {}},
      {"sz -e -> rz  ", "rz", false, [&] { return SzToRz(work, big, true); }, {}},
  };
  const bool any_cpu_run = std::any_of(std::begin(series), std::end(series),
                                       [&](const Series& s) { return all || options.part == s.part; });
  if (any_cpu_run) WriteRandomFile(big, size);
  for (int i = 0; i < options.repeat && any_cpu_run; ++i) {
    for (Series& s : series) {
      if (!all && options.part != s.part) continue;
      s.runs.push_back(s.run());
      const Run& run = s.runs.back();
      all_whole = all_whole && run.whole;
      if (!run.whole) std::printf("FAILED: %s, repetition %d: %s\n", s.name, i + 1, run.failure.c_str());
    }
  }
  const double mib = static_cast<double>(size) / (1 << 20);
  if (any_cpu_run) {
    std::printf("file: %zu bytes of random data; %d repetitions, medians shown (lowest-highest); every party a\n"
                "process of its own, its CPU from wait4\n",
                size, options.repeat);
    for (const Series& s : series) PrintSeries(s, mib);
    PrintRatio(series[0], series[1], "our sender's CPU / sz's");
    PrintOtherSide(series[0], series[1], "rz's CPU taking from ours / from sz");
    PrintRatio(series[2], series[3], "our receiver's CPU / rz's (from sz -e)");
    PrintOtherSide(series[2], series[3], "sz -e's CPU sending to ours / to rz");
  }

  if (all || options.part == "paced") {
    // --- Pacing: a pause after every sub-packet ---
    // System Type 1, "BaudRate" 5 (38400): 40 ms after every 1024-byte sub-packet, ZCRCQ every 100.
    // The first sub-packet (sent with ZDATA) and the last (sent with ZEOF) are not followed by a
    // pause, so N sub-packets make N - 2 pauses. The wall time runs from our process's start to
    // its end.
    OurSettings paced_settings = ours;
    paced_settings.system_type = 1;
    paced_settings.baud_rate = 5;
    constexpr int kPauseMs = 40;
    constexpr std::size_t kPacedSubPacket = 1024;
    const fs::path paced = work / "data" / "paced.bin";
    WriteRandomFile(paced, kPacedSubPacket * static_cast<std::size_t>(options.paced_subpackets));
    const Run run = OursToRz(work, paced, paced_settings);
    all_whole = all_whole && run.whole;
    if (!run.whole) std::printf("FAILED: paced ours -> rz: %s\n", run.failure.c_str());
    const int pauses = options.paced_subpackets - 2;
    const double floor = pauses * kPauseMs / 1000.0;
    std::printf("paced: System Type 1, BaudRate 5: %zu-byte sub-packets, %d ms pause after each, ZCRCQ every 100\n",
                kPacedSubPacket, kPauseMs);
    std::printf("paced: %d sub-packets, %d pauses, floor %.3f s\n", options.paced_subpackets, pauses, floor);
    std::printf("paced: wall %.3f s\n", run.wall);
    (void)PrintAim("paced wall time / pauses", run.wall / floor, AimKind::kAtMost, 1.05);
    std::printf("paced: our CPU %.3f s (%.2f %% of wall); rz CPU %.3f s\n", run.sender.Total(),
                100.0 * run.sender.Total() / run.wall, run.receiver.Total());
  }
  std::uintmax_t trace_bytes = 0;
  int trace_files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(ours.trace_dir)) {
    trace_bytes += entry.file_size();
    ++trace_files;
  }
  if (options.trace) {
    std::printf("trace files: %ju bytes in %d files\n", static_cast<std::uintmax_t>(trace_bytes), trace_files);
  } else {
    std::printf("trace: off (%s)\n", trace_files > 0 ? "but a trace file was made" : "no trace file made");
  }
  std::printf("every transfer arrived whole: %s\n", all_whole ? "yes" : "NO");

  fs::remove_all(work);
  return all_whole ? 0 : 1;
}
