// What the exchange's version text says: which system it is, which kind of database it holds, and
// whether a database file made on one exchange may be uploaded to another. Characters are counted
// from 0; a position beyond the end of a text matches nothing.
#pragma once

#include <optional>
#include <string_view>

#include "platform/system_kind.h"

// The message shown when the version text is not that of the chosen system; empty when it is.
[[nodiscard]] std::string_view SystemMismatchMessage(SystemKind system, std::string_view version);

// The message shown when a database file whose exchange version text is file_version may not be
// uploaded to the exchange with version; empty when it may.
[[nodiscard]] std::string_view DbFileMismatchMessage(SystemKind system, std::string_view file_version,
                                                      std::string_view version);

// "Version Type" from the version text, when the text decides it.
[[nodiscard]] std::optional<int> VersionTypeOf(std::string_view version);

// "DB Size Type" as the serial, USB and ISDN negotiations derive it: 0 or 1.
[[nodiscard]] int DbSizeTypeOf(std::string_view version);

// "DB Size Type" as the TCP negotiation derives it: 0 to 3.
[[nodiscard]] int TcpDbSizeTypeOf(std::string_view version, SystemKind system);
