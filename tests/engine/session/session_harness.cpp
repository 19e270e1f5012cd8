#include "session_harness.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/file_bytes.h"
#include "engine/session/session_state.h"
#include "engine/transfer/file_transfer_controller.h"
#include "links/usb/usb_removed.h"

namespace harness {

void StatusRecorder::PostTraceLine(int /*slot*/, std::string_view text) {
  std::lock_guard guard(lock_);
  lines_.emplace_back(text);
}

std::vector<std::string> StatusRecorder::Lines() const {
  std::lock_guard guard(lock_);
  return lines_;
}

void StatusRecorder::Clear() {
  std::lock_guard guard(lock_);
  lines_.clear();
}

namespace {

// The progress marks of waiting steps: serial reads, TCP failed waits, TCP partial frames and the
// socket thread's passes of a wait for data.
bool IsProgressMark(const std::string& line) {
  return line == "." || line == ".  " || line == ". " || line == ".#" || line == ".* " || line == ".-";
}

// Each TCP test has a loopback address of its own; the transcript does not depend on which.
std::string WithoutLoopbackAddress(const std::string& line) {
  static const std::regex kAddressLine(R"(IP : 127\.\d+\.\d+\.\d+)");
  return std::regex_replace(line, kAddressLine, "IP : <address>");
}

// The longest wait of the image send's byte reads depends on timing: any number stands as "<n>".
// So does the descriptor of the serial port, which swlift shows.
std::string WithoutTimingValues(const std::string& line) {
  static const std::regex kWaitCountLine(R"(^WaitCount in readline\(\) is -?\d+$)");
  static const std::regex kComHandleLine(R"(^COM handle \[[0-9a-fA-F]+\]$)");
  return std::regex_replace(std::regex_replace(line, kWaitCountLine, "WaitCount in readline() is <n>"), kComHandleLine,
                            "COM handle [<fd>]");
}

}  // namespace

std::vector<std::string> StatusRecorder::Transcript() const {
  std::vector<std::string> transcript;
  for (const std::string& line : Lines()) {
    if (IsProgressMark(line)) continue;
    // A line with a line break in it ("\nSocket Closed...") stands as the lines it shows.
    std::istringstream shown(WithoutTimingValues(WithoutLoopbackAddress(line)));
    for (std::string part; std::getline(shown, part);) transcript.push_back(part);
    if (line.empty() || line.back() == '\n') transcript.emplace_back();
  }
  return transcript;
}

void ScriptedHost::SessionFinished() { finished_ = true; }

void ScriptedHost::Reset() {
  std::lock_guard guard(lock_);
  result_codes_.clear();
  asked_.clear();
  notices_.clear();
  transfers_.clear();
  after_transfer_ = nullptr;
  real_transfers_ = false;
  finished_ = false;
  usb_removals_ = 0;
  ask_ok_ = true;
}

bool ScriptedHost::Ask(std::string_view text, AskButtons /*buttons*/) {
  std::lock_guard guard(lock_);
  asked_.emplace_back(text);
  return ask_ok_;
}

int ScriptedHost::RunTransfer(const TransferRequest& request, TransferResult& result) {
  int code = kTransferOk;
  {
    std::lock_guard guard(lock_);
    transfers_.push_back(request);
  }
  if (real_transfers_) {
    code = RunTransferHeadless(request, result);
    if (after_transfer_) after_transfer_();
    return code;
  }
  {
    std::lock_guard guard(lock_);
    if (!result_codes_.empty()) {
      code = result_codes_.front();
      result_codes_.pop_front();
    }
  }
  if (code == kTransferOk && request.direction == TransferDirection::kReceive) {
    std::fstream file(request.path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(request.block_offset));
    for (std::uint64_t i = 0; i < request.block_size; ++i) file.put(static_cast<char>(PatternByte(request.block_offset + i)));
  }
  result.result_code = code;
  if (after_transfer_) after_transfer_();
  return code;
}

void ScriptedHost::ScriptTransfers(std::vector<int> result_codes) {
  std::lock_guard guard(lock_);
  result_codes_.assign(result_codes.begin(), result_codes.end());
}

std::vector<std::string> ScriptedHost::Asked() const {
  std::lock_guard guard(lock_);
  return asked_;
}

void ScriptedHost::UsbRemoved() {
  ++usb_removals_;
  g_bUsbRemoved = true;
}

void ScriptedHost::Notify(std::string_view text) {
  std::lock_guard guard(lock_);
  notices_.emplace_back(text);
}

std::vector<std::string> ScriptedHost::Notices() const {
  std::lock_guard guard(lock_);
  return notices_;
}

std::vector<TransferRequest> ScriptedHost::Transfers() const {
  std::lock_guard guard(lock_);
  return transfers_;
}

std::uint8_t PatternByte(std::uint64_t file_offset) { return static_cast<std::uint8_t>((file_offset * 7) ^ (file_offset >> 9)); }

void WriteDatabaseFile(const std::filesystem::path& path, const std::string& exchange_version, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(176 + static_cast<std::size_t>(size), 0);
  const std::string program = "VNXRD-C.8Bb";
  std::copy(program.begin(), program.end(), bytes.begin());
  std::copy_n(exchange_version.begin(), std::min<std::size_t>(exchange_version.size(), 16), bytes.begin() + 16);
  const std::uint8_t magic[] = {0xDE, 0xAD, 0xC0, 0xDE};
  std::copy(std::begin(magic), std::end(magic), bytes.begin() + 32);
  for (std::size_t i = 176; i < bytes.size(); ++i) bytes[i] = PatternByte(i);
  testfiles::WriteFileBytes(path, bytes);
}

void WriteSoftwareImage(const std::filesystem::path& path, std::size_t size) {
  std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 8));
  const std::string header = "ESTFBINR";
  std::copy(header.begin(), header.end(), bytes.begin());
  for (std::size_t i = header.size(); i < bytes.size(); ++i) bytes[i] = PatternByte(i);
  bytes.resize(size);
  testfiles::WriteFileBytes(path, bytes);
}

