// rcu-sim: the simulated exchange, for trying dbferry and swlift by hand. On a pseudo-terminal it
// prints the device path to give the programs as their serial port ("COMConfiguration"/"COM1" in
// their settings); with --modem it plays a dial-up modem whose calls to the number reach the
// exchange, and prints the modem's tty to name in the modem settings; with --tcp it listens on a
// loopback address at the exchange's ports and prints the address to type in as the IP address. Then it shows what the PC sends until stdin is closed
// (Ctrl-D) or Ctrl-C. It listens on loopback addresses only: its passwords are built in.
// Data phases run as the exchange runs them: ZMODEM through lrzsz (in a private temporary folder,
// removed at the end), or FAST on TCP and USB where the PC would choose FAST for the system the
// version text names; an upgrade's image is summed and verified, and what happens is printed.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "engine/session/version_checks.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "links/link_code.h"
#include "platform/unique_fd.h"
#include "sim/fast_data_phase.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"
#include "sim/sim_modem.h"
#include "sim/tcp_exchange.h"
#include "sim/usb_exchange.h"
#include "sim/usb_fast_data_phase.h"

namespace {

constexpr std::string_view kUsage =
    "usage: rcu-sim [--tcp 127.0.0.N | --usb | --modem NUMBER] [--version TEXT] [--console-password TEXT] [--admin-password TEXT]\n"
    "               [--nack-verifications N] [--silent-boot-rom]\n"
    "  --tcp 127.0.0.N           listen on this loopback address (ports 5002 and 9777) instead of\n"
    "                            a pseudo-terminal; no console login over TCP\n"
    "  --usb                     be the device of the simulated USB library (libTOVE_BRIX.so);\n"
    "                            prints the TOVE_BRIX_SIM_SOCKET=... line to export and the library\n"
    "                            to name in the \"USB\"/\"Library\" setting\n"
    "  --modem NUMBER            be a dial-up modem (AT commands) on a pseudo-terminal: a call to\n"
    "                            NUMBER connects to the exchange, any other number gets NO CARRIER;\n"
    "                            prints the tty to name in the settings (\"Modems\"/\"Line0Device\")\n"
    "  --version TEXT            the exchange's version text (default QT30P-A1.00); on TCP and USB\n"
    "                            the data phases use FAST where the programs would for the system\n"
    "                            it names, else ZMODEM\n"
    "  --console-password TEXT   the console's login password (default abcdef)\n"
    "  --admin-password TEXT     four characters, or empty for none (default 1234)\n"
    "  --nack-verifications N    refuse the first N verifications of an upgrade's image (default 0);\n"
    "                            later ones are confirmed when the checksum matches the image received\n"
    "  --silent-boot-rom         never answer an upgrade's boot-ROM check\n"
    "A download sends a test pattern. An upgrade prints \"image received: <bytes> bytes, checksum <sum>\"\n"
    "for each image, \"verification: ACK\" or \"verification: NACK\" for each answer to its checksum,\n"
    "and \"flash-up\" when it confirms the request to flash up.\n";

struct Options {
  sim::Script script;
  std::string tcp_address;
  bool usb = false;
  std::string modem_number;
};

// A whole decimal number from 0 to 1000.
bool ParseCount(std::string_view text, int& count) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  return error == std::errc() && end == text.data() + text.size() && !text.empty() && count >= 0 && count <= 1000;
}

