// Our ZMODEM over a real TCP connection against lrzsz, which nobody here wrote: a loopback
// listener runs rz or sz on the accepted socket as its standard input and output, and our side
// goes through the TCP line (socket thread, receive queue, the TCP back-end). Our sender delivers
// blocks byte for byte to rz, our receiver takes them byte for byte from sz -e, and a cancel in
// the middle ends the transfer as cancelled.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/eventually.h"
#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "engine/core/session_buffers.h"
#include "engine/session/tcp/tcp_session_buffers.h"
#include "engine/session/transfer_inputs.h"
#include "engine/transfer/file_transfer_controller.h"
#include "links/tcp/tcp_line.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "platform/unique_fd.h"
#include "sim/child_process.h"

namespace tcp_lrzsz_interop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testfiles::ReadFileBytes;
using testfiles::WriteFileBytes;
using testing_support::ChildProcess;

constexpr std::size_t kHeader = 176;
constexpr std::size_t kTail = 300;

std::vector<std::uint8_t> BlockData(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> data(size);
  std::uint32_t x = seed * 2654435761U + 1;
  for (auto& byte : data) {
    x = x * 1103515245U + 12345U;
    byte = static_cast<std::uint8_t>(x >> 16);
  }
  return data;
}

class TcpLrzszFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testfiles::MakeTestFolder("tcplrzsz");
    fs::create_directories(dir_ / "peer");
    platform::InstallProfile(&profile_);
    profile_.Write(settings::kSystemType, 0);
    profile_.Write(settings::kConnectionType, settings::kConnectionTcp);
    SetTraceLocation(dir_.string(), "tcpinterop");
    g_SendBuffer.Prepare(platform::Variant().send_buffer_size);
    g_RecvBuffer.Prepare(platform::Variant().recv_buffer_size);

    listen_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listen_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listen_.Get(), 1), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listen_.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);

    line_ = std::make_unique<TcpLine>(send_, receive_);
    line_->Thread().SetDumpFormat(TcpSessionDumpFormat());
    ASSERT_TRUE(CreateSocketThread(line_->Thread()));
    line_->Thread().SetAddress("127.0.0.1", ntohs(address.sin_port));
    ASSERT_TRUE(PostSocketThreadRequest(line_->Thread(), WM_SOCKET_CONNECT));
    peer_.Reset(::accept4(listen_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(peer_.Valid());
    line_->BeginDataPhase(platform::Variant().has_receive_queue);
  }
  void TearDown() override {
    if (line_) {
      line_->EndDataPhase();
      (void)TcpDisconnect(line_->Thread());
      (void)EndSocketThread(line_->Thread());
      line_.reset();
    }
    platform::InstallProfile(nullptr);
    testfiles::RemoveTestFolder(dir_);
  }

  // lrzsz on the far end of the connection; the socket is its, our copy is closed.
  std::unique_ptr<ChildProcess> Peer(const std::vector<std::string>& argv, const char* log) {
    auto child = std::make_unique<ChildProcess>(argv, (dir_ / "peer").string(), peer_.Get(), (dir_ / log).string());
    peer_.Reset();
    return child;
  }

  // A request as the TCP session fills it, for an exchange whose version asks for ZMODEM.
  TransferRequest Request(TransferDirection direction, const fs::path& path, std::uint32_t size) {
    TransferRequest request;
    request.direction = direction;
    request.pacing.link_code = LINK_TCP;
    request.link = &line_->DataLink();
    FillTransferInputs(request, direction == TransferDirection::kSend);
    request.by_fast = false;
    request.path = path.string();
    request.block_offset = kHeader;
    request.block_size = size;
    return request;
  }

  fs::path dir_;
  platform::MemoryProfileStore profile_;
  TcpSendBufferSource send_;
  TcpRecvBufferStore receive_;
  platform::UniqueFd listen_;
  platform::UniqueFd peer_;
  std::unique_ptr<TcpLine> line_;
};

class TcpLrzszInteropTest : public TcpLrzszFixture, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(TcpLrzszInteropTest, OurSenderDeliversTheBlockToRz) {
  const std::size_t size = GetParam();
  const std::vector<std::uint8_t> block = BlockData(size, 7);
  std::vector<std::uint8_t> file(kHeader + size + kTail, 0x55);
  std::fill_n(file.begin(), kHeader, 0xAA);
  std::copy(block.begin(), block.end(), file.begin() + kHeader);
  WriteFileBytes(dir_ / "site.usr", file);

  const auto rz = Peer({"rz", "--binary", "--overwrite"}, "rz.log");
  TransferResult result;
  const int code = RunTransferHeadless(Request(TransferDirection::kSend, dir_ / "site.usr", static_cast<std::uint32_t>(size)), result);
  EXPECT_EQ(rz->Wait(30s), 0);
  EXPECT_EQ(code, kTransferOk);
  EXPECT_EQ(ReadFileBytes(dir_ / "peer" / "site.usr"), block);
}

TEST_P(TcpLrzszInteropTest, OurReceiverTakesTheBlockFromSz) {
  const std::size_t size = GetParam();
  const std::vector<std::uint8_t> block = BlockData(size, 11);
  WriteFileBytes(dir_ / "peer" / "block.bin", block);
  const fs::path target = dir_ / "site.usr";
  WriteFileBytes(target, std::vector<std::uint8_t>(kHeader + size + kTail, 0xAA));

  const auto sz = Peer({"sz", "-e", "--binary", "block.bin"}, "sz.log");
  TransferResult result;
  const int code = RunTransferHeadless(Request(TransferDirection::kReceive, target, static_cast<std::uint32_t>(size)), result);
  EXPECT_EQ(sz->Wait(30s), 0);
  EXPECT_EQ(code, kTransferOk);
  const std::vector<std::uint8_t> file = ReadFileBytes(target);
  ASSERT_EQ(file.size(), kHeader + size + kTail);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + kHeader, file.begin() + static_cast<long>(kHeader + size)), block);
  EXPECT_EQ(file[kHeader - 1], 0xAA);
  EXPECT_EQ(file[kHeader + size], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, TcpLrzszInteropTest, ::testing::Values(1, 1024, 100000, 0x80000));

// Cancelled by the user, or by the link when the send buffer cannot take a sub-packet: either way
// the transfer ends as cancelled.
class TcpLrzszCancelTest : public TcpLrzszFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(TcpLrzszCancelTest, ACancelInTheMiddleEndsTheSendAsCancelled) {
  const bool by_the_link = GetParam();
  constexpr std::size_t kSize = 8 << 20;
  WriteFileBytes(dir_ / "site.usr", std::vector<std::uint8_t>(kHeader + kSize, 0x55));
  const auto rz = Peer({"rz", "--binary", "--overwrite"}, "rz.log");
  FileTransferController controller(Request(TransferDirection::kSend, dir_ / "site.usr", kSize));
  ASSERT_TRUE(controller.Start());
  ASSERT_TRUE(testing_support::Eventually([&] { return controller.ProgressPosition() > 100000; }, 20s));
  if (by_the_link) {
    g_SendBuffer.Prepare(16);  // no sub-packet fits any more
  } else {
    EXPECT_TRUE(controller.Cancel());
  }
  ASSERT_TRUE(controller.WaitFinished(30s));
  EXPECT_EQ(controller.Result().result_code, kTransferGaveUp);
  if (by_the_link) {
    EXPECT_TRUE(line_->DataLink().CancelRequested());
  }
  (void)rz->Wait(30s);
}

INSTANTIATE_TEST_SUITE_P(UserOrLink, TcpLrzszCancelTest, ::testing::Bool());

}  // namespace tcp_lrzsz_interop_test
