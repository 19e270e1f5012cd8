// The modem list: the data modems a technician has configured, as settings (like the COM ports'
// device paths). Section "Modems"; line device n (0, 1, ...) is "Line<n>Device" (the modem's tty,
// for example /dev/ttyUSB0; the list ends at the first n without one), "Line<n>Name" (what the
// modem dialog shows; default: the device path) and "Line<n>Init" (the initialisation string sent
// before each dial; default "ATZ").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile_store.h"
#include "platform/telephony/telephony.h"

namespace settings {

inline constexpr std::string_view kModemsSection = "Modems";
inline constexpr std::string_view kModemLineInitDefault = "ATZ";

// "Line<n><field>", field one of "Device", "Name", "Init".
[[nodiscard]] std::string ModemLineKey(std::uint32_t line, std::string_view field);

}  // namespace settings

namespace platform::telephony {

// The configured lines in device order.
[[nodiscard]] std::vector<LineConfig> ReadModemLines(const ProfileStore& profile);

// Stores line device n's configuration. n may be the next free number (a new line); a device path
// is required (it is what keeps the list going).
[[nodiscard]] Status WriteModemLine(ProfileStore& profile, std::uint32_t device, const LineConfig& config);

}  // namespace platform::telephony
