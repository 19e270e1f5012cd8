// Opening a file the user chose (the database file to upload, or the file a download fills). Such a
// path may name anything: a folder, a named pipe whose open would wait for a writer for ever, a
// device. The open never blocks, and only a regular file is kept; anything else is refused with
// the reason, worded for a status line.
//
// The functions keep no state; any thread may call them.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/unique_fd.h"

namespace platform {

struct UserFile {
  UniqueFd fd;         // open when the path names a regular file that could be opened
  int error = 0;       // errno of a failed open; 0 when it opened, or when it is not a regular file
  off_t size = 0;      // the file's size when open
  std::string why_not;  // why it could not be used ("No such file or directory", "a folder"); empty when open
};

// Opens path with flags (O_RDONLY, O_WRONLY or O_RDWR, without O_CREAT) as a regular file.
[[nodiscard]] UserFile OpenUserFile(const std::string& path, int flags);

}  // namespace platform
