#include "line_transfer.h"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/trace_lines.h"
#include "engine/session/session_state.h"
#include "engine/transfer/file_transfer_controller.h"
#include "links/serial/serial_port.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "sim/child_process.h"
#include "sim/line_emulator.h"
#include "serial_transfer_settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::ChildProcess;
using testing_support::ChildrenCpuSeconds;

constexpr std::uint8_t kZdata = 10;
constexpr std::uint8_t kZeof = 11;
// The block stands in a database file behind its header and before other data.
constexpr std::size_t kHeaderBytes = 176;
constexpr std::size_t kTrailerBytes = 300;
// A peer that outlives our side by this much is killed.
constexpr auto kPeerGrace = std::chrono::seconds(8);

using testfiles::RandomBytes;
using testfiles::ReadFileBytes;
using testfiles::WriteFileBytes;

// The speed index of a table speed; a faster line than the table knows counts as its fastest.
int SpeedIndexOf(int bits_per_second) {
  for (int i = 0; i < kBaudRateCount; ++i) {
    if (BaudRateTable[i] == bits_per_second) return i;
  }
  return kBaudRateCount - 1;
}

// lrzsz counts its own time-outs (10 s) from when the driver took its last bytes, and a
// pseudo-terminal holds 20 KiB, which a 19200 bit/s line needs 11 s for: lrzsz gets 30 s.
std::vector<std::string> RzCommand() { return {"rz", "--binary", "--overwrite", "-t", "300"}; }
std::vector<std::string> SzCommand(bool escape_all) {
  if (escape_all) return {"sz", "-e", "--binary", "-t", "300", "block.bin"};
  return {"sz", "--binary", "-t", "300", "block.bin"};
}

// Where the first or last binary header of a type at a position starts in what a sender wrote
// (none: npos).
// A pad and ZDLE side by side are always a header's start: data never holds an unescaped ZDLE.
std::size_t FindBinaryHeader(const std::vector<std::uint8_t>& sent, std::uint8_t type, std::uint32_t position,
                             bool last) {
  constexpr std::uint8_t kPad = '*';
  constexpr std::uint8_t kZdle = 0x18;
  for (std::size_t n = 0; n < sent.size(); ++n) {
    const std::size_t i = last ? sent.size() - 1 - n : n;
    if (sent[i] != kPad || i + 3 >= sent.size() || sent[i + 1] != kZdle) continue;
    if (sent[i + 2] != 'A' && sent[i + 2] != 'C') continue;
    // Type and four position bytes (least significant first), ZDLE escapes undone.
    std::array<std::uint8_t, 5> fields{};
    std::size_t at = i + 3;
    std::size_t got = 0;
    for (; got < fields.size() && at < sent.size(); ++got) {
      if (sent[at] == kZdle && at + 1 < sent.size()) {
        fields[got] = static_cast<std::uint8_t>(sent[at + 1] ^ 0x40);
        at += 2;
      } else {
        fields[got] = sent[at++];
      }
    }
    if (got < fields.size() || fields[0] != type) continue;
    const std::uint32_t value = fields[1] | fields[2] << 8 | fields[3] << 16 | static_cast<std::uint32_t>(fields[4]) << 24;
    if (value == position) return i;
  }
  return std::string::npos;
}

bool Holds(const std::string& line, std::initializer_list<const char*> texts) {
  return std::any_of(texts.begin(), texts.end(), [&](const char* text) { return line.find(text) != std::string::npos; });
}

// What our side's trace file tells: time-outs of the data phase (the sender's ZCRCQ wait, the
// receiver's waits for ZDATA and for a sub-packet), and a repeated opening handshake.
void ReadTrace(const std::string& trace_path, LineRun& run) {
  for (const std::string& line : testfiles::TraceTexts(trace_path)) {
    if (Holds(line, {" Timeout occurred...", "  TIMEOUT of ZDATA", "  TIMEOUT Data Sub Packet"})) ++run.data_timeouts;
    if (Holds(line, {"  Bad ZACK -- Frame Type 1 ", "  Bad ZRPOS -- Frame Type 3 "})) run.handshake_repeated = true;
  }
}

