#include "engine/session/read_dump.h"

#include "logging/status_lines.h"
#include "logging/trace_file.h"
#include "platform/program_variant.h"

void ReportReadDump(std::string_view dump) {
  if (platform::Variant().reads_reported_as_status) {
    AddStatusLine(dump);
  } else {
    WriteTrace(dump);
  }
}
