// The database session over the serial cable, run end to end against the simulated exchange on a
// pseudo-terminal, with the data phases scripted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "common/file_bytes.h"
#include "common/trace_lines.h"
#include "engine/core/db_file_header.h"
#include "logging/trace_file.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "links/modem_comm.h"
#include "platform/clock.h"
#include "platform/profile_keys.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"
#include "support/named_pipe.h"
#include "serial_session_fixture.h"
#include "session_harness.h"

namespace serial_session_test {

using namespace harness;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;

TEST_F(SerialSessionTest, UploadRunsEveryStepAndMarksTheFile) {
  Upload();
  g_nResetCheck = 1;
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  StartExchange(ExchangeScript("QT30P-A1.00"));

  RunSession();

  EXPECT_TRUE(host_.Finished());
  EXPECT_EQ(g_nSessionResult.load(), 1);
  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("serial_upload.txt");

  ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); }, std::chrono::seconds(5)));
  const sim::Record record = exchange_->Record();
  EXPECT_EQ(record.console_logins, 1);
  EXPECT_THAT(FrameTypes(record), ElementsAreArray<std::uint8_t>({PASSWORD_REQ, SERVICE_REQ, VERSION_REQ,
                                                                   DATABASE_INF, SERVICE_START_REQ, SERVICE_END_INF}));
  EXPECT_EQ(record.service_end, (sim::ServiceEnd{SERVICE_DB_UPLOAD, 1}));

  const auto transfers = host_.Transfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].direction, TransferDirection::kSend);
  EXPECT_EQ(transfers[0].pacing.link_code, LINK_SERIAL);
  // What the transfer takes from the session, beside the serial line's back-end.
  EXPECT_NE(transfers[0].link, nullptr);
  EXPECT_EQ(transfers[0].protocol_text, "DB Uploading through SERIAL Port");
  EXPECT_FALSE(transfers[0].by_fast);
  EXPECT_EQ(transfers[0].fast_transfer, nullptr);
  EXPECT_EQ(transfers[0].counters, &g_TransferCounters);
  EXPECT_EQ(transfers[0].path, db_file_.string());
  EXPECT_EQ(transfers[0].block_offset, 176u);
  EXPECT_EQ(transfers[0].block_size, kZel300Block);
  EXPECT_EQ(Flag1Of(db_file_), 0xE0);
}

TEST_F(SerialSessionTest, DownloadReplacesTheFileOnlyOnceTheRangeIsComplete) {
  Download();
  profile_.Write(settings::kSystemType, 2);
  std::ofstream(db_file_) << "the user's previous database";
  StartExchange(ExchangeScript("QT90P-B1.00"));

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("serial_download.txt");
  EXPECT_EQ(profile_.Get(settings::kVersionType), 0);
  EXPECT_EQ(profile_.Get(settings::kDbSizeType), 0);

  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  ASSERT_EQ(file.size(), 176u + kZel100Block);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 11), "VNXRD-C.8Bb");
  EXPECT_EQ(std::string(file.begin() + 16, file.begin() + 27), "QT90P-B1.00");
  EXPECT_EQ(file[44], 0xE0);
  for (std::size_t offset = 176; offset < file.size(); offset += 4099) {
    ASSERT_EQ(file[offset], harness::PatternByte(offset)) << offset;
  }
  EXPECT_FALSE(fs::exists(db_file_.string() + ".partial"));
  EXPECT_EQ(host_.Transfers().at(0).path, db_file_.string() + ".partial");
}

// The data phase gives up before a byte arrived: the user's file stays, and the side file, which
// holds nothing but the header, goes with the session.
TEST_F(SerialSessionTest, FailedDownloadKeepsTheUsersFileAndLeavesNoEmptySideFile) {
  Download();
  std::ofstream(db_file_) << "the user's previous database";
  host_.ScriptTransfers({kTransferGaveUp});
  StartExchange(ExchangeScript("QT30P-A1.00"));

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("serial_download_data_phase_fails.txt");

  const auto old_file = harness::ReadFile(db_file_);
  EXPECT_EQ(std::string(old_file.begin(), old_file.end()), "the user's previous database");
  EXPECT_FALSE(fs::exists(db_file_.string() + ".partial"));
  ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(exchange_->Record().service_end, (sim::ServiceEnd{SERVICE_DB_DOWNLOAD, 0}));
}

