#include "dbtool/system_names.h"

#include "platform/program_variant.h"

std::string_view SystemDisplayName(int system_type) {
  // swlift lists ZEL-100 before ZEL-300E.
  const bool upgrade = !platform::Variant().moves_databases;
  switch (system_type) {
    case 0: return "ZEL-300";
    case 1: return upgrade ? "ZEL-100" : "ZEL-300 Exp";
    case 2: return upgrade ? "ZEL-300 Exp" : "ZEL-100";
    case 3: return "ZEL-20";
    case 4: return "TOVE BRIX";
    case 5: return "ZEL-60";
    case 6: return "TOVE BRIX IP";
    default: return {};
  }
}
