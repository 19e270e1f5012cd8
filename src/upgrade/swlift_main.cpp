// swlift: sends main-board software (an image file) to an exchange, which checks and flashes it.
#include <QLocale>

#include "engine/session/session_worker.h"
#include "frontend/program_main.h"
#include "upgrade/swlift_pages.h"

int main(int argc, char* argv[]) {
  return RunProgram(argc, argv, platform::kSwliftVariant, [] {
    // The board warning speaks the language of the user's system.
    return std::make_unique<SwliftPages>(QLocale::system().language(), UpgradeSessions());
  });
}
