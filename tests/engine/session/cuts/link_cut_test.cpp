// The link cut at every step of a session, for each program and link: dbferry's upload and
// download and swlift's upgrade over the serial cable, a dialled modem call, TCP, USB and ISDN,
// against the simulated exchange with real transfers (our ZMODEM against lrzsz, FAST over USB for
// a ZEL-20, the ISDN data frames). The exchange takes the link away where the row says (the cable
// pulled, the carrier or the call lost, the USB device pulled out), or the link goes in the middle
// of the data.
//
// Every row expects the same of the session: it reports a failure (dbferry's and swlift's
// data-success flag false, an ISDN session's result not success) and the user's file is byte for
// byte what it was; it ends within the step's retries and time-outs at sped-up protocol time; its
// thread has ended; the PC has let go of the link (the descriptors and threads of the process back
// to their count before the session, the modem hung up, the ISDN call cleared and CAPI released);
// and its status lines end as the row says. A cut at the service end comes after the whole range
// has moved: there the data phase's success stands and the file holds the range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"
#include "common/file_bytes.h"
#include "engine/core/db_file_header.h"
#include "engine/core/frames.h"
#include "engine/session/database_file.h"
#include "engine/session/isdn/isdn_trace_files.h"
#include "engine/session/isdn_settings.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "links/isdn/capi_api.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_library.h"
#include "links/usb/usb_removal_watch.h"
#include "modem_call_fixture.h"
#include "session_harness.h"
#include "session_test_base.h"
#include "sim/build_kind.h"
#include "sim/capi/isdn_data_phase.h"
#include "sim/capi/isdn_exchange.h"
#include "sim/fast_data_phase.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"
#include "sim/tcp_exchange.h"
#include "sim/usb_device_listener.h"
#include "sim/usb_exchange.h"
#include "sim/usb_fast_data_phase.h"

