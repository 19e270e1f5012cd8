#include "engine/zmodem/pacing.h"

#include <algorithm>

#include "links/link_code.h"

namespace {

// Lower bound first, then the upper one.
int Keep(int value, int low, int high) { return std::min(std::max(value, low), high); }

int SubPacketLengthOf(const PacingCell& cell, int baud_setting, int speed_index) {
  switch (cell.sub_packet_rule) {
    case SubPacketRule::kFixed: return cell.sub_packet_bytes;
    case SubPacketRule::kBySessionSpeed: return speed_index >= 4 ? 1024 : 256;  // above 9600 bit/s
    case SubPacketRule::kByBaudSetting:
      switch (baud_setting) {
        case 0: return 32;
        case 1: return 64;
        case 5:
        case 6: return 256;
        default: return 128;
      }
  }
  return 128;
}

const PacingRow* RowOf(const PacingTables& tables, std::uint16_t link_code) {
  switch (LinkOf(link_code)) {
    case LINK_SERIAL: return &tables.serial;
    case LINK_TCP: return &tables.tcp;
    case LINK_MODEM: return &tables.modem;
    case LINK_USB: return &tables.usb;
    default: return nullptr;
  }
}

const PacingCell& CellOf(const PacingRow& row, SystemKind system) {
  switch (system) {
    case SystemKind::kZel300: return row.zel300;
    case SystemKind::kZel300Exp: return row.zel300_exp;
    default: return row.other;
  }
}

}  // namespace

PacingControl::PacingControl(const PacingTables& tables, const PacingInputs& in) {
  const PacingRow* row = RowOf(tables, in.link_code);
  if (row == nullptr) {  // a link without pacing of its own (ISDN moves its data itself)
    pacing_ = Pacing{0, 100};
    return;
  }
  const PacingCell& cell = CellOf(*row, in.system);
  if (cell.start_by_baud_setting) {
    pacing_ = in.baud_setting >= 0 && in.baud_setting < static_cast<int>(tables.serial_by_baud.size())
                  ? tables.serial_by_baud[static_cast<std::size_t>(in.baud_setting)]
                  : tables.serial_by_other_baud;
  } else {
    pacing_ = cell.start;
  }
  start_traced_ = cell.start_traced;
  sub_packet_length_ = SubPacketLengthOf(cell, in.baud_setting, in.speed_index);
  adapts_ = cell.adapts;
  modem_ = LinkOf(in.link_code) == LINK_MODEM;
  count_ceiling_ = cell.count_ceiling;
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