// CPU seconds of our side so far: this process (the transfer thread, the link's own threads, the
// dialog's ticks) without the line emulator's relay, which stands for the cable.
double OurCpuSeconds(sim::LineEmulator& line) {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime) - line.RelayCpuSeconds();
}

// The settings of a serial transfer of the case; restored when it goes.
class CaseSettings {
 public:
  CaseSettings(const LineCase& c, const fs::path& dir) {
    platform::InstallProfile(&profile_);
    profile_.Write(settings::kSystemType, c.system_type);
    profile_.Write(settings::kConnectionType, settings::kConnectionSerial);
    profile_.Write(settings::kBaudRate, SpeedIndexOf(c.bits_per_second));
    g_nBaudIndex = SpeedIndexOf(c.bits_per_second);
    platform::SetProtocolSpeedUp(1.0);
    SetTraceLocation(dir.string(), "line");
  }
  ~CaseSettings() { platform::InstallProfile(nullptr); }
  CaseSettings(const CaseSettings&) = delete;
  CaseSettings& operator=(const CaseSettings&) = delete;

 private:
  platform::MemoryProfileStore profile_;
};

}  // namespace

std::string NameOf(LineParty party) {
  switch (party) {
    case LineParty::kOurSenderToRz: return "OurSenderToRz";
    case LineParty::kSzToOurReceiver: return "SzToOurReceiver";
    case LineParty::kSzToRz: return "SzToRz";
    case LineParty::kEscapingSzToRz: return "SzEscapingToRz";
  }
  return "?";
}