namespace link_cut_test {

namespace fs = std::filesystem;
using sim::Request;

// kTcpFast and kUsbFast: TCP and USB with a ZEL-20, whose data phases go by FAST (on a data
// connection of their own over TCP, in FAST frames over USB) instead of ZMODEM.
enum class Link { kSerial, kModem, kTcp, kUsb, kIsdn, kTcpFast, kUsbFast };
enum class Program { kUpload, kDownload, kUpgrade };

// Where the link goes.
enum class Step {
  kLogin,         // the console's prompt asked for
  kPassword,      // PASSWORD_REQ
  kService,       // SERVICE_REQ
  kVersion,       // VERSION_REQ
  kBlockInfo,     // DATABASE_INF
  kServiceStart,  // SERVICE_START_REQ
  kBootRom,       // the boot-ROM check
  kDataStart,     // right after the answer that opens the data phase
  kDataMiddle,    // once half the data has moved
  kVerify,        // the image's CHECKSUM_INF
  kRestart,       // RESTART_REQ, after a refused checksum
  kFlashUp,       // FLASH_UP_REQ
  kServiceEnd,    // SERVICE_END_INF
};

// One row: the link, the step where it is cut, the status line of the step that failed (the last
// line with "Fail" in it; on ISDN the session's result code, "result <n>") and the last status
// line of the session.
struct CutRow {
  Link link;
  Step step;
  const char* failure;
  const char* last_line;
};

struct CutCase {
  Program program;
  CutRow row;
};

const char* LinkName(Link link) {
  switch (link) {
    case Link::kSerial: return "Serial";
    case Link::kModem: return "Modem";
    case Link::kTcp: return "Tcp";
    case Link::kUsb: return "Usb";
    case Link::kIsdn: return "Isdn";
    case Link::kTcpFast: return "TcpFast";
    case Link::kUsbFast: return "UsbFast";
  }
  return "?";
}

const char* StepName(Step step) {
  switch (step) {
    case Step::kLogin: return "Login";
    case Step::kPassword: return "Password";
    case Step::kService: return "Service";
    case Step::kVersion: return "Version";
    case Step::kBlockInfo: return "BlockInfo";
    case Step::kServiceStart: return "ServiceStart";
    case Step::kBootRom: return "BootRom";
    case Step::kDataStart: return "DataStart";
    case Step::kDataMiddle: return "DataMiddle";
    case Step::kVerify: return "Verify";
    case Step::kRestart: return "Restart";
    case Step::kFlashUp: return "FlashUp";
    case Step::kServiceEnd: return "ServiceEnd";
  }
  return "?";
}

std::string CaseName(const ::testing::TestParamInfo<CutCase>& info) {
  const char* program = info.param.program == Program::kUpload     ? "Upload"
                        : info.param.program == Program::kDownload ? "Download"
                                                                   : "Upgrade";
  return std::string(program) + LinkName(info.param.row.link) + "CutAt" + StepName(info.param.row.step);
}

std::vector<CutCase> Cases(Program program, const std::vector<CutRow>& rows) {
  std::vector<CutCase> cases;
  for (const CutRow& row : rows) cases.push_back({program, row});
  return cases;
}

// A ZEL-100 (dbferry's System Type 2): one block of 576 KiB, moved by ZMODEM on every link but ISDN.
constexpr int kDbferryZel100 = 2;
constexpr char kZel100Version[] = "QT90P-B1.00";
constexpr std::uint32_t kZel100Address = 0x01000000;
constexpr std::uint32_t kZel100Block = 0x90000;
// A ZEL-20 (System Type 3 in both programs): one block of 512 KiB, moved by FAST on TCP and USB.
constexpr int kZel20 = 3;
constexpr char kZel20Version[] = "QT66P-A1.00";
constexpr std::uint32_t kZel20Address = 0x01000000;
constexpr std::uint32_t kZel20Block = 0x80000;
// swlift's ZEL-300 (System Type 0): the image goes by ZMODEM.
constexpr int kSwliftZel300 = 0;
constexpr char kZel300Version[] = "QT30P-A1.00";
constexpr std::size_t kImageSize = 64 * 1024 + 1;
constexpr char kConsolePassword[] = "kvmtrz";
constexpr char kIsdnNumber[] = "0123456789";

// The longest a cut session may take, in protocol seconds. Before the data phase: the steps
// before the cut at their usual pace, the failing step's three waits (up to about 16 s each on
// TCP) and the pauses after it. From the data phase on, also the data that moved before the cut
// (real time, multiplied by the speed-up here) and the transfer's own time-outs. Generous on
// purpose: this bounds a session that should end, it does not time one.
double ProtocolBudgetSeconds(Step step) {
  switch (step) {
    case Step::kLogin:
    case Step::kPassword:
    case Step::kService:
    case Step::kVersion:
    case Step::kBlockInfo:
    case Step::kServiceStart:
    case Step::kBootRom: return 60;
    case Step::kDataStart:
    case Step::kDataMiddle:
    case Step::kVerify:
    case Step::kRestart:
    case Step::kFlashUp:
    case Step::kServiceEnd: break;
  }
  return 240;
}
// Nothing may hang: past this (real time, every build) the row fails.
constexpr auto kHangLimit = std::chrono::seconds(90);

int CountEntries(const char* folder) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    (void)entry;
    ++count;
  }
  return count;
}
int OpenDescriptors() { return CountEntries("/proc/self/fd"); }
std::string DescriptorList() {
  std::string list;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    list += entry.path().filename().string() + "->" + fs::read_symlink(entry.path(), error).string() + " ";
  }
  return list;
}
int Threads() { return CountEntries("/proc/self/task"); }

class LinkCut : public harness::SessionTestBase, public ::testing::WithParamInterface<CutCase> {
 protected:
  void SetUp() override {
    const CutCase& c = GetParam();
    const int connection_type = ConnectionType(c.row.link);
    if (c.program == Program::kUpgrade) {
      SetUpUpgrade("link_cut", "12180400", connection_type, Fast() ? kZel20 : kSwliftZel300, Fast() ? "AB66.BIN" : "30A1.BIN",
                   kImageSize);
    } else {
      SetUpSession("link_cut", "12180400", connection_type);
      profile_.Write(settings::kSystemType, Fast() ? kZel20 : kDbferryZel100);
      if (c.program == Program::kUpload) {
        Upload();
        harness::WriteDatabaseFile(db_file_, Version(), BlockSize());
      } else {
        Download();
        testfiles::WriteFileBytes(db_file_, harness::kUsersOldFile);
      }
    }
    profile_.Write(settings::kConsolePassword, kConsolePassword);
    host_.UseRealTransfers(true);
    // The address is claimed for the test program's life: drawn before the counts are taken.
    if (ConnectionType(c.row.link) == 1) g_strRemoteAddress = sim::UniqueLoopbackAddress();
    // So is the pipe of the USB removal notices, made at the first USB session.
    if (ConnectionType(c.row.link) == 4) (void)UsbNotificationFd();
    // ThreadSanitizer's runtime starts a thread of its own once the program makes its first one.
    std::thread([] {}).join();
    users_file_ = harness::ReadFile(db_file_);
    // The trace file stays open from its first line on: open it before the counts are taken.
    AddStatusLine("");
    status_.Clear();
  }

