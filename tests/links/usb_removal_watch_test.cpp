// The USB removal notice: the vendor library writes one byte to the descriptor it was given, at
// any moment and from its own thread. The watch calls the session once per removal, throws away
// notices from before its start, and a failed call that looks at the pipe itself always finds a
// notice written before the failure. The descriptor stays the notification pipe's for the whole
// process, so a library that writes after the session writes into nothing else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "common/eventually.h"
#include "links/usb/usb_removal_watch.h"
#include "platform/unique_fd.h"

namespace usb_removal_watch_test {

using testing_support::Eventually;

// What the library does on a removal.
void LibraryNotifies(int notify_fd) {
  const char byte = 1;
  ASSERT_EQ(::write(notify_fd, &byte, 1), 1);
}

// Long enough for a running watch thread to have acted on a byte, were it going to.
void GiveTheWatchTime() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

TEST(UsbRemovalWatch, ANoticeIsReportedOnceAndMarksTheRemoval) {
  std::atomic<int> reported{0};
  UsbRemovalWatch watch;
  const int notify_fd = watch.Start([&] { ++reported; });
  ASSERT_GE(notify_fd, 0);
  EXPECT_FALSE(watch.Removed());
  LibraryNotifies(notify_fd);
  ASSERT_TRUE(Eventually([&] { return reported.load() == 1; }));
  EXPECT_TRUE(watch.Removed());
  LibraryNotifies(notify_fd);  // a library that tells twice
  GiveTheWatchTime();
  EXPECT_TRUE(watch.PollNow());
  EXPECT_EQ(reported.load(), 1);
  watch.Stop();
}

TEST(UsbRemovalWatch, NoticesFromBeforeTheStartAreThrownAway) {
  const int notify_fd = UsbNotificationFd();
  ASSERT_GE(notify_fd, 0);
  LibraryNotifies(notify_fd);
  LibraryNotifies(notify_fd);
  std::atomic<int> reported{0};
  UsbRemovalWatch watch;
  EXPECT_EQ(watch.Start([&] { ++reported; }), notify_fd);
  GiveTheWatchTime();
  EXPECT_FALSE(watch.PollNow());
  EXPECT_FALSE(watch.Removed());
  EXPECT_EQ(reported.load(), 0);
  LibraryNotifies(notify_fd);
  EXPECT_TRUE(Eventually([&] { return reported.load() == 1; }));
}

// The library writes its notice and then fails the call: the caller's look at the pipe finds the
// removal, whether or not the watch thread took the byte first, and the session hears of it once.
TEST(UsbRemovalWatch, AFailedCallThatLooksAtThePipeAlwaysFindsANoticeWrittenBeforeIt) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> reported{0};
    UsbRemovalWatch watch;
    const int notify_fd = watch.Start([&] { ++reported; });
    LibraryNotifies(notify_fd);
    ASSERT_TRUE(watch.PollNow()) << "round " << round;
    EXPECT_EQ(reported.load(), 1) << "reported before the failed call hears of it";
    watch.Stop();
    EXPECT_EQ(reported.load(), 1);
  }
}

TEST(UsbRemovalWatch, StopEndsTheWatchAndALaterNoticeWaitsForTheNextStart) {
  std::atomic<int> reported{0};
  UsbRemovalWatch watch;
  const int notify_fd = watch.Start([&] { ++reported; });
  watch.Stop();
  watch.Stop();  // stopping twice is harmless
  LibraryNotifies(notify_fd);
  GiveTheWatchTime();
  EXPECT_EQ(reported.load(), 0);
  EXPECT_FALSE(watch.Removed());
  (void)watch.Start([&] { ++reported; });
  GiveTheWatchTime();
  EXPECT_FALSE(watch.PollNow());
  EXPECT_EQ(reported.load(), 0);
}

// A library that keeps the descriptor and notifies after the session has ended writes into the
// notification pipe, not into whatever the process opened since.
TEST(UsbRemovalWatch, ALibraryWritingAfterTheSessionWritesIntoTheKeptPipe) {
  int notify_fd = -1;
  {
    UsbRemovalWatch watch;
    notify_fd = watch.Start([] {});
  }
  ASSERT_GE(notify_fd, 0);
  platform::UniqueFd opened(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(opened.Valid());
  EXPECT_NE(opened.Get(), notify_fd);
  struct stat status {};
  ASSERT_EQ(::fstat(notify_fd, &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  EXPECT_NE(::fcntl(notify_fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(notify_fd, F_GETFL) & O_NONBLOCK, 0) << "a library must never block on its notice";
  LibraryNotifies(notify_fd);
  UsbRemovalWatch next;
  EXPECT_EQ(next.Start([] {}), notify_fd);
  EXPECT_FALSE(next.PollNow());
}

}  // namespace usb_removal_watch_test
