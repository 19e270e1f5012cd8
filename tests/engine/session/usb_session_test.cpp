// The database session over USB, run end to end through the simulated vendor library against the
// simulated exchange behind it: the console login through wrappers, FAST and ZMODEM data phases
// both ways, the device removed at each stage, no device, no library or one without an
// operation, shortened writes of frames and of data, and refused passwords. Each session's status
// lines are compared with a golden transcript.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "engine/core/frames.h"
#include "engine/session/session_state.h"
#include "engine/session/usb/usb_frame_link.h"
#include "links/link_code.h"
#include "links/usb/usb_removed.h"
#include "logging/trace_file.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "session_test_base.h"
#include "sim/build_kind.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/rcu_sim.h"
#include "sim/usb_device_listener.h"
#include "sim/usb_exchange.h"
#include "sim/usb_fast_data_phase.h"

namespace usb_session_test {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

constexpr int kUsbConnection = 4;
constexpr char kConsolePassword[] = "qzvmkt";
constexpr std::uint32_t kZel300Block = 0x170000;
constexpr char kZel300Version[] = "QT30P-A1.00";  // v[6] 'A': ZMODEM
// A ZEL-20 always moves its data by FAST: one block of 512 KiB at 0x01000000.
constexpr int kZel20SystemType = 3;
constexpr std::uint32_t kZel20Block = 0x80000;
constexpr char kZel20Version[] = "QT66P-A1.00";
// The ZMODEM sender's writes of data, as against the frames and headers before them.
constexpr std::size_t kDataWrite = 200;
constexpr char kShortDataWriteLine[] = "  Short write : the receiver asks for the data again...";

using harness::ExchangeBlock;
using harness::FrameTypes;
using harness::kUsersOldFile;

class UsbSessionTest : public harness::SessionTestBase {
 protected:
  void SetUp() override {
    SetUpSession("usb_session", "12171930", kUsbConnection);
    profile_.Write(settings::kConsolePassword, kConsolePassword);
    profile_.Write(settings::kUsbLibrary, sim::UsbSimLibraryPath());
    lrzsz_ = std::make_shared<sim::LrzszRecord>();
    fast_ = std::make_shared<sim::UsbFastRecord>();
  }

  void TearDown() override {
    exchange_.reset();
    TearDownSession();
  }

  static sim::Script ExchangeScript(const std::string& version) {
    sim::Script script;
    script.usb_console = true;
    script.console_password = kConsolePassword;
    script.admin_password = kAdminPassword;
    script.version_text = version;
    return script;
  }
  sim::Script ZmodemExchange() {
    sim::Script script = ExchangeScript(kZel300Version);
    script.data_phase = sim::OverUsbPackets(sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, ExchangeBlock));
    host_.UseRealTransfers(true);
    return script;
  }
  sim::Script FastExchange(sim::UsbFastFaults faults = {}) {
    profile_.Write(settings::kSystemType, kZel20SystemType);
    sim::Script script = ExchangeScript(kZel20Version);
    script.data_phase = sim::UsbFastDataPhase(fast_, ExchangeBlock, faults);
    host_.UseRealTransfers(true);
    return script;
  }

  void StartExchange(const sim::Script& script, sim::UsbFaults faults = {}) {
    exchange_ = std::make_unique<sim::UsbExchange>(sim::UsbSimSocketPath(), script, faults);
    ASSERT_TRUE(exchange_->Listening());
  }

