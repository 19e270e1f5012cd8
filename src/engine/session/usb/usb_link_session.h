// UsbLinkSession: the vendor library's USB device as a session's link. It owns the device line
// (the device, its removal watch and the data phase's ZMODEM back-end), the frames and console
// text over it, the FAST transfer of the data phases and the console password, and gives the
// link's own rows: connect (open the device and register for its removal), access (the console
// login) and disconnect (close the device), worded by a form of texts so that each program's
// session words them its own way. For the database session it is the DatabaseLink.
//
// Used on the session worker thread; during a data phase the transfer thread uses the line, and
// the removal watch's thread tells the host of a removal (see usb_line.h).
#pragma once

#include <string>

#include "engine/fast/fast_usb.h"
#include "engine/session/console_link_steps.h"
#include "engine/session/database_session.h"
#include "engine/session/step_table.h"
#include "engine/session/usb/usb_frame_link.h"
#include "links/usb/usb_line.h"

class SessionHost;

// The status lines of the link's own rows.
using UsbLinkTexts = ConsoleLinkTexts;

// dbferry's wording.
[[nodiscard]] const UsbLinkTexts& DatabaseUsbTexts();

class UsbLinkSession final : public DatabaseLink {
 public:
  // Reads the console password, which is masked in every dump while the object lives. A removal
  // of the device is told to host.
  UsbLinkSession(const UsbLinkTexts& texts, SessionHost& host);
  ~UsbLinkSession() override;
  UsbLinkSession(const UsbLinkSession&) = delete;
  UsbLinkSession& operator=(const UsbLinkSession&) = delete;

  // The link's own rows.
  [[nodiscard]] StepRow ConnectRow(StepId id, StepId on_success, StepId on_failure);
  [[nodiscard]] StepRow AccessRow(StepId id, StepId on_success, StepId on_failure);
  [[nodiscard]] StepRow DisconnectRow(StepId id);

  // After the step table: a device still open is closed, so no removal notice outlives the session.
  void Finish() override { line_.Close(); }

  // DatabaseLink.
  [[nodiscard]] bool IsLinkLost() override { return frames_.IsLinkLost(); }
  [[nodiscard]] FrameSend SendFrame(std::span<const std::uint8_t> frame) override { return frames_.SendFrame(frame); }
  [[nodiscard]] int ReceiveFrame(std::span<std::uint8_t> window) override { return frames_.ReceiveFrame(window); }
  [[nodiscard]] TransferRequest DataPhaseLink() override;
  void BeginDataPhase() override;
  void EndDataPhase() override;

 private:
  // The line as the frame link uses it.
  class Port final : public UsbPacketLine {
   public:
    explicit Port(UsbLine& line) : line_(line) {}
    [[nodiscard]] int Write(std::span<const std::uint8_t> bytes) override { return line_.Write(bytes); }
    [[nodiscard]] int ReadWithin(std::span<std::uint8_t> buffer, platform::Millis protocol_time) override {
      return line_.ReadWithin(buffer, protocol_time);
    }
    [[nodiscard]] bool Removed() const override { return line_.Removed(); }

   private:
    UsbLine& line_;
  };

  StepOutcome Connect();
  StepOutcome Disconnect();

  const UsbLinkTexts& texts_;
  SessionHost& host_;
  const std::string console_password_;
  UsbLine line_;
  Port port_{line_};
  UsbFrameLink frames_{port_};
  UsbFastTransfer fast_{line_};
};
