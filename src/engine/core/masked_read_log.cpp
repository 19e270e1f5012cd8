#include "engine/core/masked_read_log.h"

#include <algorithm>
#include <utility>

#include "engine/core/frame_dump.h"
#include "logging/outside_text.h"
#include "logging/password_mask.h"
#include "logging/text_format.h"

namespace {

// Longer than any frame: a frame that began before it has ended before the held reads.
constexpr std::size_t kContextBytes = 1024;

}  // namespace

MaskedReadLog::MaskedReadLog(Form form, std::string name, Sink sink)
    : form_(form), name_(std::move(name)), sink_(std::move(sink)) {}

MaskedReadLog::~MaskedReadLog() { Flush(); }

void MaskedReadLog::Add(std::span<const std::uint8_t> bytes) {
  held_.push_back(Read{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::vector<bool>(bytes.size(), false)});
  // The held reads are masked as one text: a secret that began in an earlier read is found whole.
  // The bytes already written out come first, so that frames are found where they began.
  std::vector<std::uint8_t> joined = context_;
  for (const Read& read : held_) joined.insert(joined.end(), read.bytes.begin(), read.bytes.end());
  const std::vector<bool> masked = MaskedBytes(joined, form_ == Form::kDump);
  std::size_t at = context_.size();
  for (Read& read : held_) {
    for (std::size_t i = 0; i < read.masked.size(); ++i, ++at) {
      if (masked[at]) read.masked[i] = true;
    }
  }
  // Reads that end before the bytes a later read may still make a secret are decided: the start
  // of the console password, or a PASSWORD_REQ whose password the next read may finish (an echo
  // of our own request, a loopback plug: 02 10 18 in one read, 04 p1 p2 p3 p4 03 in the next).
  undecided_secret_ = SecretStartAtEnd(joined);
  const std::size_t unfinished_request = form_ == Form::kDump ? UnfinishedPasswordRequestAtEnd(joined) : 0;
  std::size_t undecided_from = joined.size() - std::max(undecided_secret_, unfinished_request);
  undecided_from -= std::min(undecided_from, context_.size());
  while (!held_.empty() && held_.front().bytes.size() <= undecided_from) {
    undecided_from -= held_.front().bytes.size();
    Emit(held_.front());
    context_.insert(context_.end(), held_.front().bytes.begin(), held_.front().bytes.end());
    held_.pop_front();
  }
  if (context_.size() > kContextBytes) context_.erase(context_.begin(), context_.end() - kContextBytes);
}

void MaskedReadLog::Flush() {
  // The undecided end as the secrets were when it was read: they may be gone by now (the session
  // that set them has ended), the bytes read under them are not.
  // An unfinished PASSWORD_REQ needs no more: its payload bytes are masked as far as they came.
  std::size_t undecided = std::exchange(undecided_secret_, 0);
  for (auto read = held_.rbegin(); read != held_.rend() && undecided > 0; ++read) {
    for (std::size_t i = read->masked.size(); i > 0 && undecided > 0; --i, --undecided) read->masked[i - 1] = true;
  }
  for (const Read& read : held_) Emit(read);
  held_.clear();
}

void MaskedReadLog::Emit(const Read& read) const {
  if (form_ == Form::kDump) {
    sink_(FormatMaskedDump(FormatText("%s[%d]:", name_.c_str(), static_cast<int>(read.bytes.size())), read.bytes,
                           read.masked));
    return;
  }
  std::string text(read.bytes.begin(), read.bytes.end());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (read.masked[i]) text[i] = '*';
  }
  sink_(EscapeOutsideText(text));  // the console's CR, LF and ESC bytes are shown, not obeyed
}