  void TearDown() override {
    StopPeer();
    TearDownSession();
  }

  static int ConnectionType(Link link) {
    switch (link) {
      case Link::kIsdn: return 0;
      case Link::kTcp:
      case Link::kTcpFast: return 1;
      case Link::kSerial: return 2;
      case Link::kModem: return 3;
      case Link::kUsb:
      case Link::kUsbFast: return 4;
    }
    return -1;
  }

  bool Upgrade() const { return GetParam().program == Program::kUpgrade; }
  bool Fast() const { return GetParam().row.link == Link::kTcpFast || GetParam().row.link == Link::kUsbFast; }
  const char* Version() const {
    if (Fast()) return kZel20Version;
    return Upgrade() ? kZel300Version : kZel100Version;
  }
  std::uint32_t BlockSize() const { return Fast() ? kZel20Block : kZel100Block; }

  // Where the exchange cuts the link, for the steps it cuts at itself.
  std::optional<sim::LinkCut> ExchangeCut() const {
    const Link link = GetParam().row.link;
    switch (GetParam().row.step) {
      case Step::kLogin: return sim::LinkCut{Request::kConsoleEnter};
      case Step::kPassword: return sim::LinkCut{Request::kPassword};
      case Step::kService: return sim::LinkCut{Request::kService};
      case Step::kVersion: return sim::LinkCut{Request::kVersion};
      case Step::kBlockInfo: return sim::LinkCut{Request::kDatabaseInfo};
      case Step::kServiceStart: return sim::LinkCut{Request::kServiceStart};
      case Step::kBootRom: return sim::LinkCut{Request::kBootRomCheck};
      case Step::kDataStart: {
        // swlift's image follows the boot-ROM check, but over ISDN the service start.
        const bool after_boot_rom = Upgrade() && link != Link::kIsdn;
        return sim::LinkCut{after_boot_rom ? Request::kBootRomCheck : Request::kServiceStart, 1, true};
      }
      case Step::kDataMiddle: return std::nullopt;
      case Step::kVerify: return sim::LinkCut{Request::kChecksum};
      case Step::kRestart: return sim::LinkCut{Request::kRestart};
      case Step::kFlashUp: return sim::LinkCut{Request::kFlashUp};
      case Step::kServiceEnd: return sim::LinkCut{Request::kServiceEnd};
    }
    return std::nullopt;
  }

