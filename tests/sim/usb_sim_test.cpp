// The simulated vendor USB library against its exchange side: what it exports, how its reads and
// writes map to packets, each fault it plays, the removal notice before failing calls, the
// orderly close; and the simulated exchange speaking its console in USB wrappers behind it.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "links/usb/tove_brix_abi.h"
#include "links/usb/usb_library.h"
#include "platform/clock.h"
#include "platform/shared_library.h"
#include "platform/unique_fd.h"
#include "sim/usb_device_listener.h"
#include "sim/pc_frame_reader.h"
#include "sim/usb_exchange.h"
#include "sim/usb_fast_data_phase.h"

namespace usb_sim_test {

using namespace std::chrono_literals;
using sim::Bytes;

constexpr auto kPatience = 5s;

// The simulated library as the programs load it (kept loaded for the process).
const UsbLibrary& Sim() {
  static const UsbLibrary* const library = [] {
    const UsbLibraryLoad load = LoadUsbLibrary(sim::UsbSimLibraryPath());
    EXPECT_NE(load.library, nullptr) << load.reason;
    return load.library;
  }();
  return *library;
}

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Wrapper(std::string_view text) {
  Bytes bytes(text.size() + 6);
  bytes[0] = 0x02;
  bytes[1] = 0x14;
  bytes[2] = 0x10;
  bytes[3] = static_cast<std::uint8_t>(text.size() >> 8);
  bytes[4] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), bytes.begin() + 5);
  bytes.back() = 0x03;
  return bytes;
}

int Write(int handle, Bytes bytes) { return Sim().WriteWithSetupPacket(handle, bytes.data(), static_cast<int>(bytes.size())); }

// The next packet's bytes, reading until bytes come (each read waits about 10 ms) or the time is up.
Bytes ReadPacket(int handle, int length = 2048, std::chrono::milliseconds within = kPatience) {
  Bytes buffer(static_cast<std::size_t>(length));
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    const int n = Sim().ReadWithSetupPacket(handle, buffer.data(), length, buffer.data());
    if (n < 0) return {};
    if (n > 0) return Bytes(buffer.begin(), buffer.begin() + n);
  }
  return {};
}

Bytes ReceiveAt(int fd) {
  pollfd waiting{fd, POLLIN, 0};
  if (::poll(&waiting, 1, 5000) != 1) return {};
  Bytes buffer(70000);
  const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  return n > 0 ? Bytes(buffer.begin(), buffer.begin() + n) : Bytes{};
}

