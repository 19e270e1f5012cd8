// The database session over TCP, run end to end against the simulated exchange on a loopback
// address of its own: ZMODEM data phases by our transfer against lrzsz on the session connection,
// FAST data phases against the exchange's data-connection side, and the faults of the connection.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "engine/core/db_file_header.h"
#include "engine/core/frames.h"
#include "engine/session/database_file.h"
#include "engine/session/session_state.h"
#include "engine/session/session_worker.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/unique_fd.h"
#include "session_harness.h"
#include "session_test_base.h"
#include "tcp_exchange_fixture.h"
#include "sim/fast_data_phase.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/rcu_sim.h"
#include "sim/tcp_exchange.h"

namespace tcp_session_test {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

using harness::kZel20Block;
using harness::kZel20Version;
using harness::kZel300Block;
using harness::kZel300Version;
using harness::ExchangeBlock;
using harness::FrameTypes;
using harness::kUsersOldFile;

class TcpSessionTest : public harness::TcpExchangeTest {
 protected:
  void SetUp() override { SetUpTcp("tcp_session", "12171630"); }

  // The lines the socket thread writes when the exchange closes the connection come on its own
  // thread, between whichever lines the session writes meanwhile: the golden holds the session's
  // lines, and the close lines must stand once, before the disconnect. A transfer that still sends
  // after the close has each send refused with a line of its own, as often as timing has it.
  void ExpectGoldenWithClose(const std::string& name) {
    std::vector<std::string> lines = status_.Transcript();
    std::erase(lines, "Socket has been closed");
    const std::vector<std::string> close = {" ", "", "Socket Closed..."};
    const auto at = std::search(lines.begin(), lines.end(), close.begin(), close.end());
    ASSERT_NE(at, lines.end()) << "the close lines";
    const auto close_index = at - lines.begin();
    lines.erase(at, at + static_cast<std::ptrdiff_t>(close.size()));
    EXPECT_EQ(std::search(lines.begin(), lines.end(), close.begin(), close.end()), lines.end()) << "the close lines once";
    const auto disconnect = std::find(lines.begin(), lines.end(), "Disconnecting.");
    EXPECT_LE(close_index, disconnect - lines.begin()) << "the close lines before the disconnect";
    harness::ExpectGoldenTranscript(lines, name, dir_);
  }

  [[nodiscard]] std::vector<std::string> Lines() const { return status_.Transcript(); }
  [[nodiscard]] bool HasLine(const std::string& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  [[nodiscard]] std::ptrdiff_t IndexOf(const std::string& line) const {
    const auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  }

  // A case of a table begins anew: no lines, transfers or FAST record of the one before, and an
  // address of its own.
  void StartAnotherCase() {
    status_.Clear();
    host_.Reset();
    fast_ = std::make_shared<sim::FastRecord>();
    address_ = sim::UniqueLoopbackAddress();
    g_strRemoteAddress = address_;
  }

  void RemoveSideFiles() { harness::RemoveSideFiles(dir_); }
  void ExpectFileHoldsTheExchangesBlock(std::uint32_t address, std::uint32_t size) {
    harness::ExpectFileHoldsTheExchangesBlock(db_file_, address, size);
  }

};

// --- whole sessions ---

TEST_F(TcpSessionTest, UploadByZmodemMovesTheBlockAndMasksThePassword) {
  Upload();
  g_nResetCheck = 1;
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  StartExchange(ZmodemExchange(kZel300Version));

  RunSession();

  EXPECT_EQ(g_nSessionResult.load(), 1);
  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("tcp_upload_zmodem.txt");
  // The password's bytes ('7' 'H' '3' 'k') never show in the dump of the PASSWORD_REQ sent.
  EXPECT_THAT(Lines(), Contains(" WriteData[9]: 02 10 18 04 ** ** ** ** 03"));
  // The socket thread's own dumps show the bytes it sent and received, the password masked.
  const std::vector<std::string> trace = testfiles::TraceTexts(TraceFilePath());
  EXPECT_THAT(trace, Contains("RAWWriteData[9/9]: 02 10 18 04 ** ** ** ** 03"));
  EXPECT_THAT(trace, Contains("RAWWriteData[4/4]: 02 10 14 03"));
  EXPECT_THAT(trace, Contains("OnePacket-Received[4]: 02 10 10 03"));
  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  {
    std::lock_guard guard(lrzsz_->lock);
    ASSERT_EQ(lrzsz_->uploaded_blocks.size(), 1u);
    EXPECT_TRUE(lrzsz_->uploaded_blocks[0] == std::vector<std::uint8_t>(file.begin() + 176, file.end()));
  }
  ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); }, std::chrono::seconds(5)));
  EXPECT_THAT(FrameTypes(exchange_->Record()),
              ElementsAreArray<std::uint8_t>({PASSWORD_REQ, SERVICE_REQ, VERSION_REQ, DATABASE_INF, SERVICE_START_REQ, SERVICE_END_INF}));
  EXPECT_EQ(exchange_->Record().service_end, (sim::ServiceEnd{SERVICE_DB_UPLOAD, 1}));
  const auto transfers = host_.Transfers();
  ASSERT_EQ(transfers.size(), 1u);
  EXPECT_EQ(transfers[0].pacing.link_code, LINK_TCP);
  EXPECT_FALSE(transfers[0].by_fast);
  EXPECT_NE(transfers[0].fast_transfer, nullptr);
}

