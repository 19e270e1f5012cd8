// ZmodemCodec: reading bytes, headers and data sub-packets.
#include <algorithm>
#include <optional>
#include <thread>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "engine/zmodem/zmodem_codec.h"
#include "engine/zmodem/zmodem_constants.h"
#include "engine/zmodem/zmodem_crc.h"
#include "links/zmodem_link.h"
#include "engine/zmodem/zmodem_state.h"
#include "logging/trace_file.h"
#include "platform/clock.h"

using namespace zm;

namespace {

constexpr platform::Millis kReadPoll{5};
// A waiting read looks at the stop request at least this often.
constexpr std::chrono::milliseconds kStopCheck{50};
constexpr int kMaxVarHeaderLength = 16;
// A read that brings fewer bytes than this after a real wait (one that lasted at least
// kRealWait) finds a slow line; within a data sub-packet the next read then waits this long for
// more bytes to gather.
constexpr std::size_t kFewBytes = 64;
constexpr std::chrono::microseconds kRealWait{200};
constexpr std::chrono::milliseconds kGatherData{8};
// Within a data sub-packet, after a read that emptied a fast line, the next read waits this long:
// the sender's next writes then come in one read instead of one wake-up each.
constexpr std::chrono::microseconds kGatherFastData{100};
// The batched trace lines are written once a wait has lasted this long.
constexpr std::chrono::milliseconds kQuietBeforeTraceFlush{2};

bool IsControl(int c) { return (c & 0x60) == 0; }

// Bytes inside a data sub-packet that ReadZdle must judge one by one: ZDLE, and the bytes it passes
// over (XON and XOFF with or without bit 7; every control byte while controls come escaped). All
// other bytes are data as they are. (ZDLE with bit 7 is data: only the plain ZDLE escapes.)
bool NeedsAttention(std::uint8_t b, bool escape_ctl) {
  return escape_ctl ? IsControl(b) : b == ZDLE || (b & 0x7D) == XON;  // 0x7D: XON, XOFF, bit 7 or not
}

#ifdef __SSE2__
constexpr std::size_t kLanes = 16;

// One bit per lane, for the lanes that NeedsAttention picks.
unsigned AttentionMask(__m128i lanes, bool escape_ctl) {
  if (escape_ctl) {
    return static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(lanes, _mm_set1_epi8(0x60)), _mm_setzero_si128())));
  }
  const __m128i zdle = _mm_cmpeq_epi8(lanes, _mm_set1_epi8(static_cast<char>(ZDLE)));
  const __m128i flow = _mm_cmpeq_epi8(_mm_and_si128(lanes, _mm_set1_epi8(0x7D)), _mm_set1_epi8(static_cast<char>(XON)));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(zdle, flow)));
}

// Sixteen bytes that are eight plain escapes (ZDLE and a byte that stands for the byte 0x40 below
// it), as a block of control bytes arrives.
bool IsEightEscapes(__m128i lanes) {
  const auto zdle = _mm_movemask_epi8(_mm_cmpeq_epi8(lanes, _mm_set1_epi8(static_cast<char>(ZDLE))));
  const auto escaped = _mm_movemask_epi8(
      _mm_cmpeq_epi8(_mm_and_si128(lanes, _mm_set1_epi8(0x60)), _mm_set1_epi8(0x40)));
  return zdle == 0x5555 && (escaped & 0xAAAA) == 0xAAAA;
}

// The eight bytes those escapes stand for, in the low half.
__m128i UnescapeEight(__m128i lanes) {
  const __m128i words = _mm_srli_epi16(_mm_xor_si128(lanes, _mm_set1_epi8(0x40)), 8);
  return _mm_packus_epi16(words, words);
}
#endif

int HexDigit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::uint32_t Crc32Byte(std::uint32_t crc, std::uint8_t byte) { return Crc32(std::span(&byte, 1), crc); }

// Raises g_nReadlineWaitCount to the poll index a wait of `waited` reached, out of polls.
void NoteReadWait(std::chrono::nanoseconds waited, int polls) {
  const std::chrono::nanoseconds poll = platform::ToRealTime(kReadPoll);
  const int index = static_cast<int>(std::min<std::int64_t>(waited / poll, std::max(polls - 1, 0)));
  int seen = g_nReadlineWaitCount.load(std::memory_order_relaxed);
  while (index > seen && !g_nReadlineWaitCount.compare_exchange_weak(seen, index, std::memory_order_relaxed)) {
  }
}

}  // namespace

std::atomic<int> g_nReadlineWaitCount{0};

