// Why the database file could not be written, in the words the technician reads in the monitor and
// the trace file. A download that fails on the PC's side (a full disk, a file-size limit, a file
// that may not be written) is not the exchange's fault and not the line's: the technician must see
// that at once, with the file, to free space or choose another folder before the next attempt.
// Every data phase that writes the file (ZMODEM and FAST receive, the ISDN download) and the
// download's own file steps report through here, so each cause is worded once.
//
// The functions keep no state; any thread may call them.
#pragma once

#include <string>
#include <string_view>

// The cause of a failed write of a file, for the error number the system gave ("no space left on
// the disk"); the system's own text for a number without a wording of ours.
[[nodiscard]] std::string FileWriteCause(int error);

// "DB file can't be written (<cause>) : <path>".
[[nodiscard]] std::string FileWriteFailureLine(std::string_view path, int error);

// Writes that line as a status line (monitor and trace file). Nothing for error 0: without the
// system's reason there is no cause to name.
void ReportFileWriteFailure(std::string_view path, int error);
