// The modem list read from and written to the settings.
#include "platform/telephony/modem_lines.h"

namespace settings {

std::string ModemLineKey(std::uint32_t line, std::string_view field) {
  std::string key = "Line" + std::to_string(line);
  key += field;
  return key;
}

}  // namespace settings

namespace platform::telephony {

std::vector<LineConfig> ReadModemLines(const ProfileStore& profile) {
  std::vector<LineConfig> lines;
  for (std::uint32_t n = 0;; ++n) {
    LineConfig line;
    line.device_path = profile.GetString(settings::kModemsSection, settings::ModemLineKey(n, "Device"), "");
    if (line.device_path.empty()) break;
    line.name = profile.GetString(settings::kModemsSection, settings::ModemLineKey(n, "Name"), line.device_path);
    line.init_string = profile.GetString(settings::kModemsSection, settings::ModemLineKey(n, "Init"),
                                         settings::kModemLineInitDefault);
    lines.push_back(std::move(line));
  }
  return lines;
}

Status WriteModemLine(ProfileStore& profile, std::uint32_t device, const LineConfig& config) {
  if (device > ReadModemLines(profile).size()) return Status::kBadDeviceId;
  if (config.device_path.empty()) return Status::kOperationFailed;
  const bool written =
      profile.WriteString(settings::kModemsSection, settings::ModemLineKey(device, "Device"), config.device_path) &&
      profile.WriteString(settings::kModemsSection, settings::ModemLineKey(device, "Name"), config.name) &&
      profile.WriteString(settings::kModemsSection, settings::ModemLineKey(device, "Init"), config.init_string);
  return written ? Status::kOk : Status::kOperationFailed;
}

}  // namespace platform::telephony
