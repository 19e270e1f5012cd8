#include "platform/program_variant.h"

#include <array>
#include <atomic>

namespace platform {
namespace {

constexpr std::array<std::uint8_t, 6> kDbferryControlDataTypes{0x12, 0x13, 0x15, 0x17, 0x21, 0x22};
constexpr std::array<std::uint8_t, 4> kSwliftControlDataTypes{0x12, 0x13, 0x15, 0x17};
constexpr std::array<std::uint8_t, 3> kDbferryServiceClasses{0x11, 0x12, 0x13};
constexpr std::array<std::uint8_t, 1> kSwliftServiceClasses{0x11};
constexpr std::array<std::uint8_t, 5> kServiceDataTypes{0x11, 0x12, 0x14, 0x16, 0x17};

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
    .moves_databases = true,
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
    .moves_databases = false,
};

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
