#include "engine/session/upgrade/flash_up_unanswered.h"

#include "engine/session/session_state.h"
#include "logging/status_lines.h"

void ReportFlashUpUnanswered() {
  for (const std::string_view line : kFlashUpUnansweredLines) AddStatusLine(line);
  g_bFlashUpUnanswered = true;
}