  sim::Script ExchangeScript() {
    const CutRow& row = GetParam().row;
    sim::Script script;
    script.console_password = kConsolePassword;
    script.admin_password = kAdminPassword;
    script.version_text = Version();
    const int connection_type = ConnectionType(row.link);
    script.console_login = connection_type != 1 && connection_type != 0;
    script.usb_console = connection_type == 4;
    script.cut = ExchangeCut();
    // The restart is asked for only after a refused checksum.
    if (row.step == Step::kRestart) script.answers[Request::kChecksum] = sim::ChecksumNack(CHECKSUM_TARGET_IMAGE);
    const sim::BlockContent content = Upgrade() ? sim::BlockContent(NoBlock) : sim::BlockContent(harness::ExchangeBlock);
    if (row.link == Link::kIsdn) {
      sim::IsdnDataFaults faults;
      // The line is lost in the middle of the data blocks.
      if (row.step == Step::kDataMiddle) faults.lose_line_at = static_cast<std::uint32_t>(MiddleOfTheData() / sim::kIsdnDataBytes);
      script.data_phase = sim::IsdnDataPhase(isdn_record_, content, faults);
    } else if (row.link == Link::kTcpFast) {
      // FAST moves the block faster than a watcher of the counters could cut it: the exchange's
      // data phase cuts the cable itself, the data connection and the session's with it.
      sim::FastFaults faults;
      if (row.step == Step::kDataMiddle) {
        faults.close_after = static_cast<std::size_t>(MiddleOfTheData());
        faults.reset = true;
        faults.cut_link = true;
      }
      script.data_phase = sim::FastDataPhase(tcp_fast_, content, faults);
    } else if (row.link == Link::kUsbFast) {
      // So is the USB device pulled out by the exchange's data phase.
      sim::UsbFastFaults faults;
      if (row.step == Step::kDataMiddle) faults.remove_after = static_cast<std::size_t>(MiddleOfTheData());
      script.data_phase = sim::UsbFastDataPhase(usb_fast_, content, faults);
    } else {
      auto lrzsz = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, content);
      script.data_phase = row.link == Link::kUsb ? sim::OverUsbPackets(std::move(lrzsz)) : std::move(lrzsz);
    }
    return script;
  }

  static sim::Bytes NoBlock(std::uint32_t, std::uint32_t) { return {}; }

  void StartPeer(const sim::Script& script) {
    switch (GetParam().row.link) {
      case Link::kSerial: {
        pty_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
        profile_.WriteString("COMConfiguration", "COM1", pty_->SlavePath());
        g_nPortIndex = 0;
        g_nBaudIndex = 6;
        serial_ = std::make_unique<sim::SimulatedExchange>(pty_->TakeMaster(), script);
        serial_->Start();
        break;
      }
      case Link::kModem: {
        sim::ModemScript modem;
        modem.numbers.emplace("5551234", sim::DialOutcome{});
        modem.exchange = script;
        call_.emplace(profile_, std::move(modem));
        ASSERT_TRUE(call_->Dial("5551234"));
        break;
      }
      case Link::kTcp:
      case Link::kTcpFast:
        // Another test program may take the address between its draw and the bind: then another one.
        for (int attempt = 0; attempt < 3 && !(tcp_ && tcp_->Listening()); ++attempt) {
          if (attempt > 0) g_strRemoteAddress = sim::UniqueLoopbackAddress();
          tcp_ = std::make_unique<sim::TcpExchange>(g_strRemoteAddress, script);
        }
        ASSERT_TRUE(tcp_->Listening());
        break;
      case Link::kUsb:
      case Link::kUsbFast:
        profile_.Write(settings::kUsbLibrary, sim::UsbSimLibraryPath());
        usb_ = std::make_unique<sim::UsbExchange>(sim::UsbSimSocketPath(), script);
        ASSERT_TRUE(usb_->Listening());
        break;
      case Link::kIsdn: {
        isdn::ResetCapiLayer();
        g_IsdnSettings = IsdnSettings{};
        g_strRemoteAddress = kIsdnNumber;
        isdn_session::SetIsdnStartFolder(dir_.string(), true);
        sim::IsdnLineScript line;
        line.network.answering_number = kIsdnNumber;
        line.exchange = script;
        isdn_ = std::make_unique<sim::IsdnExchange>(std::move(line));
        capi_ = std::make_unique<isdn::CapiLibrary>(sim::CapiSimLibraryFolder() + "/libcapi20.so.3");
        ASSERT_TRUE(capi_->Loaded()) << capi_->Reason();
        isdn::InstallCapi(capi_.get());
        break;
      }
    }
  }

  // Where the data phase is cut: half the block; an eighth of the image, which moves fast enough
  // that a later cut could come only after its end on a loaded machine.
  [[nodiscard]] long MiddleOfTheData() const {
    return static_cast<long>(Upgrade() ? kImageSize / 8 : BlockSize() / 2);
  }

  // The link lost in the middle of the data phase, from outside the exchange.
  void CutNow() {
    switch (GetParam().row.link) {
      case Link::kSerial: serial_->DropLink(); break;
      case Link::kModem: call_->Modem().LoseCarrier(); break;
      case Link::kTcp: tcp_->DropLink(); break;
      case Link::kUsb: usb_->RemoveDevice(); break;
      case Link::kIsdn:
      case Link::kTcpFast:
      case Link::kUsbFast: break;  // the exchange's data phase loses the line itself
    }
  }

  // What the far end sees of the PC letting go of the link.
  void ExpectThePeerSawTheRelease() {
    switch (GetParam().row.link) {
      case Link::kSerial:
      case Link::kTcp:
      case Link::kTcpFast:
        // The exchange took the link away itself; the PC's side shows in the descriptor count.
        break;
      case Link::kModem:
        EXPECT_TRUE(testing_support::Eventually([] { return !g_bModemConnected; }));
        call_->HangUp();
        EXPECT_TRUE(call_->Modem().Record().carrier_lost);
        break;
      case Link::kUsb:
      case Link::kUsbFast:
        // A device pulled out has nobody left to tell of its close: that the library let go of
        // it shows in the descriptor and thread counts.
        EXPECT_EQ(usb_->DeviceOpens(), 1);
        break;
      case Link::kIsdn:
        // The network hears of the clearing and the release on its own thread.
        EXPECT_TRUE(testing_support::Eventually([this] { return !isdn_->Network().CallUp(); })) << "the call is still up";
        EXPECT_TRUE(testing_support::Eventually([this] { return !isdn_->Network().Registered(); }))
            << "CAPI is still registered";
        break;
    }
  }

  void StopPeer() {
    serial_.reset();
    pty_.reset();
    call_.reset();
    tcp_.reset();
    usb_.reset();
    if (capi_) {
      isdn::ResetCapiLayer();
      isdn::InstallCapi(nullptr);
      isdn_session::SetIsdnStartFolder("", false);
      capi_.reset();
    }
    isdn_.reset();
  }

  // Runs the session as the progress dialog does; a session that does not end fails the row
  // (and, since its thread cannot be taken back, the test program).
  void RunCutSession() {
    const SessionEntries& sessions = Upgrade() ? UpgradeSessions() : DatabaseSessions();
    std::thread worker([this, &sessions] { SessionThreadProc(host_, sessions); });
    g_evSessionStart.Set();
    if (!testing_support::Eventually([this] { return host_.Finished(); }, kHangLimit)) {
      std::fprintf(stderr, "%s: the session hangs after the cut\n", CaseName({GetParam(), 0}).c_str());
      std::abort();
    }
    worker.join();
  }

  // The status lines with the test's folder written "<test folder>", without the progress marks
  // (their number is timing) and without the modem's notice of the lost carrier (written on the
  // telephony service's thread, where it falls among the session's lines is timing).
  [[nodiscard]] std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    for (std::string line : status_.Transcript()) {
      if (line.find_first_not_of(".#* ") == std::string::npos || line == "The call is disonnected") continue;
      for (std::size_t at = line.find(dir_.string()); at != std::string::npos; at = line.find(dir_.string(), at)) {
        line.replace(at, dir_.string().size(), "<test folder>");
      }
      lines.push_back(line);
    }
    return lines;
  }

  [[nodiscard]] std::string FailureLine() const {
    if (GetParam().row.link == Link::kIsdn) return "result " + std::to_string(g_nSessionResult.load());
    const std::vector<std::string> lines = Lines();
    const auto failed = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& line) {
      return line.ends_with("...Fail");
    });
    return failed == lines.rend() ? "<none>" : *failed;
  }

  // After a whole range: a download's file holds the exchange's block; an upload's file is the
  // user's, marked as holding the range (Flag1).
  void ExpectTheCompleteRangeInTheFile() {
    if (GetParam().program == Program::kDownload) {
      harness::ExpectFileHoldsTheExchangesBlock(db_file_, Fast() ? kZel20Address : kZel100Address, BlockSize());
      return;
    }
    std::vector<std::uint8_t> marked = users_file_;
    marked.at(kDbFlag1Offset) = Flag1BitsOfRange(0);
    EXPECT_EQ(harness::ReadFile(db_file_), marked);
  }

  // A failed download keeps its side file only when data arrived in it, and then the last line
  // says where; a side file with nothing but the header is gone. Whether a cut in the data phase
  // comes before the first byte reaches the file depends on the machine's pace, so both are right.
  void ExpectTheLastLine(const std::string& last, const std::string& without_side_file) {
    const std::filesystem::path side = db_file_.string() + kPartialDownloadSuffix;
    if (GetParam().program != Program::kDownload || !std::filesystem::exists(side)) {
      EXPECT_EQ(last, without_side_file);
      return;
    }
    EXPECT_GT(std::filesystem::file_size(side), static_cast<std::uintmax_t>(kDbHeaderSize)) << "a side file without data";
    EXPECT_EQ(last, "DB file was not replaced : partial data was kept in <test folder>/site.usr.partial");
  }

  std::vector<std::uint8_t> users_file_;
  std::shared_ptr<sim::LrzszRecord> lrzsz_ = std::make_shared<sim::LrzszRecord>();
  std::shared_ptr<sim::FastRecord> tcp_fast_ = std::make_shared<sim::FastRecord>();
  std::shared_ptr<sim::UsbFastRecord> usb_fast_ = std::make_shared<sim::UsbFastRecord>();
  std::shared_ptr<sim::IsdnDataRecord> isdn_record_ = std::make_shared<sim::IsdnDataRecord>();
  std::unique_ptr<sim::PtyPair> pty_;
  std::unique_ptr<sim::SimulatedExchange> serial_;
  std::optional<harness::DialledCall> call_;
  std::unique_ptr<sim::TcpExchange> tcp_;
  std::unique_ptr<sim::UsbExchange> usb_;
  std::unique_ptr<sim::IsdnExchange> isdn_;
  std::unique_ptr<isdn::CapiLibrary> capi_;
};

