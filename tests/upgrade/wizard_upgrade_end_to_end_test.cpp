// swlift's whole wizard as a user goes through it, on each link: the real pages, the real upgrade
// session, and the simulated exchange at the far end, which takes the image (by ZMODEM through rz
// on the serial cable and over a dialled modem call, by FAST over TCP and USB), verifies its
// checksum and starts to flash it.
// The user chooses the system and the link, names the image, presses Start, reads the Wait dialog
// (or the failure box), and answers No to the again dialog.
#include <QComboBox>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <memory>

#include "engine/session/upgrade/software_image.h"
#include "frontend/wizard_state.h"
#include "links/modem_comm.h"
#include "platform/profile_keys.h"
#include "sim/capi/isdn_data_phase.h"
#include "sim/capi/isdn_exchange.h"
#include "sim/fast_data_phase.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/pty_pair.h"
#include "sim/rcu_sim.h"
#include "sim/sim_modem.h"
#include "sim/tcp_exchange.h"
#include "sim/usb_device_listener.h"
#include "sim/usb_exchange.h"
#include "sim/usb_fast_data_phase.h"
#include "upgrade/swlift_pages.h"
#include "upgrade/upgrade_app.h"
#include "wait_texts.h"
#include "wizard_run_fixture.h"

namespace frontend_test {
namespace wizard_upgrade_end_to_end_test {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

constexpr char kConsolePassword[] = "qmzvtr";
constexpr AdminPassword kAdminPassword{'7', 'H', '3', 'k'};
// swlift's radios.
constexpr int kZel300 = 1026, kZel20 = 1029, kToveBrix = 1030;
constexpr int kTcp = 1027, kSerial = 1045, kModem = 1029, kUsb = 1028, kIsdn = 1026;

// An image: the header, then an odd number of bytes of a pattern.
sim::Bytes WriteImage(const fs::path& path, std::size_t length) {
  sim::Bytes bytes(kImageHeader.begin(), kImageHeader.end());
  while (bytes.size() < length) bytes.push_back(static_cast<std::uint8_t>(bytes.size() * 31 + (bytes.size() >> 7)));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

std::uint16_t SumOf(const sim::Bytes& bytes) {
  ImageSum sum;
  sum.Add(bytes);
  return sum.Value();
}

class WizardUpgradeEndToEndTest : public WizardRunFixture {
 protected:
  void SetUp() override {
    WizardRunFixture::SetUp();
    settings_->Write(settings::kConsolePassword, kConsolePassword);
  }

  // How the user reaches the exchange: the radios of the system and the link, and what is typed
  // on the user information page besides the image.
  struct Route {
    int system_radio = 0;
    int link_radio = 0;
    std::function<void(QWidget& user_info)> fill;
    std::function<void(ModalDriver& driver)> after_start = {};  // the user's steps right after Start
  };

  // What the user saw at the end of the session.
  struct Trip {
    QString wait_text;  // empty: no Wait dialog
    QStringList boxes;
    QStringList shown;
    bool done = false;
  };

  // A failed upgrade shows failure_boxes message boxes: the report, and the cause when the session
  // returned one.
  Trip Upgrade(const Route& route, const fs::path& image, bool succeeds, int failure_boxes = 1) {
    SwliftPages pages(QLocale::English, UpgradeSessions());
    CUpgradeApp wizard(pages);
    Trip trip;
    SeenBoxes boxes;
    ModalDriver driver;
    driver.When("systemSelectDialog", [&](QWidget& dialog) {
      Choose(dialog, route.system_radio);
      Click(dialog, 1);
    });
    if (route.system_radio == kZel300) {
      driver.When("boardWarningDialog", [](QWidget& dialog) { Click(dialog, 1); })
          .When("systemSelectDialog", [](QWidget& dialog) { Click(dialog, 1); });
    }
    driver
        .When("connectionTypeDialog",
              [&](QWidget& dialog) {
                Choose(dialog, route.link_radio);
                Click(dialog, 1);
              })
        .When("userInfoDialog",
              [&](QWidget& dialog) {
                Control<QLineEdit>(dialog, 1002).setText(QString::fromStdString(image.string()));
                Control<QLineEdit>(dialog, 1003).setText("7H3k");
                route.fill(dialog);
                Click(dialog, 1);
              })
        .When("progressDialog", [](QWidget& dialog) { Click(dialog, 1012); });
    if (route.after_start) route.after_start(driver);
    if (succeeds) {
      driver.When("upgradeWaitDialog", kWizardSessionLimit, [&](QWidget& dialog) {
        trip.wait_text = TextOf(dialog, 1065);
        Click(dialog, 1);
      });
    } else {
      for (int box = 0; box < failure_boxes; ++box) driver.When("messageBox", kWizardSessionLimit, Answer(boxes));
    }
    driver.When("againDialog", [](QWidget& dialog) { Click(dialog, 2); });

    wizard.InitInstance();
    wizard.RunStepLoop();

    trip.done = driver.Done();
    trip.boxes = Texts(boxes);
    trip.shown = driver.Shown();
    return trip;
  }

  static sim::Script ExchangeScript(const char* version) {
    sim::Script script;
    script.console_password = kConsolePassword;
    script.admin_password = kAdminPassword;
    script.version_text = version;
    return script;
  }

  // The content a download would send: an upgrade never asks for any.
  static sim::Bytes NoBlock(std::uint32_t, std::uint32_t) { return {}; }
};

TEST_F(WizardUpgradeEndToEndTest, SerialUpgradeOfAZel300AfterTheBoardWarningEndsInTheKoreanWaitText) {
  sim::PtyPair pty = sim::PtyPair::Open();
  settings_->WriteString("COMConfiguration", "COM1", pty.SlavePath());
  const fs::path image = dir_ / "30A1.BIN";
  const sim::Bytes bytes = WriteImage(image, 3001);
  auto lrzsz = std::make_shared<sim::LrzszRecord>();
  sim::Script script = ExchangeScript("QT30P-A1.00");
  script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz, NoBlock);
  sim::SimulatedExchange exchange(pty.TakeMaster(), script);
  exchange.Start();
  Route route{.system_radio = kZel300, .link_radio = kSerial, .fill = [](QWidget& dialog) { Select(dialog, 1062, "COM1"); }};

  const Trip trip = Upgrade(route, image, true);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(trip.wait_text, QString::fromUtf8(kKoreanWait));
  EXPECT_TRUE(trip.shown.contains("fileTransferDialog"));
  EXPECT_EQ(g_nProgramStep, STEP_QUIT);
  const sim::Record record = exchange.Record();
  ASSERT_EQ(record.images.size(), 1u);
  EXPECT_TRUE(record.images[0] == bytes);
  EXPECT_THAT(record.checksums_asked, ElementsAre(SumOf(bytes)));
  EXPECT_EQ(record.flash_ups, 1);
}

TEST_F(WizardUpgradeEndToEndTest, ModemUpgradeOfAZel20OverADialledCallEndsInTheWaitTextAndHangsUp) {
  const fs::path image = dir_ / "AB66.BIN";
  const sim::Bytes bytes = WriteImage(image, 3001);
  auto lrzsz = std::make_shared<sim::LrzszRecord>();
  sim::ModemScript script;
  script.numbers["0312345678"] = {sim::DialResult::kConnect, 2s, 33600};
  script.exchange = ExchangeScript("XQ66P-A1.00");
  script.exchange.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz, NoBlock);
  sim::SimulatedModem modem(script);
  settings_->WriteString("Modems", "Line0Device", modem.SlavePath());
  settings_->WriteString("Modems", "Line0Name", "Site modem");
  QStringList modems_listed;
  Route route{.system_radio = kZel20,
              .link_radio = kModem,
              .fill = [](QWidget& dialog) { Control<QComboBox>(dialog, 1274).setEditText("0312345678"); },
              .after_start = [&](ModalDriver& driver) {
                driver.When("modemConfigDialog", [&](QWidget& dialog) {
                  modems_listed << TextOf(dialog, 1021);
                  Click(dialog, 1);
                });
              }};

