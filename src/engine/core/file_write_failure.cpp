#include "engine/core/file_write_failure.h"

#include <cerrno>

#include "logging/outside_text.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "platform/error_text.h"

std::string FileWriteCause(int error) {
  switch (error) {
    case ENOSPC: return "no space left on the disk";
    case EDQUOT: return "the disk quota is used up";
    case EFBIG: return "the file is larger than the file-size limit allows";
    case EACCES:
    case EPERM: return "no permission to write it";
    case EROFS: return "the disk is read-only";
    case EIO: return "the disk reported an input/output error";
    default: return platform::ErrorText(error);
  }
}

std::string FileWriteFailureLine(std::string_view path, int error) {
  return FormatText("DB file can't be written (%s) : %s", FileWriteCause(error).c_str(),
                    EscapeOutsideText(path).c_str());
}

void ReportFileWriteFailure(std::string_view path, int error) {
  if (error == 0) return;
  AddStatusLine(FileWriteFailureLine(path, error));
}
