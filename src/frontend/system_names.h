// The display names of the exchange families.
#pragma once

#include <string_view>

#include "platform/system_kind.h"

// Empty for kUnknown.
[[nodiscard]] std::string_view SystemDisplayName(SystemKind system);
