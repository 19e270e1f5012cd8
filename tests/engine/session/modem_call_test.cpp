// The modem link from the dial to the hang-up: CModem and the AT-command service against the
// simulated modem, each dial's status lines, and database sessions over a dialled call, the
// carrier lost in the middle of a data phase included.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/eventually.h"
#include "common/file_bytes.h"
#include "common/trace_lines.h"
#include "modem_call_fixture.h"
#include "serial_session_fixture.h"
#include "sim/lrzsz_data_phase.h"

namespace modem_call_test {

using namespace harness;

constexpr char kNumber[] = "5551234";

class ModemCallTest : public SessionTestBase {
 protected:
  void SetUp() override {
    SetUpSession("modem_call", "12181530", settings::kConnectionModem);
    profile_.Write(settings::kConsolePassword, kConsolePassword);
  }
  void TearDown() override {
    call_.reset();
    TearDownSession();
  }

  sim::ModemScript Script(sim::DialResult result, const std::string& version = "QT30P-A1.00") {
    sim::ModemScript script;
    script.numbers.emplace(kNumber, sim::DialOutcome{.result = result});
    script.exchange.console_password = kConsolePassword;
    script.exchange.admin_password = kAdminPassword;
    script.exchange.version_text = version;
    return script;
  }

  // Descriptors of this process open on the modem's tty (the simulated modem keeps one till its
  // carrier goes).
  [[nodiscard]] int DescriptorsOnTheModem() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      if (std::filesystem::read_symlink(entry.path(), error) == call_->Modem().SlavePath()) ++count;
    }
    return count;
  }

  std::optional<DialledCall> call_;
};

