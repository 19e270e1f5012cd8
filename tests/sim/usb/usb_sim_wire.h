// What the simulated vendor USB library and the exchange's side say to each other over the Unix
// socket at TOVE_BRIX_SIM_SOCKET. hOpenDevice connects two SOCK_SEQPACKET lines there:
//   - the device line carries data only: one library write is one packet to the exchange, one
//     exchange write is one packet the library's reads deliver;
//   - the control line carries fixed-size records (ControlRecord) both ways.
// The first packet on each line is a Hello that says which line it is and the device's token, so
// the listener can pair the two lines of one open. The listener answers on the control line with
// kWelcome (and the faults this device is to play) or kRefused (no device). Afterwards the
// library sends kSetupPacket and kClose, each answered with kAck so that the caller's next step
// sees it recorded, and the exchange's side sends kRemove when the device is pulled out.
//
// Both sides are built from this header in the same build, so no versioning.
#pragma once

#include <cstdint>

namespace sim::usb_wire {

inline constexpr std::uint32_t kMagic = 0x5542'5342;  // "USBS"

enum class Line : std::uint32_t { kDevice = 1, kControl = 2 };

struct Hello {
  std::uint32_t magic = kMagic;
  Line line = Line::kDevice;
  std::uint64_t token = 0;  // the same on both lines of one open
};

enum class Kind : std::uint32_t {
  kWelcome = 1,      // exchange → library: the device is there; faults follow in the record
  kRefused = 2,      // exchange → library: no device
  kRemove = 3,       // exchange → library: the device was pulled out
  kAck = 4,          // exchange → library: the last kSetupPacket or kClose is recorded
  kSetupPacket = 5,  // library → exchange: dwSendSetupPacket's arguments
  kClose = 6,        // library → exchange: CloseDevice, an orderly close
};

// The library's faults (see UsbLibraryFaults); a call number of 0 means none.
struct Faults {
  std::int32_t shortened_write = 0;
  std::int32_t shortened_by = 1;
  std::int32_t short_read = 0;
  std::int32_t short_read_bytes = 1;
  std::int32_t overlong_read = 0;
  std::int32_t overlong_write = 0;
  std::int32_t reads_never_wait = 0;
};

struct SetupPacket {
  std::uint32_t request_type = 0;
  std::uint32_t request = 0;
  std::uint32_t length = 0;
  std::uint32_t value = 0;
  std::uint32_t index = 0;
  std::uint32_t extra = 0;
  std::uint32_t writes_before = 0;  // device writes made before this call
};

struct ControlRecord {
  Kind kind = Kind::kAck;
  Faults faults{};      // kWelcome
  SetupPacket setup{};  // kSetupPacket
};

}  // namespace sim::usb_wire
