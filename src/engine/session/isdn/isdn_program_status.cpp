#include "engine/session/isdn/isdn_program_status.h"

#include <string>

namespace isdn_session {

std::string_view ProgramStatusName(int status) {
  if (status < 0 || status >= static_cast<int>(kProgramStatusNames.size())) return {};
  return kProgramStatusNames[static_cast<std::size_t>(status)];
}

std::string ProgramStatusLine(int status) {
  std::string line = "\n\n---------- Program Status : ";
  line += ProgramStatusName(status);
  line += " ----------\n\n";
  return line;
}

std::uint8_t IsdnServiceCode(int up_down_select) { return up_down_select == 1 ? 0x13 : 0x12; }

}  // namespace isdn_session
