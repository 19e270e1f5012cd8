// CZmodem: the transfer object of one data phase. It runs the ZMODEM routines over the link
// back-end of its request (or the request's FAST runner, when the session chose FAST), runs the
// send or the receive on a thread of its own, and reports the outcome.
//
// Threads: Start* and Stop are called by the owner (the file-transferring dialog's thread); the
// transfer thread calls on_end once as its last act. Stop asks the thread to end and joins it;
// only then does the owner run the cancel sequence (AbortTransfer), so the cancel bytes never mix
// with the thread's own writes. The results may be read once the thread has ended.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "engine/zmodem/block_file.h"
#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/zmodem_codec.h"
#include "engine/zmodem/zmodem_display.h"
#include "engine/zmodem/zmodem_state.h"
#include "platform/system_kind.h"

class TransferView;
class ZmodemLink;

// True when a transfer of this link and system moves its data by FAST instead of ZMODEM.
[[nodiscard]] bool UsesFastTransfer(std::uint16_t link_code, SystemKind system, const std::string& version);

class CZmodem;

// The FAST bulk transfer of a link that has one (TCP, USB), handed in by the link's session with
// the request. Run runs on the transfer thread; 0 success, fast::kFileWriteFailed when what arrived
// could not be written to the file. Cancel may be called from any thread while Run runs: it wakes
// whatever Run waits on, and Run then returns a failure soon.
class FastTransfer {
 public:
  virtual ~FastTransfer() = default;
  [[nodiscard]] virtual int Run(CZmodem& transfer, TransferDirection direction) = 0;
  virtual void Cancel() {}
};

class CZmodem {
 public:
  explicit CZmodem(TransferView& view);
  ~CZmodem();
  CZmodem(const CZmodem&) = delete;
  CZmodem& operator=(const CZmodem&) = delete;

  // Starts the transfer thread; false (and no thread) when the request has no link.
  bool StartSend(const TransferRequest& request, std::function<void()> on_end);
  bool StartReceive(const TransferRequest& request, std::function<void()> on_end);

  // Asks a running thread to end (a FAST transfer is woken from its wait) and waits until it has.
  void Stop();
  // The cancel sequence: ZCAN (sending) or ZABORT (receiving), ten CAN bytes, the file closed.
  void AbortTransfer();

  [[nodiscard]] bool Running() const { return running_.load(); }
  [[nodiscard]] int Result() const { return m_nResult.load(); }
  [[nodiscard]] TransferResult Outcome() const;
  [[nodiscard]] const TransferRequest& Request() const { return request_; }
  [[nodiscard]] int ProtocolState() const { return m_nProtocolState.load(); }

  // What the transfer threads work with.
  [[nodiscard]] ZmodemCodec& Codec() { return *codec_; }
  [[nodiscard]] ZmodemState& State() { return state_; }
  [[nodiscard]] ZmodemDisplay& Display() { return display_; }
  [[nodiscard]] ZmodemLink& Link() { return *link_; }
  [[nodiscard]] BlockFile& DataFile() { return data_file_; }
  [[nodiscard]] bool StopRequested() const { return stop_.load(); }
  void SetResult(int code) { m_nResult = code; }
  void SetProtocolState(int state) { m_nProtocolState = state; }
  void MarkDataStart() { m_tStartTime = std::time(nullptr); display_.SetStartTime(m_tStartTime); }
  void SetReceivedFileName(std::string name) { m_szRecvFileName = std::move(name); }

 private:
  bool Start(const TransferRequest& request, TransferDirection direction, std::function<void()> on_end);
  void ThreadMain(TransferDirection direction);

  TransferView& view_;
  ZmodemState state_;
  ZmodemDisplay display_;
  TransferRequest request_;
  ZmodemLink* link_ = nullptr;
  std::unique_ptr<ZmodemCodec> codec_;
  BlockFile data_file_;
  std::function<void()> on_end_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  // The link was down, or had asked for a cancel, when the transfer thread ended.
  std::atomic<bool> link_lost_at_end_{false};
  std::atomic<int> m_nResult{kTransferGaveUp};
  std::atomic<int> m_nProtocolState{0};
  int m_nMode = 0;  // 0 receiving, 2 sending
  std::time_t m_tStartTime = 0;
  std::time_t m_tEndTime = 0;
  std::string m_szRecvFileName;
  std::thread thread_;
};
