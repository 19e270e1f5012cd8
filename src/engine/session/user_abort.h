// The user's request to end the running ISDN session. The progress dialog sets it on the
// user-interface thread when the user confirms Quit, and clears it when a session starts and when
// the result page has shown the abort; the ISDN session's waits read it on the worker thread and
// end the session at their next poll. It lives with the sessions because the engine reads it and
// never includes the front ends.
#pragma once

#include <atomic>

extern std::atomic<bool> g_bUserAbort;
