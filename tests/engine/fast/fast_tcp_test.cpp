// FAST over TCP against the exchange's side of a data phase (sim::FastDataPhase) on a loopback
// listener of the test's own: whole blocks both ways, every way a data phase can go wrong (a
// connection closed or reset early, a short file, bytes beyond the block, the main connection
// down), the exact texts, swlift's send, a cancel while blocked, and the notice of a closed
// connection, which never holds the transfer up.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/eventually.h"
#include "common/file_bytes.h"
#include "engine/fast/fast_tcp.h"
#include "engine/fast/fast_transfer_test_base.h"
#include "engine/fast/loopback_listener.h"
#include "engine/zmodem/fake_zmodem_link.h"
#include "engine/zmodem/send_form.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "platform/clock.h"
#include "platform/program_variant.h"
#include "platform/wake_fd.h"
#include "sim/build_kind.h"
#include "sim/fast_data_phase.h"

namespace fast_tcp_test {

using Clock = std::chrono::steady_clock;
using sim::Bytes;

constexpr std::uint32_t kBlock = 100000;  // a piece of 64 KiB and a shorter one
constexpr std::uint64_t kOffset = 1000;   // where the block lies in the file
constexpr std::size_t kTail = 500;        // file bytes after the block
constexpr std::uint8_t kOldByte = 0xEE;   // what a download's file holds before it
constexpr double kSpeedUp = 4;            // the 500 ms and 1000 ms pauses take 125 and 250 ms

constexpr auto kWokenWithin = testing_support::kTimingIsFaithful ? std::chrono::milliseconds(100)
                                                                   : std::chrono::milliseconds(5000);

std::uint8_t ExchangeByte(std::size_t i) { return static_cast<std::uint8_t>(i * 7 + 3); }

Bytes ExchangeContent(std::uint32_t /*address*/, std::uint32_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = ExchangeByte(i);
  return bytes;
}

// The session's main connection as FAST sees it: up or down, and its peer.
class FakeMain final : public TcpMainConnection {
 public:
  explicit FakeMain(platform::net::PeerAddress peer) : peer_(std::move(peer)) {}
  bool IsSocketConnected() const override { return connected; }
  std::optional<platform::net::PeerAddress> ConnectedPeer() const override { return peer_; }
  std::atomic<bool> connected{true};

