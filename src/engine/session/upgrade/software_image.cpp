#include "engine/session/upgrade/software_image.h"

#include <fcntl.h>

#include <algorithm>
#include <array>

#include "engine/core/frame_dump.h"
#include "engine/zmodem/zmodem_codec.h"
#include "logging/status_lines.h"
#include "logging/text_format.h"
#include "logging/trace_file.h"
#include "platform/user_file.h"

std::uint16_t g_wImageChecksum = 0;

namespace {

// The system's code in an image's file name: two digits at fixed positions of the base name.
struct NameRule {
  SystemKind system;
  std::size_t first;  // index of the first of the two characters
  std::array<std::string_view, 2> codes;  // an empty one names nothing
  std::string_view message;
};

constexpr std::array<NameRule, 7> kNameRules{{
    {SystemKind::kZel300, 0, {"30", "80"}, "This isn't ZEL-300 System Binary File."},
    {SystemKind::kZel100, 0, {"90", "92"}, "This isn't ZEL-100 System Binary File."},
    {SystemKind::kZel300Exp, 0, {"60", "62"}, "This isn't ZEL-300 Exp System Binary File."},
    {SystemKind::kZel20, 2, {"66", "67"}, "This isn't ZEL-20 System Binary File."},
    {SystemKind::kToveBrix, 2, {"84", ""}, "This isn't TOVE BRIX System Binary File."},
    {SystemKind::kZel60, 2, {"88", ""}, "This isn't ZEL-60 System Binary File."},
    {SystemKind::kToveBrixIp, 2, {"68", ""}, "This isn't TOVE BRIX IP System Binary File."},
}};

// The checksum reads the image in pieces of this size.
constexpr std::size_t kChecksumPiece = 2000;

// Reads until into is full, the image ends or a read fails.
platform::IoResult Fill(const ImageReader& read, std::span<std::uint8_t> into) {
  platform::IoResult total;
  while (total.bytes < into.size()) {
    const platform::IoResult part = read(into.subspan(total.bytes));
    total.bytes += part.bytes;
    if (part.error != 0) {
      total.error = part.error;
      return total;
    }
    if (part.ended || part.bytes == 0) {
      total.ended = true;
      return total;
    }
  }
  return total;
}

ImageReader ReaderOf(const platform::UniqueFd& fd) {
  return [&fd](std::span<std::uint8_t> into) { return platform::ReadFully(fd, into); };
}

}  // namespace

std::string_view BaseNameOf(std::string_view path) { return ZmodemBaseName(path); }

std::string_view ImageNameProblem(std::string_view path, SystemKind system) {
  const auto rule = std::find_if(kNameRules.begin(), kNameRules.end(),
                                 [system](const NameRule& r) { return r.system == system; });
  if (rule == kNameRules.end()) return {};
  const std::string_view base = BaseNameOf(path);
  if (base.size() < rule->first + 2) return rule->message;
  const std::string_view code = base.substr(rule->first, 2);
  const bool named = std::find(rule->codes.begin(), rule->codes.end(), code) != rule->codes.end();
  return named && !code.empty() ? std::string_view{} : rule->message;
}

bool HasImageHeader(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= kImageHeader.size() &&
         std::equal(kImageHeader.begin(), kImageHeader.end(), bytes.begin(),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

std::string_view ImageCheck::Message() const {
  switch (problem) {
    case ImageFileProblem::kNone:
      return {};
    case ImageFileProblem::kUnreadable:
      return kImageFileErrorMessage;
    case ImageFileProblem::kNoHeader:
      return kImageHeaderMessage;
  }
  return kImageFileErrorMessage;
}

ImageFileProblem CheckImageHeader(const ImageReader& read) {
  std::array<std::uint8_t, kImageHeader.size()> header{};
  const platform::IoResult got = Fill(read, header);
  if (got.error != 0) return ImageFileProblem::kUnreadable;
  return HasImageHeader(std::span(header).first(got.bytes)) ? ImageFileProblem::kNone : ImageFileProblem::kNoHeader;
}

ImageCheck CheckImageFile(const std::string& path) {
  const platform::UserFile file = platform::OpenUserFile(path, O_RDONLY);
  if (!file.fd) return {};
  const ImageFileProblem problem = CheckImageHeader(ReaderOf(file.fd));
  if (problem == ImageFileProblem::kUnreadable) return {};
  return {problem, static_cast<std::uint64_t>(file.size)};
}

void ImageSum::Add(std::span<const std::uint8_t> bytes) {
  // Summed in a wider type and cut once: the same value as adding byte by byte modulo 65536.
  std::uint32_t sum = sum_;
  for (const std::uint8_t b : bytes) sum += b;
  sum_ = static_cast<std::uint16_t>(sum);
}

bool CalcImageChecksum(const ImageReader& read, std::uint16_t& checksum) {
  ImageSum sum;
  std::uint64_t total = 0;
  std::array<std::uint8_t, kChecksumPiece> piece{};
  std::size_t last_piece = 0;  // bytes of the last piece that held any
  for (;;) {
    const platform::IoResult got = Fill(read, piece);
    // A read that fails part way would sum part of the image and let the exchange verify a sum
    // that is not the image's: the checksum fails as an image that does not open.
    if (got.error != 0) {
      AddStatusLine(" File Open Error........\n ");
      return false;
    }
    if (got.bytes > 0) {
      sum.Add(std::span(piece).first(got.bytes));
      total += got.bytes;
      last_piece = got.bytes;
    }
    if (got.ended) break;
  }
  // The dump shows the last piece that held bytes; when the image ended exactly at a piece's end,
  // that piece is still in the buffer.
  std::string trace = FormatText("Calculate cheksum ... Total %d bytes, Final %d bytes :", static_cast<int>(total),
                                 static_cast<int>(last_piece));
  AppendLinedHexDump(trace, std::span(piece).first(last_piece));
  WriteTrace(trace);
  checksum = sum.Value();
  WriteTraceF("dwSum(wChecksum) = %04x(%04x)", checksum, checksum);
  return true;
}

bool CalcImageChecksum(const std::string& path, std::uint16_t& checksum) {
  const platform::UserFile file = platform::OpenUserFile(path, O_RDONLY);
  if (!file.fd) {
    AddStatusLine(" File Open Error........\n ");
    return false;
  }
  return CalcImageChecksum(ReaderOf(file.fd), checksum);
}
