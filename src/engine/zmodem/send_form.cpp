#include "engine/zmodem/send_form.h"

#include "engine/zmodem/transfer_request.h"

namespace {

using enum SubPacketRule;

// Cells of the pacing tables, by what they hold.
constexpr PacingCell Fixed(Pacing start, SubPacketRule rule, int bytes = 0) {
  return {.start = start, .sub_packet_rule = rule, .sub_packet_bytes = bytes};
}
constexpr PacingCell FixedTraced(Pacing start, SubPacketRule rule, int bytes = 0) {
  return {.start = start, .start_traced = true, .sub_packet_rule = rule, .sub_packet_bytes = bytes};
}
constexpr PacingCell ByBaudSetting(SubPacketRule rule) {
  return {.start_by_baud_setting = true, .start_traced = true, .sub_packet_rule = rule};
}
constexpr PacingCell AdaptingTcp(Pacing start, bool traced, int bytes) {
  return {.start = start, .start_traced = traced, .sub_packet_bytes = bytes, .adapts = true};
}
constexpr PacingCell Modem(Pacing start, int count_ceiling) {
  return {.start = start, .sub_packet_bytes = 512, .adapts = true, .count_ceiling = count_ceiling};
}

}  // namespace

const SendForm kDbferrySendForm{
    .pacing =
        {
            .serial = {.zel300 = Fixed({0, 25}, kBySessionSpeed),
                       .zel300_exp = ByBaudSetting(kBySessionSpeed),
                       .other = ByBaudSetting(kByBaudSetting)},
            .tcp = {.zel300 = AdaptingTcp({1, 100}, false, 128),
                    .zel300_exp = AdaptingTcp({60, 100000}, false, 128),
                    .other = Fixed({60, 100000}, kFixed, 1024)},
            .modem = {.zel300 = Modem({10, 4}, 4), .zel300_exp = Modem({10, 50}, 4), .other = Modem({10, 50}, 50)},
            .usb = {.zel300 = Fixed({0, 100}, kBySessionSpeed),
                    .zel300_exp = Fixed({0, 100}, kBySessionSpeed),
                    .other = FixedTraced({40, 100}, kFixed, 256)},
            .serial_by_baud = {{{0, 1600}, {0, 800}, {0, 400}, {0, 400}, {0, 200}, {40, 100}, {40, 100}}},
            .serial_by_other_baud = {0, 400},
        },
    .failed_code = kTransferSendFailed,
    .gave_up_code = kTransferGaveUp,
    .sends_whole_file = false,
    .start_status_line = "",
    .first_sub_packet_trace = "",
    .zsinit_resend_trace = "",
    .shows_timeouts_as_bad_headers = false,
    .zcrcq_retry_at = "  Retry at = %ld...",
    .zcrcq_zack_trace = " ZACK Received :",
    .zcrcq_zabort = "  ZABORT received...",
    .zcrcq_timeout = " Timeout occurred...%d",
    .zcrcq_timeout_retry_at = "  > Timeout Retry at = %ld...",
    .zcrcq_retry_trace = "",
    .check_zack = "  ZACK received...",
    .check_zack_trace = "",
    .check_zabort = "  ZABORT received...",
    .check_retry_at = "  Retry at = %ld...",
    .check_bad_header = "  Bad ZRPOS : Got Frame #%d...",
    .final_wait_tests_link = true,
    .zack_traces_time = false,
    .fast_start_trace = "-----Start TCP_FASTDataSend()",
    .fast_filesize_line = "",
    .fast_shows_transmitted = false,
    .fast_usb_frame_class = 0x12,
    .fast_usb_setup_packet = false,
    .fast_usb_start_trace = "-----Start USB_FASTDataSend()",
    .fast_usb_start_pause = platform::Millis(2),
    .fast_usb_filesize_line = "",
    .fast_usb_write_error_line = "USB Disconnected or Write Error in USB_FASTSEND\n",
    .fast_usb_removed_line = "USB Disconnected.................\n",
    // The TCP text, as the exchange's technicians know it from this program.
    .fast_usb_total_line = "TCP_FASTDataSend : total send : %u bytes",
    .fast_usb_total_before_removal_test = true,
    .fast_usb_after_loop_pause = platform::Millis(0),
    .fast_usb_closing_pause = platform::Millis(1000),
    .continues_after_first_end = false,
    .ends_on_short_read = false,
    .last_sent_trace = "",
    .wait_count_line = "",
};

