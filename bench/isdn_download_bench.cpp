// dbferry's ISDN download, measured: the database session runs headless against the simulated
// exchange over the simulated CAPI library, at field protocol speed (no speed-up), with the far end
// answering every frame at once and the B channel carrying 64 kbit/s.
//
// What the protocol imposes. The ISDN session has no pause of its own: its wait loop polls CAPI
// without one, and a download asks for the next block as soon as one is written. What it cannot
// avoid is the line: one frame in flight at a time, so each block costs the B channel's carriage
// of the PC's answer (DATA_ACK, 8 bytes) and of the exchange's DATA_PC (1036 bytes), each with
// HDLC's flag and frame check, at 64 kbit/s: about 130 ms a block. The floor of a stretch of N
// blocks is N times that; the first aim is the session's wall time over that floor.
//
// The second aim is the process's CPU over the same stretch, which is dominated by waiting for the
// line (getrusage, user and system, of the whole process: the session's worker, and the simulated
// network and exchange, which run in this process too). The session thread's own share is shown
// beside it.
//
// A ZEL-300 range (0x170000 bytes, 1472 frames) takes over three minutes at 64 kbit/s, so a
// stretch of the data phase is measured (256 frames by default, about 34 s), from the eighth block
// on; every block costs the same work, and the connection and negotiation before are shown apart.
// The user's Quit then ends the session, and the blocks that arrived are checked in the side file.
//
//   isdn_download_bench [--blocks N (a multiple of 8, default 256)]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_aims.h"
#include "engine/session/isdn/isdn_session_steps.h"
#include "engine/session/isdn/isdn_trace_files.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "engine/transfer/headless_host.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "sim/capi/isdn_data_phase.h"
#include "sim/capi/isdn_exchange.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kBChannelBitsPerSecond = 64000;
constexpr std::size_t kDataPcBytes = 1036;
constexpr std::size_t kAnswerBytes = 8;  // the PC's DATA_ACK
constexpr std::size_t kHeaderSize = 176;
constexpr char kZel300Version[] = "QT30P-A1.00";  // V6 'A': DB Size Type 0, a range of 0x170000 bytes
constexpr std::uint32_t kRangeBytes = 0x170000;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

