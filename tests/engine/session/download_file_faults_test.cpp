// What a download does to the technician's files when the PC's side goes wrong, run as whole TCP
// sessions against the simulated exchange: a file-size limit (ulimit -f) or a full disk fails the
// write, and the download then fails as any failed download does: the program goes on, the status
// lines and the trace name the cause and the file, the exchange is told that the service ended, and
// the user's file keeps every byte. A download onto a symbolic link ends in the file the link leads
// to, and the link stays.
//
// The limit and the small disk belong to the session alone: each such session runs in a child
// process of its own (which alone carries the limit, or sees the small disk in a mount namespace of
// its own), and the exchange runs in the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/file_bytes.h"
#include "engine/core/file_write_failure.h"
#include "engine/core/frames.h"
#include "engine/session/database_file.h"
#include "engine/session/session_state.h"
#include "platform/process_signals.h"
#include "platform/profile_keys.h"
#include "session_harness.h"
#include "tcp_exchange_fixture.h"

namespace download_file_faults_test {

namespace fs = std::filesystem;
using harness::kUsersOldFile;
using harness::kZel20Block;
using harness::kZel300Version;

// Room for the header and a piece of the data, never for the whole block.
constexpr rlim_t kFileSizeLimit = 256 * 1024;

// A child's own ways to end, apart from its session's.
constexpr int kChildSetUpFailed = 90;
constexpr int kChildNoAddress = 91;
constexpr int kChildNoMountNamespace = 92;

// A child process made at construction, before any thread of the test: it waits for the exchange's
// address, then runs its body and ends with the body's result. Reaped (killed first when it still
// runs) by the destructor.
class ChildSession {
 public:
  explicit ChildSession(const std::function<int()>& body) {
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ends[1]);
      std::string address;
      char c = 0;
      while (::read(ends[0], &c, 1) == 1) address.push_back(c);
      if (address.empty()) ::_exit(kChildNoAddress);
      g_strRemoteAddress = address;
      ::_exit(body());
    }
    ::close(ends[0]);
    go_ = ends[1];
  }
  ~ChildSession() {
    Release("");
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      (void)::waitpid(pid_, nullptr, 0);
    }
  }
  ChildSession(const ChildSession&) = delete;
  ChildSession& operator=(const ChildSession&) = delete;

  [[nodiscard]] bool Started() const { return pid_ > 0; }

  // Lets the child run its session against the exchange at address.
  void Release(const std::string& address) {
    if (go_ < 0) return;
    if (!address.empty()) (void)!::write(go_, address.data(), address.size());
    ::close(go_);
    go_ = -1;
  }

  // The child's wait status once it has ended, or nothing when it has not within the real time-out.
  std::optional<int> Wait(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        reaped_ = true;
        return status;
      }
      if (ended < 0 && errno != EINTR) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
  bool reaped_ = false;
};

class DownloadFileFaultsTest : public harness::TcpExchangeTest {
 protected:
  void SetUp() override {
    SetUpTcp("download_file_faults", "12181230");
    Download();
  }

  // Runs the child's session against an exchange playing script; the child's wait status.
  std::optional<int> RunChild(ChildSession& child, const sim::Script& script) {
    if (!child.Started()) return std::nullopt;
    StartExchange(script);
    child.Release(address_);
    return child.Wait(std::chrono::seconds(240));
  }

  // In the child: its status lines, one after another, into a file the test reads.
  [[nodiscard]] bool SaveChildLines() const {
    std::string text;
    for (const std::string& line : status_.Lines()) text += line + '\0';
    testfiles::WriteFileBytes(ChildLinesPath(), std::vector<std::uint8_t>(text.begin(), text.end()));
    return fs::file_size(ChildLinesPath()) == text.size();
  }
  [[nodiscard]] std::vector<std::string> ChildLines() const {
    const std::vector<std::uint8_t> bytes = harness::ReadFile(ChildLinesPath());
    std::vector<std::string> lines;
    std::string line;
    for (const std::uint8_t byte : bytes) {
      if (byte == 0) {
        lines.push_back(line);
        line.clear();
      } else {
        line.push_back(static_cast<char>(byte));
      }
    }
    return lines;
  }
  [[nodiscard]] fs::path ChildLinesPath() const { return dir_ / "child_lines"; }

  static bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The exchange heard the end of the download's service, without a reset.
  void ExpectServiceEnd() const {
    ASSERT_TRUE(exchange_->WaitFor([](const sim::Record& r) { return r.service_end.has_value(); },
                                   std::chrono::seconds(10)));
    EXPECT_EQ(exchange_->Record().service_end, (sim::ServiceEnd{SERVICE_DB_DOWNLOAD, 0}));
  }

  // The failed data phase's lines: the cause and the file, the failure, the partial data kept.
  void ExpectWriteFailureLines(const std::vector<std::string>& lines, const fs::path& user_file, int error) const {
    const std::string side = user_file.string() + kPartialDownloadSuffix;
    EXPECT_TRUE(Has(lines, FileWriteFailureLine(side, error))) << testing::PrintToString(lines);
    EXPECT_TRUE(Has(lines, "Sending data...Fail"));
    EXPECT_FALSE(Has(lines, "Sending data...Success"));
    EXPECT_TRUE(Has(lines, "DB file was not replaced : partial data was kept in " + side));
  }
};

