// Tests of CSerialPort on real pseudo-terminal pairs: "COM1" is pointed at the slave side through
// the settings, and the test plays the exchange on the master side. The slave is a real tty, so the
// settings the port applies can be read back with tcgetattr and bytes cross the same line
// discipline a serial device has.
#include "links/serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/trace_lines.h"
#include "links/modem_comm.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "platform/unique_fd.h"

namespace serial_port_test {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;
using ::testing::ElementsAreArray;

constexpr milliseconds kArrivalTimeout{2000};

// One pseudo-terminal pair. The test keeps its own slave descriptor open: it is how the test
// prepares the line before the port opens and reads back what the port set, and it keeps the
// slave side alive while the port is closed and opened again.
struct Pty {
  platform::UniqueFd master;
  platform::UniqueFd slave;
  std::string slave_path;
};

Pty OpenPty() {
  int master = -1;
  int slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  Pty pty{platform::UniqueFd(master), platform::UniqueFd(slave), {}};
  char name[128] = {};
  if (::ttyname_r(slave, name, sizeof name) == 0) pty.slave_path = name;
  return pty;
}

termios Attributes(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0) << "errno " << errno;
  return t;
}

// Puts the line into a state that differs from what the port wants in everything a pty keeps: a
// cooked, echoing terminal with XON/XOFF, two stop bits and the given speed.
void PrepareCookedLine(int fd, speed_t speed) {
  termios t = Attributes(fd);
  t.c_iflag |= ICRNL | IXON | IXOFF;
  t.c_oflag |= OPOST | ONLCR;
  t.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
  t.c_cflag |= CSTOPB;
  ASSERT_EQ(::cfsetispeed(&t, speed), 0);
  ASSERT_EQ(::cfsetospeed(&t, speed), 0);
  ASSERT_EQ(::tcsetattr(fd, TCSANOW, &t), 0);
}

int OpenDescriptorCount() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

int InputCount(int fd) {
  int count = -1;
  return ::ioctl(fd, FIONREAD, &count) == 0 ? count : -1;
}