  const Trip trip = Upgrade(route, image, true);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(trip.wait_text, kEnglishWait);
  EXPECT_THAT(modems_listed, ElementsAre("Site modem"));
  ASSERT_NE(modem.Exchange(), nullptr);
  const sim::Record record = modem.Exchange()->Record();
  ASSERT_EQ(record.images.size(), 1u);
  EXPECT_TRUE(record.images[0] == bytes);
  EXPECT_THAT(record.checksums_asked, ElementsAre(SumOf(bytes)));
  EXPECT_EQ(record.flash_ups, 1);
  EXPECT_THAT(modem.Record().dialled, ElementsAre("0312345678"));
  EXPECT_TRUE(modem.WaitFor([](const sim::ModemRecord& r) { return r.hang_ups == 1; }, 5s));
  EXPECT_EQ(g_hModemComm.load(), -1);
}

class WizardUpgradeTcpTest : public WizardUpgradeEndToEndTest {
 protected:
  void StartExchange(sim::Script script) {
    script.console_login = false;
    script.data_phase = sim::FastDataPhase(fast_, NoBlock);
    exchange_ = std::make_unique<sim::TcpExchange>(sim::UniqueLoopbackAddress(), script);
    ASSERT_TRUE(exchange_->Listening());
  }

  void TearDown() override {
    exchange_.reset();
    WizardUpgradeEndToEndTest::TearDown();
  }

