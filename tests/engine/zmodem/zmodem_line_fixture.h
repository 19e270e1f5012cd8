// ZmodemLineTest: one transfer of ours (the file-transferring dialog without widgets) on one end of
// a line, and a scripted peer (zpeer::PeerLine) on the other. Our side is a serial line
// (SerialLine) on either a pseudo-terminal (our side the master, read directly) or a stream
// socket pair of a given capacity, read by the line's watch thread into its receive queue as in a
// session's data phase. The line sits on a call that stays connected unless a test drops it.
//
// Each test gets its own folder (trace file, block files), settings for a serial link of system
// type 0, and protocol time sped up by the factor it asks for; everything is put back afterwards.
//
// A pseudo-terminal line can be cut at the peer's end in the two ways a line goes: silence (a
// cable pulled at a real UART: what we send goes nowhere, nothing comes back) or a hang-up (a USB
// adapter pulled out: the peer's end closes).
#pragma once

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "engine/transfer/file_transfer_controller.h"
#include "links/serial/serial_line.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/unique_fd.h"
#include "serial_transfer_settings.h"
#include "sim/pty_pair.h"
#include "zmodem_peer.h"

// How a line goes: a cable pulled at a real UART is silence, a USB adapter pulled out a hang-up.
enum class LineCut { kSilence, kHangUp };

class ZmodemLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testfiles::MakeTestFolder("zline");
    UseSerialTransferSettings(profile_);
    SetTraceLocation(dir_.string(), "zline");
  }

  void TearDown() override {
    controller_.reset();  // a transfer still running ends before its line goes
    platform::SetProtocolSpeedUp(1);
    peer_.reset();
    if (peer_fd_ >= 0) ::close(peer_fd_);
    line_.Close();
    pty_.reset();
    platform::InstallProfile(nullptr);
    testfiles::RemoveTestFolder(dir_);
  }

  // A pseudo-terminal: our side writes and reads the master, the peer the slave.
  void OpenPtyLine() {
    pty_ = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    ASSERT_TRUE(line_.OpenOn(platform::UniqueFd(::fcntl(pty_->MasterFd(), F_DUPFD_CLOEXEC, 0))));
    peer_fd_ = ::open(pty_->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(peer_fd_, 0);
    const int fd = peer_fd_;
    peer_ = std::make_unique<zpeer::PeerLine>(fd, [fd](const zpeer::Bytes& bytes) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    });
  }

  // A stream that holds about capacity bytes of what we send (more only once the peer reads);
  // what the peer sends reaches the line's receive queue through the watch thread.
  void OpenQueueLine(int capacity) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    peer_fd_ = ends[0];
    // The kernel doubles what it is given; half of it is the capacity asked for.
    const int half = capacity / 2;
    ASSERT_EQ(::setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &half, sizeof half), 0);
    ASSERT_EQ(::setsockopt(peer_fd_, SOL_SOCKET, SO_RCVBUF, &half, sizeof half), 0);
    ASSERT_TRUE(line_.OpenOn(platform::UniqueFd(ends[1])));
    line_.BeginDataPhase();
    const int fd = peer_fd_;
    peer_ = std::make_unique<zpeer::PeerLine>(fd, [fd](const zpeer::Bytes& bytes) {
      std::size_t done = 0;
      while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
    });
  }

  // Cuts the pseudo-terminal line at the peer's end. After a hang-up the peer is gone.
  void CutLine(LineCut cut) {
    if (cut == LineCut::kSilence) return;
    ASSERT_TRUE(pty_) << "only a pseudo-terminal line hangs up";
    held_master_ = pty_->TakeMaster();  // our end stays open; the pair drops only its slave
    pty_->DropLink();
    peer_.reset();
    ::close(peer_fd_);
    peer_fd_ = -1;
  }

  // Waits (real time) until our transfer has ended. Through a silence the peer takes every byte
  // we send and answers none, as the far end of a cut cable would.
  [[nodiscard]] bool WaitEndAfterCut(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!controller_->WaitFinished(std::chrono::milliseconds(5))) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (peer_) (void)peer_->DrainUntilQuiet(std::chrono::milliseconds(2));
    }
    return true;
  }

  // How a transfer ends after a cut: with the result; after a hang-up at once (at most that many
  // retries) as a lost link; through a silence within its wait's retries.
  struct CutOutcome {
    int result = 0;
    int hang_up_retries = 0;
    int silence_fewest = 0;
    int silence_most = 0;
  };
  // The peer's answers before the cut run at kBeforeCutSpeedUp, which leaves them time even on a
  // loaded machine; the waits after it run fast.
  static constexpr double kBeforeCutSpeedUp = 5;
  void CutAndExpectEnd(LineCut cut, const CutOutcome& expected) {
    platform::SetProtocolSpeedUp(40);
    CutLine(cut);
    ASSERT_TRUE(WaitEndAfterCut(std::chrono::seconds(20))) << "the transfer never ends";
    const TransferResult result = controller_->Result();
    EXPECT_EQ(result.result_code, expected.result);
    EXPECT_EQ(Traced("  Disconnected"), cut == LineCut::kHangUp);
    if (cut == LineCut::kHangUp) {
      EXPECT_LE(result.total_retries, expected.hang_up_retries) << "a hang-up is not waited out";
    } else {
      EXPECT_GE(result.total_retries, expected.silence_fewest);
      EXPECT_LE(result.total_retries, expected.silence_most);
    }
  }

  TransferRequest Request(TransferDirection direction, const std::filesystem::path& path, std::uint64_t offset,
                          std::uint32_t size, std::uint16_t link = LINK_SERIAL) {
    TransferRequest request = RequestOn(line_, direction, link);
    request.path = path.string();
    request.block_offset = offset;
    request.block_size = size;
    return request;
  }

  // The trace file's lines without their time of day.
  [[nodiscard]] std::vector<std::string> TraceLines() const { return testfiles::TraceTexts(TraceFilePath()); }
  [[nodiscard]] long CountTrace(std::string_view text) const {
    const auto lines = TraceLines();
    return std::count(lines.begin(), lines.end(), std::string(text));
  }
  [[nodiscard]] bool Traced(std::string_view text) const { return CountTrace(text) > 0; }

  static void WriteFile(const std::filesystem::path& path, const zpeer::Bytes& bytes) {
    testfiles::WriteFileBytes(path, bytes);
  }
  static zpeer::Bytes ReadFile(const std::filesystem::path& path) { return testfiles::ReadFileBytes(path); }
  // Block bytes that cover every value, escaped ones included.
  static zpeer::Bytes Pattern(std::size_t size, unsigned salt = 0) {
    zpeer::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + salt + i / 251) & 0xFF);
    return bytes;
  }

  std::filesystem::path dir_;
  platform::MemoryProfileStore profile_;
  std::unique_ptr<sim::PtyPair> pty_;
  platform::UniqueFd held_master_;  // the pair's master of a line whose peer hung up
  std::atomic<bool> call_connected_{true};
  SerialLine line_{&call_connected_};
  int peer_fd_ = -1;
  std::unique_ptr<zpeer::PeerLine> peer_;
  std::unique_ptr<FileTransferController> controller_;
};
