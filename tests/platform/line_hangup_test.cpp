// Telling a quiet line from one that has hung up, on both kinds of pseudo-terminal end: the master
// whose slave closed (its reads fail with EIO) and the slave whose master closed (a hung-up tty,
// readable for ever and reading nothing), as a USB serial adapter pulled out looks to its reader.
#include "platform/line_hangup.h"

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>

#include "platform/unique_fd.h"

namespace line_hangup_test {

using platform::tty::LineInput;
using platform::tty::WaitLineInput;
using namespace std::chrono_literals;

struct RawPty {
  RawPty() {
    int m = -1;
    int s = -1;
    termios raw{};
    ::cfmakeraw(&raw);
    EXPECT_EQ(::openpty(&m, &s, nullptr, &raw, nullptr), 0);
    master.Reset(m);
    slave.Reset(s);
  }
  platform::UniqueFd master;
  platform::UniqueFd slave;
};

TEST(LineHangUpTest, MasterWhoseSlaveClosedIsHungUpOnceItsBytesAreRead) {
  RawPty pty;
  EXPECT_EQ(WaitLineInput(pty.master.Get(), 10ms), LineInput::kQuiet);
  ASSERT_EQ(::write(pty.slave.Get(), "bye", 3), 3);
  pty.slave.Reset();
  EXPECT_EQ(WaitLineInput(pty.master.Get(), 1000ms), LineInput::kWaiting) << "what came before the hang-up";
  std::array<char, 8> buffer{};
  ASSERT_EQ(::read(pty.master.Get(), buffer.data(), buffer.size()), 3);
  EXPECT_EQ(WaitLineInput(pty.master.Get(), 1000ms), LineInput::kHungUp);
  EXPECT_TRUE(platform::tty::LineHungUp(pty.master.Get()));
}

TEST(LineHangUpTest, SlaveWhoseMasterClosedIsHungUp) {
  RawPty pty;
  EXPECT_FALSE(platform::tty::LineHungUp(pty.slave.Get()));
  ASSERT_EQ(::write(pty.master.Get(), "x", 1), 1);
  EXPECT_EQ(WaitLineInput(pty.slave.Get(), 1000ms), LineInput::kWaiting);
  std::array<char, 8> buffer{};
  ASSERT_EQ(::read(pty.slave.Get(), buffer.data(), buffer.size()), 1);
  pty.master.Reset();
  EXPECT_EQ(WaitLineInput(pty.slave.Get(), 1000ms), LineInput::kHungUp);
}

TEST(LineHangUpTest, DescriptorThatIsNoLineIsHungUp) {
  EXPECT_EQ(WaitLineInput(-1, 0ms), LineInput::kHungUp);
}

}  // namespace line_hangup_test