 private:
  platform::net::PeerAddress peer_;
};

// The exchange's side of one data phase, on a thread of its own until the test ends.
class Exchange {
 public:
  // cut_link: what the exchange's reset of the session's connection does to the PC.
  Exchange(TransferDirection direction, std::uint32_t block, sim::FastFaults faults,
           std::function<void()> cut_link = {})
      : record(std::make_shared<sim::FastRecord>()) {
    phase_.cut_link = std::move(cut_link);
    phase_.stop_fd = stop_.Fd();
    phase_.data_listen_fd = listener_.Fd();
    phase_.block_size = block;
    phase_.service = direction == TransferDirection::kSend ? 0x12 : 0x13;
    phase_.upload = direction == TransferDirection::kSend;
    thread_ = std::thread([this, hook = sim::FastDataPhase(record, ExchangeContent, faults)] { hook(phase_); });
  }
  ~Exchange() { Stop(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  [[nodiscard]] int Port() const { return listener_.Port(); }
  [[nodiscard]] platform::net::PeerAddress SessionPeer() const { return listener_.Peer(5002); }
  // Waits until the exchange's side has ended by itself.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Ends the exchange's side now (a data connection that never came is waited for no longer).
  void Stop() {
    stop_.Signal();
    Join();
  }

  std::shared_ptr<sim::FastRecord> record;

 private:
  testing_support::LoopbackListener listener_;
  platform::WakeFd stop_;
  sim::DataPhase phase_;
  std::thread thread_;
};

// One FAST data phase through the transfer object, as a session runs it.
class FastTcpTest : public FastTransferTest {
 protected:
  FastTcpTest() : FastTransferTest(kSpeedUp, LINK_TCP) {}

  // The trace's lines from the first that is `from` on.
  std::vector<std::string> TraceFrom(const std::string& from) const {
    const std::vector<std::string> lines = trace_.Lines();
    const auto first = std::find(lines.begin(), lines.end(), from);
    return {first, lines.end()};
  }
  // Whether the trace holds the lines in this order (other lines between them).
  ::testing::AssertionResult TraceHoldsInOrder(const std::vector<std::string>& expected) const {
    const std::vector<std::string> lines = trace_.Lines();
    auto at = lines.begin();
    for (const std::string& line : expected) {
      at = std::find(at, lines.end(), line);
      if (at == lines.end()) return ::testing::AssertionFailure() << "missing, or out of order: \"" << line << "\"";
      ++at;
    }
    return ::testing::AssertionSuccess();
  }
};

// The exchange's faults, one at a time.
sim::FastFaults CloseAfter(std::size_t bytes, bool reset = false) {
  sim::FastFaults faults;
  faults.close_after = bytes;
  faults.reset = reset;
  return faults;
}
sim::FastFaults ResetAfterTheBlock() {
  sim::FastFaults faults;
  faults.reset = true;
  return faults;
}
sim::FastFaults ExtraBytes(std::size_t count) {
  sim::FastFaults faults;
  faults.extra_bytes = count;
  return faults;
}
sim::FastFaults Stall(platform::Millis pause) {
  sim::FastFaults faults;
  faults.stall = pause;
  return faults;
}

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t count) {
  return {bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(from + count)};
}

// Every way a data phase ends, with what the session and the user see.
TEST_F(FastTcpTest, EachWayADataPhaseEnds) {
  using enum TransferDirection;
  struct Case {
    const char* name;
    TransferDirection direction;
    sim::FastFaults faults;
    int result;
    std::vector<std::string> lines;  // in this order
    int notices = 0;                 // -1: not checked (which side sees the close first varies)
    bool main_down = false;
    std::size_t file_short_by = 0;  // an upload's file ends this many bytes before the block does
    bool refused = false;            // nobody listens at the FAST port
  };
  const std::vector<Case> cases = {
      {"upload of the whole block", kSend, {}, kTransferOk, {"TCP_FASTDataSend : total send : 100000 bytes"}},
      {"download of the whole block, closed after it", kReceive, {}, kTransferOk,
       {"TCP_FASTDataReceive : total send : 100000 bytes"}},
      {"upload, the exchange closes at once", kSend, CloseAfter(0), kTransferLinkLost, {}, -1},
      {"download, the exchange closes at once", kReceive, CloseAfter(0), kTransferLinkLost,
       {"Socket is disconnected", "DATASocket ShutDown..."}, 1},
      {"download, the exchange closes inside the block", kReceive, CloseAfter(70000), kTransferLinkLost,
       {"Socket is disconnected", "DATASocket ShutDown..."}, 1},
      {"download, the exchange resets inside the block", kReceive, CloseAfter(70000, true),
       kTransferLinkLost, {"DATASocket ShutDown..."}, -1},
      {"upload, the exchange resets after the block", kSend, ResetAfterTheBlock(), kTransferLinkLost,
       {"TCP_FASTDataSend : total send : 100000 bytes", "Socket is disconnected", "DATASocket ShutDown..."}},
      {"download, bytes beyond the block", kReceive, ExtraBytes(100), kTransferLinkLost,
       {"TCP_FASTDataReceive : data beyond the block end!", "DATASocket ShutDown..."}},
      {"download, the exchange waits before it sends", kReceive, Stall(platform::Millis(400)), kTransferOk,
       {"TCP_FASTDataReceive : total send : 100000 bytes"}},
      {"upload of a file shorter than the block", kSend, {}, kTransferLinkLost,
       {"TCP Data Send 65536 Byte", "TCP_FASTDataSend : file read error : -1!",
        "TCP_FASTDataSend : file read error : -1!", "TCP_FASTDataSend : file read error : -1!",
        "DATASocket ShutDown..."},
       0, false, 10},
      {"upload, the main connection down at the start", kSend, {}, kTransferLinkLost,
       {"------------Socket Start Error"}, 0, true},
      {"download, the main connection down at the start", kReceive, {}, kTransferLinkLost,
       {"------------Socket Start Error"}, 0, true},
      {"upload, the data connection refused", kSend, {}, kTransferLinkLost, {"------------Socket Start Error"}, 0, false,
       0, true},
      {"download, the data connection refused", kReceive, {}, kTransferLinkLost, {"------------Socket Start Error"}, 0,
       false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool upload = c.direction == kSend;
    const std::size_t file_size = kOffset + kBlock + kTail - (c.file_short_by > 0 ? kTail + c.file_short_by : 0);
    const std::string path = MakeFile(file_size, upload ? 0 : kOldByte);
    const Bytes before = testfiles::ReadFileBytes(path);
    Exchange exchange(c.direction, kBlock, c.faults);
    FakeMain main(exchange.SessionPeer());
    main.connected = !c.main_down;
    const std::size_t notices_before = Notices().size();
    Ran ran;
    {
      TcpFastTransfer fast(main, c.refused ? testing_support::RefusingPort() : exchange.Port());
      ran = Run(c.direction, path, kOffset, kBlock, fast);
    }
    if (c.main_down || c.refused) {
      exchange.Stop();
    } else {
      exchange.Join();
    }

    EXPECT_EQ(ran.result, c.result);
    EXPECT_TRUE(TraceHoldsInOrder(c.lines));
    if (c.notices >= 0) {
      EXPECT_EQ(Notices().size() - notices_before, static_cast<std::size_t>(c.notices));
    }
    const Bytes after = testfiles::ReadFileBytes(path);
    std::lock_guard guard(exchange.record->lock);
    if (c.main_down || c.refused) {
      EXPECT_EQ(exchange.record->connections, 0);
    }
    if (upload) {
      EXPECT_EQ(after, before);
      if (c.result == kTransferOk) {
        ASSERT_EQ(exchange.record->uploaded_blocks.size(), 1u);
        EXPECT_EQ(exchange.record->uploaded_blocks[0], Slice(before, kOffset, kBlock));
        EXPECT_EQ(ran.outcome.bytes_transferred, static_cast<long>(kBlock));
      }
      continue;
    }
    // A download writes inside its block only, whatever the exchange sends.
    ASSERT_EQ(after.size(), before.size());
    EXPECT_EQ(Slice(after, 0, kOffset), Slice(before, 0, kOffset));
    EXPECT_EQ(Slice(after, kOffset + kBlock, kTail), Slice(before, kOffset + kBlock, kTail));
    if (c.result == kTransferOk) {
      EXPECT_EQ(Slice(after, kOffset, kBlock), ExchangeContent(0, kBlock));
      EXPECT_EQ(ran.outcome.bytes_transferred, static_cast<long>(kBlock));
    }
  }
}

// An exchange that resets the connection while a large upload is still going out: the send fails
// with the exchange's address, and the user is told the connection closed.
TEST_F(FastTcpTest, AResetDuringTheSendFailsItWithTheExchangesAddress) {
  constexpr std::uint32_t kLarge = 32u << 20;  // more than the sockets' buffers hold
  const std::string path = MakeFile(kLarge, 0);
  Exchange exchange(TransferDirection::kSend, kLarge, CloseAfter(70000, true));
  FakeMain main(exchange.SessionPeer());
  Ran ran;
  {
    TcpFastTransfer fast(main, exchange.Port());
    ran = Run(TransferDirection::kSend, path, 0, kLarge, fast);
  }
  EXPECT_EQ(ran.result, kTransferLinkLost);
  EXPECT_TRUE(TraceHoldsInOrder({"127.0.0.1 : send() error : -1!", "DATASocket ShutDown..."}));
  EXPECT_EQ(Notices(), std::vector<std::string>{"DOV Client Program is terminated. The TCP connection is closed!"});
  // The piece that failed is added to the total and traced before its error, as every piece is;
  // the dialog shows only what went out.
  const std::vector<std::string> lines = trace_.Lines();
  const auto error = std::find(lines.begin(), lines.end(), "127.0.0.1 : send() error : -1!");
  ASSERT_NE(error, lines.begin());
  long traced = 0;
  long shown = 0;
  ASSERT_EQ(std::sscanf((error - 1)->c_str(), "TCP Data Send %ld Byte", &traced), 1) << *(error - 1);
  (void)std::sscanf(view_.Text(kControlTried).c_str(), "%ld bytes", &shown);  // nothing shown: 0
  EXPECT_EQ(traced - shown, 64 * 1024);
}

// An exchange that does not take a block, or does not send one, fails the data phase instead of
// being taken for done or waited for without end: an upload has succeeded only when the exchange
// acknowledged every byte and kept both connections. The block is larger than what the buffers of
// an exchange that does not read can hold.
TEST_F(FastTcpTest, AnExchangeThatDoesNotTakeOrSendTheBlockFailsTheDataPhase) {
  using enum TransferDirection;
  constexpr std::uint32_t kLarge = 0x80000;
  struct Case {
    const char* name;
    TransferDirection direction;
    sim::FastFaults faults;
    int result;
    std::string line;  // the reason, in the trace
  };
  const std::vector<Case> cases = {
      {"upload, the exchange never reads", kSend, sim::NeverReading(), kTransferLinkLost,
       "TCP_FASTDataSend : timeout : "},
      {"upload, the exchange never accepts", kSend, sim::NeverAccepting(), kTransferLinkLost, "TCP_FASTDataSend : timeout : "},
      {"upload, the exchange resets the session's connection after 64 KiB", kSend, sim::ResettingTheSessionAfter(64 * 1024),
       kTransferLinkLost, "Main Socket is disconnected"},
      {"upload, the exchange reads 32 KiB a second", kSend, sim::MovingBytesASecond(32 * 1024), kTransferOk,
       "TCP_FASTDataSend : total send : 524288 bytes"},
      {"download, the exchange never accepts", kReceive, sim::NeverAccepting(), kTransferLinkLost,
       "TCP_FASTDataReceive : timeout : 0 of 524288 bytes received!"},
      {"download, the exchange sends a byte a second", kReceive, sim::MovingBytesASecond(1), kTransferLinkLost,
       "TCP_FASTDataReceive : timeout : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeFile(kLarge, c.direction == kSend ? 0 : kOldByte);
    const Bytes before = testfiles::ReadFileBytes(path);
    std::optional<FakeMain> main;
    Exchange exchange(c.direction, kLarge, c.faults, [&main] { main->connected = false; });
    main.emplace(exchange.SessionPeer());
    Ran ran;
    {
      TcpFastTransfer fast(*main, exchange.Port());
      ran = Run(c.direction, path, 0, kLarge, fast);
    }
    // An exchange that took the block may still be reading what its system acknowledged.
    if (ran.result == kTransferOk) {
      exchange.Join();
    } else {
      exchange.Stop();
    }

    EXPECT_EQ(ran.result, c.result);
    const std::vector<std::string> lines = PhaseLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&c](const std::string& line) { return line.starts_with(c.line); }))
        << c.line;
    if (c.direction == kReceive) continue;
    std::lock_guard guard(exchange.record->lock);
    // What the exchange took: the whole block exactly when the send succeeded.
    const bool whole = exchange.record->uploaded_blocks.size() == 1 && exchange.record->uploaded_blocks[0] == before;
    EXPECT_EQ(whole, c.result == kTransferOk);
  }
}

// The texts of a whole data phase each way, and what the dialog shows. dbferry's upload does not
// show the bytes transmitted nor publish the bytes done; only its bar moves.
TEST_F(FastTcpTest, TheTextsOfBothDirections) {
  {
    const std::string path = MakeFile(kOffset + kBlock + kTail, 0);
    Exchange exchange(TransferDirection::kSend, kBlock, {});
    FakeMain main(exchange.SessionPeer());
    TcpFastTransfer fast(main, exchange.Port());
    const Ran ran = Run(TransferDirection::kSend, path, kOffset, kBlock, fast);
    EXPECT_EQ(ran.result, kTransferOk);
    EXPECT_EQ(TraceFrom("  Send File Data - TCP"),
              (std::vector<std::string>{"  Send File Data - TCP", "-----Start TCP_FASTDataSend()",
                                        "TCP Data Send 65536 Byte", "TCP Data Send 100000 Byte",
                                        "TCP_FASTDataSend : total send : 100000 bytes",
                                        "TCP_FASTDataSend : total send : 100000 bytes", "DATASocket ShutDown...",
                                        "DATASocket ShutDown..."}));
    EXPECT_EQ(view_.Text(kControlTried), "100000 bytes");
    EXPECT_EQ(view_.range, kBlock);
    EXPECT_EQ(view_.position, kBlock);
    EXPECT_EQ(ran.bytes_done, 0);
  }
  {
    const std::string path = MakeFile(kOffset + kBlock + kTail, kOldByte);
    Exchange exchange(TransferDirection::kReceive, kBlock, {});
    FakeMain main(exchange.SessionPeer());
    TcpFastTransfer fast(main, exchange.Port());
    const Ran ran = Run(TransferDirection::kReceive, path, kOffset, kBlock, fast);
    EXPECT_EQ(ran.result, kTransferOk);
    EXPECT_EQ(TraceFrom("  Receive File Data - TCP"),
              (std::vector<std::string>{"  Receive File Data - TCP", "-----Start TCP_FASTDataReceive()",
                                        "-----Start TCP_FASTDataReceive()",
                                        "TCP_FASTDataReceive : total send : 100000 bytes",
                                        "TCP_FASTDataReceive : total send : 100000 bytes", "DATASocket ShutDown...",
                                        "DATASocket ShutDown..."}));
    EXPECT_EQ(view_.Text(kControlFileName), path);
    EXPECT_EQ(view_.Text(kControlFileSize), "100000 bytes");
    EXPECT_EQ(view_.Text(kControlTransmitted), "100000 bytes");
    EXPECT_EQ(view_.Text(kControlTried), "100000 bytes");
    EXPECT_EQ(view_.position, kBlock);
  }
}

// swlift sends the whole image: its size in a status line and no start trace, the connect
// reported, the bytes transmitted shown and the bytes done published.
TEST_F(FastTcpTest, SwliftSendsTheWholeFile) {
  const platform::ScopedProgramVariant swlift(platform::kSwliftVariant);
  constexpr std::uint32_t kImage = 150000;
  const std::string path = MakeFile(kImage, 0);
  Exchange exchange(TransferDirection::kSend, kImage, {});
  FakeMain main(exchange.SessionPeer());
  TcpFastTransfer fast(main, exchange.Port());
  const Ran ran = Run(TransferDirection::kSend, path, 0, 0, fast, &kSwliftSendForm);
  exchange.Join();
  EXPECT_EQ(ran.result, kTransferOk);
  EXPECT_TRUE(TraceHoldsInOrder({" TCP Socket Connect() : success ", "TCP_FASTDataSend : filesize : 150000 bytes",
                                 "  Send File Data - TCP", "TCP Data Send 65536 Byte", "TCP Data Send 131072 Byte",
                                 "TCP Data Send 150000 Byte", "TCP_FASTDataSend : total send : 150000 bytes",
                                 "DATASocket ShutDown..."}));
  const std::vector<std::string> lines = trace_.Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "-----Start TCP_FASTDataSend()"), 0);
  EXPECT_EQ(view_.Text(kControlTransmitted), "150000 bytes");
  EXPECT_EQ(ran.bytes_done, static_cast<long>(kImage));
  std::lock_guard guard(exchange.record->lock);
  ASSERT_EQ(exchange.record->uploaded_blocks.size(), 1u);
  EXPECT_EQ(exchange.record->uploaded_blocks[0], testfiles::ReadFileBytes(path));
}

