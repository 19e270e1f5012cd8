#include "frontend/system_names.h"

std::string_view SystemDisplayName(SystemKind system) {
  switch (system) {
    case SystemKind::kZel300: return "ZEL-300";
    case SystemKind::kZel300Exp: return "ZEL-300 Exp";
    case SystemKind::kZel100: return "ZEL-100";
    case SystemKind::kZel20: return "ZEL-20";
    case SystemKind::kToveBrix: return "TOVE BRIX";
    case SystemKind::kZel60: return "ZEL-60";
    case SystemKind::kToveBrixIp: return "TOVE BRIX IP";
    case SystemKind::kUnknown: return {};
  }
  return {};
}

std::string_view SystemRadioLabel(SystemKind system) {
  return system == SystemKind::kZel300Exp ? "ZEL-300E" : SystemDisplayName(system);
}