  [[nodiscard]] std::vector<std::string> Lines() const { return status_.Transcript(); }
  [[nodiscard]] long TracedTimes(const std::string& text) const {
    const std::vector<std::string> trace = testfiles::TraceTexts(TraceFilePath());
    return std::count(trace.begin(), trace.end(), text);
  }
  [[nodiscard]] bool HasLine(const std::string& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The exchange took one block, the file's data behind its header, byte for byte.
  template <class UploadRecord>
  void ExpectTheFilesBlockArrived(UploadRecord& record) {
    const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
    std::lock_guard guard(record.lock);
    ASSERT_EQ(record.uploaded_blocks.size(), 1u);
    EXPECT_TRUE(record.uploaded_blocks[0] == std::vector<std::uint8_t>(file.begin() + 176, file.end()));
  }

  void ExpectDeviceClosed(int opens) {
    EXPECT_EQ(exchange_->DeviceOpens(), opens);
    // The library closes the device before the session ends; the exchange may see it a moment later.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (exchange_->DeviceCloses() < opens && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(exchange_->DeviceCloses(), opens);
  }

  std::shared_ptr<sim::LrzszRecord> lrzsz_;
  std::shared_ptr<sim::UsbFastRecord> fast_;
  std::unique_ptr<sim::UsbExchange> exchange_;
};

// What the monitor says of a data phase that lost the device.
constexpr char kLinkLostReason[] = " : Data transfer failed : the link to the system was lost";

// The exchange pulls the device out once a number of data bytes arrived; whether the PC's next
// frame was written before that is a race. The upload ends either at its next pass (the frame bytes
// sent so far, then the removal line) or at the write that failed: both are checked here and
// taken out, so that the golden holds the rest (with the data phase's reason, the same either way).
std::vector<std::string> WithoutTheUploadsEnding(std::vector<std::string> lines) {
  const auto start = std::find(lines.begin(), lines.end(), "Sending data.");
  auto end = std::find(start, lines.end(), "Sending data...Fail");
  EXPECT_NE(end, lines.end());
  EXPECT_NE(end, start + 1);
  if (end != start + 1 && *(end - 1) == kLinkLostReason) --end;
  const std::vector<std::string> ending(start + 1, end);
  const std::string total = "TCP_FASTDataSend : total send : ";
  const bool at_next_pass = ending.size() == 3 && ending[0].starts_with(total) && ending[1] == "USB Disconnected................." && ending[2].empty();
  const bool at_the_write = ending.size() == 2 && ending[0] == "USB Disconnected or Write Error in USB_FASTSEND" && ending[1].empty();
  EXPECT_TRUE(at_next_pass || at_the_write) << ::testing::PrintToString(ending);
  if (at_next_pass) {
    const long bytes = std::stol(ending[0].substr(total.size()));
    EXPECT_GE(bytes, 100 * 1030);
    EXPECT_EQ(bytes % 1030, 0);
  }
  lines.erase(start + 1, end);
  return lines;
}

// --- whole sessions ---

TEST_F(UsbSessionTest, UploadByFastMovesTheBlockAndClosesTheDevice) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel20Version, kZel20Block);
  g_bUsbRemoved = true;  // left from an earlier session
  StartExchange(FastExchange());

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  EXPECT_FALSE(g_bUsbRemoved.load());
  ExpectGolden("usb_upload_fast.txt");
  EXPECT_THAT(Lines(), Contains("WriteData[13]: 02 14 10 00 07 ** ** ** ** ** ** 0d 03"));
  EXPECT_THAT(Lines(), Contains("WriteData[9]: 02 10 18 04 ** ** ** ** 03"));
  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  {
    std::lock_guard guard(fast_->lock);
    ASSERT_EQ(fast_->uploaded_blocks.size(), 1u);
    EXPECT_TRUE(fast_->uploaded_blocks[0] == std::vector<std::uint8_t>(file.begin() + 176, file.end()));
  }
  const auto transfers = host_.Transfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].pacing.link_code, LINK_USB);
  EXPECT_TRUE(transfers[0].by_fast);
  EXPECT_EQ(exchange_->Record().service_end, (sim::ServiceEnd{SERVICE_DB_UPLOAD, 0}));
  ExpectDeviceClosed(1);
  EXPECT_EQ(host_.UsbRemovals(), 0);

  // A second session opens the device again.
  status_.Clear();
  host_.Reset();
  host_.UseRealTransfers(true);
  RunSession();
  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectDeviceClosed(2);
}

TEST_F(UsbSessionTest, DownloadByFastReplacesTheFileWithTheExchangesBlock) {
  Download();
  testfiles::WriteFileBytes(db_file_, kUsersOldFile);
  StartExchange(FastExchange());

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("usb_download_fast.txt");
  harness::ExpectFileHoldsTheExchangesBlock(db_file_, 0x01000000, kZel20Block);
}

TEST_F(UsbSessionTest, UploadByZmodemMovesTheBlock) {
  Upload();
  g_nResetCheck = 1;
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  // The sender looks for the receiver's word after every sub-packet, and the simulated library's
  // read waits a while for a packet, as the vendor's may: that look must not cost a read of the
  // device each time (1.5 MB took 15 s so).
  StartExchange(ZmodemExchange());

  const auto start = std::chrono::steady_clock::now();
  RunSession();
  const auto took = std::chrono::steady_clock::now() - start;

  EXPECT_TRUE(g_bDataSuccess.load());
  EXPECT_LT(took, testing_support::kTimingIsFaithful ? std::chrono::seconds(4) : std::chrono::seconds(12));
  ExpectGolden("usb_upload_zmodem.txt");
  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  {
    std::lock_guard guard(lrzsz_->lock);
    ASSERT_EQ(lrzsz_->uploaded_blocks.size(), 1u);
    EXPECT_TRUE(lrzsz_->uploaded_blocks[0] == std::vector<std::uint8_t>(file.begin() + 176, file.end()));
  }
  // The session ends as its last frame leaves: the exchange may read it a moment later.
  ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); }, std::chrono::seconds(5)));
  EXPECT_THAT(FrameTypes(exchange_->Record()),
              ElementsAreArray<std::uint8_t>({PASSWORD_REQ, SERVICE_REQ, VERSION_REQ, DATABASE_INF, SERVICE_START_REQ, SERVICE_END_INF}));
  EXPECT_FALSE(host_.Transfers().at(0).by_fast);
}

