// The simulated exchange over the simulated CAPI library, driven from the PC's side by the ISDN
// wait and dispatcher: the negotiation, a block's upload and download in numbered DATA_PC frames
// with their faults (NACK, silence, PACKET_FAIL, a wrong sum), and the line lost mid-phase.
#include <gtest/gtest.h>

#include "common/test_folder.h"

#include <chrono>
#include <memory>
#include <numeric>
#include <string>

#include "engine/session/isdn/isdn_dispatch.h"
#include "engine/session/isdn/isdn_wait.h"
#include "links/isdn/capi_layer.h"
#include "links/isdn/capi_library.h"
#include "links/isdn/capi_protocol.h"
#include "logging/trace_file.h"
#include "platform/clock.h"
#include "platform/program_variant.h"
#include "sim/capi/isdn_data_phase.h"
#include "sim/capi/isdn_exchange.h"

namespace isdn_test {
namespace isdn_exchange_test {

using namespace std::chrono_literals;
using sim::Bytes;

constexpr double kSpeedUp = 10;
constexpr std::uint32_t kAddress = 0x00010000;

Bytes Pattern(std::uint32_t, std::uint32_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

class IsdnExchangeTest : public ::testing::Test {
 protected:
  IsdnExchangeTest() : trace_folder_(testfiles::MakeTestFolder("isdn_exchange")) {
    // The trace file goes with the test.
    SetTraceLocation(trace_folder_.string(), "isdn");
    platform::SetProtocolSpeedUp(kSpeedUp);
    isdn::ResetCapiLayer();
  }
  ~IsdnExchangeTest() override {
    state.reset();
    manager.reset();
    exchange.reset();
    variant_.reset();
    isdn::ResetCapiLayer();
    isdn::InstallCapi(nullptr);
    platform::SetProtocolSpeedUp(1.0);
    SetTraceLocation("", "");
    testfiles::RemoveTestFolder(trace_folder_);
  }

  void Start(sim::IsdnLineScript script, sim::IsdnDataFaults faults = {},
             const platform::ProgramVariant& variant = platform::kDbferryVariant) {
    variant_ = std::make_unique<platform::ScopedProgramVariant>(variant);
    script.exchange.data_phase = sim::IsdnDataPhase(data, Pattern, std::move(faults));
    exchange = std::make_unique<sim::IsdnExchange>(std::move(script));
    library = std::make_unique<isdn::CapiLibrary>(sim::CapiSimLibraryFolder() + "/libcapi20.so.3");
    ASSERT_TRUE(library->Loaded()) << library->Reason();
    isdn::InstallCapi(library.get());
    isdn::ConnectionManagerHooks hooks;
    hooks.protocol = [this](std::string_view text) { protocol += text; };
    hooks.dispatch_frame = [this] { DispatchIsdnFrame(*state); };
    manager = std::make_unique<isdn::ConnectionManager>(variant, std::move(hooks));
    state = std::make_unique<IsdnWaitState>(*manager, settings);
    state->protocol = [this](std::string_view text) { protocol += text; };
  }

  // Up to the started service, as a session goes.
  void Negotiate(std::uint8_t service, std::uint32_t size) {
    state->service_code = service;
    ASSERT_NE(manager->RegisterCAPI(), 0U);
    ASSERT_EQ(manager->ListenAllControllers(0), 0U);
    ASSERT_EQ(WaitIsdnEvent(*state, IsdnEvent::kListenConf), kIsdnEventArrived);
    ASSERT_EQ(manager->Connect_h(manager->g_nConnectionID[0], "0123456789", std::nullopt, 4, 0, 1, 0, {}), 0U);
    state->g_nIsdnConnId = manager->g_nConnectionID[0];
    ASSERT_EQ(WaitIsdnEvent(*state, IsdnEvent::kConnected), kIsdnEventArrived);
    // NEGO_START has one protocol second (a tenth of one here): the test lets it reach CAPI first,
    // so a loaded machine's slow exchange thread cannot make it miss the wait.
    ASSERT_EQ(isdn::Capi().WaitForMessage(manager->g_wApplId, 5s), 0U);
    ASSERT_EQ(WaitIsdnEvent(*state, IsdnEvent::kNegoStart), kIsdnEventArrived);
    ASSERT_EQ(Request({0x02, 0x10, 0x18, 0x04, '1', '2', '3', '4', 0x03}, IsdnEvent::kPasswordReqSent,
                      IsdnEvent::kPasswordAnswer),
              kIsdnAckArrived);
    ASSERT_EQ(Request({0x02, 0x10, 0x11, 0x01, service, 0x03}, IsdnEvent::kServiceReqSent, IsdnEvent::kServiceAnswer),
              kIsdnAckArrived);
    ASSERT_EQ(Request({0x02, 0x10, 0x14, 0x03}, IsdnEvent::kVersionReqSent, IsdnEvent::kVersionInf), kIsdnEventArrived);
    EXPECT_STREQ(state->g_szVersionText.data(), "QT30P-A1.00");
    if (service == SERVICE_SW_UPGRADE) {
      ASSERT_EQ(Request({0x02, 0x10, 0x16, 0x01, service, 0x03}, IsdnEvent::kStartReqSent, IsdnEvent::kStartAck),
                kIsdnEventArrived);
      return;  // the upgrade has no database information
    }
    const Bytes info{0x02, 0x10, 0x21, 0x08, 0, 1, 0, 0, static_cast<std::uint8_t>(size >> 24),
                     static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 8),
                     static_cast<std::uint8_t>(size)};
    ASSERT_EQ(Request(info, IsdnEvent::kDatabaseInfSent, IsdnEvent::kDatabaseRes), kIsdnEventArrived);
    const auto answer = state->g_RecvQueue.Take();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(std::equal(info.begin() + 4, info.end(), answer->begin() + 4));
    ASSERT_EQ(Request({0x02, 0x10, 0x16, 0x01, service, 0x03}, IsdnEvent::kStartReqSent, IsdnEvent::kStartAck),
              kIsdnEventArrived);
  }

  int Request(const Bytes& frame, IsdnEvent sent, IsdnEvent answer) {
    if (SendIsdnFrame(*state, frame, answer) != 0) return -1;
    const int result = WaitIsdnEvent(*state, sent);
    return result == kIsdnEventArrived ? WaitIsdnEvent(*state, answer) : 100 + result;
  }

  // An upload of the range: each block sent until acknowledged, at most four times.
  int Upload(const Bytes& content) {
    const std::uint32_t blocks = static_cast<std::uint32_t>((content.size() + 1023) / 1024);
    for (std::uint32_t n = 0; n < blocks; ++n) {
      const std::size_t from = std::size_t{n} * 1024;
      const Bytes frame = sim::IsdnDataPc(state->service_code, n, std::span<const std::uint8_t>(content).subspan(
                                                                   from, std::min<std::size_t>(1024, content.size() - from)));
      int result = -1;
      for (int sending = 0; sending < 4 && result != kIsdnAckArrived; ++sending) {
        result = Request(frame, IsdnEvent::kDataPcSent, IsdnEvent::kDataAnswer);
        if (result == kIsdnLineLost || result == 100 + kIsdnLineLost) return kIsdnLineLost;
      }
      if (result != kIsdnAckArrived) return result;
    }
    return 0;
  }

  // A download: ask with DATA_NACK 0, then take each block, checking number and sum.
  int Download(std::uint32_t size, Bytes& received) {
    const std::uint32_t blocks = (size + 1023) / 1024;
    const auto answer = [&](std::uint8_t type, std::uint32_t n) {
      const Bytes frame{0x02, SERVICE_DB_DOWNLOAD, type, 0x04, static_cast<std::uint8_t>(n >> 24),
                        static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
      if (SendIsdnFrame(*state, frame, IsdnEvent::kDataBlock) != 0) return -1;
      return WaitIsdnEvent(*state, IsdnEvent::kAckNackSent);
    };
    if (answer(0x17, 0) != 0) return -1;
    std::uint32_t n = 0;
    int timeouts = 0;
    while (n < blocks) {
      const int result = WaitIsdnEvent(*state, IsdnEvent::kDataBlock);
      if (result == kIsdnLineLost) return result;
      if (result == ERROR_TIMEOUT_RESP) {
        if (++timeouts > 3) return result;
        if (answer(n == 0 ? 0x17 : 0x16, n == 0 ? 0 : n - 1) != 0) return -1;
        continue;
      }
      timeouts = 0;
      const Bytes frame = *state->g_RecvQueue.Take();
      const std::uint32_t number = static_cast<std::uint32_t>(frame[3] << 24 | frame[4] << 16 | frame[5] << 8 | frame[6]);
      const unsigned sum = std::accumulate(frame.begin(), frame.begin() + 1033, 0U) & 0xFFFF;
      if (number == n && sum == static_cast<unsigned>(frame[1033] << 8 | frame[1034])) {
        const std::size_t valid = static_cast<std::size_t>(frame[7] << 8 | frame[8]);
        received.insert(received.end(), frame.begin() + 9, frame.begin() + 9 + static_cast<std::ptrdiff_t>(valid));
        if (answer(0x16, n++) != 0) return -1;
      } else {
        ++bad_blocks;
        if (answer(0x17, n) != 0) return -1;
      }
    }
    return 0;
  }

  IsdnSettings settings;
  std::shared_ptr<sim::IsdnDataRecord> data = std::make_shared<sim::IsdnDataRecord>();
  std::unique_ptr<sim::IsdnExchange> exchange;
  std::unique_ptr<isdn::CapiLibrary> library;
  std::unique_ptr<isdn::ConnectionManager> manager;
  std::unique_ptr<IsdnWaitState> state;
  std::string protocol;
  int bad_blocks = 0;
  std::unique_ptr<platform::ScopedProgramVariant> variant_;
  std::filesystem::path trace_folder_;
};

TEST_F(IsdnExchangeTest, AnUploadOfThreeBlocksArrivesWholeThroughNacksSilenceAndPacketFail) {
  sim::IsdnDataFaults faults;
  faults.nack_blocks = {0};
  faults.silent_blocks = {1};
  faults.packet_fail_blocks = {2};
  Start({}, faults);
  const Bytes content = Pattern(kAddress, 2049);  // three blocks, the last one of one byte
  Negotiate(SERVICE_DB_UPLOAD, static_cast<std::uint32_t>(content.size()));
  ASSERT_EQ(Upload(content), 0);
  ASSERT_TRUE(exchange->WaitFor([](const sim::Record& r) { return r.data_phases == 1; }, 5s));
  const std::lock_guard lock(data->lock);
  ASSERT_EQ(data->uploaded_blocks.size(), 1U);
  EXPECT_EQ(data->uploaded_blocks[0], content);
  // Block 0 twice (its NACK), block 1 twice (resent by the wait), block 2 twice (PACKET_FAIL).
  EXPECT_EQ(data->frames_received, 6);
  EXPECT_EQ(state->g_nIsdnRetryTotal, 2);
}

TEST_F(IsdnExchangeTest, ADownloadOfThreeBlocksArrivesWholeThroughAWrongSumAndSilence) {
  sim::IsdnDataFaults faults;
  faults.bad_sum_blocks = {1};
  faults.silent_blocks = {2};
  Start({}, faults);
  const std::uint32_t size = 0x0A01;
  Negotiate(SERVICE_DB_DOWNLOAD, size);
  Bytes received;
  ASSERT_EQ(Download(size, received), 0);
  EXPECT_EQ(received, Pattern(kAddress, size));
  EXPECT_EQ(bad_blocks, 1);
  ASSERT_TRUE(exchange->WaitFor([](const sim::Record& r) { return r.data_phases == 1; }, 5s));
  const std::lock_guard lock(data->lock);
  EXPECT_EQ(data->downloads_sent, 1);
}

TEST_F(IsdnExchangeTest, TheLineLostMidPhaseEndsTheWaitAsLineLost) {
  sim::IsdnDataFaults faults;
  faults.lose_line_at = 1;
  Start({}, faults);
  const Bytes content = Pattern(kAddress, 3000);
  Negotiate(SERVICE_DB_UPLOAD, static_cast<std::uint32_t>(content.size()));
  EXPECT_EQ(Upload(content), kIsdnLineLost);
  EXPECT_EQ(manager->g_nConnectionID[0], -1);
}

TEST_F(IsdnExchangeTest, APacketFailOnTheLineResendsTheRequest) {
  sim::IsdnLineScript script;
  script.packet_fail_blocks = {2};  // the service request
  Start(script);
  Negotiate(SERVICE_DB_UPLOAD, 1024);
  EXPECT_EQ(state->g_nIsdnRetryTotal, 1);
  EXPECT_EQ(exchange->Record().frames.size(), 5U);  // the lost one never reached the exchange
}

TEST_F(IsdnExchangeTest, ASilentExchangeRunsEveryWaitOut) {
  sim::IsdnLineScript script;
  script.exchange.silent_answers[sim::Request::kVersion] = 10;
  settings.nRetryNegotiation = 2;
  Start(script);
  state->service_code = SERVICE_DB_UPLOAD;
  ASSERT_NE(manager->RegisterCAPI(), 0U);
  ASSERT_EQ(manager->Connect_h(manager->g_nConnectionID[0], "0123456789", std::nullopt, 4, 0, 1, 0, {}), 0U);
  state->g_nIsdnConnId = manager->g_nConnectionID[0];
  ASSERT_EQ(WaitIsdnEvent(*state, IsdnEvent::kConnected), kIsdnEventArrived);
  EXPECT_EQ(Request({0x02, 0x10, 0x14, 0x03}, IsdnEvent::kVersionReqSent, IsdnEvent::kVersionInf), ERROR_TIMEOUT_RESP);
  EXPECT_TRUE(exchange->WaitFor([](const sim::Record& r) { return r.frames.size() == 2; }, 5s));
}

TEST_F(IsdnExchangeTest, AnUpgradeWhoseImageFailsVerificationOnceIsSentAgainAndFlashed) {
  sim::IsdnLineScript script;
  script.exchange.answer_sequences[sim::Request::kChecksum] = {sim::ChecksumNack(CHECKSUM_TARGET_IMAGE)};
  Start(script, {}, platform::kSwliftVariant);
  Negotiate(SERVICE_SW_UPGRADE, 0);
  const Bytes image = Pattern(0, 3000);
  const unsigned sum = std::accumulate(image.begin(), image.end(), 0U) & 0xFFFF;
  const Bytes checksum_inf{0x02, 0x11, 0x10, 0x03, 0x11, static_cast<std::uint8_t>(sum >> 8),
                           static_cast<std::uint8_t>(sum), 0x03};
  state->g_nExpectedChecksumId = 0x11;
  state->g_nExpectedRestartCode = 0x10;

  ASSERT_EQ(Upload(image), 0);
  EXPECT_EQ(Request(checksum_inf, IsdnEvent::kChecksumInfSent, IsdnEvent::kChecksumAnswer), kIsdnNackArrived);
  ASSERT_EQ(Request({0x02, 0x11, 0x13, 0x01, 0x10, 0x03}, IsdnEvent::kRestartReqSent, IsdnEvent::kRestartAck),
            kIsdnEventArrived);
  ASSERT_EQ(Upload(image), 0);
  EXPECT_EQ(Request(checksum_inf, IsdnEvent::kChecksumInfSent, IsdnEvent::kChecksumAnswer), kIsdnAckArrived);
  ASSERT_EQ(SendIsdnFrame(*state, Bytes{0x02, 0x11, 0x18, 0x03}, IsdnEvent::kFlashUpAck), 0U);
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kFlashUpReqSent), kIsdnEventArrived);
  EXPECT_EQ(WaitIsdnEvent(*state, IsdnEvent::kFlashUpAck), kIsdnEventArrived);

  const sim::Record record = exchange->Record();
  ASSERT_EQ(record.images.size(), 2U);
  EXPECT_EQ(record.images[1], image);
  EXPECT_EQ(record.restarts, 1);
  EXPECT_EQ(record.flash_ups, 1);
}

}  // namespace isdn_exchange_test
}  // namespace isdn_test
