// The process's telephony service: the AT-command service unless a test installed its own.
#include "platform/telephony/telephony.h"

#include <atomic>

#include "platform/telephony/at_telephony.h"

namespace platform::telephony {

namespace {
std::atomic<TelephonyService*> g_installed{nullptr};
}  // namespace

TelephonyService& Telephony() {
  if (TelephonyService* installed = g_installed.load()) return *installed;
  static AtTelephony at_service;
  return at_service;
}

void InstallTelephony(TelephonyService* service) { g_installed.store(service); }

}  // namespace platform::telephony
