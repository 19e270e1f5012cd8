// The whole-session fixture of the TCP link: the simulated exchange on a loopback address of the
// test's own, playing ZMODEM data phases (by lrzsz) or FAST ones (on the data connection).
#pragma once

#include <memory>
#include <string>

#include "platform/profile_keys.h"
#include "session_harness.h"
#include "session_test_base.h"
#include "sim/fast_data_phase.h"
#include "sim/lrzsz_data_phase.h"
#include "sim/rcu_sim.h"
#include "sim/tcp_exchange.h"

namespace harness {

inline constexpr char kZel300Version[] = "QT30P-A1.00";  // v[6] 'A': ZMODEM
// A ZEL-20 always moves its data by FAST: one block of 512 KiB at 0x01000000.
inline constexpr int kZel20SystemType = 3;
inline constexpr std::uint32_t kZel20Block = 0x80000;
inline constexpr char kZel20Version[] = "QT66P-A1.00";

class TcpExchangeTest : public SessionTestBase {
 protected:
  void SetUpTcp(const char* folder, const char* trace_stamp) {
    SetUpSession(folder, trace_stamp, 1);
    address_ = sim::UniqueLoopbackAddress();
    g_strRemoteAddress = address_;
    lrzsz_ = std::make_shared<sim::LrzszRecord>();
    fast_ = std::make_shared<sim::FastRecord>();
  }

  void TearDown() override {
    exchange_.reset();
    TearDownSession();
  }

  static sim::Script ExchangeScript(const std::string& version) {
    sim::Script script;
    script.admin_password = kAdminPassword;
    script.version_text = version;
    return script;
  }
  sim::Script ZmodemExchange(const std::string& version) {
    sim::Script script = ExchangeScript(version);
    script.data_phase = sim::LrzszDataPhase((dir_ / "exchange").string(), lrzsz_, ExchangeBlock);
    host_.UseRealTransfers(true);
    return script;
  }
  sim::Script FastExchange(sim::FastFaults faults = {}) {
    profile_.Write(settings::kSystemType, kZel20SystemType);
    sim::Script script = ExchangeScript(kZel20Version);
    script.data_phase = sim::FastDataPhase(fast_, ExchangeBlock, faults);
    host_.UseRealTransfers(true);
    return script;
  }

  // Another test process may take the address between its draw and the bind: then another one.
  void StartExchange(const sim::Script& script) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      exchange_ = std::make_unique<sim::TcpExchange>(address_, script);
      if (exchange_->Listening()) return;
      NewAddress();
    }
    ADD_FAILURE() << "the exchange could not listen";
  }
  // The next exchange listens on an address of its own.
  void NewAddress() {
    address_ = sim::UniqueLoopbackAddress();
    g_strRemoteAddress = address_;
  }

  std::string address_;
  std::shared_ptr<sim::LrzszRecord> lrzsz_;
  std::shared_ptr<sim::FastRecord> fast_;
  std::unique_ptr<sim::TcpExchange> exchange_;
};

}  // namespace harness
