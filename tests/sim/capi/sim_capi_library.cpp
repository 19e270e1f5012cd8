#include "sim/capi/sim_capi_library.h"

#include <sys/time.h>

#include <cstring>

namespace sim {

std::string CapiSimLibraryFolder() { return ZEL_SIM_CAPI_LIBRARY_DIR; }

SimCapiLibrary::SimCapiLibrary(const std::string& name) {
  loaded_ = library_.Load(name) && library_.Find("capi20_isinstalled", isinstalled_) &&
            library_.Find("capi20_register", register_) && library_.Find("capi20_release", release_) &&
            library_.Find("capi20_put_message", put_message_) && library_.Find("capi20_get_message", get_message_) &&
            library_.Find("capi20_waitformessage", waitformessage_) &&
            library_.Find("capi20_get_version", get_version_) && library_.Find("capi20_get_profile", get_profile_) &&
            library_.Find("capi20_fileno", fileno_);
}

bool SimCapiLibrary::Installed() { return loaded_ && isinstalled_() == 0; }

std::uint16_t SimCapiLibrary::Register(unsigned, unsigned max_logical_connections, unsigned max_data_blocks,
                                       unsigned max_data_block_length, unsigned& error) {
  unsigned appl_id = 0;
  error = register_(max_logical_connections, max_data_blocks, max_data_block_length, &appl_id);
  return error == 0 ? static_cast<std::uint16_t>(appl_id) : 0;
}

unsigned SimCapiLibrary::Release(std::uint16_t appl_id) { return release_(appl_id); }

unsigned SimCapiLibrary::PutMessage(std::uint16_t appl_id, const std::uint8_t* message) {
  return put_message_(appl_id, const_cast<unsigned char*>(message));
}

unsigned SimCapiLibrary::GetMessage(std::uint16_t appl_id, const std::uint8_t*& message) {
  unsigned char* got = nullptr;
  const unsigned code = get_message_(appl_id, &got);
  message = got;
  return code;
}

unsigned SimCapiLibrary::WaitForMessage(std::uint16_t appl_id, std::chrono::milliseconds timeout) {
  timeval wait{};
  wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  wait.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  return waitformessage_(appl_id, &wait);
}

bool SimCapiLibrary::GetVersion(std::array<std::uint8_t, 4>& version) {
  unsigned char buffer[16] = {};
  if (get_version_(0, buffer) == nullptr) return false;
  for (int i = 0; i < 4; ++i) version[i] = buffer[4 * i];
  return true;
}

unsigned SimCapiLibrary::GetProfile(unsigned controller, std::array<std::uint8_t, 64>& profile) {
  return get_profile_(controller, profile.data());
}

int SimCapiLibrary::FileNo(std::uint16_t appl_id) { return fileno_(appl_id); }

}  // namespace sim
