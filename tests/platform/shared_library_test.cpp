// Loading a library at run time: an installed one and its operations, and the messages that say
// why a library or an operation is missing.
#include "platform/shared_library.h"

#include <gtest/gtest.h>

#include <utility>

namespace shared_library_test {

using platform::SharedLibrary;

// The C library's math part is on every machine the programs run on.
constexpr char kInstalled[] = "libm.so.6";

TEST(SharedLibrary, LoadsALibraryAndFindsItsOperations) {
  SharedLibrary library;
  ASSERT_TRUE(library.Load(kInstalled)) << library.Error();
  double (*cosine)(double) = nullptr;
  ASSERT_TRUE(library.Find("cos", cosine)) << library.Error();
  EXPECT_EQ(cosine(0.0), 1.0);
  EXPECT_TRUE(library.Error().empty());
}

TEST(SharedLibrary, AMissingLibraryOrOperationIsAResultWithTheLoadersMessage) {
  SharedLibrary library;
  EXPECT_FALSE(library.Load("libzel_not_installed.so"));
  EXPECT_FALSE(library.Loaded());
  EXPECT_NE(library.Error().find("libzel_not_installed.so"), std::string::npos) << library.Error();
  EXPECT_EQ(library.Symbol("cos"), nullptr);
  EXPECT_EQ(library.Error(), "no library loaded");

  ASSERT_TRUE(library.Load(kInstalled));
  void (*missing)() = nullptr;
  EXPECT_FALSE(library.Find("hOpenDevice", missing));
  EXPECT_EQ(missing, nullptr);
  EXPECT_NE(library.Error().find("hOpenDevice"), std::string::npos) << library.Error();

  EXPECT_FALSE(library.Load(""));
  EXPECT_FALSE(library.Loaded()) << "a failed load leaves nothing loaded";
}

TEST(SharedLibrary, MovesKeepTheLibraryLoadedOnce) {
  SharedLibrary first;
  ASSERT_TRUE(first.Load(kInstalled));
  SharedLibrary second(std::move(first));
  EXPECT_FALSE(first.Loaded());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_TRUE(second.Loaded());
  SharedLibrary third;
  third = std::move(second);
  EXPECT_TRUE(third.Loaded());
  EXPECT_NE(third.Symbol("cos"), nullptr);
  third.Unload();
  EXPECT_FALSE(third.Loaded());
}

}  // namespace shared_library_test
