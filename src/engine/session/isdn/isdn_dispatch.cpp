// The dispatch rules, tried in order: the control class's answers, the session's service class,
// PACKET_FAIL, and garbage for what is left.
#include "engine/session/isdn/isdn_dispatch.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "logging/text_format.h"
#include "platform/program_variant.h"

namespace {

using Block = std::span<const std::uint8_t>;
using Flag = int isdn::IsdnEventFlags::*;

// Every frame that carries a length byte: STX, class, type, length, payload, ETX.
constexpr std::size_t kFrameOverhead = 5;
constexpr std::uint8_t kDataBlockNumberLength = 4;

// The frame's length byte and its payload, when the payload ends before the block's last byte.
bool PayloadFits(Block block) { return block.size() >= kFrameOverhead && block[3] + kFrameOverhead <= block.size(); }

// A one-byte answer about a value the session chose (service code, checksum id, restart code).
bool AnswersAbout(Block block, std::uint8_t value) { return PayloadFits(block) && block[3] == 1 && block[4] == value; }

class Dispatcher {
 public:
  Dispatcher(IsdnWaitState& state, Block block)
      : state_(state), flags_(state.capi.flags), block_(block), database_(platform::Variant().isdn_database_frames) {}

  void Run() {
    if (block_.size() < 3 || block_[0] != STX) return Garbage();
    const bool ends_with_etx = block_.back() == ETX;
    if (ends_with_etx && block_[1] == CLASS_CONTROL && Control()) return;
    if (ends_with_etx && block_[1] == state_.service_code && Service()) return;
    if (ends_with_etx && block_[1] == CLASS_PACKET_FAIL && block_[2] == PACKET_FAIL) {
      return Raise("PACKET_FAIL   : ", &isdn::IsdnEventFlags::bPacketFail);
    }
    Garbage();
  }

 private:
  // True when the block was taken (raised, queued or dropped).
  bool Control() {
    switch (block_[2]) {
      case NEGO_START:
        Raise("NEGO_START    : ", &isdn::IsdnEventFlags::bNegoStart);
        return true;
      case SERVICE_ACK:
        RaiseIf(AnswersAbout(block_, state_.service_code), "SERVICE_ACK   : ", &isdn::IsdnEventFlags::bServiceAck);
        return true;
      case SERVICE_NACK:
        RaiseIf(AnswersAbout(block_, state_.service_code), "SERVICE_NACK  : ", &isdn::IsdnEventFlags::bServiceNack);
        return true;
      case START_ACK:
        RaiseIf(AnswersAbout(block_, state_.service_code), "START_ACK     : ", &isdn::IsdnEventFlags::bStartAck);
        return true;
      case VERSION_INF:
        return VersionInf();
      case PASSWORD_ACK:
        Raise("PASSWORD_ACK   : ", &isdn::IsdnEventFlags::bPasswordAck);
        return true;
      case PASSWORD_NACK:
        Raise("PASSWORD_NACK   : ", &isdn::IsdnEventFlags::bPasswordNack);
        return true;
      case DATABASE_RES:
        if (!database_) return false;
        Queue("DATABASE_RES    : ", &isdn::IsdnEventFlags::bDatabaseRes);
        return true;
      default:
        return false;
    }
  }

  // A version text whose length byte disagrees with the block would be read past the frame's end
  // (or cut at a stray ETX): the frame is refused as garbage and the last good text stays.
  bool VersionInf() {
    if (block_.size() < kFrameOverhead || block_.size() != block_[3] + kFrameOverhead) return false;
    auto& text = state_.g_szVersionText;
    const std::size_t length = std::min<std::size_t>(block_[3], text.size() - 1);
    std::memcpy(text.data(), block_.data() + 4, length);
    text[length] = '\0';
    Raise("VERSION_INF   : ", &isdn::IsdnEventFlags::bVersionInf);
    return true;
  }

  bool Service() {
    switch (block_[2]) {
      case CHECKSUM_ACK:
        RaiseIf(AnswersAbout(block_, state_.g_nExpectedChecksumId), "CHECKSUM_ACK  : ",
                &isdn::IsdnEventFlags::bChecksumAck);
        return true;
      case CHECKSUM_NACK:
        RaiseIf(AnswersAbout(block_, state_.g_nExpectedChecksumId), "CHECKSUM_NACK : ",
                &isdn::IsdnEventFlags::bChecksumNack);
        return true;
      case RESTART_ACK:
        RaiseIf(AnswersAbout(block_, state_.g_nExpectedRestartCode), "RESTART_ACK   : ",
                &isdn::IsdnEventFlags::bRestartAck);
        return true;
      case DATA_PC:
        if (!database_) return false;
        if (state_.service_code != SERVICE_DB_DOWNLOAD) {
          Log("INVALID : a data packet was received from RCU not in download service");
        } else {
          Queue("DATA from RC  : ", &isdn::IsdnEventFlags::bDataArrived);
        }
        return true;
      case DATA_ACK:
        DataAnswer("DATA_ACK      : ", "ack", &isdn::IsdnEventFlags::bDataAck);
        return true;
      case DATA_NACK:
        DataAnswer("DATA_NACK     : ", "nack", &isdn::IsdnEventFlags::bDataNack);
        return true;
      case FLASH_UP_ACK:
        Raise("FLASH_UP_ACK  : ", &isdn::IsdnEventFlags::bFlashUpAck);
        return true;
      default:
        return false;
    }
  }

  void DataAnswer(std::string_view name, std::string_view kind, Flag flag) {
    if (database_ && state_.service_code != SERVICE_DB_UPLOAD) {
      Log(FormatText("INVALID : a %.*s of data was received from RCU not in upload service",
                     static_cast<int>(kind.size()), kind.data()));
      return;
    }
    const bool ours = PayloadFits(block_) && block_[3] == kDataBlockNumberLength &&
                      std::equal(state_.g_DataPcBlockNo.begin(), state_.g_DataPcBlockNo.end(), block_.begin() + 4);
    RaiseIf(ours, name, flag);
  }

  // The frame goes whole into the receive queue for the step that reads it. A frame that finds no
  // room is not queued (a step must never read half a frame) and its flag stays down.
  void Queue(std::string_view name, Flag flag) {
    Log(name);
    if (state_.g_RecvQueue.Push(block_)) {
      flags_.*flag = 1;
    } else {
      IsdnProtocolText(state_, "\nERROR : Receive queue full, frame dropped\n");
    }
  }

  void RaiseIf(bool matches, std::string_view name, Flag flag) {
    if (matches) Raise(name, flag);
  }

  void Raise(std::string_view name, Flag flag) {
    Log(name);
    flags_.*flag = 1;
  }

  void Log(std::string_view text) const {
    if (state_.packet_log) state_.packet_log(text);
  }

  void Garbage() const {
    std::string text = "\nGarbage data block : ";
    for (const std::uint8_t byte : block_) text += FormatText("%02x", byte);
    text += "\n";
    IsdnProtocolText(state_, text);
    Log("GARBAGE BLOCK : ");
  }

  IsdnWaitState& state_;
  isdn::IsdnEventFlags& flags_;
  Block block_;
  bool database_;
};

}  // namespace

void DispatchIsdnFrame(IsdnWaitState& state) {
  const isdn::IsdnRecvBlock& received = state.capi.g_IsdnRecvBlock;
  const std::size_t length = std::min<std::size_t>(received.length, isdn::kIsdnMaxDataBlock);
  Dispatcher(state, Block(received.data.data(), length)).Run();
}
