// ZMODEM at real serial speeds, measured on the line emulator (a cable that carries 10 bits a
// byte at its bit rate, with a pseudo-terminal at each end whose buffer holds the writer back, and
// that charges the line only for what it carried): our sender into lrzsz's rz, with a large
// system's 1 KiB sub-packets and with ZEL-20's small ones, and lrzsz's sz -e into our receiver, at
// 19200 and 57600 bit/s, each beside lrzsz's own sz into rz (and sz -e into rz) on the same
// emulation in the same run.
//
// The aims: the data phase keeps the line at least 0.93 busy, and our sender's block bytes per
// second reach 0.93 of the line rate with 1 KiB sub-packets, as lrzsz does between its own two
// programs. Each figure is measured from the first ZDATA at the block's start to the ZEOF at its
// end, as the line carried them (tests/engine/zmodem/line_transfer.h). Beside the data rate each
// run prints the framing ceiling of its sender's sub-packet size: data bytes over line bytes for
// sub-packets of that size of random data (escapes, frame end and CRC-32), the most that size lets
// through the line; and how close the data rate came to it. And our receiver, which waits on the
// line most of the time, uses under 1 % of a core at 57600 bit/s (its CPU over the whole
// transfer's wall time; rz's, from sz -e, beside it).
//
// Plain text out, one run per line. Options: --kib-19200 N and --kib-57600 N (block sizes,
// default 32 and 96: about seventeen seconds a run).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "bench_aims.h"
#include "engine/zmodem/pacing.h"
#include "engine/zmodem/send_form.h"
#include "line_transfer.h"
#include "links/link_code.h"
#include "links/serial/serial_port.h"
#include "platform/system_kind.h"

namespace {

// "System Type" of the two systems whose sub-packets are measured: a ZEL-300 (1 KiB at these
// speeds) and a ZEL-20 (by the "BaudRate" setting: 128 bytes at 19200, 256 at 57600).
constexpr int kLargeSystem = 0;
constexpr int kZel20System = 3;

struct Options {
  std::size_t kib_19200 = 32;
  std::size_t kib_57600 = 96;
};

Options Parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const long value = std::strtol(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--kib-19200") == 0) options.kib_19200 = static_cast<std::size_t>(value);
    if (std::strcmp(argv[i], "--kib-57600") == 0) options.kib_57600 = static_cast<std::size_t>(value);
  }
  return options;
}

double CorePercent(double cpu_seconds, double wall_seconds) {
  return wall_seconds > 0 ? 100.0 * cpu_seconds / wall_seconds : 0.0;
}

// The data bytes of the sub-packets the case's sender sends: ours by the pacing of its system and
// the line's speed (set as "BaudRate" and as the session's speed), lrzsz's sz 1024 above 2400 bit/s.
int SubPacketBytes(const LineCase& c) {
  const bool ours = c.party == LineParty::kOurSenderToRz;
  if (!ours) return 1024;
  int speed_index = kBaudRateCount - 1;
  for (int i = 0; i < kBaudRateCount; ++i) {
    if (BaudRateTable[i] == c.bits_per_second) speed_index = i;
  }
  const SystemKind system = c.system_type == kZel20System ? SystemKind::kZel20 : SystemKind::kZel300;
  return PacingControl(kDbferrySendForm.pacing, PacingInputs{LINK_SERIAL, system, speed_index, speed_index})
      .SubPacketLength();
}

// Data bytes over line bytes of sub-packets of n bytes of random data with CRC-32: an escaped byte
// takes two (seven values of 256 always, and CR after '@'; all 64 control values when the sender
// escapes every control character, as sz -e does), the frame end takes ZDLE and its byte, and the
// four CRC bytes are escaped alike. The headers of the data phase are left out.
double FramingCeiling(int n, bool escapes_control) {
  const double escaped = escapes_control ? 64.0 / 256 : 7.0 / 256 + (2.0 / 256) * (2.0 / 256);
  return n / ((n + 4) * (1 + escaped) + 2);
}

bool EscapesControl(LineParty party) {
  return party == LineParty::kEscapingSzToRz || party == LineParty::kSzToOurReceiver;
}

std::string RunName(const LineCase& c) {
  if (c.party != LineParty::kOurSenderToRz) return NameOf(c.party);
  return NameOf(c.party) + (c.system_type == kZel20System ? " ZEL-20" : " ZEL-300");
}

void Report(const LineCase& c, const LineRun& run) {
  const int n = SubPacketBytes(c);
  const double ceiling = FramingCeiling(n, EscapesControl(c.party));
  std::printf("%-21s %6d bit/s %4zu KiB  %s  data rate %.3f (ceiling %.3f for %4d-byte sub-packets: %.3f of it)  "
              "line use %.3f  CPU %% of a core: sender %.2f, receiver %.2f  (whole transfer %.1f s, %d retries%s)\n",
              RunName(c).c_str(), c.bits_per_second, c.block_size / 1024, run.completed ? "whole " : "FAILED",
              run.data_rate, ceiling, n, run.data_rate / ceiling, run.line_use,
              CorePercent(run.sender_cpu, run.seconds),
              CorePercent(run.receiver_cpu, run.seconds), run.seconds, run.retries,
              run.handshake_repeated ? "; the opening handshake ran twice and the block went twice" : "");
  std::fflush(stdout);
}

// The aims of one line speed, from its runs.
void ReportAims(int bits, const LineRun& our_sender, const LineRun& zel20_sender, const LineRun& our_receiver,
                const LineRun& rz_from_sz) {
  const std::string at = " at " + std::to_string(bits);
  (void)PrintAim(("our sender's data rate" + at).c_str(), our_sender.data_rate, AimKind::kAtLeast, 0.93);
  (void)PrintAim(("our sender's line use" + at).c_str(), our_sender.line_use, AimKind::kAtLeast, 0.93);
  (void)PrintAim(("our ZEL-20 sender's line use" + at).c_str(), zel20_sender.line_use, AimKind::kAtLeast, 0.93);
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
    const LineCase cases[] = {
        {LineParty::kSzToRz, bits, kLargeSystem, kib * 1024},
        {LineParty::kOurSenderToRz, bits, kLargeSystem, kib * 1024},
        {LineParty::kOurSenderToRz, bits, kZel20System, kib * 1024},
        {LineParty::kEscapingSzToRz, bits, kLargeSystem, kib * 1024},
        {LineParty::kSzToOurReceiver, bits, kLargeSystem, kib * 1024},
    };
    std::map<std::string, LineRun> runs;
    for (const LineCase& c : cases) {
      const LineRun run = RunOverLine(c, work);
      Report(c, run);
      all_whole = all_whole && run.completed;
      runs[RunName(c)] = run;
    }
    ReportAims(bits, runs[RunName(cases[1])], runs[RunName(cases[2])], runs[RunName(cases[4])],
               runs[RunName(cases[3])]);
  }
  std::filesystem::remove_all(work);
  return all_whole ? 0 : 1;
}
