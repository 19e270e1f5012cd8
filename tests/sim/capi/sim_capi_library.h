// The simulated CAPI library as the tests load it: its folder (for LD_LIBRARY_PATH or the CAPI
// library setting), and a CapiApi over the library loaded by path, for tests of the library and
// of the connection manager over it.
//
// Threads: as CapiApi; the library's operations may be called from any thread.
#pragma once

#include <string>

#include "links/isdn/capi_api.h"
#include "platform/shared_library.h"

namespace sim {

// The folder that holds the simulated libcapi20.so.3.
[[nodiscard]] std::string CapiSimLibraryFolder();

class SimCapiLibrary : public isdn::CapiApi {
 public:
  // Loads the library by name or path; Loaded() tells whether it and all its operations were found.
  explicit SimCapiLibrary(const std::string& name);
  [[nodiscard]] bool Loaded() const { return loaded_; }

  bool Installed() override;
  std::uint16_t Register(unsigned message_buffer_size, unsigned max_logical_connections, unsigned max_data_blocks,
                         unsigned max_data_block_length, unsigned& error) override;
  unsigned Release(std::uint16_t appl_id) override;
  unsigned PutMessage(std::uint16_t appl_id, const std::uint8_t* message) override;
  unsigned GetMessage(std::uint16_t appl_id, const std::uint8_t*& message) override;
  unsigned WaitForMessage(std::uint16_t appl_id, std::chrono::milliseconds timeout) override;
  bool GetVersion(std::array<std::uint8_t, 4>& version) override;
  unsigned GetProfile(unsigned controller, std::array<std::uint8_t, 64>& profile) override;
  [[nodiscard]] int FileNo(std::uint16_t appl_id);

 private:
  platform::SharedLibrary library_;
  bool loaded_ = false;
  unsigned (*isinstalled_)() = nullptr;
  unsigned (*register_)(unsigned, unsigned, unsigned, unsigned*) = nullptr;
  unsigned (*release_)(unsigned) = nullptr;
  unsigned (*put_message_)(unsigned, unsigned char*) = nullptr;
  unsigned (*get_message_)(unsigned, unsigned char**) = nullptr;
  unsigned (*waitformessage_)(unsigned, struct timeval*) = nullptr;
  unsigned char* (*get_version_)(unsigned, unsigned char*) = nullptr;
  unsigned (*get_profile_)(unsigned, unsigned char*) = nullptr;
  int (*fileno_)(unsigned) = nullptr;
};

}  // namespace sim