// swlift numbers its systems otherwise, but its tables name the same two large systems: the
// ZEL-300 and the ZEL-300E.
const SendForm kSwliftSendForm{
    .pacing =
        {
            .serial = {.zel300 = Fixed({1, 25}, kBySessionSpeed),
                       .zel300_exp = Fixed({1, 25}, kBySessionSpeed),
                       .other = ByBaudSetting(kByBaudSetting)},
            .tcp = {.zel300 = AdaptingTcp({1, 100}, false, 128),
                    .zel300_exp = AdaptingTcp({40, 10000}, true, 128),
                    .other = FixedTraced({60, 100000}, kFixed, 1024)},
            .modem = {.zel300 = Modem({10, 4}, 4), .zel300_exp = Modem({10, 4}, 4), .other = Modem({10, 70}, 70)},
            .usb = {.zel300 = Fixed({1, 100}, kBySessionSpeed),
                    .zel300_exp = Fixed({1, 100}, kBySessionSpeed),
                    .other = FixedTraced({40, 100}, kFixed, 256)},
            .serial_by_baud = {{{0, 1600}, {0, 800}, {0, 400}, {0, 400}, {0, 200}, {40, 100}, {30, 200}}},
            .serial_by_other_baud = {0, 400},
        },
    .failed_code = kTransferGaveUp,
    .gave_up_code = kTransferGaveUp,
    .sends_whole_file = true,
    .start_status_line = "START OF ZMODEM SENDING",
    .first_sub_packet_trace = "SendDataSubPacket(1st packet) is called.",
    .zsinit_resend_trace = "TxBuffer is cleared.",
    .shows_timeouts_as_bad_headers = true,
    .zcrcq_retry_at = "  (CRCQ) ZRPOS Retry at = %ld...",
    .zcrcq_zack_trace = " (CRCQ) ZACK Received - Time : %d",
    .zcrcq_zabort = "  (CRCQ) ZABORT received...",
    .zcrcq_timeout = " (CRCQ) Timeout occurred...%d",
    .zcrcq_timeout_retry_at = "  > (CRCQ) Timeout Retry at = %ld...",
    .zcrcq_retry_trace = "  (CRCQ) Zmodem Retry = %d",
    .check_zack = "  (Check RX) ZACK received...",
    .check_zack_trace = " Time : %d",
    .check_zabort = "  (Check RX) ZABORT received...",
    .check_retry_at = "  (Check RX) Retry at = %ld...",
    .check_bad_header = "  (Check RX) Bad ZRPOS : Got Frame #%d...",
    .final_wait_tests_link = false,
    .zack_traces_time = true,
    .fast_start_trace = "",
    .fast_filesize_line = "TCP_FASTDataSend : filesize : %u bytes",
    .fast_shows_transmitted = true,
    .fast_usb_frame_class = 0x11,
    .fast_usb_setup_packet = true,
    .fast_usb_start_trace = "",
    .fast_usb_start_pause = platform::Millis(0),
    .fast_usb_filesize_line = "USB_FASTDataSend : filesize : %u bytes",
    .fast_usb_write_error_line = "Write Error in USB_FASTDataSend\n",
    .fast_usb_removed_line = "RemoveTOVBRIX CHECK() : USB Disconnected.................\n",
    .fast_usb_total_line = "USB_FASTDataSend : total send : %u bytes",
    .fast_usb_total_before_removal_test = false,
    .fast_usb_after_loop_pause = platform::Millis(20),
    .fast_usb_closing_pause = platform::Millis(0),
    .continues_after_first_end = true,
    .ends_on_short_read = true,
    .last_sent_trace = "Last sent %d bytes :",
    .wait_count_line = "WaitCount in readline() is %d",
};

const SendForm& SendFormOf(const TransferRequest& request) {
  return request.send_form != nullptr ? *request.send_form : kDbferrySendForm;
}
