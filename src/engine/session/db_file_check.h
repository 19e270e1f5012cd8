// The user's database file as an upload needs it, and the status lines that say why it cannot be
// used. An upload is refused before the session touches the exchange when the file cannot be read
// at all (missing, a folder, a named pipe, a device, no read access, empty), and before a block is
// announced when the file ends inside that block: the exchange is never asked to take a database
// the file does not hold. A download is refused before the session touches the exchange when it
// could not end in the user's file: something other than a file stands in its place (a folder, a
// named pipe), or its folder takes no new file (missing, read-only); otherwise the whole database
// would cross the line only for the finished file to find no place.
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

// True when a download may end in the file at path (or, when path is a symbolic link, in the file
// the link leads to): nothing or a regular file is there, and its folder takes new files;
// otherwise a status line says why not.
[[nodiscard]] bool DownloadTargetUsable(const std::string& path);
