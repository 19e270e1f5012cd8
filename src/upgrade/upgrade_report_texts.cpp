#include "upgrade/upgrade_report_texts.h"

#include <string>

#include "engine/session/session_state.h"
#include "engine/session/upgrade/flash_up_unanswered.h"
#include "platform/program_variant.h"

namespace {

// The monitor's lines between the failure's first line and the pointer to the monitor.
const std::string& EnglishFlashUpUnansweredText() {
  static const std::string text = [] {
    std::string out = "Fail to upgrade RC S/W !\n";
    for (const std::string_view line : kFlashUpUnansweredLines) {
      out += line;
      out += '\n';
    }
    out += "See Monitor dialog or trace file";
    return out;
  }();
  return text;
}

}  // namespace

bool ReportsInKorean(std::string_view version) { return version.starts_with("QT"); }

std::string_view FlashUpUnansweredTextFor(std::string_view version) {
  if (ReportsInKorean(version)) {
    return "RCU S/W 업그레이드에 실패했습니다 !\n"
           "플래시 업 요청은 전송되었으나 ZEL시스템이 응답하지 않았습니다.\n"
           "ZEL시스템이 지금 새 S/W를 플래시하고 있을 수 있습니다. 절대로 ZEL시스템을 reset하거나 전원을 끄지 "
           "마십시오.\n"
           "몇 분 동안 기다린 후 (끝나면 자동적으로 RESET됩니다) ZEL시스템의 S/W 버전을 확인하십시오.\n"
           "Monitor 창 또는 trace 파일을 보십시오.";
  }
  return EnglishFlashUpUnansweredText();
}

std::string_view UpgradeFailureText() {
  if (g_bFlashUpUnanswered) return FlashUpUnansweredTextFor(g_strVersion.Get());
  return platform::Variant().failure_report_text;
}
