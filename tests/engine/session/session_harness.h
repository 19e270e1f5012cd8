// A headless harness for running maintenance sessions against the simulated exchange: settings in
// memory, the trace file in a temporary folder, status lines recorded, protocol time sped up, and
// a host that answers message boxes and runs data phases from a script.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/host/session_host.h"
#include "engine/zmodem/transfer_request.h"
#include "logging/status_lines.h"
#include "platform/memory_profile_store.h"
#include "sim/rcu_sim.h"

namespace harness {

// A ZEL-300's whole database (range 0, "DB Size Type" 0).
inline constexpr std::uint32_t kZel300Block = 0x170000;

// Every status line, in order.
class StatusRecorder final : public StatusLineListener {
 public:
  void PostTraceLine(int slot, std::string_view text) override;
  [[nodiscard]] std::vector<std::string> Lines() const;
  void Clear();
  // The lines without the progress marks that waiting steps write (their number depends on
  // timing), with a loopback address of a TCP test written "<address>", the image send's
  // longest read wait written "WaitCount in readline() is <n>" and the serial port's descriptor
  // "COM handle [<fd>]".
  [[nodiscard]] std::vector<std::string> Transcript() const;

 private:
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// A host whose message boxes and data phases follow a script.
class ScriptedHost final : public SessionHost {
 public:
  void SessionFinished() override;
  bool Ask(std::string_view text, AskButtons buttons) override;
  int RunTransfer(const TransferRequest& request, TransferResult& result) override;
  void Notify(std::string_view text) override;
  void UsbRemoved() override;

  // Result codes of the coming data phases, in order; kTransferOk when the list runs out. A
  // successful receive fills the block with bytes from the block's own offset.
  void ScriptTransfers(std::vector<int> result_codes);
  void AnswerAsks(bool ok) { ask_ok_ = ok; }
  // Data phases run the real transfer (headless) instead of the script.
  void UseRealTransfers(bool real) { real_transfers_ = real; }
  // Forgets everything asked, run and scripted.
  void Reset();
  // Runs at the end of every data phase, on the session's thread (for example to drop a modem call).
  void AfterEachTransfer(std::function<void()> action) { after_transfer_ = std::move(action); }

  [[nodiscard]] bool Finished() const { return finished_.load(); }
  [[nodiscard]] std::vector<std::string> Asked() const;
  [[nodiscard]] std::vector<std::string> Notices() const;
  [[nodiscard]] std::vector<TransferRequest> Transfers() const;
  [[nodiscard]] int UsbRemovals() const { return usb_removals_.load(); }

 private:
  mutable std::mutex lock_;
  std::deque<int> result_codes_;
  std::vector<std::string> asked_;
  std::vector<std::string> notices_;
  std::vector<TransferRequest> transfers_;
  std::function<void()> after_transfer_;
  std::atomic<bool> finished_{false};
  std::atomic<int> usb_removals_{0};
  bool ask_ok_ = true;
  bool real_transfers_ = false;
};

// The byte a downloaded or uploaded block carries at each file offset, so that misplaced data shows.
[[nodiscard]] std::uint8_t PatternByte(std::uint64_t file_offset);

// A database file: the header with the exchange version text, then size bytes of pattern data.
void WriteDatabaseFile(const std::filesystem::path& path, const std::string& exchange_version, std::uint32_t size);

// A software image: "ESTFBINR", then pattern bytes up to size bytes in all.
void WriteSoftwareImage(const std::filesystem::path& path, std::size_t size);

[[nodiscard]] std::vector<std::uint8_t> ReadFile(const std::filesystem::path& path);

// Lines from a checked-in transcript file (tests/engine/session/golden/<name>).
[[nodiscard]] std::vector<std::string> GoldenTranscript(const std::string& name);

// Expects a session's transcript to be the golden one, line for line. The test's own folder, which
// differs in every run, stands as "<test folder>" in the golden. With ZEL_UPDATE_GOLDEN set in the
// environment the golden is written from the transcript instead (review the change before
// committing it).
void ExpectGoldenTranscript(std::vector<std::string> transcript, const std::string& name,
                            const std::filesystem::path& test_folder);

// What the simulated exchange holds at a block's address, so that misplaced data shows.
[[nodiscard]] sim::Bytes ExchangeBlock(std::uint32_t address, std::uint32_t size);
// The user's file before a download: a download that fails must leave it byte for byte.
extern const std::vector<std::uint8_t> kUsersOldFile;
// Expects the database file to hold the exchange's block behind its header.
void ExpectFileHoldsTheExchangesBlock(const std::filesystem::path& file, std::uint32_t address, std::uint32_t size);
// Removes what failed downloads kept beside the database file, so that the next one's side file has
// the usual name.
void RemoveSideFiles(const std::filesystem::path& folder);
// The type byte of every frame the exchange received, in order.
[[nodiscard]] std::vector<std::uint8_t> FrameTypes(const sim::Record& record);

// Runs action on a thread of its own once the data phase has moved bytes bytes (the transfer
// counters), unless the object goes first; the destructor waits for the thread.
class OnceBytesDone {
 public:
  OnceBytesDone(long bytes, std::function<void()> action);
  ~OnceBytesDone();
  OnceBytesDone(const OnceBytesDone&) = delete;
  OnceBytesDone& operator=(const OnceBytesDone&) = delete;

 private:
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace harness
