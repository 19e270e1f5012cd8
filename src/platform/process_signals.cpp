#include "platform/process_signals.h"

#include <signal.h>

namespace platform {

bool IgnoreFileSizeSignal() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  return ::sigaction(SIGXFSZ, &action, nullptr) == 0;
}

}  // namespace platform
