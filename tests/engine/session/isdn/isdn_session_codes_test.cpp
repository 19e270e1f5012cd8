// Every failure code of dbferry's ISDN session, each from a fault of the simulated line, CAPI or
// exchange, with the text the protocol file keeps for the technician (none where the session
// ends before it opens the file).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/host/session_host.h"
#include "engine/session/isdn/isdn_program_status.h"
#include "engine/session/isdn/isdn_wait_state.h"
#include "isdn_sim_session_fixture.h"
#include "platform/program_variant.h"

namespace isdn_test {
namespace isdn_session_codes_test {

using ::testing::HasSubstr;
using namespace isdn_session;

class IsdnSessionCodesTest : public IsdnDbSimSessionTest {
 protected:
  IsdnSessionCodesTest() {
    // Fewer periods than the defaults: each failing wait ends within half a second.
    g_IsdnSettings.nRetryOthers = 2;
    g_IsdnSettings.nRetryNegotiation = 2;
    g_IsdnSettings.nRetryDataTransfer = 2;
    g_IsdnSettings.nWaitLineConnection = 5;
    g_IsdnSettings.nRetryLineConnection = 1;
  }

  // Folders where the packet logs of the next seconds would go: the protocol file opens, the
  // packet log cannot.
  void BlockThePacketLog() const {
    std::filesystem::create_directories(dir_ / "Trace");
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now - 1; t <= now + 10; ++t) {
      std::tm local{};
      ::localtime_r(&t, &local);
      char name[32];
      std::snprintf(name, sizeof name, "Remote%02d%02d%02d.001", local.tm_hour, local.tm_min, local.tm_sec);
      std::filesystem::create_directories(dir_ / "Trace" / name);
    }
  }
};

TEST_F(IsdnSessionCodesTest, EachCodeFromAFaultWithItsProtocolText) {
  struct Case {
    const char* name;
    int up_down;
    // The line's, CAPI's and the exchange's faults; then what the test arranges once they run.
    std::function<void(sim::IsdnLineScript&, sim::IsdnDataFaults&)> script;
    std::function<void()> arrange;
    int result;
    const char* protocol_text;  // nullptr: the session ends before its protocol file exists
  };
  const std::string upload_file = db_file_.string();
  const Case cases[] = {
      {"exchange of another system", 0, [this](auto&, auto&) { version_ = "QT30P-A1.00"; }, {}, kIsdnRefused,
       "ERROR : Failed version request\n"},
      {"CAPI missing", 1, [](auto& s, auto&) { s.network.installed = false; }, {}, kIsdnNoCapi, nullptr},
      {"registration refused", 1, [](auto& s, auto&) { s.network.register_error = 0x1008; }, {}, kIsdnRegisterFailed,
       nullptr},
      {"protocol file cannot be made", 1, [](auto&, auto&) {},
       [this] { ASSERT_TRUE(platform::WriteWholeFile((dir_ / "Trace").string(), harness::kUsersOldFile).Complete()); },
       kIsdnProtocolFileFailed, nullptr},
      {"DB file gone before its block", 0,
       [&upload_file](auto& s, auto&) {
         // The fourth block from the PC is DATABASE_INF: the file goes before the block's data phase.
         s.before_block = [upload_file](int n, const sim::CapiBytes&) {
           if (n == 4) std::filesystem::remove(upload_file);
         };
       },
       {}, kIsdnDbFileOpenFailed, " Program terminated by file open error !!\n"},
      {"packet log cannot be made", 1, [](auto&, auto&) {}, [this] { BlockThePacketLog(); }, kIsdnPacketLogFailed,
       "\n Output file open error : a \n Program terminated by file open error !!\n"},
      {"listen never confirmed", 1, [](auto&, auto&) {}, [this] { Exchange().Network().SetSilent(true); },
       kIsdnListenFailed, "\nERROR : Retry count overflow\n"},
      {"controller refuses every call", 1, [](auto& s, auto&) { s.network.refuse_connect_put = true; }, {},
       kIsdnNoFreeChannel, " Cannot find a free channel\n Connection Setup Phase failed\n Program aborted\n"},
      {"password unanswered", 1, [](auto& s, auto&) { s.exchange.silent_answers[sim::Request::kPassword] = 10; }, {},
       kIsdnNoAnswer, "ERROR : No response for PASSWORD_REQ\n"},
      {"service refused", 1, [](auto& s, auto&) { s.exchange.nack_service = true; }, {}, kIsdnServiceNack,
       "Received SERVICE_NACK\nERROR : Failed service negotiation\n"},
      {"password refused", 1, [](auto& s, auto&) { s.exchange.admin_password = {'9', '9', '9', '9'}; }, {},
       kIsdnPasswordNack, "Received PASSWORD_NACK\nERROR : Failed serviced negotiation because of password mismatch\n"},
      {"block refused four times", 0, [](auto&, auto& f) { f.refused_blocks = {2}; }, {}, kIsdnBlockFailed,
       " NACK received !!\n Retry 3 :\n"},
      {"CAPI takes no block", 1, [](auto& s, auto&) { s.network.unconfirmed_from_block = 1; }, {}, kIsdnCapiTimeout,
       "ERROR : CAPI Timeout while sending PASSWORD_REQ\n"},
      {"B channel never up", 1, [](auto& s, auto&) { s.network.b3_link_comes_up = false; }, {}, kIsdnNotConnected,
       "\nERROR : Retry count overflow\n"},
      {"version unanswered", 1, [](auto& s, auto&) { s.exchange.silent_answers[sim::Request::kVersion] = 10; }, {},
       kIsdnNoInformation, "ERROR : No VERSION_INF from ZEL-300\n"},
      {"call not answered", 1, [](auto&, auto&) {}, [] { g_strRemoteAddress = "999"; }, kIsdnLineLostConnecting,
       "\nERROR : Abnormal line disconnection\n"},
      {"line lost in the negotiation", 1, [](auto& s, auto&) { s.lose_line_at_block = 2; }, {},
       kIsdnLineLostNegotiating, "ERROR : Disconnection while waiting for SERVICE_REQ response\n"},
      {"line lost in the data", 0, [](auto&, auto& f) { f.lose_line_at = 3; }, {}, kIsdnLineLostInData,
       "ERROR : Disconnection while waiting for DATA_ACK or NACK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_nUpDownSelect = c.up_down;
    g_strRemoteAddress = "0123456789";
    version_ = "QT66P-A1.00";
    if (c.up_down == 0) static_cast<void>(WriteUploadFile());
    sim::IsdnLineScript script;
    sim::IsdnDataFaults faults;
    c.script(script, faults);
    StartExchange(std::move(script), std::move(faults));
    if (c.arrange) c.arrange();
    EXPECT_EQ(RunIsdnSession(host_), c.result);
    if (c.protocol_text == nullptr) {
      EXPECT_EQ(TraceFileText(".prt"), "<none>");
    } else {
      EXPECT_THAT(TraceFileText(".prt"), HasSubstr(c.protocol_text));
    }
    StopExchange();
    std::filesystem::remove_all(dir_ / "Trace");
    std::filesystem::remove(db_file_);
    harness::RemoveSideFiles(dir_);
  }
}

// An upload's file is refused with its reason: the protocol file names an invalid header only
// when the header is at fault, not when the file was made for another system (its box said so).
TEST_F(IsdnSessionCodesTest, OnlyAnInvalidHeaderIsNamedSoInTheProtocolFile) {
  struct Case {
    const char* name;
    std::function<void()> write_file;
    std::vector<std::string> asked;
    bool invalid_header_named;
  };
  const auto file_of = [this](const std::string& version) {
    CDBFileHeader header(db_file_.string());
    ASSERT_TRUE(header.WriteHeader(kProgramVersionText, version, kSimZel20Base, kSimZel20Size));
    const platform::UniqueFd file = platform::OpenForAppend(db_file_.string());
    ASSERT_TRUE(platform::WriteFully(file, harness::ExchangeBlock(kSimZel20Base, kSimZel20Size)).Complete());
  };
  const Case cases[] = {
      {"no database file",
       [this] { ASSERT_TRUE(platform::WriteWholeFile(db_file_.string(), sim::Bytes(4096, 'x')).Complete()); }, {},
       true},
      {"a TOVE BRIX's file", [&] { file_of("QT84P-A1.00"); }, {"This is not the DB File of ZEL-20 "}, false},
  };
  g_nUpDownSelect = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.write_file();
    host_.Reset();
    StartExchange();
    EXPECT_EQ(RunIsdnSession(host_), kIsdnRefused);
    EXPECT_EQ(host_.Asked(), c.asked);
    EXPECT_EQ(TraceFileText(".prt").find("ERROR : Invalid DB file header\n") != std::string::npos,
              c.invalid_header_named);
    StopExchange();
    std::filesystem::remove_all(dir_ / "Trace");
    std::filesystem::remove(db_file_);
    harness::RemoveSideFiles(dir_);
  }
}

// A host that notes the version the progress dialog would show while the mismatch box is up.
class VersionAtAskHost final : public SessionHost {
 public:
  void SessionFinished() override {}
  bool Ask(std::string_view text, AskButtons) override {
    asked.emplace_back(text);
    version_shown = g_strVersion.Get();
    return true;
  }
  int RunTransfer(const TransferRequest&, TransferResult&) override { return 0; }
  void Notify(std::string_view) override {}
  void UsbRemoved() override {}