TEST_F(TcpSessionTest, DownloadByZmodemReplacesTheFileWithTheExchangesBlock) {
  Download();
  testfiles::WriteFileBytes(db_file_, kUsersOldFile);
  StartExchange(ZmodemExchange(kZel300Version));

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("tcp_download_zmodem.txt");
  ExpectFileHoldsTheExchangesBlock(0x10000000, kZel300Block);
}

TEST_F(TcpSessionTest, UploadByFastMovesTheBlockOnTheDataConnection) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel20Version, kZel20Block);
  StartExchange(FastExchange());

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("tcp_upload_fast.txt");
  const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
  std::lock_guard guard(fast_->lock);
  ASSERT_EQ(fast_->uploaded_blocks.size(), 1u);
  EXPECT_TRUE(fast_->uploaded_blocks[0] == std::vector<std::uint8_t>(file.begin() + 176, file.end()));
  EXPECT_TRUE(host_.Transfers().at(0).by_fast);
}

TEST_F(TcpSessionTest, DownloadByFastReplacesTheFileWithTheExchangesBlock) {
  Download();
  testfiles::WriteFileBytes(db_file_, kUsersOldFile);
  StartExchange(FastExchange());

  RunSession();

  EXPECT_TRUE(g_bDataSuccess.load());
  ExpectGolden("tcp_download_fast.txt");
  ExpectFileHoldsTheExchangesBlock(0x01000000, kZel20Block);
}

// The exchange waits a moment before its first byte: a connection it resets at once could be reset
// before the PC's connect has seen it stand, and this is about a transfer cut short.
sim::FastFaults Faults(std::optional<std::size_t> close_after, bool reset, std::size_t extra_bytes) {
  sim::FastFaults faults;
  faults.stall = platform::Millis(1000);
  faults.close_after = close_after;
  faults.reset = reset;
  faults.extra_bytes = extra_bytes;
  return faults;
}

