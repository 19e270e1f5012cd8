// ProgramVariant: everything in which swlift's shared components differ from dbferry's, as data.
// Each program selects its record once at start-up; the shared code reads it and never asks which
// program it is part of by any other means. Tests select a record with ScopedProgramVariant.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/clock.h"
#include "platform/profile_store.h"
#include "platform/system_kind.h"

namespace platform {

// One text per link, in the order of the "Connection Type" values.
struct LinkTexts {
  std::string_view isdn;
  std::string_view tcp;
  std::string_view serial;
  std::string_view modem;
  std::string_view usb;
};

inline constexpr int kNoIsdnEventNumber = -1;

struct ProgramVariant {
  std::string_view program;       // "dbferry" or "swlift"
  std::string_view title;         // application title: message-box caption and settings name
  std::string_view organisation;  // settings organisation (the original registry key)

  // Trace file: the file name pattern (one %s: the start stamp) and whether the milliseconds of a
  // trace line are written left-aligned in three columns ("%-3d") instead of zero-filled ("%03d").
  std::string_view trace_file_pattern;
  bool trace_ms_left_aligned;

  // Shared send and receive buffer capacities set before each session.
  int send_buffer_size;
  int recv_buffer_size;
  // Each accepted append to the send buffer also traces the new count.
  bool trace_send_buffer_count;

  // Frame acceptance: the control-class (0x10) types that carry a length byte and payload, the
  // service classes whose frames are accepted, and the service-class types that carry data.
  std::span<const std::uint8_t> control_data_types;
  std::span<const std::uint8_t> service_classes;
  std::span<const std::uint8_t> service_data_types;

  // The serial port writes its handle and set-up failures as status lines, not trace lines.
  bool serial_setup_lines_as_status;
  // What the sessions read (frame dumps of received bytes, console text while waiting for the
  // prompt) is reported in status lines, not only in the trace file.
  bool reads_reported_as_status;
  // Every tenth retry of a transfer is noted in the trace file.
  bool trace_retry_counts;
  // The session reads the direction of its data phase ("UpDown Select"); without it, it only sends.
  bool chooses_up_or_download;
  // Received bytes pass through the receive queue, filled by the serial watch.
  bool has_receive_queue;
  // Every ZMODEM data sub-packet sent is dumped to the trace file.
  bool traces_sub_packets;

  // The TCP link: how long a request to the socket thread is waited for; the status line the
  // close request writes first ("" none); the heading of the dump of a short send; whether the
  // result of every first send attempt is traced, and the trace line after a first attempt that
  // left bytes pending ("" none); below which count received bytes are dumped; whether receive
  // errors and a full receive buffer are traced; the status line on the 1st and 20th pass of a
  // wait for data ("" none); how many wait requests a ZMODEM byte read makes before it times out.
  platform::Millis socket_request_wait;
  std::string_view tcp_close_request_line;
  std::string_view tcp_send_dump_prefix;
  bool tcp_traces_send_result;
  std::string_view tcp_partial_send_trace;
  int tcp_receive_dump_below;
  bool tcp_traces_receive_problems;
  std::string_view tcp_wait_pass_line;
  int tcp_read_polls;
  // FAST over TCP: whether the data socket reports its create and connect results in status lines.
  bool data_socket_status_lines;

  // The USB link: whether the device is read with ReadWithSetupPacket (else with Read); the pause
  // before each read of the console prompt wait; whether a prompt read that fails or brings fewer
  // than a wrapper's six bytes ends the wait (else it is an empty cycle).
  bool usb_read_with_setup_packet;
  platform::Millis usb_prompt_read_pause;
  bool usb_prompt_short_read_fails;
  // Clearing a transfer's received bytes (ClearRxBuffer) on the serial, modem and USB links reads
  // and drops what the port or device holds, with a trace line of the count; without it the serial
  // port's input is only purged, and USB drops only the bytes the link had already read.
  bool clear_rx_reads;

  // The modem link: the data call's highest rate (bit/s). The dial wait goes either by the clock
  // (more whole seconds than modem_dial_seconds end it; a "." when more than modem_dial_dot_seconds
  // whole seconds passed since the last) or by passes of a pause (modem_dial_pass_pause each; the
  // pass after modem_dial_passes ends it; a "." every modem_dial_dot_passes passes); 0 where a form
  // is not used. Whether the line callback writes the call's progress states (offering, dialling,
  // ...) besides busy, connected, disconnected and line closed; whether the hang-up drops the call
  // and closes the line itself before it ends the telephony usage.
  std::uint32_t modem_max_rate;
  int modem_dial_seconds;
  int modem_dial_dot_seconds;
  platform::Millis modem_dial_pass_pause;
  int modem_dial_passes;
  int modem_dial_dot_passes;
  bool modem_call_progress_lines;
  bool modem_drops_before_shutdown;

  // The exchange families in the order of this program's system list: "System Type" n is
  // system_kinds[n]; every other number is kUnknown.
  std::span<const SystemKind> system_kinds;

