// Our ZMODEM over the USB device against lrzsz, which nobody here wrote: the simulated vendor
// library carries our side's packets to the exchange's end of the device, where a relay turns
// them into the byte stream rz and sz read and write. Our sender delivers blocks byte for byte to
// rz, and our receiver takes them byte for byte from sz -e, through the USB line's ZMODEM
// back-end (program writes, reads gathered into its own buffer).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "engine/session/transfer_inputs.h"
#include "engine/transfer/file_transfer_controller.h"
#include "links/usb/usb_line.h"
#include "links/usb/usb_removed.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/wake_fd.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/usb_device_listener.h"
#include "sim/usb_exchange.h"

namespace usb_lrzsz_interop_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testfiles::RandomBytes;
using testfiles::ReadFileBytes;
using testfiles::WriteFileBytes;

constexpr std::size_t kHeader = 176;
constexpr std::size_t kTail = 300;
constexpr std::uint32_t kBlockAddress = 0x1000;
// SERVICE_START_REQ's payload: the PC sends the block, or takes it.
constexpr std::uint8_t kUpload = 0x12;
constexpr std::uint8_t kDownload = 0x11;

class UsbLrzszInteropTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.Path() / "peer");
    platform::InstallProfile(&profile_);
    profile_.Write(settings::kSystemType, 0);
    profile_.Write(settings::kConnectionType, settings::kConnectionUsb);
    profile_.Write(settings::kUsbLibrary, sim::UsbSimLibraryPath());
    SetTraceLocation(folder_.Path().string(), "usbinterop");
    g_bUsbRemoved.store(false);
    listener_ = std::make_unique<sim::UsbDeviceListener>(sim::UsbSimSocketPath());
    ASSERT_TRUE(listener_->Listening());
    ASSERT_TRUE(line_.Open([] {}));
    device_ = listener_->Accept(5s);
    ASSERT_NE(device_, nullptr);
  }
  void TearDown() override {
    line_.Close();
    device_.reset();
    listener_->Stop();
    SetTraceLocation("", "");
    platform::InstallProfile(nullptr);
  }

  // Runs our transfer while lrzsz plays the exchange's end of the device; our result.
  int Transfer(TransferDirection direction, const fs::path& path, std::size_t size, sim::BlockContent content) {
    sim::DataPhase phase;
    phase.link_fd = device_->DataFd();
    phase.stop_fd = stop_.Fd();
    phase.block_address = kBlockAddress;
    phase.block_size = static_cast<std::uint32_t>(size);
    phase.service = direction == TransferDirection::kSend ? kUpload : kDownload;
    phase.upload = direction == TransferDirection::kSend;
    const auto hook = sim::OverUsbPackets(sim::LrzszDataPhase((folder_.Path() / "peer").string(), record_, std::move(content)));
    std::thread exchange([&] { hook(phase); });

    TransferRequest request;
    request.direction = direction;
    request.pacing.link_code = LINK_USB;
    request.link = &line_.DataLink();
    FillTransferInputs(request, direction == TransferDirection::kSend);
    request.by_fast = false;
    request.path = path.string();
    request.block_offset = kHeader;
    request.block_size = static_cast<std::uint32_t>(size);
    TransferResult result;
    const int code = RunTransferHeadless(request, result);
    if (code != kTransferOk) stop_.Signal();  // lrzsz may still wait for us
    exchange.join();
    return code;
  }

  testfiles::TestFolder folder_{"usblrzsz"};
  platform::MemoryProfileStore profile_;
  std::unique_ptr<sim::UsbDeviceListener> listener_;
  std::unique_ptr<sim::UsbDevicePeer> device_;
  std::shared_ptr<sim::LrzszRecord> record_ = std::make_shared<sim::LrzszRecord>();
  platform::WakeFd stop_;
  UsbLine line_;
};

TEST_P(UsbLrzszInteropTest, OurSenderDeliversTheBlockToRz) {
  const std::size_t size = GetParam();
  const std::vector<std::uint8_t> block = RandomBytes(size, 7);
  std::vector<std::uint8_t> file(kHeader + size + kTail, 0x55);
  std::fill_n(file.begin(), kHeader, 0xAA);
  std::copy(block.begin(), block.end(), file.begin() + kHeader);
  WriteFileBytes(folder_.Path() / "site.usr", file);

  EXPECT_EQ(Transfer(TransferDirection::kSend, folder_.Path() / "site.usr", size, {}), kTransferOk);
  std::lock_guard guard(record_->lock);
  ASSERT_EQ(record_->uploaded_blocks.size(), 1U);
  EXPECT_EQ(record_->uploaded_blocks.front(), block);
}

TEST_P(UsbLrzszInteropTest, OurReceiverTakesTheBlockFromSz) {
  const std::size_t size = GetParam();
  const std::vector<std::uint8_t> block = RandomBytes(size, 11);
  const fs::path target = folder_.Path() / "site.usr";
  WriteFileBytes(target, std::vector<std::uint8_t>(kHeader + size + kTail, 0xAA));

  const auto content = [&](std::uint32_t address, std::uint32_t asked) {
    EXPECT_EQ(address, kBlockAddress);
    EXPECT_EQ(asked, size);
    return block;
  };
  EXPECT_EQ(Transfer(TransferDirection::kReceive, target, size, content), kTransferOk);
  const std::vector<std::uint8_t> file = ReadFileBytes(target);
  ASSERT_EQ(file.size(), kHeader + size + kTail);
  EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + kHeader, file.begin() + static_cast<long>(kHeader + size)), block);
  EXPECT_EQ(file[kHeader - 1], 0xAA);
  EXPECT_EQ(file[kHeader + size], 0xAA);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, UsbLrzszInteropTest, ::testing::Values(1, 1024, 300 * 1024 + 17));

}  // namespace usb_lrzsz_interop_test