// A link planted where the side file would go is left alone, and so is the file it points to;
// the database arrives in a fresh side file and replaces the user's file with its permissions.
TEST_F(SerialSessionTest, DownloadBesideAPlantedLinkLeavesItAloneAndKeepsTheFilePrivate) {
  Download();
  profile_.Write(settings::kSystemType, 2);
  std::ofstream(db_file_) << "the user's previous database";
  fs::permissions(db_file_, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path elsewhere = dir_ / "elsewhere.txt";
  std::ofstream(elsewhere) << "someone else's file";
  const fs::path planted = db_file_.string() + ".partial";
  fs::create_symlink(elsewhere, planted);
  StartExchange(ExchangeScript("QT90P-B1.00"));

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  const auto written = harness::ReadFile(elsewhere);
  EXPECT_EQ(std::string(written.begin(), written.end()), "someone else's file");
  ASSERT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(fs::read_symlink(planted), elsewhere);
  ASSERT_EQ(host_.Transfers().size(), 1u);
  const std::string side = host_.Transfers()[0].path;
  EXPECT_NE(side, planted.string());
  EXPECT_EQ(side.rfind(planted.string(), 0), 0u) << side;
  EXPECT_FALSE(fs::exists(side)) << "moved over the user's file";

  EXPECT_EQ(fs::symlink_status(db_file_).type(), fs::file_type::regular);
  EXPECT_EQ(fs::status(db_file_).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(harness::ReadFile(db_file_).size(), 176u + kZel100Block);
}

TEST_F(SerialSessionTest, NoResetIsAskedWhenTheUploadFails) {
  Upload();
  g_nResetCheck = 1;
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  host_.ScriptTransfers({kTransferSendFailed});
  StartExchange(ExchangeScript("QT30P-A1.00"));

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("serial_upload_data_phase_fails.txt");
  ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); }, std::chrono::seconds(5)));
  EXPECT_EQ(exchange_->Record().service_end, (sim::ServiceEnd{SERVICE_DB_UPLOAD, 0}));
  EXPECT_EQ(Flag1Of(db_file_), 0);
}

TEST_F(SerialSessionTest, MissingNegoStartStillSendsThePassword) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.send_nego_start = false;
  StartExchange(script);

  RunSession();

  ExpectGolden("serial_no_nego_start.txt");
  EXPECT_TRUE(g_bDataSuccess.load());
}

// A NACK ends the negotiation at once, without a retry, and no service end follows.
TEST_F(SerialSessionTest, NackEndsTheNegotiationAtOnce) {
  struct Case {
    const char* name;
    std::function<void(sim::Script&)> refuse;
    std::vector<std::uint8_t> frames;
    const char* golden;
  };
  const Case cases[] = {
      {"password", [](sim::Script& script) { script.admin_password = {'0', '0', '0', '0'}; }, {PASSWORD_REQ},
       "serial_password_refused.txt"},
      {"service", [](sim::Script& script) { script.nack_service = true; }, {PASSWORD_REQ, SERVICE_REQ},
       "serial_service_refused.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Upload();
    harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
    sim::Script script = ExchangeScript("QT30P-A1.00");
    c.refuse(script);
    StartExchange(script);

    RunSession();

    ExpectGolden(c.golden);
    EXPECT_FALSE(g_bDataSuccess.load());
    const sim::Record record = exchange_->Record();
    EXPECT_THAT(FrameTypes(record), ElementsAreArray(c.frames));
    EXPECT_FALSE(record.service_end.has_value());
  }
}

// A console that never shows its prompt: ENTER three times, then the login gives up.
TEST_F(SerialSessionTest, ConsoleThatNeverPromptsFailsTheLoginAfterThreeWaits) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.mute = true;
  StartExchange(script);

  RunSession();

  ExpectGolden("serial_console_never_prompts.txt");
  EXPECT_FALSE(g_bDataSuccess.load());
  const sim::Record record = exchange_->Record();
  EXPECT_EQ(std::count(record.console_bytes.begin(), record.console_bytes.end(), '\r'), 3);
  EXPECT_TRUE(record.frames.empty());
}

