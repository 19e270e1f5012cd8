// The distribution's CAPI 2.0 library (libcapi20) loaded at run time, as the process's CapiApi.
// The library is named by the "ISDN"/"CapiLibrary" setting (a file name the system loader searches
// for, or a path). A library that is missing, or lacks any one of the operations the link uses, is
// a CAPI that is not installed, with the loader's reason in the trace file; so is a library whose
// own check finds no CAPI device, with the code it answered and its meaning.
//
// The Windows-shaped operations map onto Linux's libcapi20: registration takes no message buffer
// size (the library sizes its queue itself), version and profile are read per controller into a
// buffer, and a wait for the next message exists.
//
// A library once loaded stays loaded for the rest of the process: a registration made through it
// is released through it, also at program exit.
//
// Threads: Capi() and InstallCapi() may be called from any thread; the library's operations run on
// the thread that calls them, as libcapi20 allows one caller per application.
#pragma once

#include <memory>
#include <string>

#include "links/isdn/capi_api.h"
#include "platform/shared_library.h"

namespace isdn {

// CAPI's "not installed" (the operations of a library that could not be loaded return it).
inline constexpr unsigned kCapiNotInstalled = 0x1009;

class CapiLibrary final : public CapiApi {
 public:
  // Loads the library by name and looks up every operation.
  explicit CapiLibrary(const std::string& name);
  ~CapiLibrary() override;
  CapiLibrary(const CapiLibrary&) = delete;
  CapiLibrary& operator=(const CapiLibrary&) = delete;

  // True when the library and all its operations were found.
  [[nodiscard]] bool Loaded() const;
  // Why not, as the trace line says it: "CAPI library not loaded : <the loader's message>" or
  // "CAPI library has no <operation> : <the loader's message>"; "" when loaded.
  [[nodiscard]] const std::string& Reason() const;

  [[nodiscard]] bool Installed() override;
  [[nodiscard]] std::uint16_t Register(unsigned message_buffer_size, unsigned max_logical_connections,
                                       unsigned max_data_blocks, unsigned max_data_block_length,
                                       unsigned& error) override;
  [[nodiscard]] unsigned Release(std::uint16_t appl_id) override;
  [[nodiscard]] unsigned PutMessage(std::uint16_t appl_id, const std::uint8_t* message) override;
  [[nodiscard]] unsigned GetMessage(std::uint16_t appl_id, const std::uint8_t*& message) override;
  [[nodiscard]] unsigned WaitForMessage(std::uint16_t appl_id, std::chrono::milliseconds timeout) override;
  [[nodiscard]] bool GetVersion(std::array<std::uint8_t, 4>& version) override;
  [[nodiscard]] unsigned GetProfile(unsigned controller, std::array<std::uint8_t, 64>& profile) override;

 private:
  struct Operations;
  platform::SharedLibrary library_;
  std::unique_ptr<Operations> operations_;
  std::string reason_;
};

// The names libcapi20 exports for the operations the link uses, in the loader's order.
inline constexpr const char* kCapiOperations[] = {
    "capi20_isinstalled", "capi20_register",       "capi20_release",     "capi20_put_message",
    "capi20_get_message", "capi20_waitformessage", "capi20_get_version", "capi20_get_profile",
};

}  // namespace isdn