// Waits until at least count bytes are queued for reading on fd.
bool WaitForInput(int fd, int count) {
  const auto end = steady_clock::now() + kArrivalTimeout;
  while (InputCount(fd) < count) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// Reads from the master side until count bytes came or the time ran out.
Bytes ReadMaster(int master, std::size_t count, milliseconds timeout = kArrivalTimeout) {
  Bytes got;
  const auto end = steady_clock::now() + timeout;
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<milliseconds>(end - steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    std::uint8_t buffer[4096];
    const ssize_t n = ::read(master, buffer, std::min(sizeof buffer, count - got.size()));
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

void WriteMaster(int master, const Bytes& bytes) {
  ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Collects ReadPort results until count bytes came or the time ran out.
Bytes ReadPortUntil(CSerialPort& port, std::size_t count) {
  Bytes got;
  const auto end = steady_clock::now() + kArrivalTimeout;
  while (got.size() < count && steady_clock::now() < end) {
    std::uint8_t buffer[512];
    const int n = port.ReadPort(buffer, static_cast<int>(sizeof buffer));
    if (n == 0) std::this_thread::sleep_for(milliseconds(1));
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

Bytes AllByteValues() {
  Bytes bytes(256);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
  return bytes;
}

// Waits until at least count bytes are queued for reading at the port.
bool WaitForPortInput(const CSerialPort& port, int count) {
  const auto end = steady_clock::now() + kArrivalTimeout;
  while (port.InputCount() < count) {
    if (steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

// True when a "COM handle [%x]" line names a descriptor of ours that is open on the tty at path.
bool NamesOpenTty(const std::string& handle_line, const std::string& path) {
  unsigned fd = 0;
  if (std::sscanf(handle_line.c_str(), "COM handle [%x]", &fd) != 1) return false;
  char name[256] = {};
  return ::ttyname_r(static_cast<int>(fd), name, sizeof name) == 0 && path == name;
}

bool IsExclusive(int fd) {
  int exclusive = -1;
  EXPECT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0) << "errno " << errno;
  return exclusive != 0;
}

class StatusCapture final : public StatusLineListener {
 public:
  void PostTraceLine(int /*slot*/, std::string_view text) override {
    std::lock_guard guard(lock_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> Lines() const {
    std::lock_guard guard(lock_);
    return lines_;
  }

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::InstallProfile(&profile_);
    std::string pattern = (std::filesystem::temp_directory_path() / "serial_port_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    SetTraceLocation(dir_, "stamp");
    // The trace file stays open once written to: open it now, so that descriptor counts taken by
    // the tests see only the port's own descriptors come and go.
    WriteTrace("serial port test");
    std::filesystem::resize_file(TraceFilePath(), 0);
    SetStatusLineListener(&status_);
    pty_ = OpenPty();
    ASSERT_TRUE(pty_.master && pty_.slave) << "openpty failed";
    ASSERT_FALSE(pty_.slave_path.empty());
    PointPortAt(1, pty_.slave_path);
  }

  void TearDown() override {
    g_hModemComm.store(-1);
    SetStatusLineListener(nullptr);
    SetTraceLocation("", "");
    platform::InstallProfile(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  void PointPortAt(int port_number, const std::string& path) {
    profile_.WriteString("COMConfiguration", "COM" + std::to_string(port_number), path);
  }

  void UseModemLink(int call_fd) {
    profile_.Write(settings::kConnectionType, 3);
    g_hModemComm.store(call_fd);
  }

  std::vector<std::string> StatusLines() const { return status_.Lines(); }

  // The texts of the trace file's lines, without their time stamps.
  std::vector<std::string> TraceLines() const { return testfiles::TraceTexts(TraceFilePath()); }

  platform::MemoryProfileStore profile_;
  StatusCapture status_;
  std::string dir_;
  Pty pty_;
};

TEST_F(SerialPortTest, NewPortIsClosedAndClosingItDoesNothing) {
  CSerialPort port;
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(port.ClosePort());
  EXPECT_TRUE(port.ClosePort());
  EXPECT_TRUE(StatusLines().empty());
  EXPECT_TRUE(TraceLines().empty());
  // The line was never touched: it keeps its exclusive-use state and its settings.
  EXPECT_FALSE(IsExclusive(pty_.slave.Get()));
}

TEST_F(SerialPortTest, ClosedPortNeitherWritesNorReads) {
  CSerialPort port;
  const Bytes bytes{1, 2, 3};
  EXPECT_FALSE(port.WritePort(bytes));
  std::uint8_t buffer[4];
  EXPECT_EQ(port.ReadPort(buffer, 4), 0);
}

struct SpeedCase {
  int speed_index;
  speed_t code;
  int bits_per_second;
};

// Every speed index gives its table speed, with 8 data bits, no parity, 1 stop bit, no XON/XOFF
// and no line processing, and the trace shows the speed the line had before.
TEST_F(SerialPortTest, OpenSetsTableSpeedAndRaw8N1) {
  const std::vector<SpeedCase> cases = {
      {0, B1200, 1200},   {1, B2400, 2400},   {2, B4800, 4800},   {3, B9600, 9600},
      {4, B19200, 19200}, {5, B38400, 38400}, {6, B57600, 57600},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const SpeedCase& c = cases[i];
    SCOPED_TRACE("speed index " + std::to_string(c.speed_index));
    // Start from another table speed, so that the change and the "before" speed both show.
    const SpeedCase& before = cases[(i + 3) % cases.size()];
    PrepareCookedLine(pty_.slave.Get(), before.code);

    CSerialPort port;
    ASSERT_TRUE(port.OpenPort("1", c.speed_index));
    EXPECT_TRUE(port.IsOpen());

    const termios t = Attributes(pty_.slave.Get());
    EXPECT_EQ(::cfgetospeed(&t), c.code);
    EXPECT_EQ(::cfgetispeed(&t), c.code);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_NE(t.c_cflag & CREAD, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u) << "XON/XOFF must be off both ways";
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);

    EXPECT_THAT(TraceLines(), ::testing::Contains("BaudRate = " + std::to_string(before.bits_per_second)));
    EXPECT_TRUE(port.ClosePort());
    EXPECT_FALSE(port.IsOpen());
  }
}

// Hardware flow control and modem-control handling are the driver's business: opening leaves them
// as they were, whichever way they were set.
TEST_F(SerialPortTest, OpenKeepsOtherLineSettings) {
  for (bool set : {true, false}) {
    SCOPED_TRACE(set ? "set" : "clear");
    termios t = Attributes(pty_.slave.Get());
    const tcflag_t flags = CRTSCTS | CLOCAL | HUPCL;
    t.c_cflag = set ? (t.c_cflag | flags) : (t.c_cflag & ~flags);
    ASSERT_EQ(::tcsetattr(pty_.slave.Get(), TCSANOW, &t), 0);

    CSerialPort port;
    ASSERT_TRUE(port.OpenPort("1", 3));
    EXPECT_EQ(Attributes(pty_.slave.Get()).c_cflag & flags, set ? flags : 0u);
  }
}

struct TranscriptCase {
  std::string name;
  const platform::ProgramVariant* variant;
  int speed_index;
  bool opens;
  std::vector<std::string> status_lines;
  std::vector<std::string> trace_lines;  // "COM handle [#]" stands for the handle's value
};

// The exact lines an open writes, in order. swlift shows the handle and set-up failures to the
// user as status lines; dbferry keeps them in the trace file. Every status line is traced as well.
TEST_F(SerialPortTest, OpenWritesItsLines) {
  const std::vector<TranscriptCase> cases = {
      {"dbferry opens",
       &platform::kDbferryVariant,
       6,
       true,
       {".(COM1, 6)"},
       {".(COM1, 6)", "COM handle [#]", "BaudRate = 4800"}},
      {"swlift opens",
       &platform::kSwliftVariant,
       6,
       true,
       {".(COM1, 6)", "COM handle [#]"},
       {".(COM1, 6)", "COM handle [#]", "BaudRate = 4800"}},
      {"dbferry, no such speed",
       &platform::kDbferryVariant,
       7,
       false,
       {".(COM1, 7)"},
       {".(COM1, 7)", "COM handle [#]", "BaudRate = 4800", "SetState Error!"}},
      {"swlift, no such speed",
       &platform::kSwliftVariant,
       -1,
       false,
       {".(COM1, -1)", "COM handle [#]", "SetState Error!"},
       {".(COM1, -1)", "COM handle [#]", "BaudRate = 4800", "SetState Error!"}},
  };
  for (const TranscriptCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ScopedProgramVariant variant(*c.variant);
    std::filesystem::remove(TraceFilePath());
    SetTraceLocation(dir_, "stamp");  // the trace file is made again at once, not a second later
    const std::size_t status_before = StatusLines().size();
    PrepareCookedLine(pty_.slave.Get(), B4800);

    CSerialPort port;
    EXPECT_EQ(port.OpenPort("1", c.speed_index), c.opens);
    EXPECT_EQ(port.IsOpen(), c.opens);

    auto status = StatusLines();
    status.erase(status.begin(), status.begin() + static_cast<std::ptrdiff_t>(status_before));
    auto trace = TraceLines();
    std::string handle_line;
    for (auto* lines : {&status, &trace}) {
      for (std::string& line : *lines) {
        if (line.rfind("COM handle [", 0) == 0) {
          handle_line = line;
          line = "COM handle [#]";
        }
      }
    }
    EXPECT_THAT(status, ElementsAreArray(c.status_lines));
    EXPECT_THAT(trace, ElementsAreArray(c.trace_lines));
    if (c.opens) {
      EXPECT_TRUE(NamesOpenTty(handle_line, pty_.slave_path)) << handle_line;
    }
    EXPECT_THAT(handle_line, ::testing::MatchesRegex(R"(COM handle \[[0-9a-f]+\])"));
  }
}

TEST_F(SerialPortTest, PortTextNamesTheDeviceSetting) {
  Pty other = OpenPty();
  ASSERT_TRUE(other.slave);
  PointPortAt(3, other.slave_path);
  PrepareCookedLine(other.slave.Get(), B1200);

  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("3", 2));
  EXPECT_EQ(StatusLines(), (std::vector<std::string>{".(COM3, 2)"}));
  const termios t = Attributes(other.slave.Get());
  EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B4800));
  // COM1's device was left alone.
  EXPECT_FALSE(IsExclusive(pty_.slave.Get()));
  EXPECT_TRUE(IsExclusive(other.slave.Get()));
}

TEST(SerialPortDeviceTest, PortWithoutSettingIsTheMatchingTtyS) {
  platform::MemoryProfileStore empty;
  EXPECT_EQ(settings::ComPortDevicePath(empty, 1), "/dev/ttyS0");
  EXPECT_EQ(settings::ComPortDevicePath(empty, 8), "/dev/ttyS7");
}

TEST_F(SerialPortTest, BytesCrossUnchangedInBothDirections) {
  PrepareCookedLine(pty_.slave.Get(), B9600);
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  // Every byte value, including CR, LF, XON, XOFF and the interrupt character that a cooked line
  // would translate, act on or swallow.
  const Bytes bytes = AllByteValues();

  ASSERT_TRUE(port.WritePort(bytes));
  EXPECT_EQ(ReadMaster(pty_.master.Get(), bytes.size()), bytes);

  WriteMaster(pty_.master.Get(), bytes);
  EXPECT_EQ(ReadPortUntil(port, bytes.size()), bytes);
  // Nothing was echoed back to the exchange.
  EXPECT_TRUE(ReadMaster(pty_.master.Get(), 1, milliseconds(50)).empty());
}

// A read takes what has arrived, up to the buffer, in one go; a quiet line gives nothing at once,
// and a line whose other end has gone gives nothing too (no error, no wait).
TEST_F(SerialPortTest, ReadTakesWhatHasArrivedAndNothingAtOnceWhenNothingHas) {
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  std::uint8_t buffer[4096];
  const auto quiet_began = steady_clock::now();
  EXPECT_EQ(port.ReadPort(buffer, static_cast<int>(sizeof buffer)), 0);
  EXPECT_LT(steady_clock::now() - quiet_began, milliseconds(500));

  Bytes bytes(3000);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 13);
  WriteMaster(pty_.master.Get(), bytes);
  const auto arrival_end = steady_clock::now() + kArrivalTimeout;
  while (port.InputCount() < 3000 && steady_clock::now() < arrival_end) std::this_thread::sleep_for(milliseconds(1));
  ASSERT_EQ(port.InputCount(), 3000) << "all bytes arrived";
  // One read takes as many as the buffer holds, the next all the rest.
  EXPECT_EQ(port.ReadPort(buffer, 100), 100);
  const int rest = port.ReadPort(buffer, static_cast<int>(sizeof buffer));
  EXPECT_EQ(rest, 2900);
  EXPECT_EQ(Bytes(buffer, buffer + std::max(rest, 0)), Bytes(bytes.begin() + 100, bytes.end()));

  pty_.master.Reset();
  EXPECT_EQ(port.ReadPort(buffer, static_cast<int>(sizeof buffer)), 0) << "the other end has gone";
}

// A write larger than the line's buffers completes while the other side keeps reading.
TEST_F(SerialPortTest, LargeWriteCompletesWhileTheOtherSideReads) {
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  Bytes bytes(256 * 1024);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);

  Bytes received;
  std::thread reader([&] { received = ReadMaster(pty_.master.Get(), bytes.size(), milliseconds(5000)); });
  const bool written = port.WritePort(bytes);
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_EQ(received.size(), bytes.size());
  EXPECT_TRUE(received == bytes) << "bytes arrived changed or out of order";
}

TEST_F(SerialPortTest, WriteGivesUpWhenNobodyReadsOnceItsQueuedOutputHadTimeToLeave) {
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  // Far more than a pseudo-terminal buffers; the master is never read. The terminal holds about
  // 20 KiB, which a 57600 bit/s line needs 3.5 s for: only after that, a quarter more and a
  // second does the port call the line stuck.
  const Bytes bytes(4 * 1024 * 1024, 0x55);
  const auto start = steady_clock::now();
  EXPECT_FALSE(port.WritePort(bytes));
  const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
  EXPECT_GE(took, milliseconds(2000));
  EXPECT_LT(took, milliseconds(8000));
}

TEST_F(SerialPortTest, ReadWithNothingQueuedReturnsZeroAtOnce) {
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  std::uint8_t buffer[16];
  const auto start = steady_clock::now();
  EXPECT_EQ(port.ReadPort(buffer, sizeof buffer), 0);
  EXPECT_LT(steady_clock::now() - start, milliseconds(100));
}

TEST_F(SerialPortTest, ReadTakesAtMostWhatIsAskedAndLeavesTheRest) {
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  const Bytes bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  WriteMaster(pty_.master.Get(), bytes);
  ASSERT_TRUE(WaitForPortInput(port, 10));

  std::uint8_t buffer[32] = {};
  ASSERT_EQ(port.ReadPort(buffer, 4), 4);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{1, 2, 3, 4}));
  ASSERT_EQ(port.ReadPort(buffer, sizeof buffer), 6);
  EXPECT_EQ(Bytes(buffer, buffer + 6), (Bytes{5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(port.ReadPort(buffer, sizeof buffer), 0);
}

TEST_F(SerialPortTest, OpenDiscardsInputQueuedBeforehand) {
  // Raw beforehand, so that the stale bytes count as queued input without a line end.
  termios t = Attributes(pty_.slave.Get());
  ::cfmakeraw(&t);
  ASSERT_EQ(::tcsetattr(pty_.slave.Get(), TCSANOW, &t), 0);
  WriteMaster(pty_.master.Get(), Bytes{0xAA, 0xBB, 0xCC});
  ASSERT_TRUE(WaitForInput(pty_.slave.Get(), 3));

  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  std::uint8_t buffer[8];
  EXPECT_EQ(port.ReadPort(buffer, sizeof buffer), 0);
  WriteMaster(pty_.master.Get(), Bytes{0x01});
  EXPECT_EQ(ReadPortUntil(port, 1), Bytes{0x01});
}

TEST_F(SerialPortTest, PurgeRxDiscardsWhatWasQueued) {
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  WriteMaster(pty_.master.Get(), Bytes{9, 8, 7, 6, 5});
  ASSERT_TRUE(WaitForPortInput(port, 5));

  EXPECT_TRUE(port.PurgeRx());
  std::uint8_t buffer[8];
  EXPECT_EQ(port.ReadPort(buffer, sizeof buffer), 0);
  // What comes after the purge is read as usual.
  WriteMaster(pty_.master.Get(), Bytes{0x42, 0x43});
  EXPECT_EQ(ReadPortUntil(port, 2), (Bytes{0x42, 0x43}));
}

TEST_F(SerialPortTest, PortHeldByAnotherIsBusy) {
  CSerialPort holder;
  ASSERT_TRUE(holder.OpenPort("1", 6));
  const std::size_t lines_before = StatusLines().size();

  CSerialPort second;
  EXPECT_FALSE(second.OpenPort("1", 6));
  EXPECT_FALSE(second.IsOpen());
  const auto lines = StatusLines();
  ASSERT_EQ(lines.size(), lines_before + 3);
  EXPECT_EQ(lines[lines_before], ".(COM1, 6)");
  EXPECT_EQ(lines[lines_before + 1], "Invalid handle (Error Code = " + std::to_string(EBUSY) + ")");
  EXPECT_EQ(lines[lines_before + 2], "Device or resource busy : another program holds " + pty_.slave_path);

  // The holder still owns a working port, and once it lets go the port is free.
  ASSERT_TRUE(holder.WritePort(Bytes{0x31}));
  EXPECT_EQ(ReadMaster(pty_.master.Get(), 1), Bytes{0x31});
  EXPECT_TRUE(holder.ClosePort());
  EXPECT_TRUE(second.OpenPort("1", 6));
}

TEST_F(SerialPortTest, MissingDeviceFailsWithItsErrorCode) {
  PointPortAt(1, dir_ + "/no-such-tty");
  const int descriptors = OpenDescriptorCount();
  CSerialPort port;
  EXPECT_FALSE(port.OpenPort("1", 6));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(StatusLines(),
            (std::vector<std::string>{".(COM1, 6)", "Invalid handle (Error Code = " + std::to_string(ENOENT) + ")",
                                      "No such file or directory : the device " + dir_ + "/no-such-tty does not exist"}));
  // The invalid handle is traced as the system shows it: all bits set.
  EXPECT_THAT(TraceLines(), ::testing::Contains("COM handle [ffffffff]"));
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// A failure after the device was opened closes it again at once: no descriptor is left behind and
// the port is not left busy for the next attempt.
TEST_F(SerialPortTest, FailedOpenLeavesNothingOpen) {
  struct Case {
    std::string name;
    std::string device;  // empty: the pty
    int speed_index;
  };
  const std::vector<Case> cases = {
      {"not a tty", "/dev/null", 6},
      {"speed index past the table", "", 7},
      {"negative speed index", "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PointPortAt(1, c.device.empty() ? pty_.slave_path : c.device);
    const int descriptors = OpenDescriptorCount();
    {
      CSerialPort port;
      EXPECT_FALSE(port.OpenPort("1", c.speed_index));
      EXPECT_FALSE(port.IsOpen());
      EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_FALSE(IsExclusive(pty_.slave.Get())) << "a failed open must not keep others out";

    PointPortAt(1, pty_.slave_path);
    CSerialPort again;
    EXPECT_TRUE(again.OpenPort("1", 6));
  }
  EXPECT_THAT(StatusLines(), ::testing::Contains("Invalid handle (Error Code = " + std::to_string(ENOTTY) + ")"));
}

// While open, the port keeps other users' programs off the line; closing gives the line back, so
// the next session (or another program) can open it even while something else still holds it.
TEST_F(SerialPortTest, ExclusiveUseLastsWhileOpen) {
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  EXPECT_TRUE(IsExclusive(pty_.slave.Get()));
  EXPECT_TRUE(port.ClosePort());
  EXPECT_FALSE(IsExclusive(pty_.slave.Get()));
}

TEST_F(SerialPortTest, ClosingReleasesTheDescriptor) {
  const int descriptors = OpenDescriptorCount();
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6));
  EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);
  EXPECT_TRUE(port.ClosePort());
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
  // Closed means closed: nothing goes out any more.
  EXPECT_FALSE(port.WritePort(Bytes{1}));
  // And it can be opened again.
  EXPECT_TRUE(port.OpenPort("1", 6));
}

TEST_F(SerialPortTest, DeletingAnOpenPortClosesIt) {
  const int descriptors = OpenDescriptorCount();
  auto port = std::make_unique<CSerialPort>();
  ASSERT_TRUE(port->OpenPort("1", 6));
  port.reset();
  EXPECT_EQ(OpenDescriptorCount(), descriptors);

  CSerialPort next;
  EXPECT_TRUE(next.OpenPort("1", 6));
}

// On the modem link the port is the connected call's line: no device is opened (COM1 points
// nowhere here), the call's speed stays whatever the speed index says, and the line still gets
// raw 8N1.
TEST_F(SerialPortTest, ModemLinkUsesTheCallsLineAtItsSpeed) {
  PointPortAt(1, dir_ + "/no-such-tty");
  UseModemLink(pty_.slave.Get());
  for (int speed_index = 0; speed_index < kBaudRateCount; ++speed_index) {
    SCOPED_TRACE("speed index " + std::to_string(speed_index));
    PrepareCookedLine(pty_.slave.Get(), B9600);
    std::filesystem::remove(TraceFilePath());
    SetTraceLocation(dir_, "stamp");  // the trace file is made again at once, not a second later

    CSerialPort port;
    ASSERT_TRUE(port.OpenPort("1", speed_index)) << ::testing::PrintToString(TraceLines());
    const termios t = Attributes(pty_.slave.Get());
    EXPECT_EQ(::cfgetospeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetispeed(&t), static_cast<speed_t>(B9600));
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_THAT(TraceLines(), ::testing::Contains("BaudRate = 9600"));
    EXPECT_TRUE(port.ClosePort());
  }
  // No ".(COMn, i)" line: the user is not told about a port that is not being opened.
  EXPECT_TRUE(StatusLines().empty());
}

TEST_F(SerialPortTest, ModemLinkCarriesBytesAndLeavesTheCallItsLine) {
  UseModemLink(pty_.slave.Get());
  CSerialPort port;
  ASSERT_TRUE(port.OpenPort("1", 6)) << ::testing::PrintToString(TraceLines());
  const auto traced = TraceLines();
  const auto handle_line = std::find_if(traced.begin(), traced.end(), [](const std::string& line) {
    return line.rfind("COM handle [", 0) == 0;
  });
  ASSERT_NE(handle_line, traced.end());
  EXPECT_TRUE(NamesOpenTty(*handle_line, pty_.slave_path)) << *handle_line;

  ASSERT_TRUE(port.WritePort(Bytes{'A', 'T', '\r'}));
  EXPECT_EQ(ReadMaster(pty_.master.Get(), 3), (Bytes{'A', 'T', '\r'}));
  WriteMaster(pty_.master.Get(), Bytes{'O', 'K', '\r', '\n'});
  EXPECT_EQ(ReadPortUntil(port, 4), (Bytes{'O', 'K', '\r', '\n'}));

  // The port works on its own copy of the call's descriptor: closing the port leaves the call's
  // descriptor to the modem link, which hangs up and closes it itself.
  EXPECT_TRUE(port.ClosePort());
  EXPECT_NE(::fcntl(pty_.slave.Get(), F_GETFD), -1);
}

TEST_F(SerialPortTest, ModemLinkWithoutACallFails) {
  UseModemLink(-1);
  CSerialPort port;
  EXPECT_FALSE(port.OpenPort("1", 6));
  EXPECT_FALSE(port.IsOpen());
  const auto lines = StatusLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Invalid handle (Error Code = " + std::to_string(EBADF) + ")");
  EXPECT_EQ(lines[1], "Bad file descriptor");
}

// A port the user may not open says what to do about it. The open runs in a child process as a
// user without access (root, who may open anything, gives up its rights there first).
TEST_F(SerialPortTest, PortWithoutAccessSaysTheUserNeedsAccessToTheDevice) {
  ASSERT_EQ(::chmod(pty_.slave_path.c_str(), 0), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::getuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    CSerialPort port;
    const bool opened = port.OpenPort("1", 6);
    const std::vector<std::string> expected{
        ".(COM1, 6)", "Invalid handle (Error Code = " + std::to_string(EACCES) + ")",
        "Permission denied : the user needs read and write access to " + pty_.slave_path +
            " (on Debian: the dialout group)"};
    ::_exit(!opened && StatusLines() == expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child saw other status lines (2: it could not give up root)";
}

TEST_F(SerialPortTest, FileThatIsNoTerminalIsNoSerialPort) {
  const std::string file = dir_ + "/not-a-tty";
  std::ofstream(file) << "x";
  PointPortAt(1, file);
  CSerialPort port;
  EXPECT_FALSE(port.OpenPort("1", 6));
  EXPECT_THAT(StatusLines(), ::testing::Contains("Inappropriate ioctl for device : " + file + " is not a serial port"));
}

}  // namespace serial_port_test
