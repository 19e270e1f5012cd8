#include "engine/session/version_checks.h"

namespace {

char At(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

bool OneOf(char c, std::string_view set) { return c != '\0' && set.find(c) != std::string_view::npos; }

}  // namespace

std::string_view SystemMismatchMessage(SystemKind system, std::string_view v) {
  const char c2 = At(v, 2);
  const char c3 = At(v, 3);
  switch (system) {
    case SystemKind::kZel300:
      return OneOf(c2, "38") ? "" : "This is not ZEL-300 system. Select the proper system again";
    case SystemKind::kZel300Exp:
      return c2 == '6' && OneOf(c3, "02") ? "" : "This is not ZEL-300 Exp system. Select the proper system again";
    case SystemKind::kZel100:
      return c2 == '9' ? "" : "This is not ZEL-100 system. Select the proper system again";
    case SystemKind::kZel20:
      return c2 == '6' && OneOf(c3, "67") ? "" : "This is not ZEL-20 system. Select the proper system again";
    case SystemKind::kToveBrix:
      return c2 == '8' && c3 == '4' ? "" : "This is not TOVE BRIX system. Select the proper system again";
    case SystemKind::kZel60:
      return c2 == '8' && c3 == '8' ? "" : "This is not ZEL-60 system. Select the proper system again";
    case SystemKind::kToveBrixIp:
      return c2 == '6' && c3 == '8' ? "" : "This is not TOVE BRIX IP system. Select the proper system again";
    case SystemKind::kUnknown:
      return "";
  }
  return "";
}

std::string_view DbFileMismatchMessage(SystemKind system, std::string_view h, std::string_view v) {
  const char h2 = At(h, 2);
  const char h3 = At(h, 3);
  const char v2 = At(v, 2);
  const char v3 = At(v, 3);
  if (h3 == '0' && v3 == '1') return "You're not allowed to upload QT60P file to QT61P system";
  switch (system) {
    case SystemKind::kZel300:
      if (h2 == '3' && v2 == '8') return "This is ZEL-300 Hotel system. Select the Hotel file again";
      if (h2 == '8' && v2 == '3') return "This is ZEL-300 Office system. Select the Office file again";
      if (!OneOf(h2, "38")) return "This is not the DB File of ZEL-300 ";
      return "";
    case SystemKind::kZel300Exp:
      return h2 == '6' && (h3 == '0' || v3 == '2') ? "" : "This is not the DB File of ZEL-300 Exp ";
    case SystemKind::kZel100:
      if (h2 != '9') return "This is not the DB File of ZEL-100 ";
      if (h3 == '0' && v3 == '2') return "This is Hotel system. Select the Hotel file again";
      if (h3 == '2' && v3 == '0') return "This is Office system. Select the Office file again";
      return "";
    case SystemKind::kZel20:
      return h2 == '6' && OneOf(h3, "67") ? "" : "This is not the DB File of ZEL-20 ";
    case SystemKind::kToveBrix:
      return h2 == '8' && h3 == '4' ? "" : "This is not the DB File of TOVE BRIX ";
    case SystemKind::kZel60:
      return h2 == '8' && h3 == '8' ? "" : "This is not the DB File of ZEL-60 ";
    case SystemKind::kToveBrixIp:
      return h2 == '6' && h3 == '8' ? "" : "This is not the DB File of TOVE BRIX IP ";
    case SystemKind::kUnknown:
      return "";
  }
  return "";
}

std::optional<int> VersionTypeOf(std::string_view v) {
  if (At(v, 2) != '9') return std::nullopt;
  if (At(v, 3) == '0') return 0;
  if (At(v, 3) == '1') return 1;
  return std::nullopt;
}

int DbSizeTypeOf(std::string_view v) { return OneOf(At(v, 6), "12AB") ? 0 : 1; }

int TcpDbSizeTypeOf(std::string_view v, SystemKind system) {
  const char c6 = At(v, 6);
  if (!OneOf(c6, "3C")) return 0;
  if (OneOf(At(v, 8), "789")) return 2;
  if (system == SystemKind::kZel300 && At(v, 2) == '8') return 3;
  return 1;
}