void SendAt(int fd, const Bytes& bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::size_t Threads() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// A listener at the process's socket, and one device opened through the library.
class UsbSimTest : public ::testing::Test {
 protected:
  void Listen(sim::UsbLibraryFaults faults = {}) {
    listener_ = std::make_unique<sim::UsbDeviceListener>(sim::UsbSimSocketPath(), faults);
    ASSERT_TRUE(listener_->Listening());
  }
  void OpenDevice(sim::UsbLibraryFaults faults = {}) {
    Listen(faults);
    handle_ = Sim().hOpenDevice();
    ASSERT_GE(handle_, 0);
    peer_ = listener_->Accept(kPatience);
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override {
    if (handle_ >= 0) (void)Sim().CloseDevice(handle_);
    peer_.reset();
    listener_.reset();
  }

  std::unique_ptr<sim::UsbDeviceListener> listener_;
  std::unique_ptr<sim::UsbDevicePeer> peer_;
  int handle_ = -1;
};

TEST(usb_sim_library, ExportsExactlyTheEightOperationsAndEachVariantLacksOnlyItsOwn) {
  const auto exports = [](const std::string& path) {
    std::set<std::string> names;
    FILE* const nm = ::popen(("nm -D --defined-only " + path).c_str(), "r");
    if (nm == nullptr) return names;
    std::array<char, 512> line{};
    while (std::fgets(line.data(), line.size(), nm) != nullptr) {
      std::string text = line.data();
      while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
      names.insert(text.substr(text.find_last_of(' ') + 1));
    }
    EXPECT_EQ(::pclose(nm), 0) << path;
    return names;
  };
  const std::set<std::string> all(kToveBrixOperations.begin(), kToveBrixOperations.end());
  EXPECT_EQ(exports(sim::UsbSimLibraryPath()), all);
  for (const std::string_view operation : kToveBrixOperations) {
    std::set<std::string> expected = all;
    expected.erase(std::string(operation));
    EXPECT_EQ(exports(sim::UsbSimLibraryWithoutPath(operation)), expected) << operation;

    platform::SharedLibrary variant;
    ASSERT_TRUE(variant.Load(sim::UsbSimLibraryWithoutPath(operation))) << variant.Error();
    EXPECT_EQ(variant.Symbol(std::string(operation)), nullptr) << operation;
    EXPECT_FALSE(variant.Error().empty());
  }
}

TEST(usb_sim_library, SocketFolderIsPrivateAndNamedInTheEnvironment) {
  const std::string& path = sim::UsbSimSocketPath();
  ASSERT_FALSE(path.empty());
  const char* const variable = std::getenv("TOVE_BRIX_SIM_SOCKET");
  ASSERT_NE(variable, nullptr);
  EXPECT_EQ(path, variable);
  struct stat folder {};
  ASSERT_EQ(::stat(std::filesystem::path(path).parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700U);
}

TEST(usb_sim_library, NoDeviceWithoutAListenerOrWithoutASocketPath) {
  (void)sim::UsbSimSocketPath();
  EXPECT_EQ(Sim().hOpenDevice(), -1);  // nothing listens at the path

  sim::UsbDeviceListener listener(sim::UsbSimSocketPath());
  ASSERT_TRUE(listener.Listening());
  // No thread of the library runs yet, so the environment may change here.
  const std::string kept = std::getenv("TOVE_BRIX_SIM_SOCKET");
  ::setenv("TOVE_BRIX_SIM_SOCKET", "", 1);
  EXPECT_EQ(Sim().hOpenDevice(), -1);
  ::setenv("TOVE_BRIX_SIM_SOCKET", kept.c_str(), 1);
  EXPECT_EQ(listener.Opens(), 0);
}

TEST(usb_sim_library, UnknownAndClosedHandlesAreRefused) {
  Bytes buffer(16);
  for (const int handle : {-1, 0, 3, 1000}) {
    EXPECT_EQ(Sim().Read(handle, buffer.data(), 16), -1) << handle;
    EXPECT_EQ(Sim().ReadWithSetupPacket(handle, buffer.data(), 16, buffer.data()), -1) << handle;
    EXPECT_EQ(Sim().Write(handle, buffer.data(), 16), -1) << handle;
    EXPECT_EQ(Sim().WriteWithSetupPacket(handle, buffer.data(), 16), -1) << handle;
    EXPECT_EQ(Sim().dwSendSetupPacket(handle, 0x43, 0x13, 16, 0, 2, 0), ~0U) << handle;
    EXPECT_EQ(Sim().RegisterNotificationWindowHandle(handle, 1), -1) << handle;
    EXPECT_EQ(Sim().CloseDevice(handle), -1) << handle;
  }
}

using usb_sim = UsbSimTest;

TEST_F(usb_sim, EachWriteIsOnePacketAndEachExchangeWriteIsOneRead) {
  OpenDevice();
  const int data = peer_->DataFd();
  for (const std::size_t size : {std::size_t{7}, std::size_t{1}, std::size_t{1030}}) {
    Bytes frame(size, 0x5A);
    EXPECT_EQ(Write(handle_, frame), static_cast<int>(size));
    EXPECT_EQ(ReceiveAt(data), frame);
  }
  Bytes thirteen(13, 0x33);
  EXPECT_EQ(Sim().Write(handle_, thirteen.data(), 13), 13);
  EXPECT_EQ(ReceiveAt(data), thirteen);

  const std::vector<Bytes> packets{Text("PASSWORD: "), Text("x"), Bytes(1024, 0xA5)};
  for (const Bytes& packet : packets) SendAt(data, packet);
  for (const Bytes& packet : packets) EXPECT_EQ(ReadPacket(handle_), packet);
}

TEST_F(usb_sim, ReadShorterThanThePacketKeepsTheRestForTheNextRead) {
  OpenDevice();
  SendAt(peer_->DataFd(), Text("0123456789"));
  SendAt(peer_->DataFd(), Text("next"));
  EXPECT_EQ(ReadPacket(handle_, 4), Text("0123"));
  EXPECT_EQ(ReadPacket(handle_, 4), Text("4567"));
  EXPECT_EQ(ReadPacket(handle_, 4), Text("89"));  // the rest of the packet, never the next one's
  EXPECT_EQ(ReadPacket(handle_, 64), Text("next"));
}

TEST_F(usb_sim, ReadWithNothingThereWaitsBrieflyUnlessTheLibraryNeverWaits) {
  const auto twenty_reads = [this] {
    Bytes buffer(64);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Sim().Read(handle_, buffer.data(), 64), 0);
    return std::chrono::steady_clock::now() - start;
  };
  OpenDevice();
  EXPECT_GE(twenty_reads(), 200ms);  // each waits its 10 ms
  ASSERT_EQ(Sim().CloseDevice(handle_), 0);
  handle_ = -1;
  peer_.reset();
  listener_.reset();

  sim::UsbLibraryFaults never_wait;
  never_wait.reads_never_wait = true;
  OpenDevice(never_wait);
  EXPECT_LT(twenty_reads(), 150ms);
}

struct FaultCase {
  std::string name;
  sim::UsbLibraryFaults faults;
  std::vector<int> write_sizes;             // written in turn, 10 bytes each unless said
  std::vector<int> write_results;
  std::vector<std::size_t> packets_seen;    // the sizes the exchange received
  std::vector<Bytes> exchange_packets;      // sent to the PC
  int read_length = 64;
  std::vector<int> read_results;            // of the reads that follow
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class UsbFaultTest : public UsbSimTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UsbFaultTest, TheLibraryPlaysItsFault) {
  const FaultCase& c = GetParam();
  OpenDevice(c.faults);
  for (std::size_t i = 0; i < c.write_sizes.size(); ++i) {
    Bytes frame(static_cast<std::size_t>(c.write_sizes[i]), static_cast<std::uint8_t>(i));
    EXPECT_EQ(Write(handle_, frame), c.write_results[i]) << "write " << i + 1;
    const Bytes seen = ReceiveAt(peer_->DataFd());
    EXPECT_EQ(seen.size(), c.packets_seen[i]) << "write " << i + 1;
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), frame.begin())) << "write " << i + 1;
  }
  for (const Bytes& packet : c.exchange_packets) SendAt(peer_->DataFd(), packet);
  Bytes buffer(static_cast<std::size_t>(c.read_length) + 1, 0xEE);
  for (std::size_t i = 0; i < c.read_results.size(); ++i) {
    int n = 0;
    for (const auto end = std::chrono::steady_clock::now() + kPatience; n == 0 && std::chrono::steady_clock::now() < end;) {
      n = Sim().Read(handle_, buffer.data(), c.read_length);
    }
    EXPECT_EQ(n, c.read_results[i]) << "read " << i + 1;
  }
  EXPECT_EQ(buffer[static_cast<std::size_t>(c.read_length)], 0xEE) << "nothing written past the length asked";
}

