// A child process for tests: a program of this machine (lrzsz's sz and rz) run in a folder of its
// own with a given descriptor as its standard input and output. Ended and reaped by its owner.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts program with arguments in folder, with stdio_fd as standard input and output (standard
  // error goes to error_log).
  ChildProcess(const std::vector<std::string>& argv, const std::string& folder, int stdio_fd, const std::string& error_log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The exit status when the process has ended, without waiting.
  std::optional<int> TryWait();
  // The exit status once the process has ended within the (real) time-out; it is killed otherwise.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  [[nodiscard]] pid_t Pid() const { return pid_; }
  // User and system CPU seconds of the process (with its own reaped children), as wait4 gave them
  // when it was reaped; zero until then.
  [[nodiscard]] double UserSeconds() const { return user_seconds_; }
  [[nodiscard]] double SystemSeconds() const { return system_seconds_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  double user_seconds_ = 0;
  double system_seconds_ = 0;

  // wait4 on the process; its status once it has ended (and its CPU noted), else nothing.
  std::optional<int> Reap(int options);
};

// The user and system CPU seconds that reaped children have used so far.
[[nodiscard]] double ChildrenCpuSeconds();

}  // namespace testing_support