std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path) { return testfiles::ReadFileBytes(path); }

std::vector<std::string> GoldenTranscript(const std::string& name) {
  std::ifstream file(std::filesystem::path(ZEL_GOLDEN_DIR) / name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

void ExpectGoldenTranscript(std::vector<std::string> transcript, const std::string& name,
                            const std::filesystem::path& test_folder) {
  const std::string folder = test_folder.string();
  for (std::string& line : transcript) {
    for (std::size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at)) {
      line.replace(at, folder.size(), "<test folder>");
    }
  }
  const std::filesystem::path golden = std::filesystem::path(ZEL_GOLDEN_DIR) / name;
  if (std::getenv("ZEL_UPDATE_GOLDEN") != nullptr) {
    std::ofstream out(golden);
    for (const std::string& line : transcript) out << line << '\n';
    ASSERT_TRUE(out.flush()) << "cannot write " << golden;
    return;
  }
  ASSERT_TRUE(std::filesystem::exists(golden)) << golden << " is missing: run the test with ZEL_UPDATE_GOLDEN=1";
  EXPECT_THAT(transcript, ::testing::ElementsAreArray(GoldenTranscript(name))) << "golden " << name;
}

sim::Bytes ExchangeBlock(std::uint32_t address, std::uint32_t size) {
  sim::Bytes block(size);
  for (std::uint32_t i = 0; i < size; ++i) block[i] = static_cast<std::uint8_t>((address + i) * 13 ^ (i >> 8));
  return block;
}

const std::vector<std::uint8_t> kUsersOldFile = {'t', 'h', 'e', ' ', 'o', 'l', 'd', ' ', 'D', 'B', 0, 0xFF, '\n'};

void ExpectFileHoldsTheExchangesBlock(const std::filesystem::path& file, std::uint32_t address, std::uint32_t size) {
  const std::vector<std::uint8_t> bytes = ReadFile(file);
  ASSERT_EQ(bytes.size(), 176u + size);
  EXPECT_TRUE(std::equal(bytes.begin() + 176, bytes.end(), ExchangeBlock(address, size).begin()));
}

void RemoveSideFiles(const std::filesystem::path& folder) {
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().filename().string().starts_with("site.usr.partial")) std::filesystem::remove(entry.path());
  }
}

std::vector<std::uint8_t> FrameTypes(const sim::Record& record) {
  std::vector<std::uint8_t> types;
  for (const auto& frame : record.frames) types.push_back(frame.size() > 2 ? frame[2] : 0);
  return types;
}

OnceBytesDone::OnceBytesDone(long bytes, std::function<void()> action) {
  g_TransferCounters.bytes_done = 0;
  thread_ = std::thread([this, bytes, action = std::move(action)] {
    while (!ended_.load() && g_TransferCounters.bytes_done.load() < bytes) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!ended_.load()) action();
  });
}

OnceBytesDone::~OnceBytesDone() {
  ended_ = true;
  thread_.join();
}

}  // namespace harness
