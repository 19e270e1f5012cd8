// The texts the result page shows for a session's result code; empty for codes without one.
#pragma once

#include <string_view>

[[nodiscard]] std::string_view SessionResultText(int code);

// The text shown after the user aborted a session.
[[nodiscard]] std::string_view UserAbortText();
