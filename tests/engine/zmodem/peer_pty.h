// A pseudo-terminal for transfers against lrzsz: our serial line takes over the master
// (non-blocking, as our serial port is), and the slave end is kept open for the lrzsz program (rz
// or sz), which gets it as its standard input and output.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <gtest/gtest.h>

#include "links/serial/serial_line.h"
#include "platform/unique_fd.h"
#include "sim/pty_pair.h"

struct PeerPty {
  // Opens both ends; a failure is a fatal failure of the test (call with ASSERT_NO_FATAL_FAILURE).
  void Open() {
    pty = std::make_unique<sim::PtyPair>(sim::PtyPair::Open());
    peer = ::open(pty->SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(our_line.OpenOn(platform::UniqueFd(::fcntl(pty->MasterFd(), F_DUPFD_CLOEXEC, 0))));
  }
  void Close() {
    our_line.Close();
    if (peer >= 0) ::close(peer);
    peer = -1;
  }

  std::unique_ptr<sim::PtyPair> pty;
  SerialLine our_line;
  int peer = -1;  // the slave end, for the peer program
};
