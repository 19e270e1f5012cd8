#include "platform/profile_store.h"

#include <atomic>

#include "platform/memory_profile_store.h"

namespace platform {
namespace {

MemoryProfileStore& BuiltInStore() {
  static MemoryProfileStore store;
  return store;
}

std::atomic<ProfileStore*> g_installed{nullptr};

}  // namespace

ProfileStore& Profile() {
  ProfileStore* installed = g_installed.load();
  return installed != nullptr ? *installed : BuiltInStore();
}

void InstallProfile(ProfileStore* store) { g_installed.store(store); }

}  // namespace platform
