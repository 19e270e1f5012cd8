// The wizard's process-wide state: the step that chooses the next page, and the flags the pages
// and the progress dialog share. All of it is written and read on the user-interface thread;
// g_bUserAbort, which the ISDN session polls, is the sessions' (engine/session/user_abort.h).
#pragma once

#include <atomic>
#include <string>

#include "engine/session/user_abort.h"

enum ProgramStep : int {
  STEP_SYSTEM_SELECT = 0,
  STEP_CONNECTION_TYPE = 1,
  STEP_USER_INFO = 2,
  STEP_PROGRESS = 3,
  STEP_RESULT = 5,
  STEP_DONE = 6,
  STEP_QUIT = 7,
};

extern int g_nProgramStep;
extern bool g_bSessionRunning;

// The working folder at start-up (the trace file's folder) and whether it could be read.
extern std::string g_szStartDir;
extern bool g_bStartDirValid;
extern std::string g_szStartStamp;
