// The display names of the exchange families.
#pragma once

#include <string_view>

#include "platform/system_kind.h"

// Empty for kUnknown.
[[nodiscard]] std::string_view SystemDisplayName(SystemKind system);

// The label of the system's radio on the system selection page ("ZEL-300E" where the display name
// reads "ZEL-300 Exp").
[[nodiscard]] std::string_view SystemRadioLabel(SystemKind system);