// A FAST download that does not bring exactly the block leaves the user's file as it was.
TEST_F(TcpSessionTest, FastDownloadsThatGoWrongKeepTheUsersFile) {
  struct Case {
    const char* golden;
    sim::FastFaults faults;
    bool peer_closed_notice;  // the user is told the exchange ended the data connection
  };
  const std::vector<Case> cases = {
      {"tcp_download_fast_fails_mid_data.txt", Faults(200000, true, 0), true},
      {"tcp_download_fast_peer_closes_early.txt", Faults(200000, false, 0), true},
      {"tcp_download_fast_extra_bytes.txt", Faults(std::nullopt, false, 100), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    StartAnotherCase();
    Download();
    testfiles::WriteFileBytes(db_file_, kUsersOldFile);
    StartExchange(FastExchange(c.faults));

    RunSession();

    EXPECT_FALSE(g_bDataSuccess.load());
    ExpectGolden(c.golden);
    EXPECT_EQ(harness::ReadFile(db_file_), kUsersOldFile);
    EXPECT_EQ(host_.Notices().size(), c.peer_closed_notice ? 1u : 0u);
    exchange_.reset();
    RemoveSideFiles();
  }
}

// Whether the lines hold lines that begin with these, in this order (other lines between them).
::testing::AssertionResult HoldsInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& starts) {
  auto at = lines.begin();
  for (const std::string& start : starts) {
    at = std::find_if(at, lines.end(), [&start](const std::string& line) { return line.starts_with(start); });
    if (at == lines.end()) return ::testing::AssertionFailure() << "missing, or out of order: \"" << start << "\"";
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// A FAST upload succeeds only when the exchange took the whole block: an exchange that does not
// read it, does not accept the data connection, or resets the session's connection in the middle
// fails the data phase; one that reads slowly but takes every byte succeeds. How much of the block
// the exchange's system acknowledged before it stalled is the kernel's business: the lines are
// checked up to that count.
TEST_F(TcpSessionTest, FastUploadSucceedsOnlyWhenTheExchangeTookTheBlock) {
  const std::vector<std::string> stalled = {"Sending data.", "TCP_FASTDataSend : timeout : ", "DATASocket ShutDown...",
                                            "Sending data...Fail", "Send service end.", "Disconnecting."};
  struct Case {
    const char* name;
    sim::FastFaults faults;
    bool success;
    std::vector<std::string> lines;  // beginnings of lines, in this order
  };
  const std::vector<Case> cases = {
      {"the exchange never reads", sim::NeverReading(), false, stalled},
      {"the exchange never accepts the data connection", sim::NeverAccepting(), false, stalled},
      {"the exchange resets the session's connection after 64 KiB", sim::ResettingTheSessionAfter(64 * 1024), false,
       {"Sending data.", "Main Socket is disconnected", "DATASocket ShutDown...", "Sending data...Fail",
        "Socket was closed", "Disconnecting."}},
      {"the exchange reads 32 KiB a second", sim::MovingBytesASecond(32 * 1024), true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAnotherCase();
    g_bDataSuccess = false;
    Upload();
    harness::WriteDatabaseFile(db_file_, kZel20Version, kZel20Block);
    StartExchange(FastExchange(c.faults));

    RunSession();
    exchange_.reset();

    EXPECT_EQ(g_bDataSuccess.load(), c.success);
    if (c.success) {
      ExpectGolden("tcp_upload_fast.txt");
    } else {
      EXPECT_TRUE(HoldsInOrder(Lines(), c.lines));
      EXPECT_FALSE(HasLine("Sending data...Success"));
    }
    const std::vector<std::uint8_t> file = harness::ReadFile(db_file_);
    const std::vector<std::uint8_t> block(file.begin() + 176, file.end());
    std::lock_guard guard(fast_->lock);
    const bool whole = fast_->uploaded_blocks.size() == 1 && fast_->uploaded_blocks[0] == block;
    EXPECT_EQ(whole, c.success) << "the exchange had the whole block exactly when the session said so";
  }
}

// A FAST download from an exchange that never accepts the data connection, or sends a byte a
// second, ends as failed within the exchange's stall limit, and the user's file stays.
TEST_F(TcpSessionTest, FastDownloadFromAStalledExchangeEnds) {
  struct Case {
    const char* name;
    sim::FastFaults faults;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"the exchange never accepts the data connection", sim::NeverAccepting(),
       "TCP_FASTDataReceive : timeout : 0 of 524288 bytes received!"},
      {"the exchange sends a byte a second", sim::MovingBytesASecond(1), "TCP_FASTDataReceive : timeout : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartAnotherCase();
    Download();
    testfiles::WriteFileBytes(db_file_, kUsersOldFile);
    StartExchange(FastExchange(c.faults));

    RunSession();
    exchange_.reset();

    EXPECT_FALSE(g_bDataSuccess.load());
    EXPECT_TRUE(HoldsInOrder(Lines(), {"-----Start TCP_FASTDataReceive()", c.reason, "DATASocket ShutDown...",
                                       "Sending data...Fail", "Send service end.", "Disconnecting."}));
    EXPECT_EQ(harness::ReadFile(db_file_), kUsersOldFile);
    RemoveSideFiles();
  }
}

TEST_F(TcpSessionTest, UploadOfAFileShorterThanItsBlockIsRefused) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel20Version, kZel20Block - 1000);
  StartExchange(FastExchange());

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("tcp_upload_fast_short_file.txt");
  std::lock_guard guard(fast_->lock);
  EXPECT_TRUE(fast_->uploaded_blocks.empty() || fast_->uploaded_blocks[0].size() < kZel20Block);
}

// The exchange's connection drops in the middle of a ZMODEM download: the transfer fails, the
// session ends as failed and the user's file is as it was.
TEST_F(TcpSessionTest, ZmodemDownloadThatLosesTheConnectionKeepsTheUsersFile) {
  Download();
  testfiles::WriteFileBytes(db_file_, kUsersOldFile);
  StartExchange(ZmodemExchange(kZel300Version));
  {
    const harness::OnceBytesDone dropper(96 * 1024, [this] { exchange_->DropLink(); });
    RunSession();
  }

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGoldenWithClose("tcp_download_zmodem_fails_mid_data.txt");
  EXPECT_EQ(harness::ReadFile(db_file_), kUsersOldFile);
  // What did arrive is kept beside it, marked as holding no range.
  const std::vector<std::uint8_t> side = harness::ReadFile(db_file_.string() + kPartialDownloadSuffix);
  ASSERT_GT(side.size(), static_cast<std::size_t>(kDbHeaderSize));
  EXPECT_EQ(side.at(kDbFlag1Offset), 0);
}

// --- the connection and the negotiation ---

TEST_F(TcpSessionTest, NothingListeningFailsTheConnectAtOnceWithoutADisconnect) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  const auto started = std::chrono::steady_clock::now();

  RunSession();

  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("tcp_nothing_listening.txt");
  EXPECT_FALSE(HasLine("Disconnecting."));
}