  // What the file-transferring window's "Protocol" field shows while sending and receiving.
  LinkTexts sending_protocol;
  LinkTexts receiving_protocol;

  // The windows' captions and texts.
  std::string_view icon_initials;  // drawn in the program's icon
  std::string_view about_text;
  std::string_view progress_caption;
  std::string_view file_transfer_caption;
  std::string_view monitor_caption;
  std::string_view monitor_banner_title;  // the line between the rules of the monitor's banner
  std::string_view isdn_settings_caption;
  std::string_view default_warning_caption;
  std::string_view still_in_progress_caption;
  std::string_view still_in_progress_text;
  std::string_view again_caption;
  std::string_view again_finished_text;
  std::string_view again_question_text;
  bool again_can_be_closed;  // the again dialog's Close command stays available
  std::string_view rejected_text;    // the text of session result 15
  std::string_view user_abort_text;  // after the user confirmed Quit during a session

  // The wizard's pages.
  // System selection: the caption, the radio ids by "System Type", and whether OK also forgets
  // what the last negotiation learned of the exchange ("Version Type" for ZEL-100, "DB Size Type").
  std::string_view system_select_caption;
  std::span<const int> system_radio_ids;
  bool system_page_resets_version_types;
  // Connection type: the caption, the USB radio's id, and the text under the link radios that
  // names what the PC needs for the chosen link (all empty: no such text).
  std::string_view connection_type_caption;
  int usb_radio_id;
  LinkTexts link_information_texts;
  // User information: the caption; the link it assumes when none is stored; the number field's
  // id and its label by link; the file's setting (whose default names no file), the suffix and
  // filter of Browse, the file's group box ("" none) and label; whether the page offers the reset
  // after an upload ("ResetCheck"), keeps the database range ("DBRange"), keeps the dial number
  // ("DialNumber", written back unchanged); whether the file must be a software image of the
  // chosen system, whose length is then the total of the transfer.
  std::string_view user_info_caption;
  int user_info_link_default;
  int number_control_id;
  LinkTexts number_labels;
  TextSetting file_setting;
  std::string_view file_suffix;
  std::string_view file_filter;
  std::string_view file_box_title;
  std::string_view file_label;
  bool has_reset_choice;
  bool has_db_range;
  bool keeps_dial_number;
  bool validates_software_image;
  // Progress: the label of the remote field by link, and the report of a session that failed.
  LinkTexts progress_link_labels;
  std::string_view failure_report_text;
  // The modem dialog: its caption, the caption of its line properties, and the lowest telephony
  // API version a line must agree on to be listed.
  std::string_view modem_config_caption;
  std::string_view modem_properties_caption;
  std::uint32_t modem_lowest_api_version;
  // The console login (serial, modem, USB): how many ENTERs that cannot be sent in a row end the
  // login, and the status line it then writes.
  int console_enter_attempts;
  std::string_view console_enter_fail_line;
  // The file-transferring window shows the wait cursor while the user's cancel is carried out.
  bool cancel_shows_wait_cursor;
  // The ISDN packet log shows every byte of a received block ("%02x" each), not its first 15
  // ("%02x " each).
  bool isdn_packet_log_whole_block;
  // The ISDN session's waits: the program's event numbers, entry n naming the event (by dbferry's
  // number) that this program calls n, kNoIsdnEventNumber where n is unused; and whether the
  // exchange's database frames (DATABASE_RES, a download's data blocks, the notes on an answer
  // for the other direction) are among the frames it dispatches.
  std::span<const int> isdn_wait_events;
  bool isdn_database_frames;
  // The ISDN session's texts: its first status line; the exchange's name in the texts about a
  // missing answer; the data phase's banner in the protocol file, and the start of the text that
  // names the file once every block was sent; the transfer clock's start and total-time texts
  // (each followed by the time); and whether each DATA_PC built is shown in the trace file.
  std::string_view isdn_entry_line;
  std::string_view isdn_exchange_name;
  std::string_view isdn_phase_banner;
  std::string_view isdn_phase_completed;
  std::string_view isdn_start_time_text;
  std::string_view isdn_total_time_text;
  bool isdn_traces_data_blocks;

  [[nodiscard]] SystemKind SystemKindOf(int system_type) const;
};

extern const ProgramVariant kDbferryVariant;
extern const ProgramVariant kSwliftVariant;

// The running program's record (dbferry's until a program selects another).
[[nodiscard]] const ProgramVariant& Variant();
void SelectProgramVariant(const ProgramVariant& variant);

// Selects a record for one scope and restores the previous one after it.
class ScopedProgramVariant {
 public:
  explicit ScopedProgramVariant(const ProgramVariant& variant);
  ~ScopedProgramVariant();
  ScopedProgramVariant(const ScopedProgramVariant&) = delete;
  ScopedProgramVariant& operator=(const ScopedProgramVariant&) = delete;

 private:
  const ProgramVariant& previous_;
};

}  // namespace platform
