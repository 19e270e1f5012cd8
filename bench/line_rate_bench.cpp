// ZMODEM at real serial speeds, measured on the line emulator (a cable that carries 10 bits a
// byte at its bit rate, with a pseudo-terminal at each end whose buffer holds the writer back):
// our sender into lrzsz's rz and lrzsz's sz -e into our receiver, at 19200 and 57600 bit/s, each
// beside lrzsz's own sz into rz (and sz -e into rz) on the same emulation in the same run.
//
// The aims: the data phase keeps the line at least 0.93 busy, and our sender's block bytes per
// second reach 0.93 of the line rate, as lrzsz does between its own two programs. Each figure is
// measured from the first ZDATA at the block's start to the ZEOF at its end, as the line carried
// them (tests/engine/zmodem/line_transfer.h). And our receiver, which waits on the line most of
// the time, uses under 1 % of a core at 57600 bit/s (its CPU over the whole transfer's wall time;
// rz's, from sz -e, beside it).
//
// Plain text out, one run per line. Options: --kib-19200 N and --kib-57600 N (block sizes,
// default 32 and 96: about seventeen seconds a run), --system N (our "System Type", default 0:
// 1 KiB sub-packets; 2 for a small system's).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "bench_aims.h"
#include "line_transfer.h"

namespace {

struct Options {
  std::size_t kib_19200 = 32;
  std::size_t kib_57600 = 96;
  int system_type = 0;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--kib-19200") == 0) options.kib_19200 = static_cast<std::size_t>(value);
    if (std::strcmp(argv[i], "--kib-57600") == 0) options.kib_57600 = static_cast<std::size_t>(value);
    if (std::strcmp(argv[i], "--system") == 0) options.system_type = static_cast<int>(value);
  }
  return options;
}

double CorePercent(double cpu_seconds, double wall_seconds) {
  return wall_seconds > 0 ? 100.0 * cpu_seconds / wall_seconds : 0.0;
}

void Report(const LineCase& c, const LineRun& run) {
  std::printf("%-15s %6d bit/s %4zu KiB  %s  data rate %.3f  line use %.3f  CPU %% of a core: sender %.2f, "
              "receiver %.2f  (whole transfer %.1f s, %d retries%s)\n",
              NameOf(c.party).c_str(), c.bits_per_second, c.block_size / 1024,
              run.completed ? "whole " : "FAILED", run.data_rate, run.line_use, CorePercent(run.sender_cpu, run.seconds),
              CorePercent(run.receiver_cpu, run.seconds), run.seconds, run.retries,
              run.handshake_repeated ? "; the opening handshake ran twice and the block went twice" : "");
  std::fflush(stdout);
}

// The aims of one line speed, from its runs.
void ReportAims(int bits, const LineRun& our_sender, const LineRun& our_receiver, const LineRun& rz_from_sz) {
  const std::string at = " at " + std::to_string(bits);
  (void)PrintAim(("our sender's data rate" + at).c_str(), our_sender.data_rate, AimKind::kAtLeast, 0.93);
  (void)PrintAim(("our sender's line use" + at).c_str(), our_sender.line_use, AimKind::kAtLeast, 0.93);
  (void)PrintAim(("our receiver's line use" + at + " (sz -e sends)").c_str(), our_receiver.line_use, AimKind::kAtLeast,
                 0.93);
  if (bits != 57600) return;
  const double ours = CorePercent(our_receiver.receiver_cpu, our_receiver.seconds);
  (void)PrintAim(("our receiver's CPU, % of a core" + at).c_str(), ours, AimKind::kAtMost, 1.0);
  std::printf("     rz's from sz -e: %.2f %% of a core\n", CorePercent(rz_from_sz.receiver_cpu, rz_from_sz.seconds));
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = Parse(argc, argv);
  const std::filesystem::path work = std::filesystem::temp_directory_path() / ("line_rate_bench_" + std::to_string(::getpid()));
  std::printf("Aim: data rate and line use at least 0.93 of the emulated line's rate (lrzsz: sz into rz)\n");
  bool all_whole = true;
  for (const auto& [bits, kib] : {std::pair{19200, options.kib_19200}, std::pair{57600, options.kib_57600}}) {
    std::map<LineParty, LineRun> runs;
    for (const LineParty party : {LineParty::kSzToRz, LineParty::kOurSenderToRz, LineParty::kEscapingSzToRz,
                                  LineParty::kSzToOurReceiver}) {
      const LineCase c{party, bits, options.system_type, kib * 1024};
      const LineRun run = RunOverLine(c, work);
      Report(c, run);
      all_whole = all_whole && run.completed;
      runs[party] = run;
    }
    ReportAims(bits, runs[LineParty::kOurSenderToRz], runs[LineParty::kSzToOurReceiver],
               runs[LineParty::kEscapingSzToRz]);
  }
  std::filesystem::remove_all(work);
  return all_whole ? 0 : 1;
}
