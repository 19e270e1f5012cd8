// The CAPI message decoder and the protocol dump of a decoded message, over any bytes a CAPI
// library could hand over. The input is one message, handed over in a buffer of exactly its size,
// so that a read beyond it is a heap overflow the sanitizer reports. A DATA_B3 message's data
// address is CAPI's own (it points at CAPI's copy of the block): the target points it at a block
// of its own, as CAPI would, and fuzzes the length.
//
// Checks: a message taken has every struct inside it and a data length within the receive block;
// composing what was decoded gives a message no longer than the original, which decodes to the
// same values; the dump (written to /dev/null) never reads outside the message or the block; in a
// 64-bit process a DATA_B3 message without Data64 gives no data address.
//
// Options byte: bit 0 turns the data block's address off (a DATA_B3 message without one).
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "links/isdn/capi_message.h"
#include "links/isdn/capi_protocol.h"

namespace {

using isdn::CapiMessage;
using isdn::CapiParameter;
using isdn::CapiParameterKind;

std::uint8_t g_block[isdn::kCapiMaxDataLength];

bool Inside(isdn::CapiStruct s, const std::uint8_t* begin, std::size_t size) {
  return s == nullptr || (s >= begin && s < begin + size);
}

// Puts the target's data block address where CAPI puts its own.
void PointAtBlock(std::uint8_t* wire, std::size_t size, bool none) {
  if (size < 8 || wire[4] != isdn::kCapiDataB3 || (wire[5] != isdn::kCapiReq && wire[5] != isdn::kCapiInd)) return;
  const auto address = none ? 0 : reinterpret_cast<std::uintptr_t>(g_block);
  const std::uint32_t low = address <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(address) : 0;
  if (size >= 16) std::memcpy(wire + 12, &low, 4);
  if (size >= 30) {
    const std::uint64_t wide = address;
    std::memcpy(wire + 22, &wide, 8);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  static const bool opened = [] {
    isdn::g_bIsdnDetailTrace = true;
    return isdn::OpenProtocolFile("/dev/null");
  }();
  fuzz::Check(opened, "the protocol output opens");
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const auto wire = std::make_unique<std::uint8_t[]>(input.data.size());
  std::copy(input.data.begin(), input.data.end(), wire.get());
  PointAtBlock(wire.get(), input.data.size(), (input.options & 1) != 0);
  const std::span<const std::uint8_t> message(wire.get(), input.data.size());

  CapiMessage decoded;
  const isdn::CapiDecodeResult result = isdn::DecomposeCapiMessage(decoded, message);
  isdn::DumpCapiMessage(message);
  if (result != isdn::CapiDecodeResult::kOk) return 0;

  const std::size_t total = isdn::CapiTotalLength(wire.get());
  fuzz::Check(total <= message.size() && total <= isdn::kCapiMaxMessageLength, "a message taken fits its bytes");
  fuzz::Check(decoded.DataLength <= isdn::kCapiMaxDataLength, "a data length within the receive block");
  if (decoded.Command == isdn::kCapiDataB3 && decoded.data_layout == isdn::CapiDataLayout::k32 &&
      sizeof(void*) == 8) {
    fuzz::Check(isdn::CapiDataAddress(decoded) == nullptr, "a 32-bit Data is never followed in a 64-bit process");
  }
  for (std::uint8_t i = 4; i < isdn::kCapiParameterCount; ++i) {
    const CapiParameter& p = isdn::CapiParameterAt(i);
    if (p.kind == CapiParameterKind::kStruct) {
      fuzz::Check(Inside(decoded.*p.struct_field, wire.get(), total), "every struct is inside the message");
    }
  }

  CapiMessage composing = decoded;
  std::uint8_t again[isdn::kCapiMaxMessageLength];
  const std::size_t length = isdn::ComposeCapiMessage(composing, again);
  fuzz::Check(length > 0 && length <= total, "what was decoded composes, no longer than it came");
  CapiMessage back;
  fuzz::Check(isdn::DecomposeCapiMessage(back, std::span<const std::uint8_t>(again, length)) ==
                  isdn::CapiDecodeResult::kOk,
              "the composed message decodes");
  for (std::uint8_t i = 3; i < isdn::kCapiParameterCount; ++i) {
    const CapiParameter& p = isdn::CapiParameterAt(i);
    switch (p.kind) {
      case CapiParameterKind::kWord: fuzz::Check(back.*p.word_field == decoded.*p.word_field, "words round-trip"); break;
      case CapiParameterKind::kDword:
        fuzz::Check(back.*p.dword_field == decoded.*p.dword_field, "dwords round-trip");
        break;
      case CapiParameterKind::kStructOfStructs:
        fuzz::Check(back.*p.flag_field == decoded.*p.flag_field, "structs of structs round-trip");
        break;
      case CapiParameterKind::kStruct: {
        const isdn::CapiStruct a = decoded.*p.struct_field;
        const isdn::CapiStruct b = back.*p.struct_field;
        fuzz::Check((a == nullptr) == (b == nullptr), "structs round-trip");
        if (a != nullptr) {
          const std::size_t n = a[0] == 0xFF ? 3u + (a[1] | (a[2] << 8)) : 1u + a[0];
          fuzz::Check(std::memcmp(a, b, n) == 0, "struct bytes round-trip");
        }
        break;
      }
      default: break;
    }
  }
  return 0;
}
