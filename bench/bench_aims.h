// How a benchmark states one of the project's aims: the measured ratio beside the aim and whether
// it is met. An aim that is not met is reported, not failed: the figures guide the work, and
// neither the build nor CI depends on them (a loaded machine measures worse than an idle one).
#pragma once

#include <cstdio>

enum class AimKind { kAtMost, kAtLeast };

// Prints "aim: <what> <ratio> (aim <= or >= <aim>): met" or "... NOT met"; returns whether it is met.
inline bool PrintAim(const char* what, double measured, AimKind kind, double aim) {
  const bool met = kind == AimKind::kAtMost ? measured <= aim : measured >= aim;
  std::printf("aim: %-44s %6.3f (aim %s %.2f): %s\n", what, measured, kind == AimKind::kAtMost ? "<=" : ">=", aim,
              met ? "met" : "NOT met");
  return met;
}
