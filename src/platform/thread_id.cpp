#include "platform/thread_id.h"

#include <unistd.h>

namespace platform {

unsigned ThreadId() { return static_cast<unsigned>(::gettid()); }

}  // namespace platform
