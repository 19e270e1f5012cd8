// What a transfer takes from the running program and the chosen system: the protocol text of
// each link and direction, and FAST or ZMODEM by the system's family and the exchange's version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/thread_common.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "platform/program_variant.h"

namespace transfer_choices_test {

TEST(TransferChoices, ProtocolTextIsTheRunningProgramsForTheLinkAndDirection) {
  struct Case {
    const platform::ProgramVariant* program;
    std::uint16_t link_code;
    bool sending;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {&platform::kDbferryVariant, LINK_SERIAL, true, "DB Uploading through SERIAL Port"},
      {&platform::kDbferryVariant, LINK_TCP | 0x12, true, "DB Uploading through LAN"},
      {&platform::kDbferryVariant, LINK_MODEM, false, "DB downloading through MODEM"},
      {&platform::kDbferryVariant, LINK_USB, false, "DB downloading through USB"},
      {&platform::kDbferryVariant, LINK_ISDN, true, "DB Uploading through ISDN"},
      {&platform::kDbferryVariant, 0x300, true, ""},
      {&platform::kSwliftVariant, LINK_SERIAL, true, "Sending through SERIAL Port"},
      {&platform::kSwliftVariant, LINK_TCP, true, "Sending through LAN"},
      {&platform::kSwliftVariant, LINK_MODEM, true, "Sending through MODEM"},
      {&platform::kSwliftVariant, LINK_USB, true, "Sending through USB"},
      {&platform::kSwliftVariant, LINK_ISDN, true, "Sending through ISDN"},
      {&platform::kSwliftVariant, LINK_SERIAL, false, ""},  // swlift receives nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.program->program << " link 0x" << std::hex << c.link_code << " sending "
                                    << c.sending);
    const platform::ScopedProgramVariant program(*c.program);
    EXPECT_EQ(ProtocolText(c.link_code, c.sending), c.text);
  }
}

TEST(TransferChoices, FastIsChosenByTheSystemsFamilyOnTcpAndUsbOnly) {
  struct Case {
    std::uint16_t link_code;
    SystemKind system;
    std::string version;
    bool fast;
  };
  const std::vector<Case> cases = {
      // The newer families always move their data by FAST on TCP and USB.
      {LINK_TCP, SystemKind::kZel20, "QT66P-11.00", true},
      {LINK_USB, SystemKind::kToveBrix, "", true},
      {LINK_TCP, SystemKind::kZel60, "QT88P-A1800", true},
      {LINK_USB, SystemKind::kToveBrixIp, "QT68P-B1800", true},
      // The three older ones by the seventh character of the version: '1', '2', 'A', 'B' keep ZMODEM.
      {LINK_TCP, SystemKind::kZel300, "QT80P-A1800", false},
      {LINK_TCP, SystemKind::kZel300Exp, "QT60P-21800", false},
      {LINK_USB, SystemKind::kZel100, "QT90P-B1800", false},
      {LINK_TCP, SystemKind::kZel100, "QT90P-C1800", true},
      {LINK_USB, SystemKind::kZel300, "QT80P-3", true},
      // No family, or a link without FAST: ZMODEM.
      {LINK_TCP, SystemKind::kUnknown, "QT80P-C1800", false},
      {LINK_SERIAL, SystemKind::kZel20, "QT66P-C1800", false},
      {LINK_MODEM, SystemKind::kToveBrix, "", false},
      {LINK_ISDN, SystemKind::kZel60, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "link 0x" << std::hex << c.link_code << " kind " << std::dec
                                    << static_cast<int>(c.system) << " \"" << c.version << "\"");
    EXPECT_EQ(UsesFastTransfer(c.link_code, c.system, c.version), c.fast);
  }
}

}  // namespace transfer_choices_test