double CpuSeconds(int who) {
  rusage usage{};
  (void)::getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

sim::Bytes ExchangeContent(std::uint32_t address, std::uint32_t size) {
  sim::Bytes bytes(size);
  for (std::uint32_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((address + i) * 7 ^ (i >> 10));
  return bytes;
}

// Marks the stretch's two ends on the session's own thread, as the blocks are counted: every
// eighth block adds a dot line. At the end it asks the session to stop, as the user's Quit does.
class Stretch final : public StatusLineListener {
 public:
  struct Mark {
    Clock::time_point wall;
    double process_cpu = 0;
    double thread_cpu = 0;
  };

  Stretch(int dot_lines, std::atomic<bool>& quit) : dot_lines_(dot_lines), quit_(quit) {}

  void PostTraceLine(int /*slot*/, std::string_view text) override {
    if (text == "   -- Negotiation succeeded.. " && !negotiated_) {
      negotiated_ = true;
      negotiated_at_ = Clock::now();
    }
    if (text != "........") return;
    ++dots_;
    if (dots_ == 1) {
      start_ = Now();
    } else if (dots_ == 1 + dot_lines_) {
      end_ = Now();
      quit_.store(true);
      const std::lock_guard lock(lock_);
      done_ = true;
      changed_.notify_all();
    }
  }

  [[nodiscard]] bool WaitDone(std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [this] { return done_; });
  }

  static Mark Now() { return {Clock::now(), CpuSeconds(RUSAGE_SELF), CpuSeconds(RUSAGE_THREAD)}; }

  [[nodiscard]] const Mark& Start() const { return start_; }
  [[nodiscard]] const Mark& End() const { return end_; }
  [[nodiscard]] Clock::time_point NegotiatedAt() const { return negotiated_at_; }

 private:
  const int dot_lines_;
  std::atomic<bool>& quit_;
  int dots_ = 0;
  bool negotiated_ = false;
  Clock::time_point negotiated_at_{};
  Mark start_;
  Mark end_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;
};

// The blocks that arrived: the side file's data behind its header, against the exchange's.
bool ArrivedWhole(const fs::path& side_file, std::size_t blocks) {
  std::ifstream in(side_file, std::ios::binary);
  const std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t bytes = blocks * 1024;
  if (file.size() < kHeaderSize + bytes) return false;
  const sim::Bytes expected = ExchangeContent(0x10000000, static_cast<std::uint32_t>(bytes));
  return std::memcmp(file.data() + kHeaderSize, expected.data(), bytes) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int blocks = 256;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--blocks") blocks = std::max(8, std::atoi(argv[i + 1]) / 8 * 8);
  }
  blocks = std::min(blocks, static_cast<int>(kRangeBytes / 1024) - 16);
  const fs::path dir = fs::temp_directory_path() / ("isdn_download_bench." + std::to_string(::getpid()));
  fs::create_directories(dir);

  platform::MemoryProfileStore profile;
  platform::InstallProfile(&profile);
  profile.Write(settings::kConnectionType, settings::kConnectionIsdn);
  profile.Write(settings::kSystemType, 0);  // ZEL-300
  profile.Write(settings::kUpDownSelect, 1);
  profile.Write(settings::kCapiLibrary, sim::CapiSimLibraryFolder() + "/libcapi20.so.3");
  SetTraceLocation(dir.string(), "12181200");
  isdn_session::SetIsdnStartFolder(dir.string(), true);
  std::atomic<bool> quit{false};
  isdn_session::SetIsdnAbortFlag(&quit);  // as the wizard runs it: the wait looks at the user's Quit
  Stretch stretch(blocks / 8, quit);
  SetStatusLineListener(&stretch);

  sim::IsdnLineScript script;
  script.network.b_channel_bits_per_second = kBChannelBitsPerSecond;
  script.exchange.version_text = kZel300Version;
  auto record = std::make_shared<sim::IsdnDataRecord>();
  script.exchange.data_phase = sim::IsdnDataPhase(record, ExchangeContent);
  sim::IsdnExchange exchange(script);
  g_strRemoteAddress = script.network.answering_number;
  g_AdminPassword = script.exchange.admin_password;
  const fs::path db_file = dir / "site.usr";
  g_strDBFilePath = db_file.string();

  HeadlessSessionHost host;
  const auto session_start = Clock::now();
  std::thread worker([&host] { (void)SessionThreadProc(host, DatabaseSessions()); });
  g_evSessionStart.Set();
  // Until the stretch is done, or the session has ended without it (a look four times a second).
  const auto give_up = Clock::now() + std::chrono::seconds(60 + blocks);
  bool measured = false;
  while (!(measured = stretch.WaitDone(std::chrono::milliseconds(250))) && !host.WaitFinished(platform::Millis(0)) &&
         Clock::now() < give_up) {
  }
  if (!measured) quit.store(true);
  worker.join();
  const auto session_end = Clock::now();

  bool whole = false;
  if (measured) {
    const Stretch::Mark& a = stretch.Start();
    const Stretch::Mark& b = stretch.End();
    const double wall = std::chrono::duration<double>(b.wall - a.wall).count();
    const double per_block = std::chrono::duration<double>(sim::BChannelTime(kDataPcBytes, kBChannelBitsPerSecond) +
                                                           sim::BChannelTime(kAnswerBytes, kBChannelBitsPerSecond))
                                 .count();
    const double floor = blocks * per_block;
    const double before = std::chrono::duration<double>(stretch.NegotiatedAt() - session_start).count();
    whole = ArrivedWhole(dir / "site.usr.partial", static_cast<std::size_t>(blocks) + 7);
    std::printf("ZEL-300 range download over ISDN at %d bit/s, far end answering at once\n", kBChannelBitsPerSecond);
    std::printf("call, negotiation and block announcement: %.3f s; whole session until Quit: %.3f s (result %d)\n",
                before, std::chrono::duration<double>(session_end - session_start).count(), g_nSessionResult.load());
    std::printf("stretch of %d blocks: wall %.3f s, line floor %.3f s (%.1f ms a block)\n", blocks, wall, floor,
                per_block * 1000);
    std::printf("CPU over the stretch: process %.3f s (%.2f %% of a core), session thread %.3f s (%.2f %%)\n",
                b.process_cpu - a.process_cpu, 100 * (b.process_cpu - a.process_cpu) / wall, b.thread_cpu - a.thread_cpu,
                100 * (b.thread_cpu - a.thread_cpu) / wall);
    (void)PrintAim("ISDN download wall time / line floor", wall / floor, AimKind::kAtMost, 1.1);
    (void)PrintAim("process CPU while the download waits (% of a core)", 100 * (b.process_cpu - a.process_cpu) / wall,
                   AimKind::kAtMost, 2.0);
    std::printf("the blocks arrived whole: %s\n", whole ? "yes" : "NO");
  } else {
    std::fprintf(stderr, "isdn_download_bench: the download did not reach %d blocks (result %d)\n", blocks + 7,
                 g_nSessionResult.load());
  }

  SetStatusLineListener(nullptr);
  isdn_session::SetIsdnAbortFlag(nullptr);
  isdn_session::SetIsdnStartFolder("", false);
  platform::InstallProfile(nullptr);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return measured && whole ? 0 : 1;
}
