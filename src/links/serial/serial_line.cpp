#include "links/serial/serial_line.h"

SerialLine::SerialLine(const std::atomic<bool>* call_connected)
    : watch_(port_, call_connected), data_link_(port_, watch_) {}

SerialLine::~SerialLine() { Close(); }

bool SerialLine::Open(std::string_view port_text, int speed_index) { return port_.OpenPort(port_text, speed_index); }

bool SerialLine::OpenOn(platform::UniqueFd line) { return port_.OpenOn(std::move(line)); }

void SerialLine::Close() {
  watch_.Stop();
  port_.ClosePort();
}

void SerialLine::BeginDataPhase(std::vector<std::uint8_t> earlier) { watch_.Start(std::move(earlier)); }

void SerialLine::EndDataPhase() { watch_.Stop(); }
