#include "sim/lrzsz_data_phase.h"

#include <fcntl.h>
#include <poll.h>

#include <filesystem>
#include <thread>

#include "common/file_bytes.h"
#include "sim/child_process.h"

namespace sim {
namespace {

namespace fs = std::filesystem;

// A peer that never ends is killed after this long. A whole block at a slow line speed takes
// minutes (512 KiB at 19200 bit/s: nearly five); a test that ends sooner stops the peer itself.
constexpr std::chrono::minutes kPeerLimit{10};

// Waits for the peer to end, or kills it when the exchange is asked to stop or the limit passes.
std::optional<int> WaitForPeer(testing_support::ChildProcess& peer, int stop_fd) {
  const auto end = std::chrono::steady_clock::now() + kPeerLimit;
  while (std::chrono::steady_clock::now() < end) {
    if (const auto status = peer.TryWait()) return status;
    pollfd stop{stop_fd, POLLIN, 0};
    if (stop_fd >= 0 && ::poll(&stop, 1, 20) > 0) break;
    if (stop_fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return peer.Wait(std::chrono::milliseconds(0));
}

}  // namespace

std::function<void(const DataPhase&)> LrzszDataPhase(const std::string& folder, std::shared_ptr<LrzszRecord> record,
                                                      BlockContent content, int peer_timeout_tenths) {
  return [folder, record, content, peer_timeout_tenths](const DataPhase& phase) {
    const fs::path dir = fs::path(folder) / ("phase_" + std::to_string(phase.block_address));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const int flags = ::fcntl(phase.link_fd, F_GETFL);
    ::fcntl(phase.link_fd, F_SETFL, flags & ~O_NONBLOCK);
    const bool upload = phase.upload;
    if (!upload) {
      const Bytes block = content(phase.block_address, phase.block_size);
      testfiles::WriteFileBytes(dir / "block.bin", block);
    }
    std::optional<int> status;
    {
      std::vector<std::string> command = upload ? std::vector<std::string>{"rz", "--binary", "--overwrite"}
                                                : std::vector<std::string>{"sz", "-e", "--binary"};
      if (peer_timeout_tenths > 0) {
        command.push_back("-t");
        command.push_back(std::to_string(peer_timeout_tenths));
      }
      if (!upload) command.push_back("block.bin");
      testing_support::ChildProcess peer(command, dir.string(), phase.link_fd,
                                         (dir.parent_path() / (dir.filename().string() + ".log")).string());
      status = WaitForPeer(peer, phase.stop_fd);
    }
    ::fcntl(phase.link_fd, F_SETFL, flags);
    std::lock_guard guard(record->lock);
    record->exit_codes.push_back(status.value_or(-1));
    if (upload) {
      // rz writes the one file the PC sends, under the name the PC gave it.
      for (const auto& entry : fs::directory_iterator(dir)) {
        Bytes file = testfiles::ReadFileBytes(entry.path());
        if (phase.take_upload) phase.take_upload(file);
        record->uploaded_blocks.push_back(std::move(file));
      }
    } else if (status == 0) {
      ++record->downloads_sent;
    }
    fs::remove_all(dir);
  };
}

}  // namespace sim
