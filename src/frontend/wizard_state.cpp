#include "frontend/wizard_state.h"

int g_nProgramStep = STEP_SYSTEM_SELECT;
bool g_bSessionRunning = false;
std::string g_szStartDir;
bool g_bStartDirValid = false;
std::string g_szStartStamp;