TEST_P(LinkCut, EndsAsAFailureAndReleasesTheLink) {
  const CutRow& row = GetParam().row;
  const int descriptors_before = OpenDescriptors();
  const int threads_before = Threads();
  StartPeer(ExchangeScript());
  if (HasFatalFailure()) return;

  const auto start = std::chrono::steady_clock::now();
  {
    std::optional<harness::OnceBytesDone> cut;
    if (row.step == Step::kDataMiddle) cut.emplace(MiddleOfTheData(), [this] { CutNow(); });
    RunCutSession();
  }
  const double protocol_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * kSpeedUp;

  const std::vector<std::string> lines = Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(FailureLine(), row.failure);
  ExpectTheLastLine(lines.back(), row.last_line);
  if (testing_support::kTimingIsFaithful) {
    EXPECT_LT(protocol_seconds, ProtocolBudgetSeconds(row.step));
  }
  if (row.step == Step::kServiceEnd) {
    // The link goes only after every byte of the range has moved and the PC has said its last
    // word: the data phase's success stands, and the file is the complete range.
    EXPECT_TRUE(g_bDataSuccess.load());
    ExpectTheCompleteRangeInTheFile();
  } else {
    // A failure, reported as one, and nothing of the user's lost.
    EXPECT_FALSE(g_bDataSuccess.load());
    if (row.link == Link::kIsdn) {
      EXPECT_NE(g_nSessionResult.load(), 0);
    }
    EXPECT_EQ(harness::ReadFile(db_file_), users_file_) << "the user's file changed";
  }

  // The link let go of, and nothing of the session left running.
  ExpectThePeerSawTheRelease();
  StopPeer();
  EXPECT_TRUE(testing_support::Eventually([&] { return OpenDescriptors() == descriptors_before; }))
      << OpenDescriptors() << " descriptors open, " << descriptors_before << " before the session: " << DescriptorList();
  EXPECT_TRUE(testing_support::Eventually([&] { return Threads() == threads_before; }))
      << Threads() << " threads, " << threads_before << " before the session";
}

