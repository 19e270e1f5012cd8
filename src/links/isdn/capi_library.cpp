// CapiLibrary and the process's CAPI.
#include "links/isdn/capi_library.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "links/isdn/capi_texts.h"
#include "logging/text_format.h"
#include "logging/outside_text.h"
#include "logging/trace_file.h"
#include "platform/profile_keys.h"
#include "platform/profile_store.h"

namespace isdn {

// libcapi20's operations, declared here from its documented interface. Results are CAPI info
// values (0 success) unless said otherwise.
struct CapiLibrary::Operations {
  unsigned (*isinstalled)() = nullptr;
  unsigned (*register_application)(unsigned max_logical_connections, unsigned max_data_blocks,
                                   unsigned max_data_block_length, unsigned* appl_id) = nullptr;
  unsigned (*release)(unsigned appl_id) = nullptr;
  unsigned (*put_message)(unsigned appl_id, unsigned char* message) = nullptr;
  unsigned (*get_message)(unsigned appl_id, unsigned char** message) = nullptr;
  unsigned (*waitformessage)(unsigned appl_id, struct timeval* timeout) = nullptr;
  // Fills four 32-bit numbers (CAPI major and minor, manufacturer major and minor) into the
  // buffer and returns it; null on failure.
  unsigned char* (*get_version)(unsigned controller, unsigned char* buffer) = nullptr;
  // Fills the controller's 64-byte profile.
  unsigned (*get_profile)(unsigned controller, unsigned char* buffer) = nullptr;
};

namespace {

template <typename Function>
bool LookUp(platform::SharedLibrary& library, const char* name, Function*& function, std::string& reason) {
  if (library.Find(name, function)) return true;
  reason = std::string("CAPI library has no ") + name + " : " + library.Error();
  return false;
}

}  // namespace

CapiLibrary::CapiLibrary(const std::string& name) : operations_(std::make_unique<Operations>()) {
  if (!library_.Load(name)) {
    reason_ = "CAPI library not loaded : " + library_.Error();
    return;
  }
  Operations& o = *operations_;
  const auto& n = kCapiOperations;
  (void)(LookUp(library_, n[0], o.isinstalled, reason_) && LookUp(library_, n[1], o.register_application, reason_) &&
         LookUp(library_, n[2], o.release, reason_) && LookUp(library_, n[3], o.put_message, reason_) &&
         LookUp(library_, n[4], o.get_message, reason_) && LookUp(library_, n[5], o.waitformessage, reason_) &&
         LookUp(library_, n[6], o.get_version, reason_) && LookUp(library_, n[7], o.get_profile, reason_));
}

CapiLibrary::~CapiLibrary() = default;

bool CapiLibrary::Loaded() const { return reason_.empty(); }

const std::string& CapiLibrary::Reason() const { return reason_; }

bool CapiLibrary::Installed() {
  if (!Loaded()) return false;
  const unsigned code = operations_->isinstalled();
  if (code == 0) return true;
  // The library's own answer, so that the trace says why (no controller, no driver, ...).
  WriteTrace(FormatText("CAPI is not installed : capi20_isinstalled answered 0x%04X (%s)", code,
                        Decode_Info(code <= 0xFFFF ? static_cast<std::uint16_t>(code) : 0)));
  return false;
}

std::uint16_t CapiLibrary::Register(unsigned /*message_buffer_size*/, unsigned max_logical_connections,
                                    unsigned max_data_blocks, unsigned max_data_block_length, unsigned& error) {
  if (!Loaded()) {
    error = kCapiNotInstalled;
    return 0;
  }
  unsigned appl_id = 0;
  error = operations_->register_application(max_logical_connections, max_data_blocks, max_data_block_length, &appl_id);
  if (error != 0 || appl_id == 0 || appl_id > 0xFFFF) {
    if (error == 0) error = kCapiNotInstalled;
    return 0;
  }
  return static_cast<std::uint16_t>(appl_id);
}

unsigned CapiLibrary::Release(std::uint16_t appl_id) {
  return Loaded() ? operations_->release(appl_id) : kCapiNotInstalled;
}

unsigned CapiLibrary::PutMessage(std::uint16_t appl_id, const std::uint8_t* message) {
  if (!Loaded()) return kCapiNotInstalled;
  // libcapi20 takes the message as writable but only reads it (it copies the message, and the
  // data block of a DATA_B3_REQ, before it returns).
  return operations_->put_message(appl_id, const_cast<unsigned char*>(message));
}

unsigned CapiLibrary::GetMessage(std::uint16_t appl_id, const std::uint8_t*& message) {
  message = nullptr;
  if (!Loaded()) return kCapiNotInstalled;
  unsigned char* fetched = nullptr;
  const unsigned code = operations_->get_message(appl_id, &fetched);
  if (code == 0) message = fetched;
  return code;
}

unsigned CapiLibrary::WaitForMessage(std::uint16_t appl_id, std::chrono::milliseconds timeout) {
  if (!Loaded()) return kCapiNotInstalled;
  const long long ms = std::max<long long>(0, timeout.count());
  struct timeval wait {};
  wait.tv_sec = static_cast<time_t>(ms / 1000);
  wait.tv_usec = static_cast<suseconds_t>(ms % 1000 * 1000);
  return operations_->waitformessage(appl_id, &wait);
}

bool CapiLibrary::GetVersion(std::array<std::uint8_t, 4>& version) {
  if (!Loaded()) return false;
  // Room for the four 32-bit numbers and more, should a library write a longer record.
  unsigned char buffer[64] = {};
  if (operations_->get_version(0, buffer) == nullptr) return false;
  for (std::size_t i = 0; i < version.size(); ++i) {
    std::uint32_t number = 0;
    std::memcpy(&number, buffer + 4 * i, sizeof number);
    version[i] = static_cast<std::uint8_t>(number);
  }
  return true;
}

unsigned CapiLibrary::GetProfile(unsigned controller, std::array<std::uint8_t, 64>& profile) {
  if (!Loaded()) return kCapiNotInstalled;
  return operations_->get_profile(controller, profile.data());
}

namespace {

// The process's CAPI while no other is installed: the library the setting names. It is loaded on
// first use; one that could not be loaded (or a changed setting) is looked for again only when the
// link asks whether CAPI is installed, once per session, and not on every poll of the message queue.
class SettingsCapi final : public CapiApi {
 public:
  bool Installed() override { return Current(true).Installed(); }
  std::uint16_t Register(unsigned message_buffer_size, unsigned max_logical_connections, unsigned max_data_blocks,
                         unsigned max_data_block_length, unsigned& error) override {
    return Current(false).Register(message_buffer_size, max_logical_connections, max_data_blocks,
                                   max_data_block_length, error);
  }
  unsigned Release(std::uint16_t appl_id) override { return Current(false).Release(appl_id); }
  unsigned PutMessage(std::uint16_t appl_id, const std::uint8_t* message) override {
    return Current(false).PutMessage(appl_id, message);
  }
  unsigned GetMessage(std::uint16_t appl_id, const std::uint8_t*& message) override {
    return Current(false).GetMessage(appl_id, message);
  }
  unsigned WaitForMessage(std::uint16_t appl_id, std::chrono::milliseconds timeout) override {
    return Current(false).WaitForMessage(appl_id, timeout);
  }
  bool GetVersion(std::array<std::uint8_t, 4>& version) override { return Current(false).GetVersion(version); }
  unsigned GetProfile(unsigned controller, std::array<std::uint8_t, 64>& profile) override {
    return Current(false).GetProfile(controller, profile);
  }

