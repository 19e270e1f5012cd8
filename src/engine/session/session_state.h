// The process-wide values that the wizard, the session worker, the transfer and the progress
// dialog share.
//
// User information is written on the GUI thread before a session starts and read by the session
// after the start gate opens (the gate orders the two), so those are plain values. Values that one
// thread writes while another reads them during a session are atomics or guarded texts.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/core/frames.h"
#include "engine/zmodem/transfer_request.h"
#include "platform/event.h"

// A text that one thread replaces while another copies it.
class SharedText {
 public:
  void Set(std::string text);
  [[nodiscard]] std::string Get() const;

 private:
  mutable std::mutex lock_;
  std::string text_;
};

// User information (the wizard's user information page).
extern std::string g_strDBFilePath;      // the database file (swlift: the software image)
extern std::string g_strRemoteAddress;   // the exchange's address or dial number
extern std::string g_strSystemName;
extern int g_nPortIndex;                 // 0 COM1 ... 7 COM8
extern int g_nBaudIndex;                 // speed index
extern AdminPassword g_AdminPassword;    // 4 bytes; first byte 0 = none
extern int g_nResetCheck;                // reset the exchange after a successful upload

// Set by the worker from the settings before each session: 0 upload, 1 download.
extern std::atomic<int> g_nUpDownSelect;

// What the session learns and reports.
extern SharedText g_strVersion;     // the exchange's version text
extern SharedText g_strStatusName;  // the session's status name
// Why the session failed, in a few words for the failure report (the monitor has the details);
// empty when no step named a reason. Emptied when a session starts.
extern SharedText g_strFailureReason;
extern std::atomic<int> g_nSessionResult;   // result of the last session; -1 while none ended
extern std::atomic<bool> g_bDataSuccess;    // the last data phase succeeded
// swlift: a FLASH_UP_REQ went out and no acknowledgement came, so the exchange may be flashing its
// new software although the upgrade failed. Cleared before each session.
extern std::atomic<bool> g_bFlashUpUnanswered;
extern std::atomic<int> g_nDBBlockIndex;    // next block of the DB range
extern std::atomic<std::uint32_t> g_nShownBlockSize;   // size of the current block
extern std::atomic<std::uint64_t> g_nDataFileOffset;   // file offset of the current block
// What the progress dialog shows of the running transfer; the session hands it to each transfer.
extern TransferCounters g_TransferCounters;
inline std::atomic<long>& g_nBytesDone = g_TransferCounters.bytes_done;
inline std::atomic<int>& g_nRetryCount = g_TransferCounters.retry_count;
extern std::atomic<long> g_nTotalBytes;    // size of the ISDN session's current block (0 elsewhere)

// The progress dialog opens this gate once the worker thread runs.
extern platform::Event g_evSessionStart;

// Service code of the current session: download when "UpDown Select" is exactly 1.
[[nodiscard]] std::uint8_t DbServiceCode();