sim::UsbLibraryFaults Shortened() {
  sim::UsbLibraryFaults f;
  f.shortened_write = 2;
  f.shortened_by = 3;
  return f;
}
sim::UsbLibraryFaults ShortRead() {
  sim::UsbLibraryFaults f;
  f.short_read = 2;
  f.short_read_bytes = 1;
  return f;
}
sim::UsbLibraryFaults OverlongRead() {
  sim::UsbLibraryFaults f;
  f.overlong_read = 1;
  return f;
}
sim::UsbLibraryFaults OverlongWrite() {
  sim::UsbLibraryFaults f;
  f.overlong_write = 2;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    usb_sim, UsbFaultTest,
    ::testing::Values(
        FaultCase{"ShortenedSecondWrite", Shortened(), {10, 10, 10}, {10, 7, 10}, {10, 7, 10}, {}, 64, {}},
        FaultCase{"ShortSecondRead", ShortRead(), {}, {}, {}, {Text("abc"), Text("def")}, 64, {3, 1, 2}},
        FaultCase{"OverlongFirstRead", OverlongRead(), {}, {}, {}, {Text("abc"), Text("def")}, 8, {9, 3}},
        FaultCase{"OverlongSecondWrite", OverlongWrite(), {5, 5}, {5, 6}, {5, 5}, {}, 64, {}}),
    [](const ::testing::TestParamInfo<FaultCase>& test) { return test.param.name; });

TEST_F(usb_sim, RefusedOpenIsNoDeviceAndTheNextOpenWorks) {
  sim::UsbLibraryFaults refuse;
  refuse.refused_opens = 1;
  Listen(refuse);
  EXPECT_EQ(Sim().hOpenDevice(), -1);
  EXPECT_EQ(listener_->Opens(), 0);
  handle_ = Sim().hOpenDevice();
  EXPECT_GE(handle_, 3);
  EXPECT_EQ(listener_->Opens(), 1);
}