 private:
  CapiLibrary& Current(bool look_again) {
    std::lock_guard guard(lock_);
    const bool first = loaded_.empty();
    std::string name;
    if (first || look_again) name = platform::Profile().Get(settings::kCapiLibrary);
    if (first || (look_again && (!loaded_.back()->Loaded() || name != name_))) {
      // Libraries are never unloaded (see the header): an earlier one stays mapped.
      loaded_.push_back(std::make_unique<CapiLibrary>(name));
      name_ = name;
      if (!loaded_.back()->Loaded()) WriteTrace(EscapeOutsideText(loaded_.back()->Reason()));
    }
    return *loaded_.back();
  }

  std::mutex lock_;
  std::deque<std::unique_ptr<CapiLibrary>> loaded_;
  std::string name_;
};

struct Registry {
  std::mutex lock;
  SettingsCapi settings_capi;
  CapiApi* installed = nullptr;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // outlives every static destructor that might still call CAPI
  return *registry;
}

}  // namespace

CapiApi& Capi() {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  if (registry.installed != nullptr) return *registry.installed;
  return registry.settings_capi;
}

void InstallCapi(CapiApi* capi) {
  Registry& registry = TheRegistry();
  std::lock_guard guard(registry.lock);
  registry.installed = capi;
}

}  // namespace isdn