int ZmodemCodec::Refill() {
  // A line slower than this reader was left empty by the last read: its next bytes are waited for
  // first, so that each wake-up costs one wait and one read and no read that finds nothing.
  bool wait_first = line_drained_;
  // The bytes of this read had to be waited for (or were let gather).
  bool waited = false;
  if (taking_data_ && line_trickles_) {
    // A slow line brings a few bytes at a time, and a wake-up for each costs far more than the
    // bytes (57600 bit/s: one per millisecond). Within a data sub-packet the bytes are let gather
    // for a moment before the next read; the frame end is answered that much later at most.
    std::this_thread::sleep_for(kGatherData);
    wait_first = false;
    waited = true;
  } else if (taking_data_ && line_drained_ && input_end_ >= kFewBytes) {
    // A fast line that the last read emptied brings the piece of one write of the sender per
    // wake-up; a moment's pause lets the next writes come in one read. (A source that hands out
    // small pieces is not paused: a pause would not bring more.)
    std::this_thread::sleep_for(kGatherFastData);
    wait_first = false;
  }
  const platform::Millis timeout = kReadPoll * link_.ReadPolls();
  const auto started = std::chrono::steady_clock::now();
  // The far end can answer our last bytes only once they have reached it: on a slow line they may
  // still wait in the port for seconds after the driver took them, so the time-out counts from
  // when they have left (at once on a link that cannot tell). Asking the port costs a system call,
  // so it is asked only once the line has been quiet for a first slice of the wait, which is never
  // longer than the time-out itself, or has said it was readable and then had nothing.
  std::optional<platform::Deadline> deadline;
  auto start_deadline = [&] {
    if (deadline) return;
    // Output still leaving: its time is still all ahead; none: the time-out ran from the start.
    const std::chrono::nanoseconds drain = link_.OutputDrainTime();
    deadline.emplace(timeout, drain, drain.count() > 0 ? std::chrono::steady_clock::now() : started);
  };
  bool said_readable = false;
  while (!stop_.load()) {
    if (!wait_first) {
      const int n = link_.Read(input_);
      if (n > 0) {
        if (deadline || said_readable) NoteReadWait(std::chrono::steady_clock::now() - started, link_.ReadPolls());
        input_next_ = 1;
        input_end_ = static_cast<std::size_t>(n);
        line_drained_ = input_end_ < input_.size() / 2;
        line_trickles_ = waited && input_end_ < kFewBytes;
        return input_[0];
      }
      if (said_readable) start_deadline();
    }
    wait_first = false;
    std::chrono::nanoseconds slice = std::min<std::chrono::nanoseconds>(platform::ToRealTime(timeout), kStopCheck);
    if (deadline) {
      if (deadline->Expired()) {
        NoteReadWait(platform::ToRealTime(timeout), link_.ReadPolls());
        return kTimeout;
      }
      slice = std::min<std::chrono::nanoseconds>(deadline->RemainingReal(), kStopCheck);
    }
    // A line that is gone brings nothing more: the wait ends now, and the thread finds the link
    // down as after any time-out.
    const auto wait_began = std::chrono::steady_clock::now();
    said_readable = link_.WaitReadable(std::min<std::chrono::nanoseconds>(slice, kQuietBeforeTraceFlush));
    if (!said_readable) {
      // No trace line waits in memory while the thread waits for long; a wait that ends at once
      // (the next bytes already on their way) costs no write of the trace.
      FlushTrace();
      if (slice > kQuietBeforeTraceFlush) said_readable = link_.WaitReadable(slice - kQuietBeforeTraceFlush);
    }
    if (said_readable) {
      waited = std::chrono::steady_clock::now() - wait_began >= kRealWait;
      continue;
    }
    if (link_.IsLinkDown()) return kTimeout;
    start_deadline();
  }
  return kTimeout;
}

int ZmodemCodec::ReadByte7() {
  while (true) {
    int c = readline();
    if (c < 0) return c;
    c &= 0x7F;
    if (c == XON || c == XOFF) continue;
    if (c == CR || c == LF || c == ZDLE) return c;
    if (c < 0x20 && state_.bEscapeCtl) continue;
    return c;
  }
}

int ZmodemCodec::ReadHex() {
  const int high = ReadByte7();
  if (high < 0) return high;
  const int low = ReadByte7();
  if (low < 0) return low;
  const int h = HexDigit(high);
  const int l = HexDigit(low);
  return h < 0 || l < 0 ? 0 : h * 16 + l;
}

