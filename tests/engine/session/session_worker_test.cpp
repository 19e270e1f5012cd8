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

#include "engine/core/session_buffers.h"
#include "engine/session/serial/serial_session.h"
#include "engine/session/session_state.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "session_harness.h"

namespace {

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

class SessionWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallProfile(&profile_);
    Fresh();
  }

  // A new start for each case of a table: no settings, no result, bytes left in the buffers.
  void Fresh() {
    profile_.Clear();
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

TEST_F(SessionWorkerTest, RunsTheSessionOfTheConnectionTypeAndKeepsItsResult) {
  for (int type = 0; type < 5; ++type) {
    SCOPED_TRACE(type);
    Fresh();
    harness::ScriptedHost host;
    profile_.Write(settings::kConnectionType, type);

    RunWorker(host, kAllSessions);

    EXPECT_EQ(g_seen.runs.load(), 1);
    EXPECT_EQ(g_seen.connection_type, type);
    EXPECT_EQ(g_seen.host, &host);
    EXPECT_EQ(g_nSessionResult.load(), 100 + type);
    EXPECT_TRUE(host.Finished());
  }
}

TEST_F(SessionWorkerTest, ConnectionTypeWithoutASessionLeavesTheResultAndStillFinishes) {
  SessionEntries without_isdn = kAllSessions;
  without_isdn[0] = nullptr;
  struct Case {
    const char* name;
    int connection_type;
    const SessionEntries* sessions;
    int result_before;
  };
  const std::vector<Case> cases = {
      {"type 5", 5, &kAllSessions, -1},
      {"type 5 after an earlier result", 5, &kAllSessions, 1},
      {"negative type", -1, &kAllSessions, -1},
      {"type without an entry", 0, &without_isdn, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    harness::ScriptedHost host;
    profile_.Write(settings::kConnectionType, c.connection_type);
    g_nSessionResult = c.result_before;

    RunWorker(host, *c.sessions);

    EXPECT_EQ(g_seen.runs.load(), 0);
    EXPECT_EQ(g_nSessionResult.load(), c.result_before);
    EXPECT_TRUE(host.Finished());
  }
}

TEST_F(SessionWorkerTest, PreparesEmptyBuffersWithTheProgramsCapacities) {
  struct Case {
    const platform::ProgramVariant* variant;
    int send_capacity;
    int recv_capacity;
  };
  const std::vector<Case> cases = {
      {&platform::kDbferryVariant, 20480, 32768},
      {&platform::kSwliftVariant, 8192, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant->program);
    Fresh();
    const platform::ScopedProgramVariant variant(*c.variant);
    profile_.Write(settings::kConnectionType, 2);

    RunWorker(host_, kAllSessions);

    ASSERT_EQ(g_seen.runs.load(), 1);
    EXPECT_EQ(g_seen.send_capacity, c.send_capacity);
    EXPECT_EQ(g_seen.send_count, 0);
    EXPECT_EQ(g_seen.recv_capacity, c.recv_capacity);
    EXPECT_EQ(g_seen.recv_count, 0);
  }
}

TEST_F(SessionWorkerTest, TakesTheDirectionFromTheSettings) {
  for (const int up_down : {0, 1}) {
    SCOPED_TRACE(up_down);
    Fresh();
    profile_.Write(settings::kConnectionType, 2);
    profile_.Write(settings::kUpDownSelect, up_down);
    g_nUpDownSelect = 1 - up_down;

    RunWorker(host_, kAllSessions);

    EXPECT_EQ(g_seen.up_down, up_down);
    EXPECT_EQ(g_nUpDownSelect.load(), up_down);
  }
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

}  // namespace
