// A software image the user chose, of any name and contents: the system's code in the file name,
// the header, the one look at the file and the checksum. Each answer must follow from the bytes
// alone, as written out here once more by a table of its own.
//
// Input: the options byte chooses the system (its low three bits, kUnknown included), the next
// byte the length of the name, then the name and the file's contents.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/session/upgrade/software_image.h"
#include "fuzz_support.h"
#include "memory_file.h"

namespace {

constexpr std::array<SystemKind, 8> kSystems{SystemKind::kZel300,   SystemKind::kZel100, SystemKind::kZel300Exp,
                                             SystemKind::kZel20,    SystemKind::kToveBrix, SystemKind::kZel60,
                                             SystemKind::kToveBrixIp, SystemKind::kUnknown};

// The codes each system's images carry: where the two digits stand, the pairs accepted, the
// system's name in the refusal.
struct Code {
  std::size_t at;
  std::string_view first, second;
  std::string_view name;
};

const Code* CodeOf(SystemKind system) {
  static const Code kZel300{0, "30", "80", "ZEL-300"}, kZel100{0, "90", "92", "ZEL-100"},
      kExp{0, "60", "62", "ZEL-300 Exp"}, kZel20{2, "66", "67", "ZEL-20"}, kBrix{2, "84", "84", "TOVE BRIX"},
      kZel60{2, "88", "88", "ZEL-60"}, kBrixIp{2, "68", "68", "TOVE BRIX IP"};
  switch (system) {
    case SystemKind::kZel300: return &kZel300;
    case SystemKind::kZel100: return &kZel100;
    case SystemKind::kZel300Exp: return &kExp;
    case SystemKind::kZel20: return &kZel20;
    case SystemKind::kToveBrix: return &kBrix;
    case SystemKind::kZel60: return &kZel60;
    case SystemKind::kToveBrixIp: return &kBrixIp;
    case SystemKind::kUnknown: return nullptr;
  }
  return nullptr;
}

std::string_view LastPart(std::string_view path) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' || path[i] == ':' || path[i] == '\\') from = i + 1;
  }
  return path.substr(from);
}

// A reader that hands out the contents in pieces of `step` bytes.
ImageReader PiecesOf(std::span<const std::uint8_t> contents, std::size_t step) {
  return [contents, step, at = std::size_t{0}](std::span<std::uint8_t> into) mutable {
    platform::IoResult result;
    result.bytes = std::min({into.size(), step, contents.size() - at});
    std::copy_n(contents.begin() + static_cast<std::ptrdiff_t>(at), result.bytes, into.begin());
    at += result.bytes;
    result.ended = result.bytes == 0;
    return result;
  };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  static fuzz::MemoryFile file;
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  if (input.data.empty()) return 0;
  const SystemKind system = kSystems[input.options & 7];
  const std::size_t name_length = std::min<std::size_t>(input.data[0], input.data.size() - 1);
  const std::string path(reinterpret_cast<const char*>(input.data.data() + 1), name_length);
  const std::span<const std::uint8_t> contents = input.data.subspan(1 + name_length);

  // The name rule.
  const std::string_view base = LastPart(path);
  fuzz::Check(BaseNameOf(path) == base, "the base name follows the last '/', ':' or '\\'");
  const std::string_view problem = ImageNameProblem(path, system);
  const Code* code = CodeOf(system);
  if (code == nullptr) {
    fuzz::Check(problem.empty(), "a system without a rule takes every name");
  } else {
    const bool named = base.size() >= code->at + 2 &&
                       (base.substr(code->at, 2) == code->first || base.substr(code->at, 2) == code->second);
    fuzz::Check(problem.empty() == named, "a name passes exactly when it carries the system's code");
    if (!named) {
      fuzz::Check(problem == "This isn't " + std::string(code->name) + " System Binary File.",
                  "the refusal names the chosen system");
    }
  }

  // The header and the file.
  const bool header = contents.size() >= 8 && std::memcmp(contents.data(), "ESTFBINR", 8) == 0;
  fuzz::Check(HasImageHeader(contents) == header, "the header is exactly the first 8 bytes");
  const std::size_t step = 1 + input.options % 9;
  fuzz::Check((CheckImageHeader(PiecesOf(contents, step)) == ImageFileProblem::kNone) == header,
              "short reads find the header as one read does");
  file.Set(contents);
  const ImageCheck check = CheckImageFile(file.Path());
  fuzz::Check(check.problem == (header ? ImageFileProblem::kNone : ImageFileProblem::kNoHeader),
              "a readable file is refused only for its header");
  fuzz::Check(check.length == contents.size(), "the length is the file's");

  // The sum: the same in any split, from the file, and from short reads.
  ImageSum whole;
  whole.Add(contents);
  const std::size_t split = contents.empty() ? 0 : (name_length * 131u) % (contents.size() + 1);
  ImageSum parts;
  parts.Add(contents.first(split));
  parts.Add(contents.subspan(split));
  fuzz::Check(parts.Value() == whole.Value(), "the sum does not depend on the split");
  std::uint16_t from_file = static_cast<std::uint16_t>(~whole.Value());
  fuzz::Check(CalcImageChecksum(file.Path(), from_file) && from_file == whole.Value(), "the file's checksum is the sum");
  std::uint16_t from_pieces = 0;
  fuzz::Check(CalcImageChecksum(PiecesOf(contents, step * 97), from_pieces) && from_pieces == whole.Value(),
              "short reads sum as one read does");
  return 0;
}