bool ParseArguments(int argc, char** argv, Options& options) {
  sim::Script& script = options.script;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (option == "--help") {
      std::fputs(kUsage.data(), stdout);
      std::exit(0);
    }
    if (option == "--usb") {
      options.usb = true;
      continue;
    }
    if (option == "--silent-boot-rom") {
      script.silent_answers[sim::Request::kBootRomCheck] = std::numeric_limits<int>::max();
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (option == "--tcp") {
      options.tcp_address = value;
    } else if (option == "--modem") {
      if (value.empty()) return false;
      options.modem_number = value;
    } else if (option == "--nack-verifications") {
      int count = 0;
      if (!ParseCount(value, count)) return false;
      script.answer_sequences[sim::Request::kChecksum].assign(static_cast<std::size_t>(count),
                                                              sim::ChecksumNack(CHECKSUM_TARGET_IMAGE));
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

// The system a version text names: the first whose version check it passes, the systems known by
// two digits first ("QT84..." is a TOVE BRIX, though a ZEL-300 would accept it as well).
SystemKind SystemOf(std::string_view version) {
  for (const SystemKind kind : {SystemKind::kZel20, SystemKind::kToveBrix, SystemKind::kZel60, SystemKind::kToveBrixIp,
                                SystemKind::kZel300Exp, SystemKind::kZel100, SystemKind::kZel300}) {
    if (SystemMismatchMessage(kind, version).empty()) return kind;
  }
  return SystemKind::kUnknown;
}

// What a download sends: a pattern a person can recognise in the file.
sim::Bytes Pattern(std::uint32_t /*address*/, std::uint32_t size) {
  sim::Bytes bytes(size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

// The data phase of the link (link_code: LINK_SERIAL, LINK_TCP or LINK_USB), as the PC chooses it.
std::function<void(const sim::DataPhase&)> DataPhaseOf(std::uint16_t link_code, const std::string& version,
                                                       const std::filesystem::path& folder) {
  if (UsesFastTransfer(link_code, SystemOf(version), version)) {
    if (link_code == LINK_USB) return sim::UsbFastDataPhase(std::make_shared<sim::UsbFastRecord>(), Pattern);
    return sim::FastDataPhase(std::make_shared<sim::FastRecord>(), Pattern);
  }
  auto zmodem = sim::LrzszDataPhase(folder.string(), std::make_shared<sim::LrzszRecord>(), Pattern);
  return link_code == LINK_USB ? sim::OverUsbPackets(std::move(zmodem)) : zmodem;
}

// A folder of this process's own (0700) for what lrzsz receives and sends, removed at the end.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "rcu-sim-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  [[nodiscard]] const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// What a frame of the exchange tells a person trying an upgrade, if anything.
const char* UpgradeNews(const sim::Bytes& frame) {
  if (frame.size() < 4 || frame[1] != SERVICE_SW_UPGRADE) return nullptr;
  const bool image = frame.size() >= 6 && frame[3] == 1 && frame[4] == CHECKSUM_TARGET_IMAGE;
  if (frame[2] == CHECKSUM_ACK && image) return "verification: ACK";
  if (frame[2] == CHECKSUM_NACK && image) return "verification: NACK";
  if (frame[2] == FLASH_UP_ACK) return "flash-up";
  return nullptr;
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
  for (std::size_t i = shown.images.size(); i < record.images.size(); ++i) {
    std::printf("image received: %zu bytes, checksum %04x\n", record.images[i].size(), sim::ImageSum(record.images[i]));
  }
  for (std::size_t i = shown.frames_sent.size(); i < record.frames_sent.size(); ++i) {
    if (const char* news = UpgradeNews(record.frames_sent[i])) std::printf("%s\n", news);
  }
  if (record.link_lost && !shown.link_lost) std::printf("link lost\n");
  std::fflush(stdout);
  shown = record;
}

// Shows what happens until stdin is closed, Ctrl-C, or (for a one-off link) the exchange ends.
// connections: the session connections so far, or -1 for a link that is never replaced.
// more_news: prints what the link itself has to tell since it was last called (may be empty).
template <typename Exchange>
void ShowUntilEnd(const Exchange& exchange, int signal_fd, const std::function<int()>& connections,
                  const std::function<void()>& more_news = {}) {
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
    if (more_news) more_news();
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

// The calls of a simulated modem, seen as one exchange whose record is that of the current call.
class ModemCalls {
 public:
  explicit ModemCalls(const sim::SimulatedModem& modem) : modem_(modem) {}
  [[nodiscard]] sim::Record Record() const {
    const std::shared_ptr<sim::SimulatedExchange> exchange = modem_.Exchange();
    return exchange ? exchange->Record() : sim::Record{};
  }

  // Prints the modem's own news: numbers dialled, hang-ups, the carrier lost.
  void ShowNews() {
    const sim::ModemRecord record = modem_.Record();
    for (std::size_t i = shown_.dialled.size(); i < record.dialled.size(); ++i) {
      std::printf("modem: dialling %s\n", record.dialled[i].c_str());
    }
    if (record.hang_ups > shown_.hang_ups) std::printf("modem: hung up\n");
    if (record.carrier_lost && !shown_.carrier_lost) std::printf("modem: carrier lost\n");
    std::fflush(stdout);
    shown_ = record;
  }

 private:
  const sim::SimulatedModem& modem_;
  sim::ModemRecord shown_;
};

int main(int argc, char** argv) {
  Options options;
  if (!ParseArguments(argc, argv, options) ||
      (options.usb ? 1 : 0) + (options.tcp_address.empty() ? 0 : 1) + (options.modem_number.empty() ? 0 : 1) > 1) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  sim::Script& script = options.script;
  const std::string& tcp_address = options.tcp_address;
  const bool usb = options.usb;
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
    const PrivateFolder folder;
    const std::uint16_t link_code = !tcp_address.empty()             ? LINK_TCP
                                    : usb                              ? LINK_USB
                                    : !options.modem_number.empty() ? LINK_MODEM
                                                                       : LINK_SERIAL;
    script.data_phase = DataPhaseOf(link_code, script.version_text, folder.Path());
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

    if (!options.modem_number.empty()) {
      sim::ModemScript modem_script;
      modem_script.numbers.emplace(options.modem_number, sim::DialOutcome{});
      modem_script.exchange = script;
      sim::SimulatedModem modem(std::move(modem_script));
      std::printf("%s\n", modem.SlavePath().c_str());
      std::fflush(stdout);
      ModemCalls calls(modem);
      ShowUntilEnd(
          calls, signal_fd.Get(), [&modem] { return modem.Record().calls; }, [&calls] { calls.ShowNews(); });
      modem.Stop();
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
