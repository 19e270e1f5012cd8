// swlift's front-end tests, under swlift's variant.
#include "offscreen_test_main.h"

int main(int argc, char* argv[]) { return RunOffscreenTests(argc, argv, platform::kSwliftVariant); }