LineRun RunOverLine(const LineCase& c, const fs::path& work_dir) {
  const fs::path dir = work_dir / ("line_" + NameOf(c.party) + "_" + std::to_string(c.bits_per_second) + "_" +
                                   std::to_string(c.system_type) + "_" + std::to_string(c.block_size));
  fs::remove_all(dir);
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  LineRun run;
  {
    const CaseSettings case_settings(c, dir);
    sim::LineSettings line_settings;
    line_settings.bits_per_second = c.bits_per_second;
    sim::LineEmulator line(line_settings);
    platform::UniqueFd end_a = line.OpenEnd(sim::LineEnd::kA);
    platform::UniqueFd end_b = line.OpenEnd(sim::LineEnd::kB);

    const std::vector<std::uint8_t> block = RandomBytes(c.block_size, static_cast<unsigned>(c.block_size));
    const fs::path ours = dir / "site.usr";
    std::vector<std::uint8_t> file(kHeaderBytes + c.block_size + kTrailerBytes, 0x55);
    std::fill_n(file.begin(), kHeaderBytes, 0xAA);
    // Our side's serial line on end A, where we take part.
    SerialLine our_line;
    const auto our_request = [&](TransferDirection direction) {
      (void)our_line.OpenOn(std::move(end_a));  // a line that did not open carries nothing: the run fails
      TransferRequest request = RequestOn(our_line, direction);
      request.path = ours.string();
      request.block_offset = kHeaderBytes;
      request.block_size = static_cast<std::uint32_t>(c.block_size);
      return request;
    };

    const auto start = Clock::now();
    sim::LineEnd data_end = sim::LineEnd::kA;
    fs::path arrived;
    if (c.party == LineParty::kOurSenderToRz) {
      std::copy(block.begin(), block.end(), file.begin() + kHeaderBytes);
      WriteFileBytes(ours, file);
      ChildProcess rz(RzCommand(), (dir / "b").string(), end_b.Get(), (dir / "rz.log").string());
      TransferResult result;
      const double ours_before = OurCpuSeconds(line);
      const double rz_before = ChildrenCpuSeconds();
      run.our_result = RunTransferHeadless(our_request(TransferDirection::kSend), result);
      run.sender_cpu = OurCpuSeconds(line) - ours_before;
      run.retries = result.total_retries;
      run.peer_status = rz.Wait(kPeerGrace).value_or(-1);
      run.receiver_cpu = ChildrenCpuSeconds() - rz_before;
      arrived = dir / "b" / "site.usr";
      ReadTrace(TraceFilePath(), run);
      run.completed = run.our_result == kTransferOk && run.peer_status == 0 && ReadFileBytes(arrived) == block;
    } else if (c.party == LineParty::kSzToOurReceiver) {
      data_end = sim::LineEnd::kB;
      WriteFileBytes(dir / "b" / "block.bin", block);
      WriteFileBytes(ours, file);
      ChildProcess sz(SzCommand(true), (dir / "b").string(), end_b.Get(), (dir / "sz.log").string());
      TransferResult result;
      const double ours_before = OurCpuSeconds(line);
      const double sz_before = ChildrenCpuSeconds();
      run.our_result = RunTransferHeadless(our_request(TransferDirection::kReceive), result);
      run.receiver_cpu = OurCpuSeconds(line) - ours_before;
      run.retries = result.total_retries;
      run.peer_status = sz.Wait(kPeerGrace).value_or(-1);
      run.sender_cpu = ChildrenCpuSeconds() - sz_before;
      const std::vector<std::uint8_t> after = ReadFileBytes(ours);
      run.completed = run.our_result == kTransferOk && run.peer_status == 0 && after.size() == file.size() &&
                      std::equal(block.begin(), block.end(), after.begin() + static_cast<long>(kHeaderBytes));
    } else {
      WriteFileBytes(dir / "a" / "block.bin", block);
      ChildProcess rz(RzCommand(), (dir / "b").string(), end_b.Get(), (dir / "rz.log").string());
      ChildProcess sz(SzCommand(c.party == LineParty::kEscapingSzToRz), (dir / "a").string(), end_a.Get(),
                      (dir / "sz.log").string());
      // sz ends once rz has the file; rz then waits for sz's last "OO", which over this line it
      // may not see before sz has gone, so only sz's status and the file count.
      const double before = ChildrenCpuSeconds();
      run.peer_status = sz.Wait(std::chrono::seconds(600)).value_or(-1);
      const double after_sz = ChildrenCpuSeconds();
      (void)rz.Wait(std::chrono::seconds(3));
      run.sender_cpu = after_sz - before;
      run.receiver_cpu = ChildrenCpuSeconds() - after_sz;
      run.completed = run.peer_status == 0 && ReadFileBytes(dir / "b" / "block.bin") == block;
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    line.Stop();
    if (c.party != LineParty::kOurSenderToRz) ReadTrace(TraceFilePath(), run);

    // The data phase: the first ZDATA from the block's start to the ZEOF at its end, as the line
    // carried them.
    const double byte_rate = c.bits_per_second / 10.0;
    const std::vector<std::uint8_t> sent = line.Written(data_end);
    const std::size_t zdata = FindBinaryHeader(sent, kZdata, 0, false);
    const std::size_t zeof = FindBinaryHeader(sent, kZeof, static_cast<std::uint32_t>(c.block_size), true);
    if (zdata != std::string::npos && zeof != std::string::npos && zeof > zdata) {
      const auto began = line.WhenCarried(data_end, zdata + 1);
      const auto ended = line.WhenCarried(data_end, zeof + 1);
      if (began && ended && *ended > *began) {
        run.data_seconds = std::chrono::duration<double>(*ended - *began).count();
        run.line_use = static_cast<double>(zeof - zdata) / run.data_seconds / byte_rate;
        run.data_rate = static_cast<double>(c.block_size) / run.data_seconds / byte_rate;
      }
    }
    run.block_rate = static_cast<double>(c.block_size) / run.seconds / byte_rate;
  }
  if (std::getenv("ZEL_KEEP_TEST_FILES") == nullptr) fs::remove_all(dir);
  return run;
}
