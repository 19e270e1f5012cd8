// SerialLinkSession: the serial cable or a connected modem call as a session's link. It owns the
// serial line (port, watch thread, receive queue, ZMODEM back-end), the frames and console text
// over it, the console password, and the link's own rows: connect, access (the console login)
// and disconnect, worded by a form of texts so that each program's session words them its own way.
// For the database session it is the DatabaseLink: frames, the data phase's back-end, and the
// watch thread around each data phase.
//
// Used on the session worker thread; during a data phase the line's watch thread and the transfer
// thread use the line (see serial_line.h).
#pragma once

#include <string>

#include "engine/session/console_link_steps.h"
#include "engine/session/database_session.h"
#include "engine/session/serial/serial_frame_link.h"
#include "engine/session/step_table.h"
#include "links/serial/serial_line.h"

// The status lines of the link's own rows.
using SerialLinkTexts = ConsoleLinkTexts;

// dbferry's wording.
[[nodiscard]] const SerialLinkTexts& DatabaseSerialTexts();

class SerialLinkSession final : public DatabaseLink {
 public:
  // Reads the connection type (serial cable or modem call) and the console password; the password
  // is masked in every dump while the object lives.
  explicit SerialLinkSession(const SerialLinkTexts& texts);
  ~SerialLinkSession() override;
  SerialLinkSession(const SerialLinkSession&) = delete;
  SerialLinkSession& operator=(const SerialLinkSession&) = delete;

  // The link's own rows.
  [[nodiscard]] StepRow ConnectRow(StepId id, StepId on_success, StepId on_failure);
  [[nodiscard]] StepRow AccessRow(StepId id, StepId on_success, StepId on_failure);
  [[nodiscard]] StepRow DisconnectRow(StepId id);

  // After the step table: the read dumps held back for a secret that a next read might complete.
  void Finish() override { frames_.FlushReadDumps(); }

  // DatabaseLink.
  [[nodiscard]] bool IsLinkLost() override { return frames_.IsLinkLost(); }
  [[nodiscard]] FrameSend SendFrame(std::span<const std::uint8_t> frame) override { return frames_.SendFrame(frame); }
  [[nodiscard]] int ReceiveFrame(std::span<std::uint8_t> window) override { return frames_.ReceiveFrame(window); }
  [[nodiscard]] TransferRequest DataPhaseLink() override;
  void BeginDataPhase() override;
  void EndDataPhase() override { line_.EndDataPhase(); }

 private:
  StepOutcome Connect();
  StepOutcome Disconnect();

  const SerialLinkTexts& texts_;
  const bool modem_link_;
  const std::string console_password_;
  SerialLine line_;
  SerialFrameLink frames_;
};
