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
// Both sides are built from this header in the same build, so no versioning; the records are
// sent as they lie in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace sim {

// Faults only a library can make, counted per opened device: writes by call (1 = the first write
// after the open; with shortened_from_length only the writes at least that long are counted),
// reads by the reads that deliver bytes (a read that found nothing in its short wait does not
// count, so a fault lands on the same packet however the reader polls).
struct UsbLibraryFaults {
  int refused_opens = 0;                  // the next this many hOpenDevice give -1
  std::optional<int> shortened_write;     // this write sends and reports shortened_by bytes fewer,
  int shortened_writes = 1;               // and so do the counted writes after it, this many in all
  int shortened_by = 1;
  std::size_t shortened_from_length = 0;  // only writes of at least this many bytes are counted
  std::optional<int> short_read;          // this read delivers only short_read_bytes (the rest is kept)
  int short_read_bytes = 1;
  std::optional<int> overlong_read;       // this read reports one byte more than asked
  std::optional<int> overlong_write;      // this write reports one byte more than its length
  bool reads_never_wait = false;          // a read with nothing there gives 0 at once (else ~10 ms)
};

// One dwSendSetupPacket call, as the library told it.
struct UsbSetupPacket {
  std::uint8_t request_type = 0;
  std::uint8_t request = 0;
  std::uint16_t length = 0;
  std::uint16_t value = 0;
  std::uint16_t index = 0;
  std::uint16_t extra = 0;
  std::uint32_t writes_before = 0;  // the device's writes before this call
  bool operator==(const UsbSetupPacket&) const = default;
};

namespace usb_wire {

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

struct ControlRecord {
  Kind kind = Kind::kAck;
  UsbLibraryFaults faults{};  // kWelcome
  UsbSetupPacket setup{};     // kSetupPacket
};
static_assert(std::is_trivially_copyable_v<ControlRecord>);

}  // namespace usb_wire
}  // namespace sim