// clang-format off
// An upload and a download end on the same lines, but for a cut in ISDN's data phase: there a
// failed download's last word is the reset of Flag1 in its side file.
std::vector<CutRow> DatabaseCuts(const char* isdn_data_last_line) {
  return {
      {Link::kSerial, Step::kLogin, "Accessing system...Fail", "Disconnecting Serial Port...Success"},
      {Link::kSerial, Step::kPassword, "Negotiating...Fail", "Disconnecting Serial Port...Success"},
      {Link::kSerial, Step::kService, "Negotiating...Fail", "Disconnecting Serial Port...Success"},
      {Link::kSerial, Step::kVersion, "Negotiating...Fail", "Disconnecting Serial Port...Success"},
      {Link::kSerial, Step::kBlockInfo, "DB confirming...Fail", "Disconnecting Serial Port...Success"},
      {Link::kSerial, Step::kServiceStart, "DB confirming...Fail", "Disconnecting Serial Port...Success"},
      {Link::kSerial, Step::kDataStart, "Sending data...Fail", "Disconnecting Serial Port...Success"},
      {Link::kSerial, Step::kDataMiddle, "Sending data...Fail", "Disconnecting Serial Port...Success"},
      {Link::kSerial, Step::kServiceEnd, "<none>", "Disconnecting Serial Port...Success"},
      {Link::kModem, Step::kLogin, "Accessing system...Fail", "Disconnecting Serial Port...Success"},
      {Link::kModem, Step::kPassword, "Negotiating...Fail", "Disconnecting Serial Port...Success"},
      {Link::kModem, Step::kService, "Negotiating...Fail", "Disconnecting Serial Port...Success"},
      {Link::kModem, Step::kVersion, "Negotiating...Fail", "Disconnecting Serial Port...Success"},
      {Link::kModem, Step::kBlockInfo, "DB confirming...Fail", "Disconnecting Serial Port...Success"},
      {Link::kModem, Step::kServiceStart, "DB confirming...Fail", "Disconnecting Serial Port...Success"},
      {Link::kModem, Step::kDataStart, "Sending data...Fail", "Disconnecting Serial Port...Success"},
      {Link::kModem, Step::kDataMiddle, "Sending data...Fail", "Disconnecting Serial Port...Success"},
      {Link::kModem, Step::kServiceEnd, "<none>", "Disconnecting Serial Port...Success"},
      {Link::kTcp, Step::kPassword, "Negotiating...Fail", "Erase up/downloading process...Success"},
      {Link::kTcp, Step::kService, "Negotiating...Fail", "Erase up/downloading process...Success"},
      {Link::kTcp, Step::kVersion, "Negotiating...Fail", "Erase up/downloading process...Success"},
      {Link::kTcp, Step::kBlockInfo, "Negotiating...Fail", "Erase up/downloading process...Success"},
      {Link::kTcp, Step::kServiceStart, "Negotiating...Fail", "Erase up/downloading process...Success"},
      {Link::kTcp, Step::kDataStart, "Sending data...Fail", "Erase up/downloading process...Success"},
      {Link::kTcp, Step::kDataMiddle, "Sending data...Fail", "Erase up/downloading process...Success"},
      {Link::kTcp, Step::kServiceEnd, "<none>", "Erase up/downloading process...Success"},
      {Link::kUsb, Step::kLogin, "Accessing system...Fail", "Disconnecting USB Port...Success"},
      {Link::kUsb, Step::kPassword, "Negotiating...Fail", "Disconnecting USB Port...Success"},
      {Link::kUsb, Step::kService, "Negotiating...Fail", "Disconnecting USB Port...Success"},
      {Link::kUsb, Step::kVersion, "Negotiating...Fail", "Disconnecting USB Port...Success"},
      {Link::kUsb, Step::kBlockInfo, "DB confirming...Fail", "Disconnecting USB Port...Success"},
      {Link::kUsb, Step::kServiceStart, "DB confirming...Fail", "Disconnecting USB Port...Success"},
      {Link::kUsb, Step::kDataStart, "Sending data...Fail", "Disconnecting USB Port...Success"},
      {Link::kUsb, Step::kDataMiddle, "Sending data...Fail", "Disconnecting USB Port...Success"},
      {Link::kUsb, Step::kServiceEnd, "<none>", "Disconnecting USB Port...Success"},
      {Link::kIsdn, Step::kPassword, "result 28", "  Now, verifying password .. "},
      {Link::kIsdn, Step::kService, "result 28", "  Now, negotiating service .. "},
      {Link::kIsdn, Step::kVersion, "result 28", "  Now, negotiating version..."},
      {Link::kIsdn, Step::kBlockInfo, "result 28", " Now, confirming database address and its size"},
      {Link::kIsdn, Step::kServiceStart, "result 28", " Now, confirming database address and its size"},
      {Link::kIsdn, Step::kDataStart, "result 31", isdn_data_last_line},
      {Link::kIsdn, Step::kDataMiddle, "result 31", isdn_data_last_line},
      {Link::kIsdn, Step::kServiceEnd, "result 0", "----------------- Success to set Flag1 : e0"},
      {Link::kTcpFast, Step::kDataMiddle, "Sending data...Fail", "Erase up/downloading process...Success"},
      {Link::kUsbFast, Step::kDataStart, "Sending data...Fail", "Disconnecting USB Port...Success"},
      {Link::kUsbFast, Step::kDataMiddle, "Sending data...Fail", "Disconnecting USB Port...Success"},
  };
}