TEST_F(SerialSessionTest, PromptSplitOverTwoReadsIsFound) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.split_prompt = true;
  StartExchange(script);

  RunSession();

  EXPECT_THAT(status_.Transcript(), Contains("Accessing system...Success"));
  EXPECT_TRUE(g_bDataSuccess.load());
}

struct UnansweredCase {
  const char* name;
  sim::Request request;
  int silent;
  std::uint8_t request_type;
  bool negotiated;
  const char* golden;  // serial_unanswered_<golden>.txt
};

class UnansweredRequestTest : public SerialSessionTest, public ::testing::WithParamInterface<UnansweredCase> {};

TEST_P(UnansweredRequestTest, IsSentThreeTimesAtMost) {
  const UnansweredCase& c = GetParam();
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.silent_answers[c.request] = c.silent;
  StartExchange(script);

  RunSession();

  const auto types = FrameTypes(exchange_->Record());
  EXPECT_EQ(std::count(types.begin(), types.end(), c.request_type), 3);
  const auto lines = status_.Transcript();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Negotiating...Success"), c.negotiated ? 1 : 0);
  ExpectGolden(std::string("serial_unanswered_") + c.golden + ".txt");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UnansweredRequestTest,
    ::testing::Values(
        UnansweredCase{"VersionAnsweredAtTheThird", sim::Request::kVersion, 2, VERSION_REQ, true, "version_twice"},
        UnansweredCase{"VersionNeverAnswered", sim::Request::kVersion, 3, VERSION_REQ, false, "version"},
        UnansweredCase{"PasswordNeverAnswered", sim::Request::kPassword, 3, PASSWORD_REQ, false, "password"},
        UnansweredCase{"ServiceNeverAnswered", sim::Request::kService, 3, SERVICE_REQ, false, "service"},
        UnansweredCase{"BlockInfoAnsweredAtTheThird", sim::Request::kDatabaseInfo, 2, DATABASE_INF, true,
                       "block_info_twice"},
        UnansweredCase{"BlockInfoNeverAnswered", sim::Request::kDatabaseInfo, 3, DATABASE_INF, true, "block_info"}),
    [](const ::testing::TestParamInfo<UnansweredCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(SerialSessionTest, VersionOfAnotherSystemIsRefusedOnceTheUserHasSeenWhy) {
  Upload();
  profile_.Write(settings::kSystemType, 2);
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  StartExchange(ExchangeScript("QT30P-A1.00"));

  RunSession();

  EXPECT_THAT(host_.Asked(), ElementsAreArray({"This is not ZEL-100 system. Select the proper system again"}));
  ExpectGolden("serial_version_mismatch.txt");
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_THAT(FrameTypes(exchange_->Record()), Not(Contains(DATABASE_INF)));
}

TEST_F(SerialSessionTest, LinkDroppedMidSessionStillClosesThePort) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.drop_link_after_frames = 2;
  StartExchange(script);
  const int descriptors_before = OpenDescriptorCount();

  RunSession();

  ExpectGolden("serial_link_dropped_in_negotiation.txt");
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_LE(OpenDescriptorCount(), descriptors_before);
}

TEST_F(SerialSessionTest, PortThatCannotBeOpenedEndsTheSessionAtOnce) {
  Download();
  const std::string device = (dir_ / "no-such-port").string();
  profile_.WriteString("COMConfiguration", "COM1", device);

  RunSession();

  ExpectGolden("serial_port_does_not_open.txt");
  EXPECT_EQ(g_nSessionResult.load(), 1);
}

// A console password the exchange does not take: its console shows the prompt again, the login
// step fails at once with a line that says where the password is set, and nothing is negotiated.
TEST_F(SerialSessionTest, WrongConsolePasswordFailsTheLoginStep) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.console_password = "qqqqqq";
  StartExchange(script);

  RunSession();

  ExpectGolden("serial_wrong_console_password.txt");
  EXPECT_FALSE(g_bDataSuccess.load());
  const sim::Record record = exchange_->Record();
  EXPECT_EQ(record.wrong_console_passwords.size(), 1u);
  // Nothing was negotiated: no waiting for NEGO_START, no PASSWORD_REQ.
  EXPECT_TRUE(record.frames.empty());
}

