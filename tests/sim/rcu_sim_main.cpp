// rcu-sim: the simulated exchange, for trying dbferry and swlift by hand. On a pseudo-terminal it
// prints the device path to give the programs as their serial port ("COMConfiguration"/"COM1" in
// their settings); with --tcp it listens on a loopback address at the exchange's ports and prints
// the address to type in as the IP address. Then it shows what the PC sends until stdin is closed
// (Ctrl-D) or Ctrl-C. It listens on loopback addresses only: its passwords are built in.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"
#include "sim/tcp_exchange.h"
#include "sim/usb_exchange.h"

namespace {

constexpr std::string_view kUsage =
    "usage: rcu-sim [--tcp 127.0.0.N | --usb] [--version TEXT] [--console-password TEXT] [--admin-password TEXT]\n"
    "  --tcp 127.0.0.N          listen on this loopback address (ports 5002 and 9777) instead of\n"
    "                           a pseudo-terminal; no console login over TCP\n"
    "  --usb                    be the device of the simulated USB library (libTOVE_BRIX.so);\n"
    "                           prints the TOVE_BRIX_SIM_SOCKET=... line to export and the library\n"
    "                           to name in the \"USB\"/\"Library\" setting\n"
    "  --version TEXT           the exchange's version text (default QT30P-A1.00)\n"
    "  --console-password TEXT  the console's login password (default abcdef)\n"
    "  --admin-password TEXT    four characters, or empty for none (default 1234)\n";

bool ParseArguments(int argc, char** argv, sim::Script& script, std::string& tcp_address, bool& usb) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      std::fputs(kUsage.data(), stdout);
      std::exit(0);
    }
    if (option == "--usb") {
      usb = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (option == "--tcp") {
      tcp_address = value;
    } else if (option == "--version") {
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
  if (record.service_end && record.service_end != shown.service_end) std::printf("service ended\n");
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

// Shows what happens until stdin is closed, Ctrl-C, or (for a one-off link) the exchange ends.
// connections: the session connections so far, or -1 for a link that is never replaced.
template <typename Exchange>
void ShowUntilEnd(const Exchange& exchange, int signal_fd, const std::function<int()>& connections) {
  sim::Record shown;
  int shown_connections = 0;
  bool running = true;
  while (running) {
    std::array<pollfd, 2> waiting{{{STDIN_FILENO, POLLIN, 0}, {signal_fd, POLLIN, 0}}};
    const int ready = ::poll(waiting.data(), waiting.size(), 200);
    if (ready < 0 && errno != EINTR) break;
    if (waiting[1].revents != 0) running = false;
    if (waiting[0].revents != 0) {
      std::array<char, 256> ignored{};
      if (::read(STDIN_FILENO, ignored.data(), ignored.size()) <= 0) running = false;
    }
    if (const int now = connections(); now > shown_connections) {
      // A new session connection: its record starts empty.
      std::printf("PC connected\n");
      shown_connections = now;
      shown = sim::Record{};
    }
    const sim::Record record = exchange.Record();
    ShowNews(record, shown);
    if (record.ended && connections() < 0) running = false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  sim::Script script;
  std::string tcp_address;
  bool usb = false;
  if (!ParseArguments(argc, argv, script, tcp_address, usb) || (usb && !tcp_address.empty())) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  if (!tcp_address.empty() && !sim::IsLoopbackAddress(tcp_address)) {
    std::fprintf(stderr,
                 "rcu-sim: %s is not a dotted IPv4 address in 127.0.0.0/8. The simulated exchange answers with built-in "
                 "test passwords and listens on nothing a network can reach.\n",
                 tcp_address.c_str());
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
    if (!tcp_address.empty()) {
      sim::TcpExchange exchange(tcp_address, script);
      if (!exchange.Listening()) {
        std::fprintf(stderr, "rcu-sim: cannot listen on %s at ports %d and %d (is another exchange there?)\n",
                     tcp_address.c_str(), sim::kSessionPort, sim::kFastDataPort);
        return 1;
      }
      std::printf("%s\n", exchange.Address().c_str());
      std::fflush(stdout);
      ShowUntilEnd(exchange, signal_fd.Get(), [&exchange] { return exchange.Connections(); });
      exchange.Stop();
      return 0;
    }

    if (usb) {
      // The socket lives in this process's own 0700 folder, removed when it ends.
      sim::UsbExchange exchange(sim::UsbSimSocketPath(), script);
      if (!exchange.Listening()) {
        std::fprintf(stderr, "rcu-sim: cannot listen at %s\n", sim::UsbSimSocketPath().c_str());
        return 1;
      }
      std::printf("TOVE_BRIX_SIM_SOCKET=%s\n", sim::UsbSimSocketPath().c_str());
      std::printf("%s\n", sim::UsbSimLibraryPath().c_str());
      std::fflush(stdout);
      ShowUntilEnd(exchange, signal_fd.Get(), [&exchange] { return exchange.DeviceOpens(); });
      exchange.Stop();
      return 0;
    }

    sim::PtyPair pair = sim::PtyPair::Open();
    std::printf("%s\n", pair.SlavePath().c_str());
    std::fflush(stdout);

    sim::SimulatedExchange exchange(pair.TakeMaster(), script);
    exchange.Start();
    ShowUntilEnd(exchange, signal_fd.Get(), [] { return -1; });
    exchange.Stop();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "rcu-sim: %s\n", error.what());
    return 1;
  }
  return 0;
}
