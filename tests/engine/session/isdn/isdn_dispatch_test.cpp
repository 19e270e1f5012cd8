// The frame dispatcher: which flag each frame the exchange may send raises, what the packet log
// calls it, which frames are queued for a later step, and which are garbage, for both programs.
#include "engine/session/isdn/isdn_dispatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "isdn_wait_fixture.h"

namespace isdn_test {
namespace isdn_dispatch_test {

using Flags = isdn::IsdnEventFlags;

struct NamedFlag {
  const char* name;
  int Flags::*flag;
};
constexpr NamedFlag kFlags[] = {
    {"ListenConf", &Flags::bListenConf},     {"DataB3Conf", &Flags::bDataB3Conf},
    {"Connected", &Flags::bConnected},       {"LineDisconnected", &Flags::bLineDisconnected},
    {"NegoStart", &Flags::bNegoStart},       {"PasswordAck", &Flags::bPasswordAck},
    {"PasswordNack", &Flags::bPasswordNack}, {"ServiceAck", &Flags::bServiceAck},
    {"ServiceNack", &Flags::bServiceNack},   {"VersionInf", &Flags::bVersionInf},
    {"DatabaseRes", &Flags::bDatabaseRes},   {"StartAck", &Flags::bStartAck},
    {"ChecksumAck", &Flags::bChecksumAck},   {"ChecksumNack", &Flags::bChecksumNack},
    {"RestartAck", &Flags::bRestartAck},     {"DataAck", &Flags::bDataAck},
    {"DataNack", &Flags::bDataNack},         {"DataArrived", &Flags::bDataArrived},
    {"FlashUpAck", &Flags::bFlashUpAck},     {"PacketFail", &Flags::bPacketFail},
};

std::string Raised(const Flags& flags) {
  std::string names;
  for (const NamedFlag& f : kFlags) {
    if (flags.*f.flag != 0) names += std::string(names.empty() ? "" : " ") + f.name;
  }
  return names;
}

// The comparison values every case runs with: block 8 last sent, checksum id 0x11, restart 0x22.
constexpr std::uint8_t kChecksumId = 0x11;
constexpr std::uint8_t kRestartCode = 0x22;

struct Case {
  const char* name;
  std::uint8_t service;
  Bytes block;
  const char* raised;  // names of the raised flags
  const char* log;     // the packet log's name for the block
  bool queued;
};

class IsdnDispatchTest : public IsdnWaitFixture {
 protected:
  explicit IsdnDispatchTest(const platform::ProgramVariant& variant = platform::kDbferryVariant)
      : IsdnWaitFixture(variant) {}

  void Dispatch(std::uint8_t service, const Bytes& block) {
    manager->flags = {};
    state->g_RecvQueue.Reset();
    state->service_code = service;
    state->g_DataPcBlockNo = {0, 0, 0, 8};
    state->g_nExpectedChecksumId = kChecksumId;
    state->g_nExpectedRestartCode = kRestartCode;
    protocol.clear();
    packet_log.clear();
    std::memcpy(manager->g_IsdnRecvBlock.data.data(), block.data(), block.size());
    manager->g_IsdnRecvBlock.length = static_cast<std::uint16_t>(block.size());
    DispatchIsdnFrame(*state);
  }

