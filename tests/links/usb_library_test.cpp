// Loading the vendor USB library by the setting's text: a library that is not there and one that
// lacks any one of its eight operations are no library, with the loader's message and the missing
// operation's name for the trace file, and the device is not opened.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "links/usb/usb_device.h"
#include "links/usb/usb_library.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The test libraries lacking one operation each, and the complete one, built beside this test.
std::string PartialLibrary(int left_out) {
  return std::string(ZEL_USB_TEST_LIBRARY_DIR) + "/libusb_partial_" + std::to_string(left_out) + ".so";
}

class UsbLibraryTest : public ::testing::Test {
 protected:
  UsbLibraryTest() {
    SetTraceLocation(folder_.Path().string(), "usb_library");
    platform::InstallProfile(&profile_);
  }
  ~UsbLibraryTest() override {
    platform::InstallProfile(nullptr);
    SetTraceLocation("", "");
  }

  testfiles::TestFolder folder_{"usb_library"};
  platform::MemoryProfileStore profile_;
};

TEST_F(UsbLibraryTest, AMissingLibraryIsNoLibraryWithTheLoadersMessage) {
  const std::string missing = (folder_.Path() / "libTOVE_BRIX.so").string();
  const UsbLibraryLoad load = LoadUsbLibrary(missing);
  EXPECT_EQ(load.library, nullptr);
  EXPECT_THAT(load.reason, StartsWith("USB library not loaded : "));
  EXPECT_THAT(load.reason, HasSubstr(missing));

  ASSERT_TRUE(profile_.Write(settings::kUsbLibrary, missing));
  CUsbDevice device;
  EXPECT_EQ(device.Open(), -1);
  EXPECT_EQ(UsbKeptHandle(), -1);
  EXPECT_THAT(testfiles::TraceTexts(TraceFilePath()), Contains(load.reason));
}

TEST_F(UsbLibraryTest, ACompleteLibraryLoadsAndStaysTheSame) {
  const UsbLibraryLoad first = LoadUsbLibrary(PartialLibrary(8));
  ASSERT_NE(first.library, nullptr) << first.reason;
  EXPECT_TRUE(first.reason.empty());
  EXPECT_EQ(LoadUsbLibrary(PartialLibrary(8)).library, first.library);
  EXPECT_EQ(first.library->hOpenDevice(), -1);  // this one never has a device

  ASSERT_TRUE(profile_.Write(settings::kUsbLibrary, PartialLibrary(8)));
  CUsbDevice device;
  EXPECT_EQ(device.Open(), -1);
  EXPECT_EQ(UsbKeptHandle(), -1);
}

class UsbLibraryWithoutAnOperation : public UsbLibraryTest, public ::testing::WithParamInterface<int> {};

TEST_P(UsbLibraryWithoutAnOperation, IsNoLibraryAndSaysWhichOperationIsMissing) {
  const std::string operation(kToveBrixOperations.at(static_cast<std::size_t>(GetParam())));
  const UsbLibraryLoad load = LoadUsbLibrary(PartialLibrary(GetParam()));
  EXPECT_EQ(load.library, nullptr);
  const std::string said = "USB library has no " + operation + " : ";
  ASSERT_THAT(load.reason, StartsWith(said));
  EXPECT_THAT(load.reason.substr(said.size()), HasSubstr(operation)) << "the loader's own message";

  ASSERT_TRUE(profile_.Write(settings::kUsbLibrary, PartialLibrary(GetParam())));
  CUsbDevice device;
  EXPECT_EQ(device.Open(), -1);
  EXPECT_THAT(testfiles::TraceTexts(TraceFilePath()), Contains(load.reason));
}

INSTANTIATE_TEST_SUITE_P(EachOperation, UsbLibraryWithoutAnOperation, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(kToveBrixOperations.at(static_cast<std::size_t>(param.param)));
                         });

}  // namespace