  Route TcpRoute() {
    const QString address = QString::fromStdString(exchange_->Address());
    return {.system_radio = kZel20, .link_radio = kTcp, .fill = [address](QWidget& dialog) {
              Control<QComboBox>(dialog, 1274).setEditText(address);
            }};
  }

  std::unique_ptr<sim::TcpExchange> exchange_;
  std::shared_ptr<sim::FastRecord> fast_ = std::make_shared<sim::FastRecord>();
};

TEST_F(WizardUpgradeTcpTest, TcpUpgradeOfAZel20ByFastEndsInTheEnglishWaitText) {
  const fs::path image = dir_ / "AB66.BIN";
  const sim::Bytes bytes = WriteImage(image, 3001);
  StartExchange(ExchangeScript("XQ66P-A1.00"));

  const Trip trip = Upgrade(TcpRoute(), image, true);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(trip.wait_text, kEnglishWait);
  const sim::Record record = exchange_->Record();
  ASSERT_EQ(record.images.size(), 1u);
  EXPECT_TRUE(record.images[0] == bytes);
  EXPECT_THAT(record.checksums_asked, ElementsAre(SumOf(bytes)));
  EXPECT_EQ(record.flash_ups, 1);
  EXPECT_EQ(settings_->GetString("IP_Section", "IP1", ""), exchange_->Address());
}

TEST_F(WizardUpgradeTcpTest, AVerificationRefusedOnceSendsTheImageAgainAndStillEndsInTheWaitText) {
  const fs::path image = dir_ / "AB67.BIN";
  const sim::Bytes bytes = WriteImage(image, 2049);
  sim::Script script = ExchangeScript("XQ67P-A1.00");
  script.answer_sequences[sim::Request::kChecksum] = {sim::ChecksumNack(0x11)};
  StartExchange(script);

  const Trip trip = Upgrade(TcpRoute(), image, true);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(trip.wait_text, kEnglishWait);
  const sim::Record record = exchange_->Record();
  ASSERT_EQ(record.images.size(), 2u);
  EXPECT_TRUE(record.images[1] == bytes);
  EXPECT_EQ(record.restarts, 1);
}

// The exchange got FLASH_UP_REQ and may be flashing: the failure box says so, and not the Wait text.
TEST_F(WizardUpgradeTcpTest, AFlashUpTheExchangeNeverAnswersEndsInTheFailureBoxThatWarnsItMayBeFlashing) {
  const fs::path image = dir_ / "AB66.BIN";
  const sim::Bytes bytes = WriteImage(image, 3001);
  sim::Script script = ExchangeScript("XQ66P-A1.00");
  script.answer_sequences[sim::Request::kFlashUp] = {std::nullopt, std::nullopt, std::nullopt};
  StartExchange(script);

  const Trip trip = Upgrade(TcpRoute(), image, false);

  EXPECT_TRUE(trip.done);
  EXPECT_THAT(trip.boxes, ElementsAre(kEnglishFlashUpUnanswered));
  EXPECT_FALSE(trip.shown.contains("upgradeWaitDialog"));
  const sim::Record record = exchange_->Record();
  ASSERT_EQ(record.images.size(), 1u);
  EXPECT_TRUE(record.images[0] == bytes);  // the image arrived whole: only the flash-up failed
  EXPECT_EQ(record.flash_ups, 3);
}

TEST_F(WizardUpgradeEndToEndTest, UsbUpgradeOfAToveBrixByFastEndsInTheWaitText) {
  settings_->Write(settings::kUsbLibrary, sim::UsbSimLibraryPath());
  const fs::path image = dir_ / "AB84.BIN";
  const sim::Bytes bytes = WriteImage(image, 3001);
  auto fast = std::make_shared<sim::UsbFastRecord>();
  sim::Script script = ExchangeScript("QT84P-A1.00");
  script.data_phase = sim::UsbFastDataPhase(fast, NoBlock);
  sim::UsbExchange exchange(sim::UsbSimSocketPath(), script);
  ASSERT_TRUE(exchange.Listening());
  Route route{.system_radio = kToveBrix, .link_radio = kUsb, .fill = [](QWidget&) {}};

  const Trip trip = Upgrade(route, image, true);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(trip.wait_text, QString::fromUtf8(kKoreanWait));
  const sim::Record record = exchange.Record();
  ASSERT_EQ(record.images.size(), 1u);
  EXPECT_TRUE(record.images[0] == bytes);
  EXPECT_THAT(record.checksums_asked, ElementsAre(SumOf(bytes)));
  EXPECT_EQ(record.flash_ups, 1);
  {
    std::lock_guard guard(fast->lock);
    EXPECT_TRUE(fast->frame_faults.empty());
  }
  EXPECT_TRUE(exchange.WaitFor([&exchange](const sim::Record&) { return exchange.DeviceCloses() == 1; }, 5s));
}

// Over ISDN: the image in numbered DATA_PC frames on a call the simulated network answers, through
// the CAPI library the settings name (the simulated libcapi20.so.3).
class WizardUpgradeIsdnTest : public WizardUpgradeEndToEndTest {
 protected:
  static constexpr char kNumber[] = "0123456789";  // the number the simulated network answers

