// The send side's pacing of ZMODEM data: a pause after every data sub-packet, a sub-packet that
// waits for the receiver's answer (ZCRCQ) every so many, and the sub-packet length, chosen by
// link, system and line speed. On the modem link, and on TCP for the two largest systems, the
// pacing adapts: it slows down when the receiver asks for data again and speeds up when it
// acknowledges.
#pragma once

#include <cstdint>

struct Pacing {
  int nPacketDelay = 0;          // ms after every data sub-packet
  int nCountOfSendingZCRCQ = 1;  // every how many sub-packets one ends with ZCRCQ
};

// system_type: "System Type"; baud_setting: the stored "BaudRate" index; speed_index: the speed
// chosen for this session.
struct PacingInputs {
  std::uint16_t link_code;
  int system_type;
  int baud_setting;
  int speed_index;
};

class PacingControl {
 public:
  explicit PacingControl(const PacingInputs& inputs);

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
