// The socket thread under contention, for the thread sanitizer: two requesters posting thousands
// of requests whose waits are so short that many are given up and answered later (the records
// must still be valid then), against an echoing peer, and the thread ended in the middle of it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tcp_fixture.h"

namespace tcp_thread_race_test {

using namespace std::chrono_literals;
using tcptest::TcpLineTest;

// Sends back whatever comes, until the connection ends.
class EchoPeer {
 public:
  explicit EchoPeer(int fd)
      : thread_([fd] {
          std::uint8_t chunk[4096];
          while (true) {
            const long n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) return;
            if (::send(fd, chunk, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) return;
          }
        }) {}
  ~EchoPeer() { thread_.join(); }
  EchoPeer(const EchoPeer&) = delete;
  EchoPeer& operator=(const EchoPeer&) = delete;

 private:
  std::thread thread_;
};

struct Tally {
  std::atomic<int> answered{0};
  std::atomic<int> given_up{0};
};

void Traffic(CTCPThread& thread, SendBuffer& buffer, int rounds, Tally& tally) {
  std::uint8_t in[64];
  for (int i = 0; i < rounds; ++i) {
    const std::uint8_t byte = static_cast<std::uint8_t>(i);
    (void)buffer.Append(std::span(&byte, 1));
    const bool sent = TcpFlushSendBuffer(thread);
    const bool read = TcpReadBytes(thread, in) >= 0;
    (sent ? tally.answered : tally.given_up)++;
    (read ? tally.answered : tally.given_up)++;
  }
}

TEST_F(TcpLineTest, RaceTwoRequestersWithShortWaitsAgainstAnEchoingPeer) {
  Connect();
  platform::SetProtocolSpeedUp(2000);  // a request's 6 s wait: 3 ms; a wait for data: 0.5 ms
  Tally tally;
  {
    EchoPeer echo(peer_.Get());
    std::thread worker([&] { Traffic(Thread(), send_buffer_, 2000, tally); });
    std::thread transfer([&] { Traffic(Thread(), send_buffer_, 2000, tally); });
    worker.join();
    transfer.join();
    // The race is over: the disconnect gets its full wait, which a loaded machine may need.
    platform::SetProtocolSpeedUp(1);
    EXPECT_TRUE(TcpDisconnect(Thread()) || !Thread().IsSocketConnected());
    ::shutdown(peer_.Get(), SHUT_RDWR);
  }
  EXPECT_EQ(tally.answered + tally.given_up, 8000);
  EXPECT_GT(tally.answered, 0);
  EXPECT_TRUE(EndSocketThread(Thread()));
}

TEST_F(TcpLineTest, RaceEndingTheThreadDuringTraffic) {
  Connect();
  platform::SetProtocolSpeedUp(200);
  Tally tally;
  {
    EchoPeer echo(peer_.Get());
    std::thread worker([&] { Traffic(Thread(), send_buffer_, 3000, tally); });
    std::thread transfer([&] { Traffic(Thread(), send_buffer_, 3000, tally); });
    std::this_thread::sleep_for(20ms);
    // The end gets its field time (4.5 s; 22 ms at the race's pace, too little for a loaded
    // machine to finish the request under way): it ends on the thread's end, not on the clock.
    platform::SetProtocolSpeedUp(1);
    EXPECT_TRUE(EndSocketThread(Thread()));
    worker.join();
    transfer.join();
    ::shutdown(peer_.Get(), SHUT_RDWR);
  }
  EXPECT_GT(tally.given_up, 0) << "requests after the end are not answered done";
  line_.reset();  // joins the ended thread; no request outlives its record
}

}  // namespace tcp_thread_race_test
