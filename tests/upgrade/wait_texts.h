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

}  // namespace frontend_test
