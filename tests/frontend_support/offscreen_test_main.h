// The main of a front end's test program: one Qt application on the offscreen platform (one screen
// of 1024 x 768, or the size ZEL_TEST_SCREEN names), its own runtime folder, the program's variant
// selected, then every test.
#pragma once

#include "platform/program_variant.h"

[[nodiscard]] int RunOffscreenTests(int argc, char* argv[], const platform::ProgramVariant& variant);
