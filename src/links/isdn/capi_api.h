// CapiApi: the CAPI 2.0 operations the ISDN link uses, as the message layer and the connection
// manager call them. The process's CAPI is the distribution's CAPI 2.0 library, loaded at run time
// (capi_library.h); tests install a scripted one.
//
// The numbers are CAPI's: 0 is success, anything else an info value (0x1104: no message waiting).
// A message is the CAPI 2.0 wire form: its first two bytes are its total length, little-endian.
// Threads: the ISDN session's worker calls these; the installed object is shared by the process.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace isdn {

inline constexpr unsigned kCapiNoMessage = 0x1104;

class CapiApi {
 public:
  virtual ~CapiApi() = default;

  // True when CAPI is installed and usable.
  [[nodiscard]] virtual bool Installed() = 0;
  // Registers the application; the ApplID, or 0 with error set.
  [[nodiscard]] virtual std::uint16_t Register(unsigned message_buffer_size, unsigned max_logical_connections,
                                               unsigned max_data_blocks, unsigned max_data_block_length,
                                               unsigned& error) = 0;
  [[nodiscard]] virtual unsigned Release(std::uint16_t appl_id) = 0;
  // Hands a message to CAPI; the caller may reuse the message at once.
  [[nodiscard]] virtual unsigned PutMessage(std::uint16_t appl_id, const std::uint8_t* message) = 0;
  // The next message, valid until the next call; kCapiNoMessage when none is waiting. Never blocks.
  [[nodiscard]] virtual unsigned GetMessage(std::uint16_t appl_id, const std::uint8_t*& message) = 0;
  // Sleeps until a message is waiting (0) or for at most timeout (kCapiNoMessage).
  [[nodiscard]] virtual unsigned WaitForMessage(std::uint16_t appl_id, std::chrono::milliseconds timeout) = 0;
  // CAPI's major and minor version, then the manufacturer's, each cut to a byte.
  [[nodiscard]] virtual bool GetVersion(std::array<std::uint8_t, 4>& version) = 0;
  // The 64-byte profile of a controller (0: the general profile, whose first word is the number of
  // controllers).
  [[nodiscard]] virtual unsigned GetProfile(unsigned controller, std::array<std::uint8_t, 64>& profile) = 0;
};

// The process's CAPI. Until one is installed, the library named by the settings is loaded on first
// use; a library that cannot be loaded is a CAPI that is not installed.
[[nodiscard]] CapiApi& Capi();

// Makes capi the process's CAPI (nullptr: back to the library). The caller keeps it alive while it
// is installed.
void InstallCapi(CapiApi* capi);

}  // namespace isdn
