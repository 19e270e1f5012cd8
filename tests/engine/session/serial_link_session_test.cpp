// The serial link's session object on its own: its rows word what the program gave it (another
// program's session reuses the object with its own texts) and lead where the table says, and its
// data phase hands the transfer the line's back-end with the link code of the connection type; on
// a modem call that back-end is down, and refuses a cancel, once the call has dropped.
#include "engine/session/serial/serial_link_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "engine/session/session_state.h"
#include "fake_links.h"
#include "links/modem_comm.h"
#include "links/zmodem_link.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "sim/pty_pair.h"

namespace serial_link_session_test {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const SerialLinkTexts kOtherProgramsTexts{
    .connect = ".Connecting to system.(COM1)",
    .connect_success = ".Connecting to system...Success",
    .connect_failure = ".Connecting to system...Fail",
    .access = ".Logging in.",
    .access_success = ".Logging in...Success",
    .access_failure = ".Logging in...Fail",
    .disconnect = ".Closing the port.",
    .disconnect_success = ".Closing the port...Success",
};

class SerialLinkSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallProfile(&profile_);
    profile_.Write(settings::kConnectionType, settings::kConnectionSerial);
    g_nPortIndex = 0;
    g_nBaudIndex = 6;
  }
  void TearDown() override {
    g_bModemConnected = false;
    platform::InstallProfile(nullptr);
  }

  fakes::ScopedLineCapture capture_;
  platform::MemoryProfileStore profile_;
};

TEST_F(SerialLinkSessionTest, RowsWordTheGivenTextsAndAFailedConnectGoesToTheDisconnect) {
  ASSERT_TRUE(profile_.WriteString("COMConfiguration", "COM1", (capture_.Dir() / "no_such_tty").string()));
  SerialLinkSession link(kOtherProgramsTexts);
  constexpr StepId kConnect{"connect"};
  constexpr StepId kAccess{"access"};
  constexpr StepId kDisconnect{"disconnect"};
  const StepTable table({link.ConnectRow(kConnect, kAccess, kDisconnect), link.AccessRow(kAccess, kDisconnect, kDisconnect),
                         link.DisconnectRow(kDisconnect)},
                        kConnect, kDisconnect);
  ASSERT_THAT(table.Problems(), IsEmpty());

  EXPECT_FALSE(table.Run(link).refused);

  const std::vector<std::string> lines = capture_.Transcript();
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), ".Connecting to system.(COM1)");
  EXPECT_THAT(std::vector<std::string>(lines.end() - 3, lines.end()),
              ElementsAre(".Connecting to system...Fail", ".Closing the port.", ".Closing the port...Success"));
  EXPECT_THAT(lines, Not(Contains(".Logging in.")));
  EXPECT_THAT(lines, Not(Contains("Connecting to Serial port."))) << "no text of another program";
}

TEST_F(SerialLinkSessionTest, DataPhaseHandsTheLinesBackEndWithTheLinkCodeOfTheConnection) {
  struct Case {
    int connection_type;
    std::uint16_t link_code;
  };
  for (const Case c : {Case{settings::kConnectionSerial, LINK_SERIAL}, Case{settings::kConnectionModem, LINK_MODEM}}) {
    SCOPED_TRACE(c.connection_type);
    profile_.Write(settings::kConnectionType, c.connection_type);
    g_bModemConnected = true;
    SerialLinkSession link(DatabaseSerialTexts());

    const TransferRequest request = link.DataPhaseLink();

    EXPECT_EQ(request.pacing.link_code, c.link_code);
    ASSERT_NE(request.link, nullptr);
    EXPECT_EQ(request.fast_transfer, nullptr) << "the serial links have no FAST runner";
    g_bModemConnected = false;
    EXPECT_EQ(request.link->IsCallDown(), c.link_code == LINK_MODEM);
    EXPECT_EQ(link.IsLinkLost(), c.link_code == LINK_MODEM);
  }
}

// dbferry's transfer reads what the watch thread queues; swlift's reads the port itself, with no
// watch thread in between.
TEST_F(SerialLinkSessionTest, OnlyAProgramWithTheReceiveQueueWatchesTheLineDuringTheDataPhase) {
  for (const platform::ProgramVariant* variant : {&platform::kDbferryVariant, &platform::kSwliftVariant}) {
    SCOPED_TRACE(variant->program);
    const platform::ScopedProgramVariant selected(*variant);
    sim::PtyPair cable = sim::PtyPair::Open();
    ASSERT_TRUE(profile_.WriteString("COMConfiguration", "COM1", cable.SlavePath()));
    SerialLinkSession link(DatabaseSerialTexts());
    constexpr StepId kConnect{"connect"};
    const StepTable table({link.ConnectRow(kConnect, kEndOfSteps, kEndOfSteps)}, kConnect, kConnect);
    ASSERT_FALSE(table.Run(link).refused);

    const auto watches_started = [this] {
      const std::vector<std::string> trace = capture_.TraceTexts();
      return std::count_if(trace.begin(), trace.end(), [](const std::string& line) {
        return line.starts_with("Created Serial Watch Thread ID");
      });
    };
    const auto before = watches_started();

    link.BeginDataPhase();
    link.EndDataPhase();

    EXPECT_EQ(watches_started() - before, variant->has_receive_queue ? 1 : 0);
  }
}

// The console's ENTER that cannot be sent ends the login with the program's own line (dbferry after
// three failed sends in a row, swlift after the first). The far end hangs up before the login, so
// every send fails.
TEST_F(SerialLinkSessionTest, EnterThatCannotBeSentEndsTheLoginAfterTheProgramsAttempts) {
  struct Case {
    const platform::ProgramVariant* variant;
    const char* fail_line;
  };
  for (const Case& c : {Case{&platform::kDbferryVariant, "..sending ENTER fail"},
                        Case{&platform::kSwliftVariant, "..sending password fail"}}) {
    SCOPED_TRACE(c.variant->program);
    const platform::ScopedProgramVariant selected(*c.variant);
    profile_.Write(settings::kConsolePassword, "abcdef");
    sim::PtyPair cable = sim::PtyPair::Open();
    ASSERT_TRUE(profile_.WriteString("COMConfiguration", "COM1", cable.SlavePath()));
    SerialLinkSession link(kOtherProgramsTexts);
    constexpr StepId kConnect{"connect"};
    constexpr StepId kAccess{"access"};
    const StepTable connect({link.ConnectRow(kConnect, kEndOfSteps, kEndOfSteps)}, kConnect, kConnect);
    const StepTable login({link.AccessRow(kAccess, kEndOfSteps, kEndOfSteps)}, kAccess, kAccess);
    ASSERT_THAT(login.Problems(), IsEmpty());
    ASSERT_FALSE(connect.Run(link).refused);
    const std::vector<std::string> before = capture_.Transcript();
    {
      const platform::UniqueFd hung_up = cable.TakeMaster();
    }

    EXPECT_FALSE(login.Run(link).refused);

    const std::vector<std::string> all = capture_.Transcript();
    const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before.size()), all.end());
    EXPECT_THAT(lines, Contains(c.fail_line));
    EXPECT_THAT(lines, Contains(".Logging in...Fail"));
    EXPECT_THAT(lines, Not(Contains("..Password and ENTER were send")));
  }
}

}  // namespace serial_link_session_test