  void Check(const Case& c) {
    SCOPED_TRACE(c.name);
    Dispatch(c.service, c.block);
    EXPECT_EQ(Raised(manager->flags), c.raised);
    EXPECT_EQ(packet_log, c.log);
    EXPECT_EQ(state->g_RecvQueue.Frames(), c.queued ? 1U : 0U);
    if (c.queued) {
      EXPECT_EQ(*state->g_RecvQueue.Front(), c.block);
    }
    const bool garbage = std::string(c.log) == "GARBAGE BLOCK : ";
    EXPECT_EQ(protocol.starts_with("\nGarbage data block : "), garbage) << protocol;
  }
};

constexpr std::uint8_t kUp = SERVICE_DB_UPLOAD;
constexpr std::uint8_t kDown = SERVICE_DB_DOWNLOAD;
constexpr std::uint8_t kUpgrade = SERVICE_SW_UPGRADE;
const Bytes kDatabaseRes{0x02, 0x10, 0x22, 0x08, 0, 1, 0, 0, 0, 0, 0x28, 0x01, 0x03};

Bytes DataBlock(std::uint8_t service) {
  Bytes frame(1036, 0);
  frame[0] = STX;
  frame[1] = service;
  frame[2] = DATA_PC;
  frame[1035] = ETX;
  return frame;
}

TEST_F(IsdnDispatchTest, EachFrameOfTheExchangeRaisesItsFlag) {
  const Case cases[] = {
      {"nego start", kUp, {0x02, 0x10, 0x10, 0x03}, "NegoStart", "NEGO_START    : ", false},
      {"nego start without ETX", kUp, {0x02, 0x10, 0x10}, "", "GARBAGE BLOCK : ", false},
      {"packet fail", kUp, {0x02, 0xEE, 0x10, 0x03}, "PacketFail", "PACKET_FAIL   : ", false},
      {"other 0xEE frame", kUp, {0x02, 0xEE, 0x11, 0x03}, "", "GARBAGE BLOCK : ", false},
      {"no STX", kUp, {0x03, 0x10, 0x10, 0x03}, "", "GARBAGE BLOCK : ", false},
      {"two bytes", kUp, {0x02, 0x03}, "", "GARBAGE BLOCK : ", false},
      {"unknown control type", kUp, {0x02, 0x10, 0x30, 0x03}, "", "GARBAGE BLOCK : ", false},
      {"service ack", kUp, {0x02, 0x10, 0x12, 0x01, kUp, 0x03}, "ServiceAck", "SERVICE_ACK   : ", false},
      {"service ack of the download in an upload", kUp, {0x02, 0x10, 0x12, 0x01, kDown, 0x03}, "", "", false},
      {"service ack with two payload bytes", kUp, {0x02, 0x10, 0x12, 0x02, kUp, kUp, 0x03}, "", "", false},
      {"service ack without its payload", kUp, {0x02, 0x10, 0x12, 0x01, 0x03}, "", "", false},
      {"service nack", kDown, {0x02, 0x10, 0x13, 0x01, kDown, 0x03}, "ServiceNack", "SERVICE_NACK  : ", false},
      {"start ack", kUp, {0x02, 0x10, 0x17, 0x01, kUp, 0x03}, "StartAck", "START_ACK     : ", false},
      {"password ack", kUp, {0x02, 0x10, 0x19, 0x03}, "PasswordAck", "PASSWORD_ACK   : ", false},
      {"password nack", kUp, {0x02, 0x10, 0x20, 0x03}, "PasswordNack", "PASSWORD_NACK   : ", false},
      {"database res", kUp, kDatabaseRes, "DatabaseRes", "DATABASE_RES    : ", true},
      {"checksum ack", kUp, {0x02, kUp, 0x11, 0x01, kChecksumId, 0x03}, "ChecksumAck", "CHECKSUM_ACK  : ", false},
      {"checksum nack", kUp, {0x02, kUp, 0x12, 0x01, kChecksumId, 0x03}, "ChecksumNack", "CHECKSUM_NACK : ", false},
      {"checksum ack for another id", kUp, {0x02, kUp, 0x11, 0x01, 0x10, 0x03}, "", "", false},
      {"restart ack", kUp, {0x02, kUp, 0x14, 0x01, kRestartCode, 0x03}, "RestartAck", "RESTART_ACK   : ", false},
      {"restart ack for another code", kUp, {0x02, kUp, 0x14, 0x01, 0x23, 0x03}, "", "", false},
      {"data ack", kUp, {0x02, kUp, 0x16, 0x04, 0, 0, 0, 8, 0x03}, "DataAck", "DATA_ACK      : ", false},
      {"data nack", kUp, {0x02, kUp, 0x17, 0x04, 0, 0, 0, 8, 0x03}, "DataNack", "DATA_NACK     : ", false},
      {"data ack for block 7", kUp, {0x02, kUp, 0x16, 0x04, 0, 0, 0, 7, 0x03}, "", "", false},
      {"data ack with a short block number", kUp, {0x02, kUp, 0x16, 0x03, 0, 0, 8, 0x03}, "", "", false},
      {"data ack in a download", kDown, {0x02, kDown, 0x16, 0x04, 0, 0, 0, 8, 0x03}, "",
       "INVALID : a ack of data was received from RCU not in upload service", false},
      {"data nack in a download", kDown, {0x02, kDown, 0x17, 0x04, 0, 0, 0, 8, 0x03}, "",
       "INVALID : a nack of data was received from RCU not in upload service", false},
      {"data block in a download", kDown, DataBlock(kDown), "DataArrived", "DATA from RC  : ", true},
      {"data block in an upload", kUp, DataBlock(kUp), "",
       "INVALID : a data packet was received from RCU not in download service", false},
      {"data block of the other service", kDown, DataBlock(kUp), "", "GARBAGE BLOCK : ", false},
      {"flash up ack", kUp, {0x02, kUp, 0x19, 0x03}, "FlashUpAck", "FLASH_UP_ACK  : ", false},
      {"unknown service type", kUp, {0x02, kUp, 0x30, 0x03}, "", "GARBAGE BLOCK : ", false},
  };
  for (const Case& c : cases) Check(c);
}

TEST_F(IsdnDispatchTest, GarbageIsDumpedWholeInTheProtocolFile) {
  Dispatch(kUp, {0x02, 0x10, 0x10});
  EXPECT_EQ(protocol, "\nGarbage data block : 021010\n");
  EXPECT_EQ(Raised(manager->flags), "");
}

TEST_F(IsdnDispatchTest, AVersionTextIsTakenOnlyWhenItsLengthByteFitsTheBlock) {
  const auto version = [&] { return std::string(state->g_szVersionText.data()); };
  Dispatch(kUp, {0x02, 0x10, 0x15, 0x03, 'V', '3', '8', 0x03});
  EXPECT_EQ(Raised(manager->flags), "VersionInf");
  EXPECT_EQ(packet_log, "VERSION_INF   : ");
  EXPECT_EQ(version(), "V38");

  // A length byte that promises more than the block holds, or less: refused, the text stays.
  for (const Bytes& refused : {Bytes{0x02, 0x10, 0x15, 0x09, 'X', 'Y', 0x03}, Bytes{0x02, 0x10, 0x15, 0x01, 'X', 'Y', 0x03},
                               Bytes{0x02, 0x10, 0x15, 0x03}}) {
    Dispatch(kUp, refused);
    EXPECT_EQ(Raised(manager->flags), "");
    EXPECT_EQ(packet_log, "GARBAGE BLOCK : ");
    EXPECT_EQ(version(), "V38");
  }

  Dispatch(kUp, {0x02, 0x10, 0x15, 0x00, 0x03});
  EXPECT_EQ(Raised(manager->flags), "VersionInf");
  EXPECT_EQ(version(), "");
}

TEST_F(IsdnDispatchTest, AFrameThatFindsTheQueueFullIsNotQueuedAtAll) {
  state->g_RecvQueue.SetSize(1036 + 2 + 10);
  manager->flags = {};
  const Bytes block = DataBlock(kDown);
  std::memcpy(manager->g_IsdnRecvBlock.data.data(), block.data(), block.size());
  manager->g_IsdnRecvBlock.length = static_cast<std::uint16_t>(block.size());
  state->service_code = kDown;
  DispatchIsdnFrame(*state);
  EXPECT_EQ(manager->flags.bDataArrived, 1);
  manager->flags.bDataArrived = 0;
  DispatchIsdnFrame(*state);
  EXPECT_EQ(manager->flags.bDataArrived, 0);
  EXPECT_EQ(state->g_RecvQueue.Frames(), 1U);
  EXPECT_EQ(protocol, "\nERROR : Receive queue full, frame dropped\n");
}

class SwliftDispatchTest : public IsdnDispatchTest {
 protected:
  SwliftDispatchTest() : IsdnDispatchTest(platform::kSwliftVariant) {}
};

TEST_F(SwliftDispatchTest, TheUpgradeHasNoDatabaseFrames) {
  const Case cases[] = {
      {"database res", kUpgrade, kDatabaseRes, "", "GARBAGE BLOCK : ", false},
      {"data block", kUpgrade, DataBlock(kUpgrade), "", "GARBAGE BLOCK : ", false},
      {"data ack", kUpgrade, {0x02, kUpgrade, 0x16, 0x04, 0, 0, 0, 8, 0x03}, "DataAck", "DATA_ACK      : ", false},
      {"data nack", kUpgrade, {0x02, kUpgrade, 0x17, 0x04, 0, 0, 0, 8, 0x03}, "DataNack", "DATA_NACK     : ", false},
      {"service ack", kUpgrade, {0x02, 0x10, 0x12, 0x01, kUpgrade, 0x03}, "ServiceAck", "SERVICE_ACK   : ", false},
      {"checksum ack", kUpgrade, {0x02, kUpgrade, 0x11, 0x01, kChecksumId, 0x03}, "ChecksumAck", "CHECKSUM_ACK  : ",
       false},
  };
  for (const Case& c : cases) Check(c);
}

}  // namespace isdn_dispatch_test
}  // namespace isdn_test