TEST_F(usb_sim, SetupPacketsAreRecordedInOrderWithTheWritesBeforeThem) {
  OpenDevice();
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_EQ(Sim().dwSendSetupPacket(handle_, 0x43, 0x13, 1030, 0, 0x02, 0), 0U);
    Bytes bytes(1030, 0x11);
    EXPECT_EQ(Sim().Write(handle_, bytes.data(), 1030), 1030);
  }
  // dwSendSetupPacket returns once its record is in: no wait needed.
  const std::vector<sim::UsbSetupPacket> expected{{0x43, 0x13, 1030, 0, 0x02, 0, 0}, {0x43, 0x13, 1030, 0, 0x02, 0, 1}};
  EXPECT_EQ(peer_->SetupPackets(), expected);
}

struct RemovalCase {
  std::string name;
  bool close_line;  // the exchange hangs the device line up instead of sending a removal
};

void PrintTo(const RemovalCase& c, std::ostream* out) { *out << c.name; }

class UsbRemovalTest : public UsbSimTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(UsbRemovalTest, NoticeIsWrittenOnceBeforeAnyCallFails) {
  OpenDevice();
  std::array<int, 2> pipe_fds{};
  ASSERT_EQ(::pipe2(pipe_fds.data(), O_CLOEXEC | O_NONBLOCK), 0);
  const platform::UniqueFd notice_read(pipe_fds[0]);
  const platform::UniqueFd notice_write(pipe_fds[1]);
  ASSERT_EQ(Sim().RegisterNotificationWindowHandle(handle_, notice_write.Get()), 0);

  // A reader that, the moment its read fails, looks whether the notice is already there.
  std::atomic<int> notice_at_failure{-1};
  std::thread reader([&] {
    Bytes buffer(64);
    while (Sim().Read(handle_, buffer.data(), 64) >= 0) {
    }
    std::array<std::uint8_t, 8> notice{};
    notice_at_failure = static_cast<int>(::read(notice_read.Get(), notice.data(), notice.size()));
  });
  if (GetParam().close_line) {
    platform::UniqueFd line = peer_->TakeDataLine();
    line.Reset();
  } else {
    peer_->Remove();
  }
  reader.join();
  EXPECT_EQ(notice_at_failure, 1);
  Bytes frame(4, 0x02);
  EXPECT_EQ(Write(handle_, frame), -1);
  EXPECT_EQ(Sim().dwSendSetupPacket(handle_, 0x43, 0x13, 4, 0, 2, 0), ~0U);
  // Closing a removed device is no orderly close.
  EXPECT_EQ(Sim().CloseDevice(handle_), 0);
  handle_ = -1;
  EXPECT_EQ(listener_->Closes(), 0);
  EXPECT_FALSE(peer_->ClosedByLibrary());
}

INSTANTIATE_TEST_SUITE_P(usb_sim, UsbRemovalTest,
                         ::testing::Values(RemovalCase{"RemovalRecord", false}, RemovalCase{"LineHungUp", true}),
                         [](const ::testing::TestParamInfo<RemovalCase>& test) { return test.param.name; });

TEST_F(usb_sim, CloseIsRecordedJoinsTheMonitorAndTheHandleIsDeadAfterwards) {
  Listen();
  const std::size_t before = Threads();
  handle_ = Sim().hOpenDevice();
  ASSERT_GE(handle_, 3);
  peer_ = listener_->Accept(kPatience);
  ASSERT_NE(peer_, nullptr);
  EXPECT_EQ(Threads(), before + 1);  // the device's monitor
  EXPECT_EQ(Sim().CloseDevice(handle_), 0);
  EXPECT_EQ(Threads(), before);
  EXPECT_EQ(listener_->Closes(), 1);  // counted before the close returned
  EXPECT_TRUE(peer_->ClosedByLibrary());
  Bytes buffer(8);
  EXPECT_EQ(Sim().Read(handle_, buffer.data(), 8), -1);
  EXPECT_EQ(Sim().CloseDevice(handle_), -1);
  // A new open gets a new handle; the old one stays dead.
  const int again = Sim().hOpenDevice();
  EXPECT_GT(again, handle_);
  EXPECT_EQ(Sim().Read(handle_, buffer.data(), 8), -1);
  handle_ = again;
}

