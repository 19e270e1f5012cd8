// The system's reason for an error number, as a short English text ("Permission denied"), for the
// status lines that follow an error code. The text never depends on the user's language: status
// lines and trace files are read by the maintainers as well as by the technician.
//
// Any thread may call it.
#pragma once

#include <string>

namespace platform {

// "Permission denied" for EACCES; "Unknown error <n>" for a number the system has no text for.
[[nodiscard]] std::string ErrorText(int error);

}  // namespace platform
