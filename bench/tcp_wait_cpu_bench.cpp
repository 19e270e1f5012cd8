// What a TCP session costs while it waits: the database session runs headless against an exchange
// that never answers, and while the session sits in its negotiation (waits for NEGO_START and the
// password's answer, at real protocol time) the whole process's CPU time (user and system, from
// getrusage) is taken over the wall time. The socket thread waits for data without polling, and
// the frame receiver's waits are the socket thread's, so the figure should stay near nothing.
//
//   tcp_wait_cpu_bench [seconds to measure, default 8]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_aims.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "engine/transfer/headless_host.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "sim/tcp_exchange.h"

namespace {

// Notes when the connection stands, so the measurement covers the negotiation's waits only.
class ConnectWatch final : public StatusLineListener {
 public:
  void PostTraceLine(int /*slot*/, std::string_view text) override {
    if (text == "Connecting to system...Success") connected.store(true);
    if (text == "Connecting to system...Fail") failed.store(true);
  }
  std::atomic<bool> connected{false};
  std::atomic<bool> failed{false};
};

double CpuSeconds() {
  rusage usage{};
  (void)::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const int measure_seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tcp_wait_cpu_bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  platform::MemoryProfileStore profile;
  platform::InstallProfile(&profile);
  profile.Write(settings::kConnectionType, 1);
  profile.Write(settings::kSystemType, 0);
  profile.Write(settings::kUpDownSelect, 1);  // a download: no file is read before the negotiation
  SetTraceLocation(dir.string(), "12171700");
  ConnectWatch watch;
  SetStatusLineListener(&watch);

  sim::Script script;
  script.mute = true;
  sim::TcpExchange exchange(sim::UniqueLoopbackAddress(), script);
  if (!exchange.Listening()) {
    std::fprintf(stderr, "tcp_wait_cpu_bench: the exchange could not listen on %s\n", exchange.Address().c_str());
    return 1;
  }
  g_strRemoteAddress = exchange.Address();
  g_strDBFilePath = (dir / "site.usr").string();

  HeadlessSessionHost host;
  std::thread worker([&host] { (void)SessionThreadProc(host, DatabaseSessions()); });
  g_evSessionStart.Set();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watch.connected.load() && !watch.failed.load() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  bool measured = false;
  if (watch.connected.load()) {
    const double cpu_before = CpuSeconds();
    const auto wall_before = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(measure_seconds));
    const double cpu = CpuSeconds() - cpu_before;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_before).count();
    const double percent = 100.0 * cpu / wall;
    std::printf("TCP session waiting in its negotiation on a mute exchange: %.3f s CPU over %.1f s (%.2f %% of a core)\n",
                cpu, wall, percent);
    (void)PrintAim("process CPU while the session waits (% of a core)", percent, AimKind::kAtMost, 2.0);
    measured = true;
  } else {
    std::fprintf(stderr, "tcp_wait_cpu_bench: the session did not connect\n");
  }

  // The exchange goes away: the session finds the link lost and ends.
  exchange.DropLink();
  worker.join();
  exchange.Stop();
  SetStatusLineListener(nullptr);
  platform::InstallProfile(nullptr);
  std::filesystem::remove_all(dir);
  return measured ? 0 : 1;
}
