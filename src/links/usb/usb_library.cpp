#include "links/usb/usb_library.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/shared_library.h"

namespace {

struct LoadedLibrary {
  platform::SharedLibrary library;
  UsbLibrary table;
  std::string reason;  // "" when the table is complete
};

// Everything loaded and every test table, for the rest of the process (never unloaded, never
// freed: see the header). Entries are reached through stable pointers.
struct Registry {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<LoadedLibrary>> loaded;
  std::deque<UsbLibrary> test_tables;
  const UsbLibrary* test_table = nullptr;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // outlives every static destructor that might still load
  return *registry;
}

template <typename Function>
bool LookUp(LoadedLibrary& entry, std::string_view name, Function*& function) {
  if (entry.library.Find(std::string(name), function)) return true;
  entry.reason = "USB library has no " + std::string(name) + " : " + entry.library.Error();
  return false;
}

void LoadInto(LoadedLibrary& entry, const std::string& name) {
  if (!entry.library.Load(name)) {
    entry.reason = "USB library not loaded : " + entry.library.Error();
    return;
  }
  UsbLibrary& t = entry.table;
  const auto& op = kToveBrixOperations;
  (void)(LookUp(entry, op[0], t.hOpenDevice) && LookUp(entry, op[1], t.CloseDevice) &&
         LookUp(entry, op[2], t.ReadWithSetupPacket) && LookUp(entry, op[3], t.Read) &&
         LookUp(entry, op[4], t.WriteWithSetupPacket) && LookUp(entry, op[5], t.Write) &&
         LookUp(entry, op[6], t.dwSendSetupPacket) && LookUp(entry, op[7], t.RegisterNotificationWindowHandle));
}

}  // namespace

UsbLibraryLoad LoadUsbLibrary(const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  if (registry.test_table != nullptr) return {registry.test_table, ""};
  auto found = registry.loaded.find(name);
  // A library that could not be loaded is looked for again next time (it may have been installed
  // since); one that was loaded stays, complete or not, as the loader keeps it mapped anyway.
  if (found != registry.loaded.end() && !found->second->library.Loaded()) {
    registry.loaded.erase(found);
    found = registry.loaded.end();
  }
  if (found == registry.loaded.end()) {
    auto entry = std::make_unique<LoadedLibrary>();
    LoadInto(*entry, name);
    found = registry.loaded.emplace(name, std::move(entry)).first;
  }
  const LoadedLibrary& entry = *found->second;
  if (!entry.reason.empty()) return {nullptr, entry.reason};
  return {&entry.table, ""};
}

ScopedUsbLibraryForTests::ScopedUsbLibraryForTests(const UsbLibrary& table) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  previous_ = registry.test_table;
  registry.test_table = &registry.test_tables.emplace_back(table);
}

ScopedUsbLibraryForTests::~ScopedUsbLibraryForTests() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  registry.test_table = previous_;
}
