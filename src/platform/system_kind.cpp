#include "platform/system_kind.h"

#include "platform/profile_keys.h"
#include "platform/program_variant.h"

SystemKind ChosenSystemKind() { return platform::Variant().SystemKindOf(platform::Profile().Get(settings::kSystemType)); }
