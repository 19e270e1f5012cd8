// The session worker with a table of recording sessions: it prepares and empties the shared
// buffers with the running program's capacities, takes the direction from the settings, waits
// for the start gate, runs the session of the connection type, keeps its result, and tells the
// host that the session has finished, also when there was no session to run.
#include "engine/session/session_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "common/case_name.h"
#include "engine/core/session_buffers.h"
#include "engine/session/serial/serial_session.h"
#include "engine/session/session_state.h"
#include "engine/session/upgrade/upgrade_links.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "session_harness.h"

namespace session_worker_test {

using Clock = std::chrono::steady_clock;

// What a session saw when the worker ran it. Written on the worker thread; the test reads it
// after joining the worker, except for the run count.
struct SessionSeen {
  std::atomic<int> runs{0};
  int connection_type = -1;
  SessionHost* host = nullptr;
  int send_capacity = 0;
  int send_count = -1;
  int recv_capacity = 0;
  int recv_count = -1;
  int up_down = -1;
};

SessionSeen g_seen;

template <int kType>
int RecordingSession(SessionHost& host) {
  g_seen.connection_type = kType;
  g_seen.host = &host;
  g_seen.send_capacity = g_SendBuffer.Capacity();
  g_seen.send_count = g_SendBuffer.Count();
  g_seen.recv_capacity = g_RecvBuffer.Capacity();
  g_seen.recv_count = g_RecvBuffer.Count();
  g_seen.up_down = g_nUpDownSelect.load();
  ++g_seen.runs;
  return 100 + kType;
}

const SessionEntries kAllSessions{&RecordingSession<0>, &RecordingSession<1>, &RecordingSession<2>,
                                  &RecordingSession<3>, &RecordingSession<4>};

bool Eventually(const std::function<bool()>& condition) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Each test, and each case of a table, starts with no settings, no result, and bytes left in the
// buffers by an earlier session.
class SessionWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallProfile(&profile_);
    g_evSessionStart.Reset();
    g_nSessionResult = -1;
    g_seen.runs = 0;
    g_seen.connection_type = -1;
    g_seen.host = nullptr;
    LeaveBytesFromAnEarlierSession();
  }
  void TearDown() override {
    g_SendBuffer.Clear();
    g_RecvBuffer.Clear();
    platform::InstallProfile(nullptr);
  }

  static void LeaveBytesFromAnEarlierSession() {
    const std::uint8_t bytes[] = {0x02, 0x10, 0x12, 0x01, 0x00, 0x03};
    g_SendBuffer.Prepare(100);
    ASSERT_TRUE(g_SendBuffer.Append(bytes));
    g_RecvBuffer.Prepare(100);
    ASSERT_EQ(g_RecvBuffer.Append(bytes), 6);
  }

  // Runs the worker as the progress dialog does: the thread first, then the start gate.
  static void RunWorker(SessionHost& host, const SessionEntries& sessions) {
    std::thread worker([&host, &sessions] { EXPECT_EQ(SessionThreadProc(host, sessions), 0); });
    g_evSessionStart.Set();
    worker.join();
  }

  platform::MemoryProfileStore profile_;
  harness::ScriptedHost host_;
};

struct ConnectionCase {
  const char* name;
  int connection_type;
};

class SessionOfConnectionType : public SessionWorkerTest, public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(SessionOfConnectionType, RunsTheSessionOfTheConnectionTypeAndKeepsItsResult) {
  const int type = GetParam().connection_type;
  profile_.Write(settings::kConnectionType, type);

  RunWorker(host_, kAllSessions);

  EXPECT_EQ(g_seen.runs.load(), 1);
  EXPECT_EQ(g_seen.connection_type, type);
  EXPECT_EQ(g_seen.host, &host_);
  EXPECT_EQ(g_nSessionResult.load(), 100 + type);
  EXPECT_TRUE(host_.Finished());
}

INSTANTIATE_TEST_SUITE_P(Links, SessionOfConnectionType,
                         ::testing::Values(ConnectionCase{"isdn", 0}, ConnectionCase{"tcp", 1},
                                           ConnectionCase{"serial", 2}, ConnectionCase{"modem", 3},
                                           ConnectionCase{"usb", 4}),
                         testcases::NameOf<ConnectionCase>);

const SessionEntries kWithoutIsdn = [] {
  SessionEntries sessions = kAllSessions;
  sessions[0] = nullptr;
  return sessions;
}();

struct NoSessionCase {
  const char* name;
  int connection_type;
  const SessionEntries* sessions;
  int result_before;
};

class NoSessionToRun : public SessionWorkerTest, public ::testing::WithParamInterface<NoSessionCase> {};

TEST_P(NoSessionToRun, LeavesTheResultAndStillFinishes) {
  const NoSessionCase& c = GetParam();
  profile_.Write(settings::kConnectionType, c.connection_type);
  g_nSessionResult = c.result_before;

  RunWorker(host_, *c.sessions);

  EXPECT_EQ(g_seen.runs.load(), 0);
  EXPECT_EQ(g_nSessionResult.load(), c.result_before);
  EXPECT_TRUE(host_.Finished());
}

