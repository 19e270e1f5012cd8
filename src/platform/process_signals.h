// The signals whose default action would end the program in the middle of a session. A write
// that passes the user's file-size limit (ulimit -f) raises SIGXFSZ, whose default ends the
// process at once: no error text, no service end to the exchange, a half-written side file. With
// the signal ignored the write fails with EFBIG instead and the download takes its ordinary
// failure path, naming the cause.
//
// Called once at start-up, before any thread is made.
#pragma once

namespace platform {

// Ignores SIGXFSZ for the whole process; true when the system took it.
bool IgnoreFileSizeSignal();

}  // namespace platform
