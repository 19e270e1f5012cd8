// The vendor USB library by the setting's default, a bare file name: the system loader finds it
// on its search path (here LD_LIBRARY_PATH names the folder of the simulated library), and the
// device opens through it.
#include <gtest/gtest.h>

#include <chrono>

#include "links/usb/usb_device.h"
#include "links/usb/usb_library.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "sim/usb_device_listener.h"

namespace usb_library_search_test {

TEST(UsbLibrarySearch, TheDefaultNameIsFoundOnTheLoadersSearchPath) {
  ASSERT_EQ(settings::kUsbLibrary.fallback, "libTOVE_BRIX.so");
  const UsbLibraryLoad load = LoadUsbLibrary(std::string(settings::kUsbLibrary.fallback));
  ASSERT_NE(load.library, nullptr) << load.reason;

  platform::MemoryProfileStore profile;  // no setting: the default name
  platform::InstallProfile(&profile);
  sim::UsbDeviceListener listener(sim::UsbSimSocketPath());
  ASSERT_TRUE(listener.Listening());
  CUsbDevice device;
  EXPECT_EQ(device.Open(), 0);
  EXPECT_NE(listener.Accept(std::chrono::seconds(5)), nullptr);
  EXPECT_EQ(device.Close(), 0);
  platform::InstallProfile(nullptr);
}

}  // namespace usb_library_search_test
