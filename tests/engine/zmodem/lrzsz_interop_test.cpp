// Our ZMODEM against lrzsz, which nobody here wrote: our sender delivers blocks byte for byte to
// rz, and our receiver takes blocks byte for byte from sz, over a pseudo-terminal; and over a cable
// at 57600 bit/s, rz's second ZRINIT starts no second handshake.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "sim/child_process.h"
#include "logging/trace_file.h"
#include "engine/session/session_state.h"
#include "engine/transfer/file_transfer_controller.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "peer_pty.h"
#include "serial_transfer_settings.h"
#include "sim/line_emulator.h"

namespace lrzsz_interop_test {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

using testfiles::ReadFileBytes;
using testfiles::WriteFileBytes;

// Block contents: random bytes, or every byte value that ZMODEM must escape over and over.
std::vector<std::uint8_t> BlockData(std::size_t size, bool escapes_only, unsigned seed) {
  static constexpr std::uint8_t kEscaped[] = {0x18, 0x10, 0x11, 0x13, 0x90, 0x91, 0x93, 0x0D, 0x8D, '@', 0x0D, 0x98, 0x7F, 0xFF};
  std::vector<std::uint8_t> data(size);
  std::mt19937 random(seed);
  for (std::size_t i = 0; i < size; ++i) {
    data[i] = escapes_only ? kEscaped[i % std::size(kEscaped)] : static_cast<std::uint8_t>(random());
  }
  return data;
}

class LrzszInteropTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    dir_ = testfiles::MakeTestFolder("lrzsz");
    fs::create_directories(dir_ / "peer");
    UseSerialTransferSettings(profile_);
    SetTraceLocation(dir_.string(), "interop");
    ASSERT_NO_FATAL_FAILURE(line_.Open());
  }
  void TearDown() override {
    line_.Close();
    platform::InstallProfile(nullptr);
    testfiles::RemoveTestFolder(dir_);
  }

  TransferRequest Request(TransferDirection direction, const fs::path& path, std::uint64_t offset, std::uint32_t size) {
    TransferRequest request = RequestOn(line_.our_line, direction);
    request.path = path.string();
    request.block_offset = offset;
    request.block_size = size;
    return request;
  }

  fs::path dir_;
  platform::MemoryProfileStore profile_;
  PeerPty line_;
};

TEST_P(LrzszInteropTest, OurSenderDeliversTheBlockToRz) {
  const std::size_t size = GetParam();
  for (const bool escapes_only : {false, true}) {
    SCOPED_TRACE(escapes_only ? "escaped bytes" : "random bytes");
    const std::vector<std::uint8_t> block = BlockData(size, escapes_only, 7);
    // The block stands in a database file behind its header and before other data.
    std::vector<std::uint8_t> file(176 + size + 300, 0x55);
    std::fill_n(file.begin(), 176, 0xAA);
    std::copy(block.begin(), block.end(), file.begin() + 176);
    const fs::path source = dir_ / "site.usr";
    WriteFileBytes(source, file);
    fs::remove(dir_ / "peer" / "site.usr");

    ChildProcess rz({"rz", "--binary", "--overwrite"}, (dir_ / "peer").string(), line_.peer, (dir_ / "rz.log").string());
    TransferResult result;
    const int code = RunTransferHeadless(Request(TransferDirection::kSend, source, 176, static_cast<std::uint32_t>(size)), result);

    EXPECT_EQ(rz.Wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(code, kTransferOk);
    EXPECT_EQ(ReadFileBytes(dir_ / "peer" / "site.usr"), block);
  }
}

TEST_P(LrzszInteropTest, OurReceiverTakesTheBlockFromSz) {
  const std::size_t size = GetParam();
  for (const bool escapes_only : {false, true}) {
    SCOPED_TRACE(escapes_only ? "escaped bytes" : "random bytes");
    const std::vector<std::uint8_t> block = BlockData(size, escapes_only, 11);
    WriteFileBytes(dir_ / "peer" / "block.bin", block);
    // The database file already holds its header and the neighbouring block's bytes.
    const fs::path target = dir_ / "site.usr";
    WriteFileBytes(target, std::vector<std::uint8_t>(176 + size + 300, 0xAA));

    // The exchange sends with ZSINIT and every control character escaped.
    ChildProcess sz({"sz", "-e", "--binary", "block.bin"}, (dir_ / "peer").string(), line_.peer, (dir_ / "sz.log").string());
    TransferResult result;
    const int code = RunTransferHeadless(Request(TransferDirection::kReceive, target, 176, static_cast<std::uint32_t>(size)), result);

    EXPECT_EQ(sz.Wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(code, kTransferOk);
    const std::vector<std::uint8_t> file = ReadFileBytes(target);
    ASSERT_EQ(file.size(), 176 + size + 300);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 176, file.begin() + 176 + static_cast<long>(size)), block);
    EXPECT_EQ(file[175], 0xAA);
    EXPECT_EQ(file[176 + size], 0xAA);
  }
}

// rz sends ZRINIT as it starts and again for our ZRQINIT. At line speed the second one often
// arrives after our ZSINIT has gone out; answered, it made rz start the file over ("Retry at = 0").
TEST(LrzszHandshakeTest, RzStartsTheFileOnceAtLineSpeed) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("lrzsz_handshake_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "peer");
  platform::MemoryProfileStore profile;
  UseSerialTransferSettings(profile);
  SetTraceLocation(dir.string(), "handshake");
  constexpr std::size_t kSize = 3000;
  std::vector<std::uint8_t> file(176 + kSize, 0xAA);
  const std::vector<std::uint8_t> block = BlockData(kSize, false, 5);
  std::copy(block.begin(), block.end(), file.begin() + 176);
  WriteFileBytes(dir / "site.usr", file);
  constexpr int kRuns = 4;
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    fs::remove(dir / "peer" / "site.usr");
    sim::LineSettings settings;
    settings.bits_per_second = 57600;
    sim::LineEmulator line(settings);
    line.SetReportedSpeed(57600);
    SerialLine ours;
    ASSERT_TRUE(ours.OpenOn(line.OpenEnd(sim::LineEnd::kA)));
    const platform::UniqueFd theirs = line.OpenEnd(sim::LineEnd::kB);
    ChildProcess rz({"rz", "--binary", "--overwrite"}, (dir / "peer").string(), theirs.Get(), (dir / "rz.log").string());
    TransferRequest request = RequestOn(ours, TransferDirection::kSend);
    request.path = (dir / "site.usr").string();
    request.block_offset = 176;
    request.block_size = kSize;
    TransferResult result;
    EXPECT_EQ(RunTransferHeadless(request, result), kTransferOk);
    EXPECT_EQ(rz.Wait(std::chrono::seconds(30)), 0);
    EXPECT_EQ(ReadFileBytes(dir / "peer" / "site.usr"), block);
    EXPECT_EQ(result.total_retries, 0);
  }
  int zfiles = 0;
  for (const std::string& line : testfiles::TraceTexts(TraceFilePath())) {
    EXPECT_EQ(line.find("Retry at = 0"), std::string::npos) << line;
    if (line.ends_with("  Send ZFILE...")) ++zfiles;
  }
  EXPECT_EQ(zfiles, kRuns) << "one ZFILE a transfer";
  platform::InstallProfile(nullptr);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, LrzszInteropTest, ::testing::Values(1, 1023, 1024, 1025, 100000, 0x80000));

}  // namespace lrzsz_interop_test
