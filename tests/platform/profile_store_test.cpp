// Tests of the settings store: the in-memory store the tests run on (fallbacks, round trips, texts
// read as numbers), the typed settings, and the process-wide store that sessions read through.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/profile_store.h"

namespace platform {
namespace profile_store_test {

TEST(MemoryProfileStoreTest, MissingKeysReadAsTheFallback) {
  MemoryProfileStore store;
  EXPECT_EQ(store.GetInt("Information", "System Type", 3), 3);
  EXPECT_EQ(store.GetInt("Information", "System Type", -1), -1);
  EXPECT_EQ(store.GetString("UserInfoConfiguration", "DBFileName", ".USR"), ".USR");
  EXPECT_EQ(store.GetString("UserInfoConfiguration", "DBFileName", ""), "");
  EXPECT_FALSE(store.Contains("Information", "System Type"));

  // A key of the same name in another section is another key.
  ASSERT_TRUE(store.WriteInt("Other", "System Type", 5));
  EXPECT_EQ(store.GetInt("Information", "System Type", 3), 3);
}

TEST(MemoryProfileStoreTest, IntRoundTrip) {
  MemoryProfileStore store;
  for (const int value : {0, 1, -1, 6, 57600, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(value);
    ASSERT_TRUE(store.WriteInt("COMConfiguration", "BaudRate", value));
    EXPECT_EQ(store.GetInt("COMConfiguration", "BaudRate", 12345), value);
    EXPECT_TRUE(store.Contains("COMConfiguration", "BaudRate"));
  }
}

TEST(MemoryProfileStoreTest, StringRoundTrip) {
  MemoryProfileStore store;
  const std::vector<std::string> values = {"", "/home/user/site 1/exchange.usr", "192.168.0.10", "  spaced  ",
                                           "with\nnewline", std::string(1000, 'q')};
  for (const std::string& value : values) {
    SCOPED_TRACE(value.substr(0, 40));
    ASSERT_TRUE(store.WriteString("UserInfoConfiguration", "DBFileName", value));
    EXPECT_EQ(store.GetString("UserInfoConfiguration", "DBFileName", "fallback"), value);
  }
}

TEST(MemoryProfileStoreTest, IntAndStringShareOneValue) {
  MemoryProfileStore store;
  ASSERT_TRUE(store.WriteInt("IP_Section", "IPORDER", 42));
  EXPECT_EQ(store.GetString("IP_Section", "IPORDER", ""), "42");
  ASSERT_TRUE(store.WriteString("IP_Section", "IPORDER", "-7"));
  EXPECT_EQ(store.GetInt("IP_Section", "IPORDER", 0), -7);
}

TEST(MemoryProfileStoreTest, NonNumericTextReadAsIntGivesTheFallback) {
  MemoryProfileStore store;
  for (const char* text : {"abc", "x1", "-", "COM1"}) {
    SCOPED_TRACE(text);
    ASSERT_TRUE(store.WriteString("ModemConf", "Modem", text));
    EXPECT_EQ(store.GetInt("ModemConf", "Modem", -1), -1);
    EXPECT_EQ(store.GetString("ModemConf", "Modem", ""), text) << "the text itself is kept";
  }
}

TEST(MemoryProfileStoreTest, LaterWriteReplacesAndClearForgets) {
  MemoryProfileStore store;
  ASSERT_TRUE(store.WriteString("NO_Section", "NO1", "0123"));
  ASSERT_TRUE(store.WriteString("NO_Section", "NO1", "4567"));
  EXPECT_EQ(store.GetString("NO_Section", "NO1", ""), "4567");
  store.Clear();
  EXPECT_FALSE(store.Contains("NO_Section", "NO1"));
  EXPECT_EQ(store.GetString("NO_Section", "NO1", "none"), "none");
}

TEST(MemoryProfileStoreTest, TypedSettingsUseTheirSectionKeyAndDefault) {
  MemoryProfileStore store;
  EXPECT_EQ(store.Get(settings::kModem), -1);
  EXPECT_EQ(store.Get(settings::kBaudRate), 6);
  EXPECT_EQ(store.Get(settings::kDbFileName), ".USR");

  ASSERT_TRUE(store.Write(settings::kDbSizeType, 3));
  EXPECT_EQ(store.GetInt("Information", "DB Size Type", 0), 3);
  ASSERT_TRUE(store.Write(settings::kSystemName, "Exchange North"));
  EXPECT_EQ(store.GetString("UserInfoConfiguration", "SystemName", ""), "Exchange North");
  EXPECT_EQ(store.Get(settings::kSystemName), "Exchange North");
}

TEST(MemoryProfileStoreTest, ComPortDevicePathDefaultsToTheMatchingTtyS) {
  MemoryProfileStore store;
  EXPECT_EQ(settings::ComPortDevicePath(store, 1), "/dev/ttyS0");
  EXPECT_EQ(settings::ComPortDevicePath(store, 8), "/dev/ttyS7");
  ASSERT_TRUE(store.WriteString("COMConfiguration", "COM2", "/dev/ttyUSB0"));
  EXPECT_EQ(settings::ComPortDevicePath(store, 2), "/dev/ttyUSB0");
  EXPECT_EQ(settings::ComPortDevicePath(store, 3), "/dev/ttyS2");
}

TEST(MemoryProfileStoreTest, ThreadsMayReadAndWriteAtOnce) {
  MemoryProfileStore store;
  constexpr int kThreads = 6;
  constexpr int kWrites = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&store, t] {
      const std::string key = "K" + std::to_string(t);
      for (int i = 0; i < kWrites; ++i) {
        store.WriteInt("Threads", key, i);
        (void)store.GetInt("Threads", "K0", 0);
        (void)store.GetString("Threads", key, "");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(store.GetInt("Threads", "K" + std::to_string(t), -1), kWrites - 1);
}

TEST(ProcessProfileTest, InstalledStoreServesTheProcessUntilRemoved) {
  MemoryProfileStore mine;
  ASSERT_TRUE(mine.Write(settings::kSystemType, 4));
  InstallProfile(&mine);
  EXPECT_EQ(&Profile(), &mine);
  EXPECT_EQ(Profile().Get(settings::kSystemType), 4);
  ASSERT_TRUE(Profile().Write(settings::kConnectionType, 2));
  EXPECT_EQ(mine.Get(settings::kConnectionType), 2);

  InstallProfile(nullptr);
  EXPECT_NE(&Profile(), &mine) << "back to the built-in store";
  EXPECT_FALSE(Profile().GetString("Information", "Connection Type", "absent") == "2");
}

}  // namespace profile_store_test
}  // namespace platform