TEST_F(TcpSessionTest, AnInvalidAddressIsRefusedWithoutAConnect) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  g_strRemoteAddress = "10.0.0.300 ;rm";

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("tcp_invalid_address.txt");
}

// A peer that never answers the connect (its backlog is full, so the SYN is dropped): the connect
// request is given up after its wait, and nothing is disconnected.
TEST_F(TcpSessionTest, AnUnansweredConnectFailsAfterTheRequestWait) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(5002);
  ASSERT_EQ(::inet_pton(AF_INET, address_.c_str(), &peer.sin_addr), 1);
  const platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
  ASSERT_EQ(::listen(listener.Get(), 0), 0);
  std::vector<platform::UniqueFd> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    (void)::connect(fillers.back().Get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  }
  const auto started = std::chrono::steady_clock::now();

  RunSession();

  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, platform::ToRealTime(platform::Millis(5500)));
  EXPECT_TRUE(HasLine("Connecting to system...Fail"));
  EXPECT_LT(IndexOf("Connecting to system...Fail"), IndexOf("Erase up/downloading process."));
  EXPECT_FALSE(HasLine("Disconnecting."));
}

TEST_F(TcpSessionTest, MissingNegoStartStillSendsThePassword) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::Script script = ExchangeScript(kZel300Version);
  script.send_nego_start = false;
  StartExchange(script);
  host_.ScriptTransfers({kTransferOk});

  RunSession();

  ExpectGolden("tcp_no_nego_start.txt");
  ASSERT_FALSE(exchange_->Record().frames.empty());
  EXPECT_EQ(FrameTypes(exchange_->Record()).front(), PASSWORD_REQ);
}

TEST_F(TcpSessionTest, WrongPasswordEndsTheNegotiation) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::Script script = ExchangeScript(kZel300Version);
  script.admin_password = AdminPassword{'0', '0', '0', '0'};
  StartExchange(script);

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGolden("tcp_password_refused.txt");
}

// The exchange hangs up behind DATABASE_RES: the close is seen, the next step finds the link lost,
// no service end is sent, and the connection and thread are still closed and ended in order.
TEST_F(TcpSessionTest, ExchangeClosingAfterTheBlockAnswerEndsWithoutAServiceEnd) {
  Upload();
  harness::WriteDatabaseFile(db_file_, kZel300Version, kZel300Block);
  sim::Script script = ExchangeScript(kZel300Version);
  script.close_after_answer = {sim::Request::kDatabaseInfo};
  // The answer comes while the session waits for it (not before its link-lost test), as from an
  // exchange across a network.
  script.answer_delay = platform::Millis(1000);
  StartExchange(script);

  RunSession();

  EXPECT_FALSE(g_bDataSuccess.load());
  ExpectGoldenWithClose("tcp_closed_after_database_res.txt");
  EXPECT_FALSE(exchange_->Record().service_end.has_value());
}

// "DB Size Type" by the TCP rule, and the block each gives a ZEL-300.
TEST_F(TcpSessionTest, DbSizeTypeFollowsTheTcpRuleAndChoosesTheBlock) {
  struct Case {
    const char* version;
    int db_size_type;
    std::uint32_t block_size;
  };
  for (const Case& c : {Case{"QT80P-C1800", 2, 0x1C0000}, Case{"QT80P-C1500", 3, 0x192000}, Case{"QT30P-C1500", 1, 0x190000}}) {
    SCOPED_TRACE(c.version);
    host_.Reset();
    address_ = sim::UniqueLoopbackAddress();
    g_strRemoteAddress = address_;
    Download();
    StartExchange(ExchangeScript(c.version));

    RunSession();

    EXPECT_EQ(profile_.Get(settings::kDbSizeType), c.db_size_type);
    ASSERT_EQ(host_.Transfers().size(), 1u);
    EXPECT_EQ(host_.Transfers()[0].block_size, c.block_size);
    EXPECT_TRUE(host_.Transfers()[0].by_fast);
    exchange_.reset();
  }
}

}  // namespace tcp_session_test
