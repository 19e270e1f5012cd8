// One ZMODEM transfer of a block over the line emulator at a bit rate, in real time: our sender
// into lrzsz's rz, lrzsz's sz -e (as the exchange sends) into our receiver, or, as the yardstick,
// sz into rz with no code of ours in between. It reports whether the block arrived byte for byte
// and how well the data phase used the line.
//
// The data phase is measured on the line itself, the same way for every pair: from the moment the
// line took the sender's first ZDATA from the block's start to the moment it took the ZEOF at the
// block's end. Two figures come of it, both over the
// line's byte rate (10 bits a byte):
//   - line use: the line bytes carried in that time per second; how busy the sender kept the line;
//   - data rate: the block's bytes per second (escapes and sub-packet framing are the difference).
// From the first ZDATA at the block's start, so that data sent again counts against the rate.
//
// Not thread-safe: one transfer at a time per process (our transfer state is process-wide). It
// installs its own settings for the run and leaves none behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// kSzToRz and kEscapingSzToRz: lrzsz alone, as sz sends by default and as sz -e (the exchange's
// way) sends.
enum class LineParty { kOurSenderToRz, kSzToOurReceiver, kSzToRz, kEscapingSzToRz };

struct LineCase {
  LineParty party = LineParty::kOurSenderToRz;
  int bits_per_second = 19200;
  // "System Type": 0 for a large system, 2 for a small one (ZEL-20), which sets our sender's
  // sub-packet length and pacing (with "BaudRate" chosen to match the line).
  int system_type = 0;
  std::size_t block_size = 32 * 1024;
};

struct LineRun {
  bool completed = false;  // both parties ended well and the block arrived byte for byte
  int our_result = 0;      // our transfer's result code (0 for sz into rz)
  int peer_status = -1;    // exit status of the lrzsz program (of sz, when sz sends to rz)
  int retries = 0;         // our side's retries
  int data_timeouts = 0;   // our side's time-outs in the data phase (trace lines that say so)
  // Our sender answered a repeated ZRINIT (rz answers our ZRQINIT with one more) with a second
  // ZSINIT and ZFILE, and so sent the block again from the start: the trace shows it.
  bool handshake_repeated = false;
  double seconds = 0;      // the whole transfer, start to end
  double data_seconds = 0;
  double line_use = 0;     // the data phase's line bytes per second over the line's byte rate
  double data_rate = 0;    // the data phase's block bytes per second over the line's byte rate
  double block_rate = 0;   // block bytes over the whole transfer's time, over the byte rate
  // CPU seconds each side used over the whole transfer: lrzsz's program, or ours (this process
  // without the line emulator's relay thread).
  double sender_cpu = 0;
  double receiver_cpu = 0;
};

[[nodiscard]] std::string NameOf(LineParty party);

// Runs the case in a fresh folder under work_dir (removed afterwards).
[[nodiscard]] LineRun RunOverLine(const LineCase& c, const std::filesystem::path& work_dir);
