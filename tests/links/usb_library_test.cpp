// Loading the vendor USB library by the setting's text: a library that is not there and one that
// lacks any one of its eight operations are no library, with the loader's message and the missing
// operation's name for the trace file, and the device is not opened.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <string>

#include "common/eventually.h"
#include "common/test_folder.h"
#include "common/trace_lines.h"
#include "links/usb/usb_device.h"
#include "links/usb/usb_library.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "sim/usb_device_listener.h"

namespace usb_library_test {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string WithoutOperation(int index) {
  return sim::UsbSimLibraryWithoutPath(kToveBrixOperations.at(static_cast<std::size_t>(index)));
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

TEST_F(UsbLibraryTest, TheLibraryLoadsByItsPathAndStaysTheSame) {
  const UsbLibraryLoad first = LoadUsbLibrary(sim::UsbSimLibraryPath());
  ASSERT_NE(first.library, nullptr) << first.reason;
  EXPECT_TRUE(first.reason.empty());
  EXPECT_EQ(LoadUsbLibrary(sim::UsbSimLibraryPath()).library, first.library);
}

TEST_F(UsbLibraryTest, TheLibraryOpensTheDeviceAndClosesIt) {
  sim::UsbDeviceListener listener(sim::UsbSimSocketPath());
  ASSERT_TRUE(listener.Listening());
  ASSERT_TRUE(profile_.Write(settings::kUsbLibrary, sim::UsbSimLibraryPath()));
  CUsbDevice device;
  ASSERT_EQ(device.Open(), 0);
  EXPECT_GE(UsbKeptHandle(), 0);
  const auto peer = listener.Accept(std::chrono::seconds(5));
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(device.Close(), 0);
  EXPECT_EQ(UsbKeptHandle(), -1);
  EXPECT_TRUE(testing_support::Eventually([&] { return listener.Closes() == 1; }));
  EXPECT_EQ(listener.Opens(), 1);
}

TEST_F(UsbLibraryTest, TheLibraryWithNothingListeningHasNoDevice) {
  ASSERT_TRUE(profile_.Write(settings::kUsbLibrary, sim::UsbSimLibraryPath()));
  CUsbDevice device;
  EXPECT_EQ(device.Open(), -1);
  EXPECT_EQ(UsbKeptHandle(), -1);
}

class UsbLibraryWithoutAnOperation : public UsbLibraryTest, public ::testing::WithParamInterface<int> {};

TEST_P(UsbLibraryWithoutAnOperation, IsNoLibraryAndSaysWhichOperationIsMissing) {
  const std::string operation(kToveBrixOperations.at(static_cast<std::size_t>(GetParam())));
  const UsbLibraryLoad load = LoadUsbLibrary(WithoutOperation(GetParam()));
  EXPECT_EQ(load.library, nullptr);
  const std::string said = "USB library has no " + operation + " : ";
  ASSERT_THAT(load.reason, StartsWith(said));
  EXPECT_THAT(load.reason.substr(said.size()), HasSubstr(operation)) << "the loader's own message";

  ASSERT_TRUE(profile_.Write(settings::kUsbLibrary, WithoutOperation(GetParam())));
  CUsbDevice device;
  EXPECT_EQ(device.Open(), -1);
  EXPECT_THAT(testfiles::TraceTexts(TraceFilePath()), Contains(load.reason));
}

INSTANTIATE_TEST_SUITE_P(EachOperation, UsbLibraryWithoutAnOperation, ::testing::Range(0, 8),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return std::string(kToveBrixOperations.at(static_cast<std::size_t>(param.param)));
                         });

}  // namespace usb_library_test
