// CZmodem: the transfer object of one data phase. It switches the ZMODEM routines to the link of
// its request, decides between ZMODEM and the FAST bulk transfer, runs the send or the receive on
// a thread of its own, and reports the outcome.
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

#include "engine/zmodem/transfer_request.h"
#include "engine/zmodem/block_file.h"
#include "engine/zmodem/zmodem_codec.h"
#include "engine/zmodem/zmodem_display.h"
#include "engine/zmodem/zmodem_state.h"

class TransferView;
class ZmodemLink;

// True when a transfer of this link and system moves its data by FAST instead of ZMODEM.
[[nodiscard]] bool UsesFastTransfer(std::uint16_t link_code, int system_type, const std::string& version);

class CZmodem;

// The FAST bulk transfer of a direction, supplied by the links that have one (TCP, USB): 0 success.
using FastTransferRunner = int (*)(CZmodem& transfer, TransferDirection direction);
void SetFastTransferRunner(std::uint16_t link, FastTransferRunner runner);

class CZmodem {
 public:
  explicit CZmodem(TransferView& view);
  ~CZmodem();
  CZmodem(const CZmodem&) = delete;
  CZmodem& operator=(const CZmodem&) = delete;

  // Starts the transfer thread; false (and no thread) when the request has no link.
  bool StartSend(const TransferRequest& request, std::function<void()> on_end);
  bool StartReceive(const TransferRequest& request, std::function<void()> on_end);

  // Runs the next transfers over this link instead of one made from the request's handle: a
  // scripted line, for feeding the protocol hostile input without a port. Not while running.
  void UseLink(std::unique_ptr<ZmodemLink> link);

  // Asks a running thread to end and waits until it has.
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
  std::unique_ptr<ZmodemLink> link_;
  bool link_given_ = false;
  std::unique_ptr<ZmodemCodec> codec_;
  BlockFile data_file_;
  std::function<void()> on_end_;

  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<int> m_nResult{kTransferGaveUp};
  std::atomic<int> m_nProtocolState{0};
  int m_nMode = 0;  // 0 receiving, 2 sending
  std::time_t m_tStartTime = 0;
  std::time_t m_tEndTime = 0;
  std::string m_szRecvFileName;
  std::thread thread_;
};
