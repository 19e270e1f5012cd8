// Where the dump of what a session read goes: the trace file, or in a program that reports its
// reads as status lines (swlift) a status line. Shared by the serial and TCP frame receivers.
#pragma once

#include <string_view>

void ReportReadDump(std::string_view dump);