  std::vector<std::string> asked;
  std::string version_shown;
};

// The exchange's version is shown as soon as it came: while the box says it does not fit the
// chosen system, and after the session that this ended.
TEST_F(IsdnSessionCodesTest, TheVersionIsShownBeforeItsMismatchIsAsked) {
  version_ = "QT30P-A1.00";  // a ZEL-300, with a ZEL-20 chosen
  g_strVersion.Set("Unknown");
  StartExchange();
  VersionAtAskHost host;
  EXPECT_EQ(RunIsdnSession(host), kIsdnRefused);
  EXPECT_THAT(host.asked, ::testing::ElementsAre("This is not ZEL-20 system. Select the proper system again"));
  EXPECT_EQ(host.version_shown, "QT30P-A1.00");
  EXPECT_EQ(g_strVersion.Get(), "QT30P-A1.00");
}

// No fault of the line reaches a state outside the table: only a caller can start the machine
// there, and the machine refuses it.
TEST_F(IsdnSessionCodesTest, AStateOutsideTheTableIsRefused) {
  isdn::ConnectionManager manager(platform::Variant(), {});
  IsdnWaitState state(manager);
  std::string protocol;
  state.protocol = [&protocol](std::string_view text) { protocol += text; };
  PacketLog log;
  IsdnDbSession session(host_, state, log);
  EXPECT_EQ(session.IsdnStateMachine(kStatusBootChecksum), kIsdnInvalidStatus);
  EXPECT_THAT(protocol, HasSubstr(" Invalid Program Status\n Program aborted\n"));
  session.IsdnCloseFiles();
}

}  // namespace isdn_session_codes_test
}  // namespace isdn_test
