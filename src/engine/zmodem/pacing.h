// The send side's pacing of ZMODEM data: a pause after every data sub-packet, a sub-packet that
// waits for the receiver's answer (ZCRCQ) every so many, and the sub-packet length, chosen by
// link, system and line speed from the tables of the program's send form. On the modem link, and
// on TCP for the two largest systems, the pacing adapts: it slows down when the receiver asks for
// data again and speeds up when it acknowledges.
#pragma once

#include <array>
#include <cstdint>

#include "platform/system_kind.h"

struct Pacing {
  int nPacketDelay = 0;          // ms after every data sub-packet
  int nCountOfSendingZCRCQ = 1;  // every how many sub-packets one ends with ZCRCQ
};

// Where a link's sub-packet length comes from.
enum class SubPacketRule {
  kFixed,          // the cell's bytes
  kBySessionSpeed, // 1024 when the session's speed is above 9600 bit/s, else 256
  kByBaudSetting,  // by the stored "BaudRate": 0 → 32, 1 → 64, 5 and 6 → 256, any other → 128
};

// One cell of the pacing table: one link with one system.
struct PacingCell {
  Pacing start{};
  bool start_by_baud_setting = false;  // the starting pacing comes from the table's serial_by_baud
  bool start_traced = false;           // the starting values are written to the trace file
  SubPacketRule sub_packet_rule = SubPacketRule::kFixed;
  int sub_packet_bytes = 0;            // for kFixed
  bool adapts = false;
  int count_ceiling = 0;               // the modem link's highest nCountOfSendingZCRCQ
};

// A link's row: the ZEL-300, the ZEL-300E, and every other system.
struct PacingRow {
  PacingCell zel300;
  PacingCell zel300_exp;
  PacingCell other;
};

struct PacingTables {
  PacingRow serial;
  PacingRow tcp;
  PacingRow modem;
  PacingRow usb;
  // The starting pacing by the stored "BaudRate" (0 to 6), and for any other value.
  std::array<Pacing, 7> serial_by_baud;
  Pacing serial_by_other_baud;
};

// baud_setting: the stored "BaudRate" index; speed_index: the speed chosen for this session.
struct PacingInputs {
  std::uint16_t link_code;
  SystemKind system;
  int baud_setting;
  int speed_index;
};

class PacingControl {
 public:
  PacingControl(const PacingTables& tables, const PacingInputs& inputs);

  [[nodiscard]] const Pacing& Current() const { return pacing_; }
  [[nodiscard]] int SubPacketLength() const { return sub_packet_length_; }
  // The starting values are written to the trace file for these links and systems.
  [[nodiscard]] bool StartTraced() const { return start_traced_; }
  [[nodiscard]] bool Adapts() const { return adapts_; }

  // Each returns true when the pacing changed (then it is traced and the ZCRCQ count restarts).
  bool SlowDown();
  bool SpeedUp();

 private:
  Pacing pacing_;
  int sub_packet_length_ = 1024;
  bool start_traced_ = false;
  bool adapts_ = false;
  bool modem_ = false;
  int count_ceiling_ = 50;
};