// An upload whose file cannot be read at all is refused before the port is opened: the exchange
// hears nothing, and the line before the header line says why. A named pipe does not hold the
// session (its open would wait for a writer for ever).
TEST_F(SerialSessionTest, UploadFileThatCannotBeReadIsRefusedBeforeThePortOpens) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // nothing for the named pipe
    const char* why_not;
  };
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, "No such file or directory"},
      {"folder", [](const fs::path& path) { fs::create_directory(path); }, "a folder"},
      {"empty", [](const fs::path& path) { std::ofstream{path}; }, "empty"},
      {"named pipe", nullptr, "a named pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Upload();
    StartExchange(ExchangeScript("QT30P-A1.00"));
    if (c.make) {
      c.make(db_file_);
      RunSession();
    } else {
      const support::NamedPipe pipe(db_file_.string());
      EXPECT_TRUE(pipe.ReturnsAtOnce([this] { RunSession(); }));
    }

    EXPECT_THAT(status_.Transcript(),
                ElementsAreArray<std::string>({"Selected DB file can't be used (" + std::string(c.why_not) + ") : " + db_file_.string(),
                                               "Selected DB file doesn't have valid header !!"}));
    EXPECT_TRUE(host_.Finished());
    EXPECT_FALSE(g_bDataSuccess.load());
    EXPECT_EQ(exchange_->Record().bytes_received, 0u);
  }
}

// A file too short for a header passes the first look and is refused where the header is checked.
TEST_F(SerialSessionTest, UploadFileTooShortForAHeaderSaysSoBeforeTheHeaderLine) {
  Upload();
  std::ofstream(db_file_) << "twenty bytes of text";
  StartExchange(ExchangeScript("QT30P-A1.00"));

  RunSession();

  ExpectGolden("serial_upload_file_too_short_for_a_header.txt");
  EXPECT_FALSE(g_bDataSuccess.load());
}

// The exchange is never asked to take a block the file does not hold.
TEST_F(SerialSessionTest, UploadFileShorterThanItsBlockIsRefusedBeforeTheBlockIsAnnounced) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block - 1);
  StartExchange(ExchangeScript("QT30P-A1.00"));

  RunSession();

  ExpectGolden("serial_upload_file_shorter_than_its_block.txt");
  EXPECT_THAT(FrameTypes(exchange_->Record()), Not(Contains(DATABASE_INF)));
  EXPECT_TRUE(host_.Transfers().empty());
  EXPECT_FALSE(g_bDataSuccess.load());
}

TEST_F(SerialSessionTest, TraceFileNeverShowsEitherPassword) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  StartExchange(ExchangeScript("QT30P-A1.00"));

  RunSession();

  const std::string text = testfiles::ReadFileText(TraceFilePath());
  ASSERT_THAT(text, ::testing::HasSubstr("Disconnecting Serial Port...Success"));
  for (const char* secret : {"kvmtrz", "6b 76 6d 74 72 7a", "7H3k", "37 48 33 6b"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
}

// An exchange whose console echoes the typed password sends it back before NEGO_START. Wherever
// the line splits the echo between two reads, no dump in the trace file shows any of it.
class EchoedPasswordTest : public SerialSessionTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EchoedPasswordTest, NoReadDumpShowsAPieceOfIt) {
  const std::size_t split = GetParam();
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.echo_password_split = split;
  script.prompt_split_pause = platform::Millis{2000};  // four of the PC's read cycles
  StartExchange(script);

  RunSession();

