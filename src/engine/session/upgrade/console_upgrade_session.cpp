#include "engine/session/upgrade/console_upgrade_session.h"

namespace upgrade {

ConsoleLinkTexts ConsoleUpgradeTexts(std::string connect) {
  return {
      .connect = std::move(connect),
      .connect_success = "Connecting to system...Success",
      .connect_failure = "Connecting to system...Fail",
      .access = ".Accessing system.",
      .access_success = "Accessing system...Success",
      .access_failure = "Accessing system...Fail",
      .disconnect = "Disconnecting.",
      .disconnect_success = "Disconnecting...Success",
  };
}

}  // namespace upgrade