TEST_F(UsbSessionTest, DownloadByZmodemReplacesTheFileWithTheExchangesBlock) {
  Download();
  testfiles::WriteFileBytes(db_file_, kUsersOldFile);
  StartExchange(ZmodemExchange());

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("usb_download_zmodem.txt");
  harness::ExpectFileHoldsTheExchangesBlock(db_file_, 0x10000000, kZel300Block);
}

// --- data phases that go wrong ---

TEST_F(UsbSessionTest, FastDownloadCutShortKeepsTheUsersFile) {
  Download();
  testfiles::WriteFileBytes(db_file_, kUsersOldFile);
  sim::UsbFastFaults faults;
  faults.short_packet_at = 200 * 1024;
  StartExchange(FastExchange(faults));

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("usb_download_fast_fails_mid_data.txt");
  EXPECT_EQ(harness::ReadFile(db_file_), kUsersOldFile);
}

TEST_F(UsbSessionTest, ZmodemDownloadThatLosesTheDeviceKeepsTheUsersFile) {
  Download();
  testfiles::WriteFileBytes(db_file_, kUsersOldFile);
  StartExchange(ZmodemExchange());
  {
    const harness::OnceBytesDone remover(96 * 1024, [this] { exchange_->RemoveDevice(); });
    RunSession();
  }

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("usb_download_zmodem_fails_mid_data.txt");
  EXPECT_EQ(harness::ReadFile(db_file_), kUsersOldFile);
  EXPECT_EQ(host_.UsbRemovals(), 1);
}

// The device pulled out in the middle of a ZMODEM upload: the sender finds the link down at its
// next wait, the session says the device went and disconnects without a service end.
TEST_F(UsbSessionTest, RemovalDuringAZmodemUploadEndsItAndTheSession) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  StartExchange(ZmodemExchange());
  {
    const harness::OnceBytesDone remover(256 * 1024, [this] { exchange_->RemoveDevice(); });
    RunSession();
  }

  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_EQ(host_.UsbRemovals(), 1);
  const std::vector<std::string> lines = Lines();
  const std::vector<std::string> ending = {"Sending data.", kLinkLostReason, "Sending data...Fail", "USB device was removed",
                                           "Disconnecting USB Port.", "Disconnecting USB Port...Success"};
  ASSERT_GE(lines.size(), ending.size());
  EXPECT_THAT(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(ending.size()), lines.end()),
              ElementsAreArray(ending));
  EXPECT_FALSE(exchange_->Record().service_end.has_value());
}

TEST_F(UsbSessionTest, RemovalDuringAFastTransferEndsItAndTheSession) {
  struct Case {
    const char* golden;
    bool upload;
  };
  for (const Case& c : {Case{"usb_removed_during_fast_upload.txt", true}, Case{"usb_removed_during_fast_download.txt", false}}) {
    SCOPED_TRACE(c.golden);
    status_.Clear();
    host_.Reset();
    fast_ = std::make_shared<sim::UsbFastRecord>();
    if (c.upload) {
      Upload();
      harness::WriteDatabaseFile(db_file_, kZel20Version, kZel20Block);
    } else {
      Download();
      testfiles::WriteFileBytes(db_file_, kUsersOldFile);
    }
    sim::UsbFastFaults faults;
    faults.remove_after = 100 * 1024;
    StartExchange(FastExchange(faults));

    RunSession();

    EXPECT_FALSE(g_bDataSuccess.load());
    if (c.upload) {
      harness::ExpectGoldenTranscript(WithoutTheUploadsEnding(status_.Transcript()), c.golden, dir_);
    } else {
      ExpectGolden(c.golden);
    }
    EXPECT_EQ(host_.UsbRemovals(), 1);
    if (!c.upload) {
      EXPECT_EQ(harness::ReadFile(db_file_), kUsersOldFile);
    }
    exchange_.reset();
    harness::RemoveSideFiles(dir_);
  }
}

// --- the device, the library and the login ---