// The exchange cuts the PC's console wrappers by their two-byte length, also past the 64-byte
// frame window and with STX or ETX bytes in the text; a length beyond the largest wrapper is no
// wrapper, and the search goes on behind its STX.
TEST(usb_frame_reader, CutsConsoleWrappersByTheirTwoByteLength) {
  const Bytes long_text = Wrapper(std::string(300, 'x'));
  const Bytes inner = Wrapper(std::string("a\x03\x02b", 4));
  const Bytes frame{0x02, 0x10, 0x14, 0x03};
  Bytes too_long{0x02, 0x14, 0x10, 0x10, 0x00};  // 4096 bytes of text declared
  too_long.insert(too_long.end(), frame.begin(), frame.end());

  sim::PcFrameReader reader;
  Bytes all = long_text;
  all.insert(all.end(), inner.begin(), inner.end());
  all.insert(all.end(), too_long.begin(), too_long.end());
  // Fed a byte at a time: nothing is cut before the wrapper's last byte came.
  std::vector<Bytes> cut;
  for (const std::uint8_t byte : all) {
    reader.Append(std::span<const std::uint8_t>(&byte, 1));
    while (std::optional<Bytes> next = reader.Next()) cut.push_back(*next);
  }
  EXPECT_EQ(cut, (std::vector<Bytes>{long_text, inner, frame}));
  EXPECT_EQ(reader.Skipped(), 5U);
}

// The exchange behind the library, its console in USB wrappers.
Bytes Enter() { return Wrapper("\r"); }

struct ConsoleCase {
  std::string name;
  sim::Script script;
  std::vector<Bytes> expected_reads;  // after ENTER, then after the password
};

void PrintTo(const ConsoleCase& c, std::ostream* out) { *out << c.name; }

class UsbConsoleTest : public ::testing::TestWithParam<ConsoleCase> {
 protected:
  void SetUp() override { platform::SetProtocolSpeedUp(20); }
  void TearDown() override { platform::SetProtocolSpeedUp(1); }
};

const Bytes kNegoStart{0x02, 0x10, 0x10, 0x03};

TEST_P(UsbConsoleTest, LoginPromptEchoAndNegoStartArriveAsPackets) {
  const ConsoleCase& c = GetParam();
  sim::UsbExchange exchange(sim::UsbSimSocketPath(), c.script);
  ASSERT_TRUE(exchange.Listening());
  const int handle = Sim().hOpenDevice();
  ASSERT_GE(handle, 3);
  ASSERT_EQ(Write(handle, Enter()), 7);
  std::vector<Bytes> reads;
  for (std::size_t i = 0; i < c.expected_reads.size(); ++i) {
    Bytes packet = ReadPacket(handle);
    if (packet.empty()) break;
    reads.push_back(packet);
    // The password goes once the prompt is complete.
    const Bytes& last = reads.back();
    if (last.size() >= 4 && std::string(last.end() - 3, last.end() - 1) == ": ") {
      ASSERT_EQ(Write(handle, Wrapper("abcdef\r")), 13);
    }
  }
  EXPECT_EQ(reads, c.expected_reads);
  EXPECT_TRUE(exchange.WaitFor([](const sim::Record& r) { return r.console_logins == 1; }, kPatience));
  EXPECT_EQ(Sim().CloseDevice(handle), 0);
  EXPECT_EQ(exchange.DeviceOpens(), 1);
  EXPECT_EQ(exchange.DeviceCloses(), 1);
}

sim::Script Split() {
  sim::Script s;
  s.split_prompt = true;
  return s;
}
sim::Script SplitFrames() {
  sim::Script s;
  s.split_frames = true;
  return s;
}
sim::Script Echo() {
  sim::Script s;
  s.echo_password_split = 2;
  return s;
}

Bytes Half(const Bytes& bytes, bool first) {
  const std::size_t cut = bytes.size() / 2;
  return first ? Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut))
               : Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(cut), bytes.end());
}

INSTANTIATE_TEST_SUITE_P(
    usb_sim, UsbConsoleTest,
    ::testing::Values(
        ConsoleCase{"PromptInOneWrapper", {}, {Wrapper("PASSWORD: "), kNegoStart}},
        ConsoleCase{"SplitPromptInTwoWrappers", Split(), {Wrapper("PASS"), Wrapper("WORD: "), kNegoStart}},
        ConsoleCase{"OneWrapperOverTwoPackets",
                    SplitFrames(),
                    {Half(Wrapper("PASSWORD: "), true), Half(Wrapper("PASSWORD: "), false), Half(kNegoStart, true),
                     Half(kNegoStart, false)}},
        ConsoleCase{"EchoWrapped", Echo(), {Wrapper("PASSWORD: "), Wrapper("ab"), Wrapper("cdef\r\n"), kNegoStart}}),
    [](const ::testing::TestParamInfo<ConsoleCase>& test) { return test.param.name; });

class UsbExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetProtocolSpeedUp(20); }
  void TearDown() override { platform::SetProtocolSpeedUp(1); }
};