int ZmodemCodec::ReadZdle() {
  int c = 0;
  while (true) {
    c = readline();
    if (c < 0 || !IsControl(c)) return c;
    if (c == ZDLE) break;
    if (c == XON || c == XOFF || c == (XON | 0x80) || c == (XOFF | 0x80)) continue;
    if (state_.bEscapeCtl) continue;
    return c;
  }
  int cans = 0;
  while (true) {
    c = readline();
    if (c < 0) return kTimeout;
    if (c == CAN) {
      if (++cans >= 4) return kGotCan;
      continue;
    }
    switch (c) {
      case ZCRCE:
      case ZCRCG:
      case ZCRCQ:
      case ZCRCW:
        return c + kGotFrameEnd;
      case ZRUB0:
        return 0x7F;
      case ZRUB1:
        return 0xFF;
      default:
        break;
    }
    if ((c & 0x7F) == XON || (c & 0x7F) == XOFF) continue;
    if (IsControl(c) && state_.bEscapeCtl) continue;
    if ((c & 0x60) == 0x40) return c ^ 0x40;
    return kTimeout;
  }
}

int ZmodemCodec::GetHeader(Header& header) {
  header.fill(0);
  while (true) {
    // Step 1: look for the pad that starts every header.
    int c = readline();
    if (c < 0) return kTimeout;
    if ((c & 0x7F) == XON || (c != ZPAD && c != (ZPAD | 0x80))) continue;
    // Step 2: more pads, then ZDLE.
    do {
      c = ReadByte7();
    } while (c == ZPAD);
    if (c < 0) return kTimeout;
    if (c != ZDLE) continue;
    // Step 3: the header's form.
    c = ReadByte7();
    switch (c) {
      case ZHEX:
        rx_header_crc32_ = false;
        return RecvHexHeader(header, 4);
      case ZVHEX: {
        const int length = ReadHex();
        if (length < 0 || length > kMaxVarHeaderLength) continue;
        rx_header_crc32_ = false;
        return RecvHexHeader(header, length);
      }
      case ZBIN32:
        if (state_.bVarHeaders) continue;
        rx_header_crc32_ = true;
        return RecvBinHeader32(header);
      case ZBIN:
      case 'D':
        return c;
      default:
        // No header form: a pad and ZDLE inside other data (data still in flight after a
        // resend request, or noise). The search goes on; only silence ends it.
        if (c < 0) return kTimeout;
        continue;
    }
  }
}