TEST_F(ModemCallTest, EachDialsStatusLines) {
  struct Case {
    const char* golden;
    sim::DialResult result;
    std::string number;
    bool configured;
    double speed_up;
    std::vector<std::string> commands;  // what reached the modem
  };
  const std::vector<std::string> dialled{"ATZ", std::string("ATDT") + kNumber};
  const auto and_then = [&](const std::string& more) {
    std::vector<std::string> commands = dialled;
    commands.push_back(more);
    return commands;
  };
  const Case cases[] = {
      {"modem_dial_connected", sim::DialResult::kConnect, kNumber, true, kSpeedUp, and_then("ATH0")},
      {"modem_dial_busy", sim::DialResult::kBusy, kNumber, true, kSpeedUp, dialled},
      {"modem_dial_no_carrier", sim::DialResult::kNoCarrier, kNumber, true, kSpeedUp, dialled},
      // No answer within the dial's minute: the modem is told to stop dialling.
      {"modem_dial_no_answer", sim::DialResult::kSilence, kNumber, true, 600, dialled},
      {"modem_dial_rejected", sim::DialResult::kError, kNumber, true, kSpeedUp, dialled},
      {"modem_dial_no_modem_configured", sim::DialResult::kConnect, kNumber, false, kSpeedUp, {}},
      // The technician's typing never reaches the modem unless it is a number.
      {"modem_dial_number_refused", sim::DialResult::kConnect, "555;AT&F", true, kSpeedUp, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    status_.Clear();
    platform::SetProtocolSpeedUp(c.speed_up);
    call_.emplace(profile_, Script(c.result));
    const int descriptors = DescriptorsOnTheModem();
    if (!c.configured) profile_.Write(settings::kModem, -1);

    EXPECT_EQ(call_->Dial(c.number), c.result == sim::DialResult::kConnect && c.configured && c.number == kNumber);
    call_->HangUp();

    ExpectGolden(std::string(c.golden) + ".txt");
    EXPECT_FALSE(g_bModemConnected);
    EXPECT_TRUE(call_->Modem().WaitFor([&](const sim::ModemRecord& r) { return r.commands.size() >= c.commands.size(); },
                                       std::chrono::seconds(5)));
    std::vector<std::string> commands = call_->Modem().Record().commands;
    EXPECT_EQ(commands, c.commands);
    EXPECT_EQ(DescriptorsOnTheModem(), descriptors) << "the tty is closed after the hang-up";
    call_.reset();
  }
}

TEST_F(ModemCallTest, UploadOverADialledCall) {
  Upload();
  WriteDatabaseFile(db_file_, "QT30P-A1.00", kZel300Block);
  call_.emplace(profile_, Script(sim::DialResult::kConnect));
  const int descriptors = DescriptorsOnTheModem();
  ASSERT_TRUE(call_->Dial(kNumber));

  RunSession();
  call_->HangUp();

  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("modem_upload.txt");
  EXPECT_EQ(host_.Transfers().at(0).pacing.link_code, LINK_MODEM);
  const auto exchange = call_->Modem().Exchange();
  ASSERT_NE(exchange, nullptr);
  EXPECT_EQ(exchange->Record().service_end, (sim::ServiceEnd{SERVICE_DB_UPLOAD, 0}));
  // The hang-up: the escape to command mode, then ATH0.
  EXPECT_TRUE(call_->Modem().WaitFor([](const sim::ModemRecord& r) { return r.hang_ups == 1; }, std::chrono::seconds(5)));
  const sim::ModemRecord record = call_->Modem().Record();
  EXPECT_EQ(record.calls, 1);
  EXPECT_EQ(record.escapes, 1);
  EXPECT_EQ(record.hang_ups, 1);
  EXPECT_EQ(DescriptorsOnTheModem(), descriptors);
  // The trace file has what went to the modem and what it answered.
  const std::vector<std::string> trace = testfiles::TraceTexts(TraceFilePath());
  for (const char* line : {"Modem > ATZ", "Modem < OK", "Modem > ATDT5551234", "Modem < CONNECT 33600", "Modem > +++",
                           "Modem > ATH0"}) {
    EXPECT_THAT(trace, ::testing::Contains(line));
  }
}

TEST_F(ModemCallTest, DownloadOverADialledCall) {
  Download();
  profile_.Write(settings::kSystemType, 2);
  std::ofstream(db_file_) << "the user's previous database";
  call_.emplace(profile_, Script(sim::DialResult::kConnect, "QT90P-B1.00"));
  ASSERT_TRUE(call_->Dial(kNumber));

  RunSession();
  call_->HangUp();

  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("modem_download.txt");
  const std::vector<std::uint8_t> file = ReadFile(db_file_);
  ASSERT_EQ(file.size(), 176u + kZel100Block);
  for (std::size_t offset = 176; offset < file.size(); offset += 4099) {
    ASSERT_EQ(file[offset], PatternByte(offset)) << offset;
  }
}

// The carrier goes while the exchange sends the block: the session ends at its next test of the
// link, the port and its watch close, and the user's file stays as it was.
TEST_F(ModemCallTest, CarrierLostInADownloadsDataPhaseKeepsTheUsersFile) {
  Download();
  host_.UseRealTransfers(true);
  const std::vector<std::uint8_t> users_file = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'D', 'B', 0, 0xFF, '\n'};
  testfiles::WriteFileBytes(db_file_, users_file);
  sim::ModemScript script = Script(sim::DialResult::kConnect);
  auto lrzsz = std::make_shared<sim::LrzszRecord>();
  script.exchange.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz, [](std::uint32_t address,
                                                                                            std::uint32_t size) {
    sim::Bytes block(size);
    for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>((address + i) * 13 ^ (i >> 8));
    return block;
  });
  call_.emplace(profile_, std::move(script));
  ASSERT_TRUE(call_->Dial(kNumber));
  const int descriptors_in_the_call = OpenDescriptorCount();
  const auto started = std::chrono::steady_clock::now();
  {
    OnceBytesDone cut(64 * 1024, [this] { call_->Modem().LoseCarrier(); });
    RunSession();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The session may have ended on a read of the hung-up line before the carrier's notice came.
  EXPECT_TRUE(testing_support::Eventually([] { return !g_bModemConnected; }));
  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_EQ(ReadFile(db_file_), users_file) << "the user's file is untouched";
  // The session's port and its watch are gone; the hang-up closes the call's own tty descriptors.
  const int descriptors_after_the_session = OpenDescriptorCount();
  EXPECT_LE(descriptors_after_the_session, descriptors_in_the_call);
  call_->HangUp();
  EXPECT_LE(OpenDescriptorCount(), descriptors_after_the_session - 2);
  ExpectGoldenTranscript(WithoutTheCarriersLoss(status_.Transcript()), "modem_carrier_lost_in_download.txt", dir_);
}

}  // namespace modem_call_test
