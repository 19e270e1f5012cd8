// The software image swlift sends to the exchange: the rules that keep a wrong image away from it
// (the system's code in the file name, the "ESTFBINR" header, a readable regular file) and the
// 16-bit additive sum the exchange checks the received image against.
//
// Qt-free, so the user information page and the fuzz target share the rules. The image path is the
// user's choice and may name anything: every open is read-only, never blocks (a named pipe without
// a writer would hold it for ever) and keeps nothing but a regular file.
//
// The functions keep no state; any thread may call them. g_wImageChecksum belongs to the session
// worker (set at the connect step, read by every verification of the session).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_io.h"
#include "platform/system_kind.h"

// The image's checksum as the session took it at its connect step.
extern std::uint16_t g_wImageChecksum;

// The first eight bytes of every image.
inline constexpr std::string_view kImageHeader = "ESTFBINR";

// The refusals of the user information page.
inline constexpr std::string_view kImageHeaderMessage =
    "This isn't ZEL System Binary File. You should select the proper binary file";
inline constexpr std::string_view kImageFileErrorMessage = "Binary File Error!";

// The part of path after its last '/', ':' or '\' (the whole path when it has none). The exchange's
// own tools took only ':' and '\' as separators; on Linux every real path has '/'.
[[nodiscard]] std::string_view BaseNameOf(std::string_view path);

// Why the image's file name does not name the system: the message to show, or empty when it does
// (and for a system without a rule). The rule looks at two characters of the base name at fixed
// positions; a base name too short for them fails.
[[nodiscard]] std::string_view ImageNameProblem(std::string_view path, SystemKind system);

// True when bytes begin with exactly "ESTFBINR"; fewer than 8 bytes do not match.
[[nodiscard]] bool HasImageHeader(std::span<const std::uint8_t> bytes);

// What one look at an image file found.
enum class ImageFileProblem {
  kNone,        // a regular file that begins with the header
  kUnreadable,  // missing, not a regular file, no read access, or a read failed
  kNoHeader,    // readable, but its first 8 bytes are not the header (or it is shorter)
};
struct ImageCheck {
  ImageFileProblem problem = ImageFileProblem::kUnreadable;
  std::uint64_t length = 0;  // the file's length, from the same open (0 unless readable)

  // The page's message for the problem; empty for none.
  [[nodiscard]] std::string_view Message() const;
};

// Reads the next bytes of an image into `into`, the way platform::ReadFully reports it: bytes moved,
// `ended` at the end of the file, `error` on a failure. A reader may hand out fewer bytes than asked
// without having ended (a network file system); callers read on.
using ImageReader = std::function<platform::IoResult(std::span<std::uint8_t> into)>;

// The header check on a reader: reads until 8 bytes have come or the image ends; a failed read
// counts as unreadable.
[[nodiscard]] ImageFileProblem CheckImageHeader(const ImageReader& read);

// One read-only open of path: readable as a regular file, the header, and the length.
[[nodiscard]] ImageCheck CheckImageFile(const std::string& path);

// The 16-bit additive sum of every byte (carry beyond 16 bits dropped). Adding in any split gives
// the sum of the whole.
class ImageSum {
 public:
  void Add(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::uint16_t Value() const { return sum_; }

 private:
  std::uint16_t sum_ = 0;
};

// Sums the image file at path into checksum, with the status line and trace lines the support
// staff know. An image that cannot be opened or read to its end leaves checksum unchanged, writes
// " File Open Error........\n " and returns false.
[[nodiscard]] bool CalcImageChecksum(const std::string& path, std::uint16_t& checksum);

// The same on a reader (the file's, or a test's).
[[nodiscard]] bool CalcImageChecksum(const ImageReader& read, std::uint16_t& checksum);
