// ScopedNoFileWrites: for one scope no regular file of the process may grow or be written at all,
// as on a full disk: every write fails with EFBIG (the signal the limit raises is ignored
// meanwhile). Pipes and terminals are not files and still carry bytes.
//
// Process-wide while it lives: for tests that run one at a time.
#pragma once

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>

class ScopedNoFileWrites {
 public:
  ScopedNoFileWrites() : old_signal_(std::signal(SIGXFSZ, SIG_IGN)) {
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
    rlimit none = old_limit_;
    none.rlim_cur = 0;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  }
  ~ScopedNoFileWrites() {
    (void)::setrlimit(RLIMIT_FSIZE, &old_limit_);
    (void)std::signal(SIGXFSZ, old_signal_);
  }
  ScopedNoFileWrites(const ScopedNoFileWrites&) = delete;
  ScopedNoFileWrites& operator=(const ScopedNoFileWrites&) = delete;

 private:
  void (*old_signal_)(int);
  rlimit old_limit_{};
};
