// The calling thread's id as the system knows it (what ps and the trace file show), for trace lines
// that name a thread.
#pragma once

namespace platform {

[[nodiscard]] unsigned ThreadId();

}  // namespace platform
