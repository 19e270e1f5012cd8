// The user's database file as an upload needs it, and the status lines that say why it cannot be
// used. An upload is refused before the session touches the exchange when the file cannot be read
// at all (missing, a folder, a named pipe, a device, no read access, empty), and before a block is
// announced when the file ends inside that block: the exchange is never asked to take a database
// the file does not hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writes the reason (when there is one) and then "Selected DB file doesn't have valid header !!".
void RefuseDbFile(std::string_view why_not, const std::string& path);

// True when the file can be opened for reading as a regular file with something in it; otherwise
// the refusal's lines are written.
[[nodiscard]] bool UploadFileReadable(const std::string& path);

// True when the file holds the block that ends at file offset end; otherwise a status line says
// how short it is.
[[nodiscard]] bool UploadFileHoldsBlock(const std::string& path, std::uint64_t end);