// Logs in on an open device; true when NEGO_START came.
bool LogIn(int handle, std::string_view password = "abcdef") {
  if (Write(handle, Enter()) != 7 || ReadPacket(handle) != Wrapper("PASSWORD: ")) return false;
  const std::string line = std::string(password) + "\r";
  return Write(handle, Wrapper(line)) == static_cast<int>(line.size() + 6) && ReadPacket(handle) == kNegoStart;
}

using usb_exchange = UsbExchangeTest;

// Opens the device, logs in, starts an upload's data phase and sends 3000 bytes in three packets:
// the open device, or -1 when a step failed.
int IntoAnUploadWith3000Bytes() {
  const int handle = Sim().hOpenDevice();
  if (handle < 3 || !LogIn(handle)) return -1;
  if (Write(handle, Bytes{0x02, 0x10, 0x16, 0x01, 0x12, 0x03}) != 6) return -1;  // SERVICE_START_REQ
  if (ReadPacket(handle) != Bytes{0x02, 0x10, 0x17, 0x01, 0x12, 0x03}) return -1;  // START_ACK
  for (int i = 0; i < 3; ++i) {
    if (Write(handle, Bytes(1000, 0x77)) != 1000) return -1;
  }
  return handle;
}

TEST_F(usb_exchange, WrongConsolePasswordIsPromptedAgainThenTheRightOneLogsIn) {
  sim::UsbExchange exchange(sim::UsbSimSocketPath(), sim::Script{});
  const int handle = Sim().hOpenDevice();
  ASSERT_GE(handle, 3);
  ASSERT_EQ(Write(handle, Enter()), 7);
  ASSERT_EQ(ReadPacket(handle), Wrapper("PASSWORD: "));
  ASSERT_EQ(Write(handle, Wrapper("wrong1\r")), 13);
  EXPECT_EQ(ReadPacket(handle), Wrapper("PASSWORD: "));
  ASSERT_EQ(Write(handle, Wrapper("abcdef\r")), 13);
  EXPECT_EQ(ReadPacket(handle), kNegoStart);
  const sim::Record record = exchange.Record();
  EXPECT_EQ(record.wrong_console_passwords, std::vector<std::string>{"wrong1"});
  EXPECT_EQ(record.console_logins, 1);
  EXPECT_EQ(record.console_bytes, Text("\rwrong1\rabcdef\r"));
  EXPECT_EQ(Sim().CloseDevice(handle), 0);
}

TEST_F(usb_exchange, FramesAfterTheLoginAreAnsweredOnePacketEach) {
  sim::UsbExchange exchange(sim::UsbSimSocketPath(), sim::Script{});
  const int handle = Sim().hOpenDevice();
  ASSERT_GE(handle, 3);
  ASSERT_TRUE(LogIn(handle));
  ASSERT_EQ(Write(handle, Bytes{0x02, 0x10, 0x18, 0x04, '1', '2', '3', '4', 0x03}), 9);
  EXPECT_EQ(ReadPacket(handle), (Bytes{0x02, 0x10, 0x19, 0x03}));
  ASSERT_EQ(Write(handle, Bytes{0x02, 0x10, 0x14, 0x03}), 4);
  Bytes version{0x02, 0x10, 0x15, 11};
  const Bytes text = Text("QT30P-A1.00");
  version.insert(version.end(), text.begin(), text.end());
  version.push_back(0x03);
  EXPECT_EQ(ReadPacket(handle), version);
  EXPECT_EQ(exchange.Record().frames.size(), 2U);
  EXPECT_EQ(Sim().CloseDevice(handle), 0);
}

TEST_F(usb_exchange, WhenCloseReturnsTheExchangeHasTakenEverythingSentBeforeIt) {
  sim::Script slow;
  slow.answer_delay = platform::Millis(2000);  // the exchange is busy answering when the PC closes
  for (int session = 1; session <= 2; ++session) {
    sim::UsbExchange exchange(sim::UsbSimSocketPath(), slow);
    const int handle = Sim().hOpenDevice();
    ASSERT_GE(handle, 3);
    ASSERT_TRUE(LogIn(handle));
    ASSERT_EQ(Write(handle, Bytes{0x02, 0x10, 0x14, 0x03}), 4);  // VERSION_REQ, its answer not waited for
    ASSERT_EQ(Write(handle, Bytes{0x02, 0xFF, 0x10, 0x02, 0x12, 0x00, 0x03}), 7);  // SERVICE_END_INF
    ASSERT_EQ(Sim().CloseDevice(handle), 0);
    // No wait: the close itself waited for the exchange.
    EXPECT_EQ(exchange.Record().service_end, (sim::ServiceEnd{0x12, 0})) << session;
    EXPECT_EQ(exchange.DeviceCloses(), 1);
  }
}

