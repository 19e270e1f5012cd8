// The ISDN session's two files: the protocol file ("<base>.prt") and the packet log
// ("<base>.001"), named by the time of day the session opened them.
//
// Both are opened by absolute path: "<start folder>/Trace/RemoteHHMMSS" when the program knows
// the folder it started in, else "RemoteHHMMSS" in the user's temporary directory. The working
// directory is never changed: it is process-wide, and other threads resolve relative paths
// against it.
//
// Threads: the ISDN session's worker only.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace isdn_session {

// The start folder the front end learnt at start-up (valid false: none), for the session's files.
void SetIsdnStartFolder(std::string folder, bool valid);

// The user's temporary directory: $TMPDIR when it is an absolute path, else /tmp.
[[nodiscard]] std::string UserTempFolder();

// The base name for a session opened at hour:minute:second; with a valid start folder the
// folder "Trace" in it is made (an existing one is fine).
[[nodiscard]] std::string IsdnTraceBaseName(int hour, int minute, int second);

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using PacketLogFile = std::unique_ptr<std::FILE, FileCloser>;

// The packet log of the running session; lines written while none is open are dropped.
class PacketLog {
 public:
  [[nodiscard]] bool Open(const std::string& path);
  void Close() { file_.reset(); }
  [[nodiscard]] bool IsOpen() const { return file_ != nullptr; }
  void Write(std::string_view text);

 private:
  PacketLogFile file_;
};

}  // namespace isdn_session
