// swlift's image send against lrzsz's rz over a pseudo-terminal: the image arrives byte for byte
// whatever its length against the sub-packet length, although swlift ends the data only at a short
// read (an image of a multiple of the sub-packet length closes with an empty sub-packet) and goes
// on after a first sub-packet that already ended the data (the closing sub-packet and ZEOF once
// more). The trace names the last sub-packet's bytes, and the thread's last status line reports
// the longest read wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "engine/transfer/file_transfer_controller.h"
#include "engine/zmodem/send_form.h"
#include "engine/zmodem/zmodem_state.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/program_variant.h"
#include "peer_pty.h"
#include "serial_transfer_settings.h"
#include "sim/child_process.h"

namespace swlift_send_test {

namespace fs = std::filesystem;
using testing_support::ChildProcess;

struct ImageCase {
  std::size_t size;
  int zeofs;                 // ZEOF sent (twice when the first sub-packet already ended the data)
  std::vector<int> last_sent;  // the lengths the "Last sent" traces name, in order
};

class SwliftRzTest : public ::testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override {
    dir_ = testfiles::MakeTestFolder("swlift_rz");
    fs::create_directories(dir_ / "peer");
    UseSerialTransferSettings(profile_);  // the ZEL-300 at the fastest speed: 1 KiB sub-packets
    SetTraceLocation(dir_.string(), "swlift");
    ASSERT_NO_FATAL_FAILURE(line_.Open());
  }
  void TearDown() override {
    line_.Close();
    platform::InstallProfile(nullptr);
    testfiles::RemoveTestFolder(dir_);
  }

  // Sends the image to rz; true when both ends reported success.
  void SendToRz(const std::vector<std::uint8_t>& image) {
    const fs::path source = dir_ / "30A1.BIN";
    testfiles::WriteFileBytes(source, image);
    ChildProcess rz({"rz", "--binary", "--overwrite"}, (dir_ / "peer").string(), line_.peer, (dir_ / "rz.log").string());
    TransferRequest request = RequestOn(line_.our_line, TransferDirection::kSend);
    request.path = source.string();
    request.send_form = &kSwliftSendForm;
    TransferResult result;
    EXPECT_EQ(RunTransferHeadless(request, result), kTransferOk);
    // rz ends as soon as the closing has been exchanged; one that waits for an "OO" it purged
    // gives up only after 30 s.
    EXPECT_EQ(rz.Wait(std::chrono::seconds(20)), 0) << testfiles::ReadFileText(dir_ / "rz.log");
    EXPECT_EQ(testfiles::ReadFileBytes(dir_ / "peer" / "30A1.BIN"), image);
  }

  [[nodiscard]] std::vector<std::string> Trace() const { return testfiles::TraceTexts(TraceFilePath()); }

  platform::ScopedProgramVariant program_{platform::kSwliftVariant};
  fs::path dir_;
  platform::MemoryProfileStore profile_;
  PeerPty line_;
};

TEST_P(SwliftRzTest, DeliversTheImageByteForByte) {
  const ImageCase& c = GetParam();
  SendToRz(testfiles::RandomBytes(c.size, static_cast<unsigned>(c.size)));

  const std::vector<std::string> trace = Trace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "  Send ZEOF..."), c.zeofs);
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "  Received ZFIN..."), 1) << "the answer to ZFIN, not to ZEOF";
  std::vector<int> last_sent;
  for (const std::string& line : trace) {
    int n = -1;
    if (std::sscanf(line.c_str(), "Last sent %d bytes :", &n) == 1) last_sent.push_back(n);
  }
  EXPECT_EQ(last_sent, c.last_sent);
}

// 1 KiB sub-packets: shorter images end in the first sub-packet and are closed twice; multiples
// close with an empty sub-packet.
INSTANTIATE_TEST_SUITE_P(Sizes, SwliftRzTest,
                         ::testing::Values(ImageCase{1, 2, {1, 0}}, ImageCase{255, 2, {255, 0}},
                                           ImageCase{256, 2, {256, 0}}, ImageCase{257, 2, {257, 0}},
                                           ImageCase{1024, 1, {0}}, ImageCase{3001, 1, {953}},
                                           ImageCase{4096, 1, {0}}, ImageCase{100 * 1024, 1, {0}}),
                         [](const auto& param_info) { return std::to_string(param_info.param.size); });

TEST_F(SwliftRzTest, LastSentTraceDumpsTheLastSubPacketSixteenBytesALine) {
  std::vector<std::uint8_t> image(1024 + 17);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
  SendToRz(image);

  const std::vector<std::string> trace = Trace();
  const auto at = std::find(trace.begin(), trace.end(), "Last sent 17 bytes :");
  ASSERT_NE(at, trace.end());
  ASSERT_GE(trace.end() - at, 3);
  EXPECT_EQ(at[-1], "  Send ZEOF...");
  // Bytes 1024 to 1040: 00 01 ... 0f 10 (the index modulo 256).
  EXPECT_EQ(at[1], " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f");
  EXPECT_EQ(at[2], " 10");
}

TEST_F(SwliftRzTest, EndsWithTheLongestReadWaitAsItsLastStatusLine) {
  g_nReadlineWaitCount = 0;
  SendToRz(testfiles::RandomBytes(3001, 3));

  const std::vector<std::string> trace = Trace();
  const auto line = std::find_if(trace.rbegin(), trace.rend(),
                                 [](const std::string& t) { return t.starts_with("WaitCount in readline() is "); });
  ASSERT_NE(line, trace.rend());
  EXPECT_EQ(line, trace.rbegin()) << "written after every other line of the send";
  int count = -1;
  ASSERT_EQ(std::sscanf(line->c_str(), "WaitCount in readline() is %d", &count), 1);
  EXPECT_GE(count, 0);
  EXPECT_LE(count, line_.our_line.DataLink().ReadPolls() - 1);
  EXPECT_EQ(count, g_nReadlineWaitCount.load());
}

}  // namespace swlift_send_test
