// SendForm: what the two programs' ZMODEM send threads do differently, as one record each. The
// thread's phases, protocol exchange and pacing machinery are one; dbferry sends a database block
// from its place in the database file, swlift a whole software image, with their own pacing
// tables, result codes, texts and a few steps of their own. A transfer request names its form;
// none means dbferry's.
//
// The texts that carry a number are printf formats with exactly the conversion their comment names;
// an empty text means the line is not written.
#pragma once

#include <cstdint>

#include "engine/zmodem/pacing.h"
#include "platform/clock.h"

struct SendForm {
  PacingTables pacing;

  // Result codes: every failure but a lost link or a failed FAST transfer (those are -3), and the
  // give-up of the opening handshake.
  int failed_code;
  int gave_up_code;

  // The data is the whole file named in the request (its size from the file), not the block of
  // the request's offset and size.
  bool sends_whole_file;

  // Status line written before anything else.
  const char* start_status_line;
  // Trace lines: before the data's first sub-packet, and before ZSINIT is sent again after the
  // send buffer was cleared.
  const char* first_sub_packet_trace;
  const char* zsinit_resend_trace;
  // In the waits after ZSINIT and ZFILE every header, a time-out included, is handled alike: the
  // link is tested and the wrong header shown ("  Bad ZACK -- Frame Type -1 : ..." for a time-out).
  // Otherwise only a time-out tests the link, and only a wrong header is shown.
  bool shows_timeouts_as_bad_headers;

  // The wait for the receiver's answer to a ZCRCQ sub-packet.
  const char* zcrcq_retry_at;          // %ld: the position asked for
  const char* zcrcq_zack_trace;        // with zack_traces_time: %d, the time value
  const char* zcrcq_zabort;
  const char* zcrcq_timeout;           // %d: the time-outs of this wait
  const char* zcrcq_timeout_retry_at;  // %ld: the position stepped back to
  const char* zcrcq_retry_trace;       // %d: the retries of this wait

  // The check of received input between sub-packets.
  const char* check_zack;
  const char* check_zack_trace;  // %d: the time value
  const char* check_zabort;
  const char* check_retry_at;    // %ld: the position asked for
  const char* check_bad_header;  // %d: the header type

  // A time-out in the wait for the final ZRINIT tests the link.
  bool final_wait_tests_link;

  // The two ZACK traces carry the millisecond part of the clock at the last send minus that of
  // now.
  bool zack_traces_time;

  // A FAST send: the trace line at its start, the status line with the size to send (%u) before
  // it, and whether every piece also shows the bytes transmitted and publishes the bytes done.
  const char* fast_start_trace;
  const char* fast_filesize_line;
  bool fast_shows_transmitted;

  // A FAST send over USB: the frames' service class; whether each frame is announced with a
  // setup packet and written with Write (else written with WriteWithSetupPacket); the trace line
  // and the pause at the start; the status line with the file's size (%u) before the frames; the
  // status lines of a failed write and of a removed device; the total line (%u, also traced) and
  // whether it comes before the removal test (else only on success); the pauses after the loop and
  // before a successful end.
  std::uint8_t fast_usb_frame_class;
  bool fast_usb_setup_packet;
  const char* fast_usb_start_trace;
  platform::Millis fast_usb_start_pause;
  const char* fast_usb_filesize_line;
  const char* fast_usb_write_error_line;
  const char* fast_usb_removed_line;
  const char* fast_usb_total_line;
  bool fast_usb_total_before_removal_test;
  platform::Millis fast_usb_after_loop_pause;
  platform::Millis fast_usb_closing_pause;

  // swlift's own ends of the data and of the thread.
  // After the data's first sub-packet the thread goes on with the following ones even when that
  // one ended the data: the next finds nothing more and sends an empty closing sub-packet and ZEOF
  // once more.
  bool continues_after_first_end;
  // The data ends only at a read shorter than a sub-packet (else at the data's size): data whose
  // length is a multiple of the sub-packet length ends with an empty closing sub-packet.
  bool ends_on_short_read;
  // Traced after "  Send ZEOF...": %d, the last sub-packet's length, then its bytes.
  const char* last_sent_trace;
  // The status line at every end of the thread: %d, g_nReadlineWaitCount.
  const char* wait_count_line;
};

extern const SendForm kDbferrySendForm;
extern const SendForm kSwliftSendForm;

struct TransferRequest;
// The form the request names, dbferry's when it names none.
[[nodiscard]] const SendForm& SendFormOf(const TransferRequest& request);