TEST_F(UsbSessionTest, LoginPromptInOneWrapperAndSplitOverTwo) {
  struct Case {
    const char* golden;
    bool split;
  };
  for (const Case& c : {Case{"usb_login_prompt_in_one_wrapper.txt", false}, Case{"usb_login_prompt_split_over_two.txt", true}}) {
    SCOPED_TRACE(c.golden);
    status_.Clear();
    host_.Reset();
    Upload();
    harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
    sim::Script script = ExchangeScript(kZel300Version);
    script.split_prompt = c.split;
    script.nack_service = true;  // the login is what this is about
    StartExchange(script);

    RunSession();

    ExpectGolden(c.golden);
    EXPECT_EQ(exchange_->Record().console_logins, 1);
    exchange_.reset();
  }
}

// The console's wrapper arrives in two packets: the login joins it across two reads. (Frames the
// exchange split so would not be taken: on USB one read is one frame.)
TEST_F(UsbSessionTest, LoginWrapperSplitOverTwoReadsIsJoined) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::Script script = ExchangeScript(kZel300Version);
  script.split_frames = true;
  StartExchange(script);

  RunSession();

  EXPECT_TRUE(HasLine("..strings were received"));
  EXPECT_TRUE(HasLine("Accessing system...Success"));
  EXPECT_FALSE(HasLine(" : Fail to receive characters"));
  EXPECT_EQ(exchange_->Record().console_logins, 1);
}

TEST_F(UsbSessionTest, MissingNegoStartFailsTheNegotiationWithoutAServiceEnd) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::Script script = ExchangeScript(kZel300Version);
  script.send_nego_start = false;
  StartExchange(script);

  RunSession();

  ExpectGolden("usb_no_nego_start.txt");
  EXPECT_FALSE(exchange_->Record().service_end.has_value());
  EXPECT_THAT(FrameTypes(exchange_->Record()), Not(Contains(PASSWORD_REQ)));
}

TEST_F(UsbSessionTest, AWrongConsolePasswordIsSeenAsRefused) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::Script script = ExchangeScript(kZel300Version);
  script.console_password = "abcdef";
  StartExchange(script);

  RunSession();

  ExpectGolden("usb_wrong_console_password.txt");
  EXPECT_TRUE(exchange_->Record().frames.empty());
}

TEST_F(UsbSessionTest, AWrongAdminPasswordEndsTheNegotiation) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::Script script = ExchangeScript(kZel300Version);
  script.admin_password = {'1', '2', '3', '4'};
  StartExchange(script);

  RunSession();

  ExpectGolden("usb_password_refused.txt");
  EXPECT_FALSE(exchange_->Record().service_end.has_value());
}

TEST_F(UsbSessionTest, RemovalInTheNegotiationGoesToTheDisconnect) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::UsbFaults faults;
  faults.remove_after_frames = 2;
  StartExchange(ExchangeScript(kZel300Version), faults);

  RunSession();

  ExpectGolden("usb_removed_in_negotiation.txt");
  EXPECT_EQ(host_.UsbRemovals(), 1);
}

// A frame the library wrote short never reached the exchange whole: the step's next try sends the
// whole frame again and the session goes on. Whatever frame it was, the exchange ends up with each
// frame once, whole.
TEST_F(UsbSessionTest, AShortenedFrameIsSentAgainWhole) {
  struct Case {
    const char* name;
    int write;  // ENTER, the password, PASSWORD_REQ, SERVICE_REQ, VERSION_REQ, DATABASE_INF, SERVICE_START_REQ
    const char* golden;  // may be empty
  };
  const Case cases[] = {
      {"SERVICE_REQ", 4, "usb_short_write_in_negotiation.txt"},
      {"DATABASE_INF", 6, ""},
      {"SERVICE_START_REQ", 7, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    status_.Clear();
    host_.Reset();
    fast_ = std::make_shared<sim::UsbFastRecord>();
    Upload();
    harness::WriteDatabaseFile(db_file_, kZel20Version, kZel20Block);
    sim::UsbFaults faults;
    faults.library.shortened_write = c.write;
    StartExchange(FastExchange(), faults);

    RunSession();

    EXPECT_TRUE(g_bDataSuccess.load()) << ::testing::PrintToString(Lines());
    if (*c.golden != '\0') ExpectGolden(c.golden);
    const auto lines = Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kUsbShortWriteLine), 1);
    ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); }, std::chrono::seconds(5)));
    EXPECT_THAT(FrameTypes(exchange_->Record()),
                ElementsAreArray<std::uint8_t>({PASSWORD_REQ, SERVICE_REQ, VERSION_REQ, DATABASE_INF, SERVICE_START_REQ, SERVICE_END_INF}));
    ExpectTheFilesBlockArrived(*fast_);
    exchange_.reset();
  }
}

