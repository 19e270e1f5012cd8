#include "engine/zmodem/pacing.h"

#include <algorithm>

#include "links/link_code.h"

namespace {

// Lower bound first, then the upper one.
int Keep(int value, int low, int high) { return std::min(std::max(value, low), high); }

Pacing SerialPacing(int baud_setting) {
  switch (baud_setting) {
    case 0: return {0, 1600};
    case 1: return {0, 800};
    case 4: return {0, 200};
    case 5:
    case 6: return {40, 100};
    default: return {0, 400};
  }
}

int SerialSubPacketLength(int system_type, int baud_setting, int speed_index) {
  if (system_type == 0 || system_type == 1) return speed_index >= 4 ? 1024 : 256;  // above 9600 bit/s
  switch (baud_setting) {
    case 0: return 32;
    case 1: return 64;
    case 5:
    case 6: return 256;
    default: return 128;
  }
}

}  // namespace

PacingControl::PacingControl(const PacingInputs& in) {
  const bool big_system = in.system_type == 0 || in.system_type == 1;
  switch (LinkOf(in.link_code)) {
    case LINK_SERIAL:
      pacing_ = in.system_type == 0 ? Pacing{0, 25} : SerialPacing(in.baud_setting);
      start_traced_ = in.system_type != 0;
      sub_packet_length_ = SerialSubPacketLength(in.system_type, in.baud_setting, in.speed_index);
      break;
    case LINK_TCP:
      pacing_ = in.system_type == 0 ? Pacing{1, 100} : Pacing{60, 100000};
      sub_packet_length_ = big_system ? 128 : 1024;
      adapts_ = big_system;
      break;
    case LINK_MODEM:
      pacing_ = in.system_type == 0 ? Pacing{10, 4} : Pacing{10, 50};
      sub_packet_length_ = 512;
      adapts_ = true;
      modem_ = true;
      count_ceiling_ = big_system ? 4 : 50;
      break;
    case LINK_USB:
      pacing_ = big_system ? Pacing{0, 100} : Pacing{40, 100};
      start_traced_ = !big_system;
      sub_packet_length_ = big_system ? SerialSubPacketLength(in.system_type, in.baud_setting, in.speed_index) : 256;
      break;
    default:
      pacing_ = Pacing{0, 100};
      break;
  }
}

bool PacingControl::SlowDown() {
  if (!adapts_) return false;
  if (modem_) {
    pacing_.nPacketDelay = Keep(pacing_.nPacketDelay + 5, 5, 100);
    pacing_.nCountOfSendingZCRCQ = Keep(pacing_.nCountOfSendingZCRCQ / 2, 2, count_ceiling_);
  } else {
    pacing_.nPacketDelay = Keep(pacing_.nPacketDelay + 3, 1, 25);
    pacing_.nCountOfSendingZCRCQ = Keep(pacing_.nCountOfSendingZCRCQ - 5, 5, 150);
  }
  return true;
}

bool PacingControl::SpeedUp() {
  if (!adapts_) return false;
  if (modem_) {
    pacing_.nPacketDelay = Keep(pacing_.nPacketDelay - 5, 5, 100);
    pacing_.nCountOfSendingZCRCQ = Keep(pacing_.nCountOfSendingZCRCQ + 1, 2, count_ceiling_);
  } else {
    pacing_.nPacketDelay = Keep(pacing_.nPacketDelay - 5, 1, 25);
    pacing_.nCountOfSendingZCRCQ = Keep(pacing_.nCountOfSendingZCRCQ + 10, 5, 150);
  }
  return true;
}
