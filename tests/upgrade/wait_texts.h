// What swlift tells the user at the end of an upgrade, as the tests expect to read it.
#pragma once

namespace frontend_test {

inline constexpr char kKoreanWait[] =
    "RCU SW가 성공적으로 전송되었습니다. 이제, ZEL시스템은 업그레이드되고 있습니다. 자동적으로 RESET될 때까지 절대로 "
    "ZEL시스템을 reset하지 마십시오.";
inline constexpr char kEnglishWait[] =
    "RCU S/W was successfully transferred. Now, the ZEL is upgrading itself. Never reset the ZEL system until it will "
    "be automatically reset.";
inline constexpr char kUpgradeFailure[] = "Fail to upgrade RC S/W !\nSee Monitor dialog or trace file";
// The failure after a FLASH_UP_REQ that went out unacknowledged: the exchange may be flashing.
inline constexpr char kEnglishFlashUpUnanswered[] =
    "Fail to upgrade RC S/W !\n"
    "The flash-up request was sent, but the ZEL did not acknowledge it.\n"
    "The ZEL may be flashing its new S/W now: never reset it or switch it off.\n"
    "Wait a few minutes (it resets itself when it is done), then check its S/W version.\n"
    "See Monitor dialog or trace file";
inline constexpr char kKoreanFlashUpUnanswered[] =
    "RCU S/W 업그레이드에 실패했습니다 !\n"
    "플래시 업 요청은 전송되었으나 ZEL시스템이 응답하지 않았습니다.\n"
    "ZEL시스템이 지금 새 S/W를 플래시하고 있을 수 있습니다. 절대로 ZEL시스템을 reset하거나 전원을 끄지 마십시오.\n"
    "몇 분 동안 기다린 후 (끝나면 자동적으로 RESET됩니다) ZEL시스템의 S/W 버전을 확인하십시오.\n"
    "Monitor 창 또는 trace 파일을 보십시오.";

}  // namespace frontend_test