// Writes that keep going short: the step gives up after its three tries, as without an answer.
TEST_F(UsbSessionTest, FramesThatKeepGoingShortFailTheStep) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel20Version, kZel20Block);
  sim::UsbFaults faults;
  faults.library.shortened_write = 4;  // SERVICE_REQ and every write after it
  faults.library.shortened_writes = 1'000'000;
  StartExchange(FastExchange(), faults);

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  const auto lines = Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kUsbShortWriteLine), 3);
  EXPECT_TRUE(HasLine("Negotiating...Fail"));
  EXPECT_THAT(FrameTypes(exchange_->Record()), ElementsAreArray<std::uint8_t>({PASSWORD_REQ}));
  EXPECT_FALSE(exchange_->Record().service_end.has_value());
}

// One write of the data went short in the middle of a ZMODEM upload: the receiver asks for the data
// again, and the block arrives whole, as in a session without the fault.
TEST_F(UsbSessionTest, AShortenedWriteInAZmodemUploadIsSentAgain) {
  Upload();
  g_nResetCheck = 1;
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::UsbFaults faults;
  faults.library.shortened_write = 40;  // the 40th write of the data
  faults.library.shortened_from_length = kDataWrite;
  StartExchange(ZmodemExchange(), faults);

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("usb_upload_zmodem.txt");
  EXPECT_EQ(TracedTimes(kShortDataWriteLine), 1);
  ExpectTheFilesBlockArrived(*lrzsz_);
}

// Writes of the data that keep going short fail the data phase past the sender's retry limit; the
// session then ends the service as after any failed data phase.
TEST_F(UsbSessionTest, ZmodemWritesThatKeepGoingShortFailTheUpload) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::UsbFaults faults;
  faults.library.shortened_write = 40;
  faults.library.shortened_from_length = kDataWrite;
  faults.library.shortened_writes = 1'000'000;
  StartExchange(ZmodemExchange(), faults);

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_TRUE(HasLine("Sending data...Fail"));
  EXPECT_GE(TracedTimes(kShortDataWriteLine), 1);
  EXPECT_EQ(TracedTimes("  The link does not take the data..."), 1);
  // What rz wrote of the block, if it wrote anything yet, is a part of it.
  std::lock_guard guard(lrzsz_->lock);
  for (const std::vector<std::uint8_t>& received : lrzsz_->uploaded_blocks) EXPECT_LT(received.size(), kZel300Block);
}

TEST_F(UsbSessionTest, NoDeviceFailsTheConnectWithoutADisconnect) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::UsbFaults faults;
  faults.library.refused_opens = 1;
  StartExchange(ExchangeScript(kZel300Version), faults);

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("usb_no_device.txt");
  EXPECT_EQ(exchange_->DeviceOpens(), 0);
}

TEST_F(UsbSessionTest, NoLibraryFailsTheConnect) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  profile_.Write(settings::kUsbLibrary, (dir_ / "libTOVE_BRIX_missing.so").string());

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("usb_no_library.txt");
  const std::vector<std::string> trace = testfiles::TraceTexts(TraceFilePath());
  EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [](const std::string& line) {
    return line.starts_with("USB library not loaded : ") && line.find("libTOVE_BRIX_missing.so") != std::string::npos;
  }));
}

TEST_F(UsbSessionTest, ALibraryWithoutAnOperationFailsTheConnect) {
  const char* const operations[] = {"hOpenDevice", "CloseDevice", "ReadWithSetupPacket", "Read",
                                    "WriteWithSetupPacket", "Write", "dwSendSetupPacket",
                                    "RegisterNotificationWindowHandle"};
  StartExchange(ExchangeScript(kZel300Version));
  for (const char* operation : operations) {
    SCOPED_TRACE(operation);
    status_.Clear();
    Upload();
    harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
    profile_.Write(settings::kUsbLibrary, sim::UsbSimLibraryWithoutPath(operation));

    RunSession();

    EXPECT_FALSE(g_bDataSuccess.load());
    ExpectGolden("usb_library_without_an_operation.txt");
    const std::vector<std::string> trace = testfiles::TraceTexts(TraceFilePath());
    const std::string said = std::string("USB library has no ") + operation + " : ";
    EXPECT_TRUE(std::any_of(trace.begin(), trace.end(), [&said](const std::string& line) { return line.starts_with(said); }));
  }
  EXPECT_EQ(exchange_->DeviceOpens(), 0);
}

}  // namespace usb_session_test
