#include "engine/session/session_state.h"

void SharedText::Set(std::string text) {
  std::lock_guard guard(lock_);
  text_ = std::move(text);
}

std::string SharedText::Get() const {
  std::lock_guard guard(lock_);
  return text_;
}

std::string g_strDBFilePath;
std::string g_strRemoteAddress;
std::string g_strSystemName;
int g_nPortIndex = 0;
int g_nBaudIndex = 6;
AdminPassword g_AdminPassword{};
int g_nResetCheck = 0;
std::atomic<int> g_nUpDownSelect{0};

SharedText g_strVersion;
SharedText g_strStatusName;
SharedText g_strFailureReason;
std::atomic<int> g_nSessionResult{-1};
std::atomic<bool> g_bDataSuccess{false};
std::atomic<bool> g_bFlashUpUnanswered{false};
std::atomic<int> g_nDBBlockIndex{0};
std::atomic<std::uint32_t> g_nShownBlockSize{0};
std::atomic<std::uint64_t> g_nDataFileOffset{0};
TransferCounters g_TransferCounters;
std::atomic<long> g_nTotalBytes{0};

platform::Event g_evSessionStart(platform::Event::Mode::kAutoReset);

std::uint8_t DbServiceCode() { return g_nUpDownSelect.load() == 1 ? SERVICE_DB_DOWNLOAD : SERVICE_DB_UPLOAD; }
