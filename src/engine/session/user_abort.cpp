#include "engine/session/user_abort.h"

std::atomic<bool> g_bUserAbort{false};