  const std::string text = testfiles::ReadFileText(TraceFilePath());
  ASSERT_THAT(text, ::testing::HasSubstr("Disconnecting Serial Port...Success"));
  EXPECT_TRUE(g_bDataSuccess.load());
  // Any two neighbouring letters of the password as dump bytes, any three as text.
  const std::string password = kConsolePassword;
  for (std::size_t i = 0; i + 1 < password.size(); ++i) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x %02x", password[i], password[i + 1]);
    EXPECT_EQ(text.find(hex), std::string::npos) << hex;
    if (i + 2 < password.size()) {
      EXPECT_EQ(text.find(password.substr(i, 3)), std::string::npos) << password.substr(i, 3);
    }
  }
  // The login reads the console's answer to the password until the first frame starts, over as
  // many reads as the line splits it into, and traces it as one dump: the echo masked in full, the
  // CR LF behind it shown.
  EXPECT_THAT(text, ::testing::ContainsRegex("]ReadData\\[[0-9]+\\]:( \\*\\*){6} 0d 0a"));
}

INSTANTIATE_TEST_SUITE_P(EverySplit, EchoedPasswordTest, ::testing::Range<std::size_t>(0, 7));

// A line that echoes (a loopback plug) sends our PASSWORD_REQ back, split between two of the PC's
// reads at any place of its nine bytes: no read dump in the trace file shows a byte pair of the
// administrator password, and the frame's other bytes are still dumped.
class EchoedPasswordRequestTest : public SerialSessionTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(EchoedPasswordRequestTest, NoReadDumpShowsAPieceOfThePassword) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.echo_password_request_split = GetParam();
  script.prompt_split_pause = platform::Millis{2000};  // four of the PC's read cycles
  StartExchange(script);

  RunSession();

  ASSERT_THAT(status_.Lines(), Contains("Disconnecting Serial Port...Success"));
  // The read dumps one after another, as the bytes came: behind each PASSWORD_REQ head its four
  // password bytes are masked, whichever reads they came in.
  std::vector<std::string> read;
  for (const std::string& line : testfiles::TraceTexts(TraceFilePath())) {
    if (!line.starts_with("ReadData[")) continue;
    std::istringstream bytes(line.substr(line.find(':') + 1));
    for (std::string byte; bytes >> byte;) read.push_back(byte);
  }
  const std::vector<std::string> head = {"02", "10", "18", "04"};
  int echoes = 0;
  for (auto at = std::search(read.begin(), read.end(), head.begin(), head.end()); at != read.end();
       at = std::search(at + 1, read.end(), head.begin(), head.end())) {
    ++echoes;
    ASSERT_GE(read.end() - at, 8);
    EXPECT_THAT(std::vector<std::string>(at + 4, at + 8), ::testing::Each("**"));
  }
  EXPECT_GE(echoes, 1) << "the echo was read and dumped";
  const std::string text = testfiles::ReadFileText(TraceFilePath());
  EXPECT_EQ(text.find("37 48"), std::string::npos);
  EXPECT_EQ(text.find("33 6b"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EverySplit, EchoedPasswordRequestTest, ::testing::Range<std::size_t>(1, 9));

// A modem call: the port is the call's line (here a pseudo-terminal the test opened), the login
// waits for the prompt the console shows by itself, and the call can drop between two steps.
class ModemSessionTest : public SerialSessionTest {
 protected:
  void SetUp() override {
    SerialSessionTest::SetUp();
    profile_.Write(settings::kConnectionType, settings::kConnectionModem);
    call_line_ = ::open(pty_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(call_line_, 0);
    g_hModemComm = call_line_;
    g_bModemConnected = true;
  }
  void TearDown() override {
    g_hModemComm = -1;
    g_bModemConnected = false;
    ::close(call_line_);
    SerialSessionTest::TearDown();
  }
  int call_line_ = -1;
};

TEST_F(ModemSessionTest, CallDroppedAfterTheDataPhaseLeavesTheUsersFileAndReportsNoSuccess) {
  Download();
  std::ofstream(db_file_) << "the user's previous database";
  host_.AfterEachTransfer([] { g_bModemConnected = false; });
  StartExchange(ExchangeScript("QT30P-A1.00"));
  // The console of a called exchange shows its prompt without being asked.
  ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.ended || !r.link_lost; }, std::chrono::seconds(1)));
  const char cr = '\r';
  ASSERT_EQ(::write(call_line_, &cr, 1), 1);
  // The prompt is on the line before the session starts, so the port's open purges it and the login
  // always asks again with ENTER (a prompt arriving after the open would make that ENTER vary).
  pollfd prompt{.fd = call_line_, .events = POLLIN, .revents = 0};
  ASSERT_EQ(::poll(&prompt, 1, 5000), 1);

  RunSession();

  ExpectGolden("modem_call_dropped_after_the_data_phase.txt");
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_EQ(host_.Transfers().at(0).pacing.link_code, LINK_MODEM);
  const auto old_file = harness::ReadFile(db_file_);
  EXPECT_EQ(std::string(old_file.begin(), old_file.end()), "the user's previous database");
  EXPECT_FALSE(exchange_->Record().service_end.has_value());
}

