// The ISDN protocol file (".prt"): the trace into which the CAPI message layer, the connection
// manager and the ISDN sessions write their lines and the dumps of the CAPI messages they put and
// fetch. Nothing is written while no protocol file is open: the session opens it by the path it
// builds and closes it at its end.
//
// Every text goes through one text buffer of kProtocolTextSize bytes: a longer text is cut to fit
// and ends with kProtocolTextCut. Each text reaches the file whole and is flushed at once, so the
// file is complete up to its last line even when the program stops abruptly.
//
// No password reaches the file: the payload of a PASSWORD_REQ frame inside a dumped data block is
// written "**" per byte.
//
// Threads: the ISDN session's worker only (the module state is not locked). ResetCapiProtocol puts
// everything back as at program start, for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "links/isdn/capi_message.h"

namespace isdn {

// Set by the ISDN session at its start from its trace level: verbose at levels 0 and 1 (the
// "Put/Get CAPI message" lines, data blocks), detailed at level 0 only (message dumps, CAPI errors).
extern bool g_bIsdnVerbose;
extern bool g_bIsdnDetailTrace;

// Sets both flags from an ISDN trace level: 0 "Print all the details" (verbose and detailed),
// 1 "Print all in a short form" (verbose), 2 "Print minimum" (neither).
void SetIsdnTraceLevel(int level);

inline constexpr std::size_t kProtocolTextSize = 9216;
// What ends a text cut to fit the text buffer.
inline constexpr std::string_view kProtocolTextCut = " ...\n";

// The kinds of text the output callback receives.
inline constexpr int kProtocolMessageDump = 1;
inline constexpr int kProtocolLine = 2;

// Creates or empties the file at path and opens it for text output; on success the protocol output
// goes there (true). On failure nothing is installed (false). A file open before is closed first.
[[nodiscard]] bool OpenProtocolFile(const std::string& path);
// Ends the protocol output (the session's close step).
void CloseProtocolFile();
[[nodiscard]] bool ProtocolFileIsOpen();
// The path of the open (or last opened) protocol file.
[[nodiscard]] const std::string& ProtocolFilePath();

// One text, formatted as printf does; nothing while no file is open.
void ProtocolPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The dump of one wire message (readable bytes: message): its name, ApplID, number, length and the
// process clock, then one line per parameter. Nothing while no file is open.
void DumpCapiMessage(std::span<const std::uint8_t> message);
// The parameter lines of a decoded record from the list position its cursor stands at, up to the
// end marker of that level, at the given depth (1 the top level).
void DumpCapiParameters(std::string& text, CapiMessage& message, int depth);
// Letters, digits and blanks as themselves, other bytes as hex in <..> runs ("<80>12", "<00 80>A");
// a masked byte is written "**" in its run.
void PrintCapiBytes(std::string& text, std::span<const std::uint8_t> bytes, const std::vector<bool>* masked = nullptr);
// PrintCapiBytes of a struct's contents (behind its length byte or 0xFF and the 16-bit length).
void PrintCapiStruct(std::string& text, CapiStruct structure);
// "\nData block : " and the block's bytes as "%02x" each ("**" for a password's), then "\n".
void ProtocolDataBlock(std::span<const std::uint8_t> block);

// The output while the file is open: writes text unchanged; after a message dump, one line for
// each of Info, Reason and Reason_B3 that is not 0 with its text. Flushes the file.
void ProtocolFileCallback(std::string_view text, int kind, std::span<const std::uint8_t> message);

// The clock of the dumps' first line, milliseconds since the program started (tests set their own;
// nullptr: back to the process clock).
void SetProtocolClock(std::function<std::chrono::milliseconds()> clock);

// Closes the file, clears both trace flags and the clock: the state at program start.
void ResetCapiProtocol();

}  // namespace isdn