// Under a file-size limit the write that passes it fails (EFBIG), by FAST or by ZMODEM: the
// program is not ended by the limit's signal, and the download fails in the ordinary way.
TEST_F(DownloadFileFaultsTest, AFileSizeLimitFailsTheDownloadAndKeepsTheUsersFile) {
  struct Case {
    const char* name;
    bool fast;
  };
  for (const Case& c : {Case{"FAST", true}, Case{"ZMODEM", false}}) {
    SCOPED_TRACE(c.name);
    testfiles::WriteFileBytes(db_file_, kUsersOldFile);
    harness::RemoveSideFiles(dir_);
    profile_.Write(settings::kSystemType, 0);
    const sim::Script script = c.fast ? FastExchange() : ZmodemExchange(kZel300Version);
    // What the programs do at start-up, then the user's limit.
    ChildSession child([this] {
      rlimit limit{};
      if (!platform::IgnoreFileSizeSignal() || ::getrlimit(RLIMIT_FSIZE, &limit) != 0) return kChildSetUpFailed;
      rlimit lowered = limit;
      lowered.rlim_cur = kFileSizeLimit;
      if (::setrlimit(RLIMIT_FSIZE, &lowered) != 0) return kChildSetUpFailed;
      RunSession();
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return kChildSetUpFailed;
      return g_bDataSuccess.load() || !SaveChildLines() ? 1 : 0;
    });

    const std::optional<int> status = RunChild(child, script);

    ASSERT_TRUE(status.has_value()) << "the session ended";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << "the session failed, and said so";
    ExpectWriteFailureLines(ChildLines(), db_file_, EFBIG);
    ExpectServiceEnd();
    EXPECT_EQ(harness::ReadFile(db_file_), kUsersOldFile);
    exchange_.reset();
    NewAddress();
  }
}

// A disk that fills during the download (a small file system of its own) fails it with that cause.
TEST_F(DownloadFileFaultsTest, AFullDiskFailsTheDownloadAndKeepsTheUsersFile) {
  const fs::path disk = dir_ / "disk";
  fs::create_directory(disk);
  const fs::path user_file = disk / "site.usr";
  const fs::path after = dir_ / "site.usr.after";
  const sim::Script script = FastExchange();
  ChildSession child([&] {
    // The small disk is seen by this process alone and goes with it.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("zel-test-disk", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k") != 0) {
      return kChildNoMountNamespace;
    }
    testfiles::WriteFileBytes(user_file, kUsersOldFile);
    g_strDBFilePath = user_file.string();
    RunSession();
    testfiles::WriteFileBytes(after, harness::ReadFile(user_file));
    return g_bDataSuccess.load() || !SaveChildLines() ? 1 : 0;
  });

  const std::optional<int> status = RunChild(child, script);

  ASSERT_TRUE(status.has_value()) << "the session ended";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  if (WEXITSTATUS(*status) == kChildNoMountNamespace) {
    GTEST_SKIP() << "a small disk of the test's own needs a mount namespace and a tmpfs mount (root)";
  }
  EXPECT_EQ(WEXITSTATUS(*status), 0) << "the session failed, and said so";
  ExpectWriteFailureLines(ChildLines(), user_file, ENOSPC);
  ExpectServiceEnd();
  EXPECT_EQ(harness::ReadFile(after), kUsersOldFile);
}

// A download onto a link ends in the file the link leads to (in another folder here): the link
// stays and leads to the new database. A failed one leaves link and file as they were, its partial
// data beside the file.
TEST_F(DownloadFileFaultsTest, ADownloadOntoALinkEndsInTheLinksFileAndTheLinkStays) {
  const fs::path real = dir_ / "databases" / "real.usr";
  fs::create_directory(real.parent_path());
  fs::create_symlink("databases/real.usr", db_file_);
  struct Case {
    const char* name;
    sim::FastFaults faults;
    bool succeeds;
  };
  sim::FastFaults cut;
  cut.stall = platform::Millis(1000);
  cut.close_after = 200000;
  for (const Case& c : {Case{"completed", {}, true}, Case{"cut short", cut, false}}) {
    SCOPED_TRACE(c.name);
    testfiles::WriteFileBytes(real, kUsersOldFile);
    fast_ = std::make_shared<sim::FastRecord>();
    StartExchange(FastExchange(c.faults));

    RunSession();

    EXPECT_EQ(g_bDataSuccess.load(), c.succeeds);
    ASSERT_TRUE(fs::is_symlink(db_file_));
    EXPECT_EQ(fs::read_symlink(db_file_), "databases/real.usr");
    if (c.succeeds) {
      harness::ExpectFileHoldsTheExchangesBlock(db_file_, 0x01000000, kZel20Block);
      EXPECT_FALSE(fs::exists(real.string() + kPartialDownloadSuffix));
    } else {
      EXPECT_EQ(harness::ReadFile(real), kUsersOldFile);
      EXPECT_TRUE(fs::is_regular_file(real.string() + kPartialDownloadSuffix)) << "beside the file";
      EXPECT_TRUE(fs::remove(real.string() + kPartialDownloadSuffix));
    }
    EXPECT_FALSE(fs::exists(dir_ / "site.usr.partial")) << "nothing beside the link";
    exchange_.reset();
    NewAddress();
  }
}

}  // namespace download_file_faults_test
