// The display names of the exchange models, by the running program's "System Type" numbering.
#pragma once

#include <string_view>

// Empty for a value outside the list.
[[nodiscard]] std::string_view SystemDisplayName(int system_type);