const std::vector<CutRow> kUploadCuts = DatabaseCuts("  Now, transmitting first ROM file .. ");
const std::vector<CutRow> kDownloadCuts = DatabaseCuts("----------------- Success to reset Flag1 : e0");



// The exchange got the FLASH_UP_REQ before the link went: it may be flashing, and the session's
// last line says what to do.
constexpr char kMayBeFlashing[] = "Wait a few minutes (it resets itself when it is done), then check its S/W version.";

const std::vector<CutRow> kUpgradeCuts = {
    {Link::kSerial, Step::kLogin, "Accessing system...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kPassword, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kService, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kVersion, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kServiceStart, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kBootRom, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kDataStart, "Sending data...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kDataMiddle, "Sending data...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kVerify, "Requesting restart...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kRestart, "Requesting restart...Fail", "Disconnecting...Success"},
    {Link::kSerial, Step::kFlashUp, "Requesting flash...Fail", kMayBeFlashing},
    {Link::kModem, Step::kLogin, "Accessing system...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kPassword, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kService, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kVersion, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kServiceStart, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kBootRom, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kDataStart, "Sending data...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kDataMiddle, "Sending data...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kVerify, "Verifying...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kRestart, "Requesting restart...Fail", "Disconnecting...Success"},
    {Link::kModem, Step::kFlashUp, "Requesting flash...Fail", kMayBeFlashing},
    {Link::kTcp, Step::kPassword, "Negotiating...Fail", "Erase upgrading process...Success"},
    {Link::kTcp, Step::kService, "Negotiating...Fail", "Erase upgrading process...Success"},
    {Link::kTcp, Step::kVersion, "Negotiating...Fail", "Erase upgrading process...Success"},
    {Link::kTcp, Step::kServiceStart, "Negotiating...Fail", "Erase upgrading process...Success"},
    {Link::kTcp, Step::kBootRom, "Negotiating...Fail", "Erase upgrading process...Success"},
    {Link::kTcp, Step::kDataStart, "Sending data...Fail", "Erase upgrading process...Success"},
    {Link::kTcp, Step::kDataMiddle, "Sending data...Fail", "Erase upgrading process...Success"},
    {Link::kTcp, Step::kVerify, "Verifying...Fail", "Erase upgrading process...Success"},
    {Link::kTcp, Step::kRestart, "Requesting restart...Fail", "Erase upgrading process...Success"},
    {Link::kTcp, Step::kFlashUp, "Requesting flash...Fail", kMayBeFlashing},
    {Link::kUsb, Step::kLogin, "Accessing system...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kPassword, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kService, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kVersion, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kServiceStart, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kBootRom, "Negotiating...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kDataStart, "Sending data...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kDataMiddle, "Sending data...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kVerify, "Verifying...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kRestart, "Requesting restart...Fail", "Disconnecting...Success"},
    {Link::kUsb, Step::kFlashUp, "Requesting flash...Fail", kMayBeFlashing},
    {Link::kIsdn, Step::kPassword, "result 28", "  Now, verifying password .. "},
    {Link::kIsdn, Step::kService, "result 28", "  Now, negotiating service .. "},
    {Link::kIsdn, Step::kVersion, "result 28", "  Now, negotiating version..."},
    {Link::kIsdn, Step::kServiceStart, "result 28", "  Now, negotiating version..."},
    {Link::kIsdn, Step::kDataStart, "result 31", "  Now, transmitting first ROM file .. "},
    {Link::kIsdn, Step::kDataMiddle, "result 31", "  Now, transmitting first ROM file .. "},
    {Link::kIsdn, Step::kVerify, "result 29", "  Now, checking out ROM checksum .. "},
    {Link::kIsdn, Step::kRestart, "result 30", "   -- Restart transmission .. "},
    {Link::kIsdn, Step::kFlashUp, "result 28", kMayBeFlashing},
    {Link::kTcpFast, Step::kDataMiddle, "Sending data...Fail", "Erase upgrading process...Success"},
    {Link::kUsbFast, Step::kDataStart, "Sending data...Fail", "Disconnecting...Success"},
    {Link::kUsbFast, Step::kDataMiddle, "Sending data...Fail", "Disconnecting...Success"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(DbferryUpload, LinkCut, ::testing::ValuesIn(Cases(Program::kUpload, kUploadCuts)), CaseName);
INSTANTIATE_TEST_SUITE_P(DbferryDownload, LinkCut, ::testing::ValuesIn(Cases(Program::kDownload, kDownloadCuts)), CaseName);
INSTANTIATE_TEST_SUITE_P(SwliftUpgrade, LinkCut, ::testing::ValuesIn(Cases(Program::kUpgrade, kUpgradeCuts)), CaseName);

}  // namespace link_cut_test