  void SetUp() override {
    WizardUpgradeEndToEndTest::SetUp();
    settings_->Write(settings::kCapiLibrary, sim::CapiSimLibraryFolder() + "/libcapi20.so.3");
  }

  void TearDown() override {
    exchange_.reset();
    WizardUpgradeEndToEndTest::TearDown();
  }

  void StartExchange(sim::Script script) {
    sim::IsdnLineScript line;
    line.exchange = std::move(script);
    line.exchange.data_phase = sim::IsdnDataPhase(std::make_shared<sim::IsdnDataRecord>(), NoBlock);
    exchange_ = std::make_unique<sim::IsdnExchange>(std::move(line));
  }

  static Route IsdnRoute() {
    return {.system_radio = kZel20, .link_radio = kIsdn, .fill = [](QWidget& dialog) {
              Control<QComboBox>(dialog, 1274).setEditText(kNumber);
            }};
  }

  std::unique_ptr<sim::IsdnExchange> exchange_;
};

TEST_F(WizardUpgradeIsdnTest, IsdnUpgradeOfAZel20EndsInTheWaitTextAfterTheFlashUpAck) {
  const fs::path image = dir_ / "AB66.BIN";
  const sim::Bytes bytes = WriteImage(image, 3001);  // three DATA_PC frames, the last of 953 bytes
  StartExchange(ExchangeScript("XQ66P-A1.00"));

  const Trip trip = Upgrade(IsdnRoute(), image, true);

  EXPECT_TRUE(trip.done);
  EXPECT_EQ(trip.wait_text, kEnglishWait);
  EXPECT_FALSE(trip.shown.contains("fileTransferDialog"));
  const sim::Record record = exchange_->Record();
  ASSERT_EQ(record.images.size(), 1u);
  EXPECT_TRUE(record.images[0] == bytes);
  EXPECT_THAT(record.checksums_asked, ElementsAre(SumOf(bytes)));
  EXPECT_EQ(record.flash_ups, 1);
  EXPECT_EQ(exchange_->Calls(), 1);
  EXPECT_FALSE(exchange_->Network().CallUp());
}

TEST_F(WizardUpgradeIsdnTest, AnImageRefusedAfterEveryRestartEndsInTheFailureBoxNeverTheWaitText) {
  const fs::path image = dir_ / "AB66.BIN";
  const sim::Bytes bytes = WriteImage(image, 3001);
  sim::Script script = ExchangeScript("XQ66P-A1.00");
  script.answer_sequences[sim::Request::kChecksum] = std::vector<sim::SequencedAnswer>(6, sim::ChecksumNack(0x11));
  StartExchange(script);

  const Trip trip = Upgrade(IsdnRoute(), image, false, 2);

  EXPECT_TRUE(trip.done);
  EXPECT_THAT(trip.boxes, ElementsAre(kUpgradeFailure, "ERROR : Checksum does not match !"));
  EXPECT_FALSE(trip.shown.contains("upgradeWaitDialog"));
  const sim::Record record = exchange_->Record();
  // The whole image went six times, and the exchange refused it after the first sending and after
  // each of the first five restarts; after the sixth restart the program gave up (the exchange's
  // phase opened for a seventh image got nothing) and nothing was flashed.
  ASSERT_EQ(record.images.size(), 7u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_TRUE(record.images[i] == bytes) << i;
  EXPECT_TRUE(record.images[6].empty());
  EXPECT_EQ(record.restarts, 6);
  EXPECT_EQ(record.flash_ups, 0);
}

}  // namespace wizard_upgrade_end_to_end_test
}  // namespace frontend_test