TEST_F(usb_exchange, RemovalAfterTheNthFrameAndOnRequestNotifyThePc) {
  for (const bool on_request : {false, true}) {
    SCOPED_TRACE(on_request ? "on request" : "after the second frame");
    sim::UsbFaults faults;
    if (!on_request) faults.remove_after_frames = 2;
    sim::UsbExchange exchange(sim::UsbSimSocketPath(), sim::Script{}, faults);
    const int handle = Sim().hOpenDevice();
    ASSERT_GE(handle, 3);
    std::array<int, 2> pipe_fds{};
    ASSERT_EQ(::pipe2(pipe_fds.data(), O_CLOEXEC | O_NONBLOCK), 0);
    const platform::UniqueFd notice_read(pipe_fds[0]);
    const platform::UniqueFd notice_write(pipe_fds[1]);
    ASSERT_EQ(Sim().RegisterNotificationWindowHandle(handle, notice_write.Get()), 0);
    ASSERT_TRUE(LogIn(handle));
    ASSERT_EQ(Write(handle, Bytes{0x02, 0x10, 0x14, 0x03}), 4);
    ASSERT_FALSE(ReadPacket(handle).empty());
    if (on_request) exchange.RemoveDevice();
    (void)Write(handle, Bytes{0x02, 0x10, 0x14, 0x03});  // the second frame, unanswered when it removes
    Bytes buffer(64);
    int n = 0;
    for (const auto end = std::chrono::steady_clock::now() + kPatience; n >= 0 && std::chrono::steady_clock::now() < end;) {
      n = Sim().Read(handle, buffer.data(), 64);
    }
    EXPECT_EQ(n, -1);
    std::array<std::uint8_t, 4> notice{};
    EXPECT_EQ(::read(notice_read.Get(), notice.data(), notice.size()), 1);
    EXPECT_EQ(Sim().CloseDevice(handle), 0);
    EXPECT_EQ(exchange.DeviceCloses(), 0);
    EXPECT_TRUE(exchange.WaitFor([](const sim::Record& r) { return r.ended; }, kPatience));
  }
}

TEST_F(usb_exchange, RelayGivesAStreamHookNoPacketBoundariesAndHandsTheLineBack) {
  // The hook reads 3000 bytes the PC sent in three packets, answers with 2500 bytes, and is done.
  std::atomic<bool> got_all{false};
  sim::Script script;
  script.data_phase = sim::OverUsbPackets([&](const sim::DataPhase& phase) {
    Bytes received;
    std::array<std::uint8_t, 700> chunk{};
    while (received.size() < 3000) {
      const ssize_t n = ::read(phase.link_fd, chunk.data(), chunk.size());
      if (n <= 0) return;
      received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    }
    got_all = received == Bytes(3000, 0x77);
    const Bytes answer(2500, 0x66);
    ASSERT_EQ(::write(phase.link_fd, answer.data(), answer.size()), 2500);
  });
  sim::UsbExchange exchange(sim::UsbSimSocketPath(), script);
  const int handle = IntoAnUploadWith3000Bytes();
  ASSERT_GE(handle, 3);
  Bytes answer;
  while (answer.size() < 2500) {
    const Bytes packet = ReadPacket(handle);
    ASSERT_FALSE(packet.empty());
    EXPECT_LE(packet.size(), 1024U);
    answer.insert(answer.end(), packet.begin(), packet.end());
  }
  EXPECT_EQ(answer, Bytes(2500, 0x66));
  ASSERT_TRUE(exchange.WaitFor([](const sim::Record& r) { return r.data_phases == 1; }, kPatience));
  EXPECT_TRUE(got_all);
  // The line is the exchange's again.
  ASSERT_EQ(Write(handle, Bytes{0x02, 0x10, 0x14, 0x03}), 4);
  EXPECT_EQ(ReadPacket(handle).size(), 16U);
  EXPECT_EQ(Sim().CloseDevice(handle), 0);
}

