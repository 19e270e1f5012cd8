// The trace of what one link reads, one line per read, with the console password masked even when
// it arrives split over two or more reads (an exchange echoing the typed password: "kvm" in one
// read, "trz\r\n" in the next), and in the dump form the password of a PASSWORD_REQ as well,
// however its frame is split over reads. A read whose end could still be the start of a secret is held
// back, with the reads behind it, until a later read decides; then each goes out as its own line,
// in its order, masked where the secret stands, so no byte of a line is lost and none moves. What
// is still held when the log is flushed goes out with its undecided end masked: nothing may come
// to decide it, and a password cut short is still most of the password.
//
// One thread at a time (the link's reader).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class MaskedReadLog {
 public:
  enum class Form {
    kDump,  // "<name>[<count>]:" and each byte in hex, as frame dumps are written
    kText,  // the bytes as text, a masked byte as '*', a byte outside printable text as "\xNN"
  };
  using Sink = std::function<void(std::string_view line)>;

  MaskedReadLog(Form form, std::string name, Sink sink);
  ~MaskedReadLog();
  MaskedReadLog(const MaskedReadLog&) = delete;
  MaskedReadLog& operator=(const MaskedReadLog&) = delete;

  // One read: its line goes to the sink now, or once a later read has decided its end.
  void Add(std::span<const std::uint8_t> bytes);
  // Every read held goes to the sink.
  void Flush();

 private:
  struct Read {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> masked;
  };
  void Emit(const Read& read) const;

  const Form form_;
  const std::string name_;
  const Sink sink_;
  std::deque<Read> held_;
  std::size_t undecided_secret_ = 0;  // bytes at the end of held_ that a next read may make a secret
  // The last bytes already written out: where a frame begins is read from before the held reads.
  std::vector<std::uint8_t> context_;
};
