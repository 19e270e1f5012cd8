// AtPeer: a few lines of modem for the AT service's tests, on a pseudo-terminal's master. It
// reads command lines (ended by CR), records them, and answers each with the reply the test gave
// for the command ("" or none: silence), echoing the command first when asked. "+++" alone
// between pauses is recorded as a line of its own. The data after a CONNECT is the test's to write.
//
// Threads: the peer reads on its own thread; the test's calls are guarded.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace support {

class AtPeer {
 public:
  AtPeer(int master, bool echo) : master_(master), echo_(echo), thread_([this] { Run(); }) {}
  ~AtPeer() {
    stop_ = true;
    thread_.join();
  }
  AtPeer(const AtPeer&) = delete;
  AtPeer& operator=(const AtPeer&) = delete;

  void Answer(const std::string& command, const std::string& reply) {
    const std::lock_guard lock(mutex_);
    replies_[command] = reply;
  }
  [[nodiscard]] std::vector<std::string> Commands() const {
    const std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  void Run() {
    std::string line;
    while (!stop_) {
      pollfd in{master_, POLLIN, 0};
      if (::poll(&in, 1, 5) <= 0) {
        // A pause: "+++" stands alone between two pauses.
        if (line == "+++") Record(std::exchange(line, {}));
        continue;
      }
      char byte = 0;
      if (::read(master_, &byte, 1) != 1) return;
      if (byte != '\r') {
        line += byte;
        continue;
      }
      const std::string command = std::exchange(line, {});
      Record(command);
      std::string reply;
      {
        const std::lock_guard lock(mutex_);
        if (const auto it = replies_.find(command); it != replies_.end()) reply = it->second;
      }
      std::string out = echo_ ? command + "\r" : std::string();
      if (!reply.empty()) out += "\r\n" + reply + "\r\n";
      if (!out.empty()) (void)!::write(master_, out.data(), out.size());
    }
  }
  void Record(const std::string& command) {
    const std::lock_guard lock(mutex_);
    commands_.push_back(command);
  }

  int master_;
  bool echo_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> replies_;
  std::vector<std::string> commands_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace support