// A peer that ends only after the PC's next frame came (rz still closing its file as the PC sends
// its service end): the relay has put that frame into the stream, and the exchange reads it.
TEST_F(usb_exchange, AFrameThatCameBeforeTheHookEndedIsTheExchangesNext) {
  sim::Script script;
  script.data_phase = sim::OverUsbPackets([](const sim::DataPhase& phase) {
    Bytes received;
    std::array<std::uint8_t, 700> chunk{};
    while (received.size() < 3000) {
      const ssize_t n = ::read(phase.link_fd, chunk.data(), std::min(chunk.size(), 3000 - received.size()));
      if (n <= 0) return;
      received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    }
    // Done with its data; it ends once more has come, without reading it.
    std::array<pollfd, 2> waiting{{{phase.link_fd, POLLIN, 0}, {phase.stop_fd, POLLIN, 0}}};
    (void)::poll(waiting.data(), waiting.size(), static_cast<int>(std::chrono::milliseconds(kPatience).count()));
  });
  sim::UsbExchange exchange(sim::UsbSimSocketPath(), script);
  const int handle = IntoAnUploadWith3000Bytes();
  ASSERT_GE(handle, 3);
  ASSERT_EQ(Write(handle, Bytes{0x02, 0x10, 0x14, 0x03}), 4);  // VERSION_REQ
  EXPECT_EQ(ReadPacket(handle).size(), 16U) << "the version request was lost with the stream";
  EXPECT_TRUE(exchange.WaitFor([](const sim::Record& r) { return r.data_phases == 1; }, kPatience));
  EXPECT_EQ(Sim().CloseDevice(handle), 0);
}

// FAST over USB in the upgrade: data frames of class 0x11, 1024 bytes each but the last; the image
// ends with a shorter frame, or (a length that is a multiple of 1024, or none at all) at the PC's
// next request, which the exchange then answers as usual.
class UsbUpgradeFastTest : public UsbExchangeTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(UsbUpgradeFastTest, ImageArrivesWholeAndItsChecksumIsConfirmed) {
  const std::size_t size = GetParam();
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 13 + 7);
  std::uint16_t sum = 0;
  for (const std::uint8_t byte : image) sum = static_cast<std::uint16_t>(sum + byte);
  auto fast = std::make_shared<sim::UsbFastRecord>();
  sim::Script script;
  script.data_phase = sim::UsbFastDataPhase(fast, {});
  sim::UsbExchange exchange(sim::UsbSimSocketPath(), script);
  const int handle = Sim().hOpenDevice();
  ASSERT_GE(handle, 3);
  ASSERT_TRUE(LogIn(handle));
  ASSERT_EQ(Write(handle, Bytes{0x02, 0x10, 0x16, 0x01, 0x11, 0x03}), 6);  // SERVICE_START_REQ
  ASSERT_EQ(ReadPacket(handle), (Bytes{0x02, 0x10, 0x17, 0x01, 0x11, 0x03}));
  ASSERT_EQ(Write(handle, Bytes{0x02, 0x11, 0x10, 0x03, 0x10, 0x00, 0x00, 0x03}), 8);  // boot ROM
  ASSERT_EQ(ReadPacket(handle), (Bytes{0x02, 0x11, 0x11, 0x01, 0x10, 0x03}));
  for (std::size_t at = 0; at < size; at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, size - at);
    Bytes frame{0x02, 0x11, 0x15, static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    frame.insert(frame.end(), image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + n));
    frame.push_back(0x03);
    ASSERT_EQ(Write(handle, frame), static_cast<int>(frame.size()));
  }
  const Bytes checksum{0x02, 0x11, 0x10, 0x03, 0x11, static_cast<std::uint8_t>(sum >> 8),
                       static_cast<std::uint8_t>(sum), 0x03};
  ASSERT_EQ(Write(handle, checksum), 8);
  EXPECT_EQ(ReadPacket(handle), (Bytes{0x02, 0x11, 0x11, 0x01, 0x11, 0x03}));
  const sim::Record record = exchange.Record();
  ASSERT_EQ(record.images.size(), 1U);
  EXPECT_TRUE(record.images[0] == image);
  EXPECT_EQ(record.checksums_asked, std::vector<std::uint16_t>{sum});
  {
    const std::lock_guard guard(fast->lock);
    EXPECT_EQ(fast->frame_faults, std::vector<std::string>{});
    EXPECT_EQ(fast->frame_classes, std::vector<std::uint8_t>((size + 1023) / 1024, 0x11));
  }
  EXPECT_EQ(Sim().CloseDevice(handle), 0);
}

INSTANTIATE_TEST_SUITE_P(usb_exchange, UsbUpgradeFastTest, ::testing::Values(3001, 2048, 0),
                         [](const ::testing::TestParamInfo<std::size_t>& test) {
                           return "Image" + std::to_string(test.param);
                         });

}  // namespace usb_sim_test
