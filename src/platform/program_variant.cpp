#include "platform/program_variant.h"

#include <array>
#include <atomic>

#include "platform/profile_keys.h"

namespace platform {
namespace {

constexpr std::array<std::uint8_t, 6> kDbferryControlDataTypes{0x12, 0x13, 0x15, 0x17, 0x21, 0x22};
constexpr std::array<std::uint8_t, 4> kSwliftControlDataTypes{0x12, 0x13, 0x15, 0x17};
constexpr std::array<std::uint8_t, 3> kDbferryServiceClasses{0x11, 0x12, 0x13};
constexpr std::array<std::uint8_t, 1> kSwliftServiceClasses{0x11};
constexpr std::array<std::uint8_t, 5> kServiceDataTypes{0x11, 0x12, 0x14, 0x16, 0x17};
constexpr std::array kDbferrySystems{SystemKind::kZel300, SystemKind::kZel300Exp, SystemKind::kZel100, SystemKind::kZel20,
                                     SystemKind::kToveBrix, SystemKind::kZel60, SystemKind::kToveBrixIp};
// The system radios' ids by "System Type": dbferry's ZEL-300E radio came after the others were
// numbered.
constexpr std::array kDbferrySystemRadios{1026, 1045, 1027, 1028, 1029, 1030, 1031};
constexpr std::array kSwliftSystemRadios{1026, 1027, 1028, 1029, 1030, 1031, 1032};
// swlift lists ZEL-100 before ZEL-300E.
constexpr std::array kSwliftSystems{SystemKind::kZel300, SystemKind::kZel100, SystemKind::kZel300Exp, SystemKind::kZel20,
                                    SystemKind::kToveBrix, SystemKind::kZel60, SystemKind::kToveBrixIp};
// The ISDN waits by number. swlift has no database events (DATABASE_INF and its answer, a
// download's blocks and answers, the service end) and numbers the rest without their gaps; 15 is
// unused there.
constexpr int kUnused = kNoIsdnEventNumber;
constexpr std::array kDbferryIsdnEvents{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                        kUnused, 18, 19, 20, 21, 22, 23, 24};
constexpr std::array kSwliftIsdnEvents{0, 1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 13, 14, 15, 16, kUnused, 18, 19, 20, 21};

}  // namespace

const ProgramVariant kDbferryVariant{
    .program = "dbferry",
    .title = "DBShuttleZEL",
    .organisation = "ZEL Applications",
    .trace_file_pattern = "VUrAzad_trace_%s.txt",
    .trace_ms_left_aligned = false,
    .send_buffer_size = 20480,
    .recv_buffer_size = 32768,
    .trace_send_buffer_count = false,
    .control_data_types = kDbferryControlDataTypes,
    .service_classes = kDbferryServiceClasses,
    .service_data_types = kServiceDataTypes,
    .serial_setup_lines_as_status = false,
    .reads_reported_as_status = false,
    .trace_retry_counts = true,
    .chooses_up_or_download = true,
    .has_receive_queue = true,
    .traces_sub_packets = true,
    .socket_request_wait = platform::Millis(6000),
    .tcp_close_request_line = "",
    .tcp_send_dump_prefix = "RAWWriteData[%d/%d]:",
    .tcp_traces_send_result = false,
    .tcp_partial_send_trace = "",
    .tcp_receive_dump_below = 20,
    .tcp_traces_receive_problems = true,
    .tcp_wait_pass_line = "",
    .tcp_read_polls = 4,
    .data_socket_status_lines = false,
    .usb_read_with_setup_packet = true,
    .usb_prompt_read_pause = platform::Millis(500),
    .usb_prompt_short_read_fails = false,
    .clear_rx_reads = true,
    .modem_max_rate = 38400,
    .modem_dial_seconds = 60,
    .modem_dial_dot_seconds = 1,
    .modem_dial_pass_pause = platform::Millis(0),
    .modem_dial_passes = 0,
    .modem_dial_dot_passes = 0,
    .modem_call_progress_lines = true,
    .modem_drops_before_shutdown = false,
    .system_kinds = kDbferrySystems,
    .sending_protocol = {.isdn = "DB Uploading through ISDN",
                         .tcp = "DB Uploading through LAN",
                         .serial = "DB Uploading through SERIAL Port",
                         .modem = "DB Uploading through MODEM",
                         .usb = "DB Uploading through USB"},
    .receiving_protocol = {.isdn = "DB downloading through ISDN",
                           .tcp = "DB downloading through LAN",
                           .serial = "DB downloading through SERIAL Port",
                           .modem = "DB downloading through MODEM",
                           .usb = "DB downloading through USB"},
    .icon_initials = "DB",
    .about_text = "Moves a ZEL exchange's database to and from a file.",
    .progress_caption = " Progress & Information - DBShuttle ZEL Series System",
    .file_transfer_caption = " File Transferring - DBShuttle ZEL Series System",
    .monitor_caption = " Monitor Trace - DBShuttle ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb",
    .monitor_banner_title = "                     Monitor dialog \n",
    .isdn_settings_caption = " ISDN Settings - DBShuttle ZEL Series System",
    .default_warning_caption = " DBShuttle ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb",
    .still_in_progress_caption = " Warning ! - DBShuttle ZEL Series System",
    .still_in_progress_text = "Database up/download is still in progress...",
    .again_caption = "Again - DBShuttle ZEL Series System",
    .again_finished_text = "Database up/download has been finished !",
    .again_question_text = "Do you want to up/download another DB?",
    .again_can_be_closed = false,
    .rejected_text = "ERROR : Remote system rejected DB Up/Downloading !",
    .user_abort_text = "ERROR : User has aborted database up/download !",
    // The wizard's pages.
    .system_select_caption = "System Selection - DBShuttle ZEL Series System",
    .system_radio_ids = kDbferrySystemRadios,
    .system_page_resets_version_types = true,
    .connection_type_caption = " Connection Type -  DBShuttle ZEL Series System",
    .usb_radio_id = 1030,
    .link_information_texts = {},
    .user_info_caption = " User Information - DBShuttle ZEL Series System",
    .user_info_link_default = 2,
    .number_control_id = 1073,
    .number_labels = {.isdn = "ISDN Dial No. :",
                      .tcp = "IP Address :",
                      .serial = "Destination No. :",
                      .modem = "Dial No. :",
                      .usb = ""},
    .file_setting = settings::kDbFileName,
    .file_suffix = "USR",
    .file_filter = "DB Files (*.usr)",
    .file_box_title = "",
    .file_label = "Database File :",
    .has_reset_choice = true,
    .has_db_range = true,
    .keeps_dial_number = false,
    .validates_software_image = false,
    .progress_link_labels = {.isdn = "ISDN Phone No. :",
                             .tcp = "IP Address :",
                             .serial = "COM Port :",
                             .modem = "Phone No. :",
                             .usb = "USB"},
    .failure_report_text = "Fail to up/download DB !\nSee Monitor dialog or trace file",
    // The modem dialog.
    .modem_config_caption = " Modem Configuration - DBShuttle ZEL Series System",
    .modem_properties_caption = " Modem Properties - DBShuttle ZEL Series System",
    .modem_lowest_api_version = 0x10003,
    // The console login.
    .console_enter_attempts = 3,
    .console_enter_fail_line = "..sending ENTER fail",
    .cancel_shows_wait_cursor = false,
    .isdn_packet_log_whole_block = false,
    .isdn_wait_events = kDbferryIsdnEvents,
    .isdn_database_frames = true,
    .isdn_entry_line = "\r\n  Now, starting up/downloading ...",
    .isdn_exchange_name = "ZEL-300",
    .isdn_phase_banner = "\n DB Up/downloading initiated \n",
    .isdn_phase_completed = "\n\nDB Up/Downloading completed : ",
    .isdn_start_time_text = "\n Up/Down Start time is ",
    .isdn_total_time_text = "\n Total transferring time is ",
    .isdn_traces_data_blocks = true,
};

const ProgramVariant kSwliftVariant{
    .program = "swlift",
    .title = "UpgradeZEL",
    .organisation = "Remote SW Upgrade Applications",
    .trace_file_pattern = "VAvozere_trace_%s.txt",
    .trace_ms_left_aligned = true,
    .send_buffer_size = 8192,
    .recv_buffer_size = 1024,
    .trace_send_buffer_count = true,
    .control_data_types = kSwliftControlDataTypes,
    .service_classes = kSwliftServiceClasses,
    .service_data_types = kServiceDataTypes,
    .serial_setup_lines_as_status = true,
    .reads_reported_as_status = true,
    .trace_retry_counts = false,
    .chooses_up_or_download = false,
    .has_receive_queue = false,
    .traces_sub_packets = false,
    .socket_request_wait = platform::Millis(10000),
    .tcp_close_request_line = "OnSocketClose",
    .tcp_send_dump_prefix = "Write Raw Data[%d/%d]:",
    .tcp_traces_send_result = true,
    .tcp_partial_send_trace = "Not all data in the buffer was sent...",
    .tcp_receive_dump_below = 50,
    .tcp_traces_receive_problems = false,
    .tcp_wait_pass_line = ".-",
    .tcp_read_polls = 100,
    .data_socket_status_lines = true,
    .usb_read_with_setup_packet = false,
    .usb_prompt_read_pause = platform::Millis(0),
    .usb_prompt_short_read_fails = true,
    .clear_rx_reads = false,
    .modem_max_rate = 57600,
    .modem_dial_seconds = 0,
    .modem_dial_dot_seconds = 0,
    .modem_dial_pass_pause = platform::Millis(100),
    .modem_dial_passes = 300,
    .modem_dial_dot_passes = 10,
    .modem_call_progress_lines = false,
    .modem_drops_before_shutdown = true,
    .system_kinds = kSwliftSystems,
    .sending_protocol = {.isdn = "Sending through ISDN",
                         .tcp = "Sending through LAN",
                         .serial = "Sending through SERIAL Port",
                         .modem = "Sending through MODEM",
                         .usb = "Sending through USB"},
    .receiving_protocol = {},
    .icon_initials = "SW",
    .about_text = "Sends main-board software to a ZEL exchange and has it flashed.",
    .progress_caption = " Progress & Information - Upgrade ZEL Series System",
    .file_transfer_caption = " File Transferring - Upgrade ZEL Series System",
    .monitor_caption = " Monitor Trace - Upgrade ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb",
    .monitor_banner_title = "                   Upgrade monitor ver 1.0\n",
    .isdn_settings_caption = " ISDN Settings - Upgrade ZEL Series System",
    .default_warning_caption = "Upgrade ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb",
    .still_in_progress_caption = " Warning ! - Upgrade ZEL Series System",
    .still_in_progress_text = "Software upgrade is still in progress...",
    .again_caption = "Again - Upgrade ZEL Series System",
    .again_finished_text = "SW Transferring has been finished !",
    .again_question_text = "Do you want to upgrade another system ?",
    .again_can_be_closed = true,
    .rejected_text = "ERROR : Remote system rejected SW Upgrade !",
    .user_abort_text = "ERROR : User has aborted software upgrade !",
    // The wizard's pages.
    .system_select_caption = "System Selection - Upgrade ZEL Series System",
    .system_radio_ids = kSwliftSystemRadios,
    .system_page_resets_version_types = false,
    .connection_type_caption = " Connection Type - Upgrade ZEL Series System",
    .usb_radio_id = 1028,
    .link_information_texts = {.isdn = "You Selected ISDN Connection \n"
                                       "Your PC must have ISDN card.\n"
                                       " Or, you can't progress this work",
                               .tcp = "You Selected FTP Connection \n"
                                      "Your PC must have LAN card. \n"
                                      " Or, you can't progress this work",
                               .serial = "You Selected Serial Connection.  \n"
                                         "Your PC must have free COM port. \n"
                                         " Or, you can't progress this work. \n",
                               .modem = "You Selected MODEM Connection.  \n"
                                        "Your PC must have a MODEM.\n"
                                        " Or, you can't progress this work.\n",
                               .usb = "You Selected USB Connection.  \n"
                                      "Your PC must have a USB.\n"
                                      " Or, you can't progress this work.\n"},
    .user_info_caption = " User Information - Upgrade ZEL Series System",
    .user_info_link_default = 0,
    .number_control_id = 1274,
    .number_labels = {.isdn = "ISDN Dial No. :",
                      .tcp = "IP Address :",
                      .serial = "Serial Port No. :",
                      .modem = "Dial No. :",
                      .usb = "USB Connection..."},
    .file_setting = settings::kBinFileName,
    .file_suffix = "BIN",
    .file_filter = "Binary Files (*.bin)",
    .file_box_title = "File Info",
    .file_label = "Binary File :",
    .has_reset_choice = false,
    .has_db_range = false,
    .keeps_dial_number = true,
    .validates_software_image = true,
    .progress_link_labels = {.isdn = "ISDN Phone No. :",
                             .tcp = "IP Address :",
                             .serial = "COM Port :",
                             .modem = "Phone No. :",
                             .usb = "USB Connection."},
    .failure_report_text = "Fail to upgrade RC S/W !\nSee Monitor dialog or trace file",
    // The modem dialog.
    .modem_config_caption = " Modem Configuration - Upgrade ZEL Series System",
    .modem_properties_caption = " Modem Properties - Upgrade ZEL Series System",
    .modem_lowest_api_version = 0x10004,
    // The console login: an ENTER that cannot be sent ends it at once.
    .console_enter_attempts = 1,
    .console_enter_fail_line = "..sending password fail",
    .cancel_shows_wait_cursor = true,
    .isdn_packet_log_whole_block = true,
    .isdn_wait_events = kSwliftIsdnEvents,
    .isdn_database_frames = false,
    .isdn_entry_line = "\r\n  Now, starting upgrade ...",
    .isdn_exchange_name = "ZEL-300/300E",
    .isdn_phase_banner = "\n Remote S/W Upgrade initiated \n",
    .isdn_phase_completed = "\n\nFile Upgrade completed : ",
    .isdn_start_time_text = "\n Upgrade Start time is ",
    .isdn_total_time_text = "\n Total upgrade time is ",
    .isdn_traces_data_blocks = false,
};

SystemKind ProgramVariant::SystemKindOf(int system_type) const {
  if (system_type < 0 || static_cast<std::size_t>(system_type) >= system_kinds.size()) return SystemKind::kUnknown;
  return system_kinds[static_cast<std::size_t>(system_type)];
}

namespace {
std::atomic<const ProgramVariant*> g_variant{&kDbferryVariant};
}  // namespace

const ProgramVariant& Variant() { return *g_variant.load(); }

void SelectProgramVariant(const ProgramVariant& variant) { g_variant.store(&variant); }

ScopedProgramVariant::ScopedProgramVariant(const ProgramVariant& variant) : previous_(Variant()) {
  SelectProgramVariant(variant);
}

ScopedProgramVariant::~ScopedProgramVariant() { SelectProgramVariant(previous_); }

}  // namespace platform