// A hex header may announce up to 16 header bytes; all count for the CRC, the first four are kept.
int ZmodemCodec::RecvHexHeader(Header& header, int count) {
  const int type = ReadHex();
  if (type < 0) return type;
  std::uint16_t crc = Crc16Update(0, static_cast<std::uint8_t>(type));
  for (int i = 0; i < count; ++i) {
    const int byte = ReadHex();
    if (byte < 0) return byte;
    crc = Crc16Update(crc, static_cast<std::uint8_t>(byte));
    if (i < static_cast<int>(header.size())) header[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(byte);
  }
  for (int i = 0; i < 2; ++i) {
    const int byte = ReadHex();
    if (byte < 0) return byte;
    crc = Crc16Update(crc, static_cast<std::uint8_t>(byte));
  }
  if (crc != 0) return kCrcError;
  int c = readline();
  if (c < 0) return kTimeout;
  if (c == CR || c == (CR | 0x80)) {
    c = readline();
    if (c < 0) return kTimeout;
  }
  return type;
}

int ZmodemCodec::RecvBinHeader32(Header& header) {
  const int type = ReadZdle();
  if (type < 0 || type >= kGotFrameEnd) return type;
  std::uint32_t crc = Crc32Byte(0, static_cast<std::uint8_t>(type));
  for (std::uint8_t& byte : header) {
    const int c = ReadZdle();
    if (c < 0 || c >= kGotFrameEnd) return c;
    byte = static_cast<std::uint8_t>(c);
    crc = Crc32Byte(crc, byte);
  }
  for (int i = 0; i < 4; ++i) {
    const int c = ReadZdle();
    if (c < 0 || c >= kGotFrameEnd) return c;
    crc = Crc32Byte(crc, static_cast<std::uint8_t>(c));
  }
  return crc == kCrc32GoodResidue ? type : kCrcError;
}

int ZmodemCodec::RecvDataPacket(std::span<std::uint8_t> buffer, int length) {
  if (!rx_header_crc32_) return kNothing;
  return RecvDataPacket32(buffer, length);
}

int ZmodemCodec::RecvDataPacket32(std::span<std::uint8_t> buffer, int length) {
  state_.nRxCount = 0;
  taking_data_ = true;
  const struct TakingDataEnds {
    bool& flag;
    ~TakingDataEnds() { flag = false; }
  } taking_data_ends{taking_data_};
  const std::size_t limit = std::min(static_cast<std::size_t>(std::max(length, 0)), buffer.size() - 1);
  std::size_t stored = 0;
  while (true) {
    stored = TakeDataRun(buffer, stored, limit + 1);
    if (stored > limit) return kNothing;  // longer than asked for
    const int c = ReadZdle();
    if (c < 0) return kDataTimeout;
    if (c == kGotCan) return kCancelled;
    if (c >= kGotFrameEnd && !IsFrameEnd(c)) return kBadEscape;
    if (c < kGotFrameEnd) {
      buffer[stored++] = static_cast<std::uint8_t>(c);
      if (stored > limit) return kNothing;
      continue;
    }
    // A frame end: the four CRC bytes follow. A further frame end among them starts them again.
    int frame_end = c;
    std::array<std::uint8_t, 4> crc_bytes{};
    for (std::size_t i = 0; i < crc_bytes.size();) {
      const int b = ReadZdle();
      if (b < 0) return kDataTimeout;
      if (b == kGotCan) return kCancelled;
      if (IsFrameEnd(b)) {
        frame_end = b;
        i = 0;
        continue;
      }
      if (b >= kGotFrameEnd) return kBadEscape;
      crc_bytes[i++] = static_cast<std::uint8_t>(b);
    }
    std::uint32_t crc = Crc32(std::span(buffer.data(), stored));
    crc = Crc32Byte(crc, static_cast<std::uint8_t>(frame_end & 0xFF));
    crc = Crc32(crc_bytes, crc);
    if (crc != kCrc32GoodResidue) return kCrcError;
    state_.nRxCount = static_cast<int>(stored);
    return frame_end;
  }
}

std::size_t ZmodemCodec::TakeDataRun(std::span<std::uint8_t> out, std::size_t stored, std::size_t most) {
  const bool escape_ctl = state_.bEscapeCtl;
  const std::uint8_t* const in = input_.data();
  std::size_t next = input_next_;
  const std::size_t end = input_end_;
  while (stored < most && next < end) {
#ifdef __SSE2__
    // Sixteen bytes at a time: all are stored, and as many count as come before the first byte
    // that needs a look (the rest are stored over next).
    if (end - next >= kLanes && most - stored >= kLanes) {
      const __m128i lanes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + next));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + stored), lanes);
      const unsigned attention = AttentionMask(lanes, escape_ctl);
      if (attention == 0) {
        next += kLanes;
        stored += kLanes;
        continue;
      }
      const auto run = static_cast<std::size_t>(__builtin_ctz(attention));
      if (run == 0 && IsEightEscapes(lanes)) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out.data() + stored), UnescapeEight(lanes));
        next += kLanes;
        stored += kLanes / 2;
        continue;
      }
      next += run;
      stored += run;
    }
#endif
    const std::uint8_t b = in[next];
    if (!NeedsAttention(b, escape_ctl)) {
      out[stored++] = b;
      ++next;
      continue;
    }
    // ZDLE and a byte that stands for the byte 0x40 below it: no frame end, CAN or skipped byte.
    if (b == ZDLE && next + 1 < end && (in[next + 1] & 0x60) == 0x40) {
      out[stored++] = static_cast<std::uint8_t>(in[next + 1] ^ 0x40);
      next += 2;
      continue;
    }
    break;
  }
  input_next_ = next;
  return stored;
}

bool ZmodemCodec::HeaderStartWaiting() {
  while (true) {
    if (input_next_ == input_end_) {
      const int n = link_.Read(input_);
      if (n <= 0) return false;
      input_next_ = 0;
      input_end_ = static_cast<std::size_t>(n);
    }
    const std::uint8_t c = input_[input_next_];
    if (c == ZPAD || c == (ZPAD | 0x80)) return true;
    ++input_next_;
  }
}

void ZmodemCodec::ClearRx() {
  input_next_ = input_end_ = 0;
  link_.ClearRx();
}

int ZmodemCodec::Available() { return static_cast<int>(input_end_ - input_next_) + link_.Available(); }

void ZmodemCodec::StoreHeader(Header& header, long value) {
  const auto v = static_cast<std::uint32_t>(value);
  header = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
            static_cast<std::uint8_t>(v >> 24)};
}

long ZmodemCodec::HeaderValue(const Header& header) {
  return static_cast<long>(static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                           static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24);
}
