#include "links/usb/usb_removal_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>

#include "platform/syscall.h"
#include "platform/unique_fd.h"

namespace {

struct NotificationPipe {
  platform::UniqueFd read_end;
  platform::UniqueFd write_end;
};

// Made once and never destroyed: the library may write to its end up to the process's exit.
const NotificationPipe& ThePipe() {
  static const NotificationPipe* pipe = [] {
    auto* made = new NotificationPipe;
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      made->read_end.Reset(ends[0]);
      made->write_end.Reset(ends[1]);
    }
    return made;
  }();
  return *pipe;
}

}  // namespace

int UsbNotificationFd() { return ThePipe().write_end.Get(); }

UsbRemovalWatch::~UsbRemovalWatch() { Stop(); }

int UsbRemovalWatch::Start(std::function<void()> on_removed) {
  Stop();
  const int notify_fd = UsbNotificationFd();
  {
    std::lock_guard guard(lock_);
    (void)TakeNotices();  // a notice about an earlier device is no news about this one
    removed_.store(false);
    on_removed_ = std::move(on_removed);
  }
  (void)wake_.Drain();
  if (notify_fd >= 0 && wake_.Valid()) thread_ = std::thread([this] { Watch(); });
  return notify_fd;
}

void UsbRemovalWatch::Stop() {
  if (!thread_.joinable()) return;
  wake_.Signal();
  thread_.join();
}

bool UsbRemovalWatch::PollNow() {
  std::lock_guard guard(lock_);
  if (!removed_.load() && TakeNotices()) Mark();
  return removed_.load();
}

void UsbRemovalWatch::Watch() {
  const int read_fd = ThePipe().read_end.Get();
  for (;;) {
    std::array<pollfd, 2> fds{pollfd{read_fd, POLLIN, 0}, pollfd{wake_.Fd(), POLLIN, 0}};
    const int ready = platform::RetryAfterSignal([&] { return ::poll(fds.data(), fds.size(), -1); });
    if (ready < 0 || fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    std::lock_guard guard(lock_);
    if (TakeNotices() && !removed_.load()) Mark();
  }
}

bool UsbRemovalWatch::TakeNotices() {
  const int read_fd = ThePipe().read_end.Get();
  if (read_fd < 0) return false;
  bool any = false;
  std::array<char, 64> bytes{};
  for (;;) {
    const ssize_t n = platform::RetryAfterSignal([&] { return ::read(read_fd, bytes.data(), bytes.size()); });
    if (n <= 0) return any;
    any = true;
  }
}

void UsbRemovalWatch::Mark() {
  removed_.store(true);
  if (on_removed_) on_removed_();
}