// A cancel ends a transfer blocked in a receive (the exchange never sends) or a send (the
// exchange never reads) at once, and the transfer has failed: also swlift's send, which once
// counted a data connection found down as done.
TEST_F(FastTcpTest, CancelEndsABlockedTransferAtOnce) {
  struct Case {
    const char* name;
    TransferDirection direction;
    const SendForm* form;
    sim::FastFaults faults;
    std::uint32_t block;
  };
  const std::vector<Case> cases = {
      {"download, nothing comes", TransferDirection::kReceive, nullptr, sim::NeverAccepting(), kBlock},
      {"dbferry upload, nothing is read", TransferDirection::kSend, nullptr, Stall(platform::Millis(600000)),
       64u << 20},
      {"swlift upload, nothing is read", TransferDirection::kSend, &kSwliftSendForm,
       Stall(platform::Millis(600000)), 64u << 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeFile(c.block, c.direction == TransferDirection::kSend ? 0 : kOldByte);
    Exchange exchange(c.direction, c.block, c.faults);
    FakeMain main(exchange.SessionPeer());
    TcpFastTransfer fast(main, exchange.Port());
    const std::string phase_status =
        c.direction == TransferDirection::kSend ? "  Send File Data - TCP" : "  Receive File Data - TCP";
    std::chrono::nanoseconds stop_took{};
    const Ran ran = Run(c.direction, path, 0, c.block, fast, c.form, [&](CZmodem& transfer) {
      const auto give_up = Clock::now() + std::chrono::seconds(30);
      while (trace_.Lines().empty() || std::find(trace_.Lines().begin(), trace_.Lines().end(), phase_status) ==
                                           trace_.Lines().end()) {
        ASSERT_LT(Clock::now(), give_up) << "the data phase never began";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the blocking call
      const auto asked = Clock::now();
      transfer.Stop();
      stop_took = Clock::now() - asked;
    });
    EXPECT_EQ(ran.result, kTransferLinkLost);
    EXPECT_LT(stop_took, kWokenWithin);
  }
}

// The exchange closing the connection early is told to the user once, and a host that takes its
// time over the notice does not hold the transfer up.
class SlowNoticeTest : public FastTcpTest {
 protected:
  void OnNotice(std::string_view text) override {
    FastTcpTest::OnNotice(text);
    (void)release_.get_future().wait_for(std::chrono::seconds(5));
  }
  std::promise<void> release_;
};

TEST_F(SlowNoticeTest, TheNoticeIsToldOnceAndNeverWaitedFor) {
  const std::string path = MakeFile(kOffset + kBlock + kTail, kOldByte);
  Exchange exchange(TransferDirection::kReceive, kBlock, CloseAfter(30000));
  FakeMain main(exchange.SessionPeer());
  TcpFastTransfer fast(main, exchange.Port());
  const auto started = Clock::now();
  const Ran ran = Run(TransferDirection::kReceive, path, kOffset, kBlock, fast);
  const auto took = Clock::now() - started;
  EXPECT_EQ(ran.result, kTransferLinkLost);
  EXPECT_TRUE(testing_support::Eventually([this] { return !Notices().empty(); }));
  release_.set_value();
  EXPECT_EQ(Notices(), std::vector<std::string>{"DOV Client Program is terminated. The TCP connection is closed!"});
  if (testing_support::kTimingIsFaithful) {
    EXPECT_LT(took, std::chrono::seconds(3));
  }
}

}  // namespace fast_tcp_test