INSTANTIATE_TEST_SUITE_P(ConnectionTypes, NoSessionToRun,
                         ::testing::Values(NoSessionCase{"type 5", 5, &kAllSessions, -1},
                                           NoSessionCase{"type 5 after an earlier result", 5, &kAllSessions, 1},
                                           NoSessionCase{"negative type", -1, &kAllSessions, -1},
                                           NoSessionCase{"type without an entry", 0, &kWithoutIsdn, -1}),
                         testcases::NameOf<NoSessionCase>);

// A link without a session must not let an earlier session's success be reported.
TEST_P(NoSessionToRun, ReportsNoDataMoved) {
  profile_.Write(settings::kConnectionType, GetParam().connection_type);
  g_bDataSuccess = true;

  RunWorker(host_, *GetParam().sessions);

  EXPECT_FALSE(g_bDataSuccess.load());
  EXPECT_TRUE(host_.Finished());
}

TEST_F(SessionWorkerTest, SwliftRunsItsIsdnSessionAndTheSerialOneForTheModem) {
  const SessionEntries& sessions = UpgradeSessions();
  EXPECT_EQ(sessions[0], &upgrade::RunIsdnSession);
  EXPECT_EQ(sessions[1], &upgrade::RunTcpSession);
  EXPECT_EQ(sessions[2], &upgrade::RunSerialSession);
  EXPECT_EQ(sessions[3], &upgrade::RunSerialSession);
  EXPECT_EQ(sessions[4], &upgrade::RunUsbSession);
}

struct ProgramCase {
  const char* name;
  const platform::ProgramVariant* variant;
  int send_capacity;
  int recv_capacity;
};

class BuffersOfTheProgram : public SessionWorkerTest, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(BuffersOfTheProgram, PreparesEmptyBuffersWithTheProgramsCapacities) {
  const ProgramCase& c = GetParam();
  const platform::ScopedProgramVariant variant(*c.variant);
  profile_.Write(settings::kConnectionType, 2);

  RunWorker(host_, kAllSessions);

  ASSERT_EQ(g_seen.runs.load(), 1);
  EXPECT_EQ(g_seen.send_capacity, c.send_capacity);
  EXPECT_EQ(g_seen.send_count, 0);
  EXPECT_EQ(g_seen.recv_capacity, c.recv_capacity);
  EXPECT_EQ(g_seen.recv_count, 0);
}

INSTANTIATE_TEST_SUITE_P(Programs, BuffersOfTheProgram,
                         ::testing::Values(ProgramCase{"dbferry", &platform::kDbferryVariant, 20480, 32768},
                                           ProgramCase{"swlift", &platform::kSwliftVariant, 8192, 1024}),
                         testcases::NameOf<ProgramCase>);

struct DirectionCase {
  const char* name;
  int up_down;
};

class DirectionFromTheSettings : public SessionWorkerTest, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(DirectionFromTheSettings, TakesTheDirectionFromTheSettings) {
  const int up_down = GetParam().up_down;
  profile_.Write(settings::kConnectionType, 2);
  profile_.Write(settings::kUpDownSelect, up_down);
  g_nUpDownSelect = 1 - up_down;

  RunWorker(host_, kAllSessions);

  EXPECT_EQ(g_seen.up_down, up_down);
  EXPECT_EQ(g_nUpDownSelect.load(), up_down);
}

INSTANTIATE_TEST_SUITE_P(Directions, DirectionFromTheSettings,
                         ::testing::Values(DirectionCase{"upload", 0}, DirectionCase{"download", 1}),
                         testcases::NameOf<DirectionCase>);

// swlift only sends: the worker reads no direction.
TEST_F(SessionWorkerTest, AProgramWithoutADirectionLeavesItAsItWas) {
  const platform::ScopedProgramVariant variant(platform::kSwliftVariant);
  profile_.Write(settings::kConnectionType, 2);
  profile_.Write(settings::kUpDownSelect, 0);
  g_nUpDownSelect = 1;

  RunWorker(host_, kAllSessions);

  ASSERT_EQ(g_seen.runs.load(), 1);
  EXPECT_EQ(g_seen.up_down, 1);
}

TEST_F(SessionWorkerTest, PreparesTheBuffersAndThenWaitsForTheStartGate) {
  profile_.Write(settings::kConnectionType, 1);

  std::thread worker([this] { (void)SessionThreadProc(host_, kAllSessions); });
  const bool prepared = Eventually([] { return g_SendBuffer.Capacity() == 20480 && g_SendBuffer.Count() == 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const int runs_before_gate = g_seen.runs.load();
  const bool finished_before_gate = host_.Finished();
  g_evSessionStart.Set();
  worker.join();

  EXPECT_TRUE(prepared);
  EXPECT_EQ(runs_before_gate, 0);
  EXPECT_FALSE(finished_before_gate);
  EXPECT_EQ(g_seen.runs.load(), 1);
  EXPECT_TRUE(host_.Finished());
}

TEST(DatabaseSessionsTest, SerialCableAndModemCallRunTheSerialSession) {
  const SessionEntries& sessions = DatabaseSessions();
  EXPECT_EQ(sessions[2], &RunSerialSession);
  EXPECT_EQ(sessions[3], &RunSerialSession);
}

}  // namespace session_worker_test
