#include "engine/session/isdn/isdn_transfer_time.h"

#include <cstdio>

#include "platform/program_variant.h"

namespace isdn_session {
namespace {

constexpr std::string_view kShortRule = "\n------------------------------------------------\n";
constexpr std::string_view kLongRule = "\n-------------------------------------------------\n";

void AppendNumber(std::string& text, const char* format, long value) {
  char part[48];
  std::snprintf(part, sizeof part, format, static_cast<int>(value));
  text += part;
}

}  // namespace

std::string TransferStartText(std::string_view date_text) {
  std::string text{kShortRule};
  text += platform::Variant().isdn_start_time_text;
  text += date_text;
  text += kShortRule;
  return text;
}

std::string TransferTimeText(double seconds, std::string_view now_date_text) {
  const long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
  const long h = whole / 3600;
  const long m = (whole % 3600) / 60;
  const long s = whole % 60;
  std::string text{kShortRule};
  text += "\n Current time is ";
  text += now_date_text;
  text += kShortRule;
  text += kLongRule;
  text += platform::Variant().isdn_total_time_text;
  if (h > 0) {
    AppendNumber(text, "%2d hour(s) ", h);
    AppendNumber(text, "%02d minute(s) ", m);
    AppendNumber(text, "%02d second(s)\n", s);
  } else if (m > 0) {
    AppendNumber(text, "%02d minute(s) ", m);
    AppendNumber(text, "%02d second(s)\n", s);
  } else if (s > 0) {
    AppendNumber(text, "%02d second(s)\n", s);
  }
  text += kLongRule;
  text += "\n";
  return text;
}

namespace {

std::string DateText(std::time_t when) {
  char text[64] = {};
  if (::ctime_r(&when, text) == nullptr) return "\n";
  return text;
}

}  // namespace

std::string IsdnTransferClock::Start() {
  start_ = std::time(nullptr);
  started_ = true;
  return TransferStartText(DateText(start_));
}

std::string IsdnTransferClock::Report() const {
  if (!started_) return {};
  const std::time_t now = std::time(nullptr);
  return TransferTimeText(std::difftime(now, start_), DateText(now));
}

}  // namespace isdn_session
