// A named pipe for tests of code that opens a file the user chose, and a check that an open of it
// returns at once. An open that waits on the pipe is released by opening the pipe's both ends, so
// a test of such an open fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

namespace support {

class NamedPipe {
 public:
  explicit NamedPipe(std::string path) : path_(std::move(path)) {
    EXPECT_EQ(::mkfifo(path_.c_str(), 0600), 0) << path_;
  }
  ~NamedPipe() { ::unlink(path_.c_str()); }
  NamedPipe(const NamedPipe&) = delete;
  NamedPipe& operator=(const NamedPipe&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }

  // Runs open on a thread of its own; true when it returned within a second.
  [[nodiscard]] bool ReturnsAtOnce(const std::function<void()>& open) const {
    std::future<void> done = std::async(std::launch::async, open);
    if (done.wait_for(std::chrono::seconds(1)) == std::future_status::ready) return true;
    // A reader and a writer at once: whichever end the open waits for is there now.
    const int both = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (both >= 0) ::close(both);
    return false;
  }

 private:
  std::string path_;
};

}  // namespace support