TEST_F(SerialSessionTest, UploadFileRefusals) {
  struct Case {
    const char* name;
    const char* file_version;  // nullptr: a file without a valid header
    const char* exchange_version;
    int system_type;
    const char* refusal;
    const char* golden;
  };
  const Case cases[] = {
      {"no header", nullptr, "QT30P-A1.00", 0, "Selected DB file doesn't have valid header !!",
       "serial_upload_file_without_header.txt"},
      {"QT60P file to QT61P", "QT30P-A1.00", "QT31P-A1.00", 0, "You're not allowed to upload QT60P file to QT61P system",
       "serial_upload_file_of_the_older_generation.txt"},
      {"hotel exchange, office file", "QT30P-A1.00", "QT80P-A1.00", 0,
       "This is ZEL-300 Hotel system. Select the Hotel file again", "serial_upload_office_file_to_a_hotel.txt"},
      {"file of another system", "QT90P-A1.00", "QT30P-A1.00", 0, "This is not the DB File of ZEL-300 ",
       "serial_upload_file_of_another_system.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Upload();
    profile_.Write(settings::kSystemType, c.system_type);
    if (c.file_version != nullptr) {
      harness::WriteDatabaseFile(db_file_, c.file_version, 64);
    } else {
      std::ofstream(db_file_) << "not a database file, but long enough to be read";
    }
    StartExchange(ExchangeScript(c.exchange_version));

    RunSession();

    const auto lines = status_.Transcript();
    if (c.file_version == nullptr) {
      EXPECT_THAT(lines, Contains(c.refusal));
      EXPECT_TRUE(host_.Asked().empty());
    } else {
      EXPECT_THAT(host_.Asked(), ElementsAreArray({c.refusal}));
    }
    ExpectGolden(c.golden);
    EXPECT_THAT(FrameTypes(exchange_->Record()), Not(Contains(DATABASE_INF)));
    EXPECT_FALSE(exchange_->Record().service_end.has_value());
  }
}

TEST_F(SerialSessionTest, BlockThatIsNeverAcknowledgedEndsWithoutServiceEnd) {
  Upload();
  harness::WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.silent_answers[sim::Request::kServiceStart] = 3;
  StartExchange(script);

  RunSession();

  ExpectGolden("serial_block_start_unanswered.txt");
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_TRUE(host_.Transfers().empty());
  EXPECT_FALSE(exchange_->Record().service_end.has_value());
  EXPECT_EQ(Flag1Of(db_file_), 0);
}

TEST_F(SerialSessionTest, ConnectionTypeWithoutASessionLeavesTheResultUnset) {
  profile_.Write(settings::kConnectionType, 5);

  RunSession();

  EXPECT_EQ(g_nSessionResult.load(), -1);
  EXPECT_TRUE(host_.Finished());
  EXPECT_TRUE(status_.Lines().empty());
}

}  // namespace serial_session_test
