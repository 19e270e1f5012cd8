// rcu-sim: the simulated exchange on a pseudo-terminal, for trying dbferry and swlift by hand.
// It prints the device path to give the programs as their serial port ("COMConfiguration"/"COM1"
// in their settings), then shows what the PC sends until stdin is closed (Ctrl-D) or Ctrl-C.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"

namespace {

constexpr std::string_view kUsage =
    "usage: rcu-sim [--version TEXT] [--console-password TEXT] [--admin-password TEXT]\n"
    "  --version TEXT           the exchange's version text (default QT30P-A1.00)\n"
    "  --console-password TEXT  the console's login password (default abcdef)\n"
    "  --admin-password TEXT    four characters, or empty for none (default 1234)\n";

bool ParseArguments(int argc, char** argv, sim::Script& script) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      std::fputs(kUsage.data(), stdout);
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (option == "--version") {
      script.version_text = value;
    } else if (option == "--console-password") {
      script.console_password = value;
    } else if (option == "--admin-password") {
      if (!value.empty() && value.size() != 4) return false;
      script.admin_password = {};
      for (std::size_t k = 0; k < value.size(); ++k) script.admin_password[k] = static_cast<std::uint8_t>(value[k]);
    } else {
      return false;
    }
  }
  return true;
}

std::string Hex(const sim::Bytes& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    std::array<char, 4> hex{};
    std::snprintf(hex.data(), hex.size(), " %02x", byte);
    text += hex.data();
  }
  return text;
}

// Prints what happened since the last call.
void ShowNews(const sim::Record& record, sim::Record& shown) {
  if (record.prompts_sent > shown.prompts_sent) std::printf("console: prompt sent\n");
  for (std::size_t i = shown.wrong_console_passwords.size(); i < record.wrong_console_passwords.size(); ++i) {
    std::printf("console: wrong password\n");
  }
  if (record.console_logins > shown.console_logins) std::printf("console: logged in\n");
  for (std::size_t i = shown.frames.size(); i < record.frames.size(); ++i) {
    std::printf("frame from PC:%s\n", Hex(record.frames[i]).c_str());
  }
  if (record.link_lost && !shown.link_lost) std::printf("link lost\n");
  std::fflush(stdout);
  shown = record;
}

}  // namespace

int main(int argc, char** argv) {
  sim::Script script;
  if (!ParseArguments(argc, argv, script)) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }

  // Ctrl-C and termination arrive as readable bytes, so one poll waits for them and stdin.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
  const platform::UniqueFd signal_fd(::signalfd(-1, &signals, SFD_CLOEXEC));
  if (!signal_fd) {
    std::perror("signalfd");
    return 1;
  }

  try {
    sim::PtyPair pair = sim::PtyPair::Open();
    std::printf("%s\n", pair.SlavePath().c_str());
    std::fflush(stdout);

    sim::SimulatedExchange exchange(pair.TakeMaster(), script);
    exchange.Start();

    sim::Record shown;
    bool running = true;
    while (running) {
      std::array<pollfd, 2> waiting{{{STDIN_FILENO, POLLIN, 0}, {signal_fd.Get(), POLLIN, 0}}};
      const int ready = ::poll(waiting.data(), waiting.size(), 200);
      if (ready < 0 && errno != EINTR) break;
      if (waiting[1].revents != 0) running = false;
      if (waiting[0].revents != 0) {
        std::array<char, 256> ignored{};
        if (::read(STDIN_FILENO, ignored.data(), ignored.size()) <= 0) running = false;
      }
      const sim::Record record = exchange.Record();
      ShowNews(record, shown);
      if (record.ended) running = false;
    }
    exchange.Stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rcu-sim: %s\n", error.what());
    return 1;
  }
  return 0;
}
