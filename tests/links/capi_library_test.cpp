// Loading the CAPI library by the setting's name: each operation reaches the library with the
// arguments libcapi20 takes; a missing library and one that lacks an operation are a CAPI that is
// not installed, with the loader's reason in the trace file; the distribution's own library loads.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <string>

#include "common/test_folder.h"
#include "links/capi_fixture.h"
#include "common/trace_lines.h"
#include "links/isdn/capi_library.h"
#include "logging/trace_file.h"
#include "platform/memory_profile_store.h"
#include "platform/profile_keys.h"
#include "platform/shared_library.h"

namespace isdn {
namespace capi_library_test {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The fake library's record of its calls (capi_fake_library.cpp).
unsigned* FakeCalls(platform::SharedLibrary& library) {
  unsigned* (*calls)() = nullptr;
  EXPECT_TRUE(library.Load(CAPI_FAKE_LIBRARY));
  EXPECT_TRUE(library.Find("capi_fake_calls", calls));
  return calls != nullptr ? calls() : nullptr;
}

TEST(CapiLibrary, EveryOperationReachesTheLibrary) {
  CapiLibrary capi(CAPI_FAKE_LIBRARY);
  ASSERT_TRUE(capi.Loaded()) << capi.Reason();
  platform::SharedLibrary same;
  unsigned* calls = FakeCalls(same);
  ASSERT_NE(calls, nullptr);

  EXPECT_TRUE(capi.Installed());
  unsigned error = 1;
  // libcapi20 sizes its message queue itself: the buffer size is not passed on.
  EXPECT_EQ(capi.Register(3072, 2, 7, 2048, error), 5);
  EXPECT_EQ(error, 0u);
  EXPECT_EQ(calls[0], 2u);
  EXPECT_EQ(calls[1], 7u);
  EXPECT_EQ(calls[2], 2048u);
  EXPECT_EQ(capi.Register(3072, 2, 7, 64, error), 0);
  EXPECT_EQ(error, 0x1002u);

  const std::uint8_t message[12] = {0x0C, 0x00, 0x05, 0x00, 0x03, 0x83, 0x01, 0x00, 0x01, 0x01, 0x00, 0x00};
  EXPECT_EQ(capi.PutMessage(5, message), 0u);
  EXPECT_EQ(calls[3], 5u);
  EXPECT_EQ(calls[4], 12u);

  EXPECT_EQ(capi.WaitForMessage(5, std::chrono::milliseconds(1500)), 0u);
  EXPECT_EQ(calls[5], 1500u);
  const std::uint8_t* fetched = nullptr;
  ASSERT_EQ(capi.GetMessage(5, fetched), 0u);
  ASSERT_NE(fetched, nullptr);
  EXPECT_EQ(fetched[4], 0x02);
  EXPECT_EQ(capi.GetMessage(5, fetched), kCapiNoMessage);
  EXPECT_EQ(fetched, nullptr);
  EXPECT_EQ(capi.WaitForMessage(5, std::chrono::milliseconds(0)), kCapiNoMessage);

  std::array<std::uint8_t, 4> version{};
  ASSERT_TRUE(capi.GetVersion(version));
  EXPECT_EQ(version, (std::array<std::uint8_t, 4>{2, 0, 3, 7}));
  std::array<std::uint8_t, 64> profile{};
  EXPECT_EQ(capi.GetProfile(0, profile), 0u);
  EXPECT_EQ(profile[0], 1);
  EXPECT_EQ(capi.GetProfile(1, profile), 0u);
  EXPECT_EQ(profile[0], 2);
  EXPECT_EQ(calls[6], 1u);
  EXPECT_EQ(capi.GetProfile(2, profile), 0x2002u);
  EXPECT_EQ(capi.Release(5), 0u);
}

TEST(CapiLibrary, AMissingLibraryOrOperationIsNotInstalled) {
  struct Case {
    const char* name;
    const char* reason;
  };
  const Case cases[] = {
      {"/nonexistent/libcapi20.so.3", "CAPI library not loaded : "},
      {CAPI_FAKE_LIBRARY_WITHOUT_PROFILE, "CAPI library has no capi20_get_profile : "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapiLibrary capi(c.name);
    EXPECT_FALSE(capi.Loaded());
    EXPECT_THAT(capi.Reason(), StartsWith(c.reason));
    EXPECT_GT(capi.Reason().size(), std::string(c.reason).size()) << "the loader's own message follows";
    EXPECT_FALSE(capi.Installed());
    unsigned error = 0;
    EXPECT_EQ(capi.Register(3072, 2, 7, 2048, error), 0);
    EXPECT_EQ(error, kCapiNotInstalled);
    const std::uint8_t* fetched = nullptr;
    EXPECT_EQ(capi.GetMessage(1, fetched), kCapiNotInstalled);
    std::array<std::uint8_t, 4> version{};
    EXPECT_FALSE(capi.GetVersion(version));
  }
}

TEST(CapiLibrary, TheDistributionsLibraryHasEveryOperation) {
  CapiLibrary capi("libcapi20.so.3");
  EXPECT_TRUE(capi.Loaded()) << capi.Reason();
}

class ProcessCapi : public ::testing::Test {
 protected:
  ProcessCapi() {
    SetTraceLocation(folder_.Path().string(), "capi_library");
    platform::InstallProfile(&profile_);
  }
  ~ProcessCapi() override {
    InstallCapi(nullptr);
    platform::InstallProfile(nullptr);
    SetTraceLocation("", "");
  }

  testfiles::TestFolder folder_{"capi_library"};
  platform::MemoryProfileStore profile_;
};

TEST_F(ProcessCapi, TheSettingNamesTheLibraryAndAMissingOneIsTraced) {
  ASSERT_TRUE(profile_.Write(settings::kCapiLibrary, "/nonexistent/libcapi20.so.3"));
  EXPECT_FALSE(Capi().Installed());
  EXPECT_THAT(testfiles::TraceTexts(TraceFilePath()), Contains(StartsWith("CAPI library not loaded : ")));

  // Installed since: the next check finds it.
  ASSERT_TRUE(profile_.Write(settings::kCapiLibrary, CAPI_FAKE_LIBRARY));
  EXPECT_TRUE(Capi().Installed());
  unsigned error = 0;
  EXPECT_EQ(Capi().Register(3072, 2, 7, 2048, error), 5);
}

TEST_F(ProcessCapi, AnInstalledCapiStandsInForTheLibrary) {
  ScriptedCapi none;
  none.installed = false;
  ASSERT_TRUE(profile_.Write(settings::kCapiLibrary, CAPI_FAKE_LIBRARY));
  InstallCapi(&none);
  EXPECT_EQ(&Capi(), &none);
  EXPECT_FALSE(Capi().Installed());
  InstallCapi(nullptr);
  EXPECT_TRUE(Capi().Installed());
}

}  // namespace capi_library_test
}  // namespace isdn
