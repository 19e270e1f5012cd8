// The software image's rules and checksum: the system's code in the file name, the header, one
// read-only look at the file (which never blocks on a named pipe and takes nothing but a regular
// file), and the 16-bit sum with the trace lines the support staff read.
#include "engine/session/upgrade/software_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "common/file_bytes.h"
#include "common/test_folder.h"
#include "fake_links.h"
#include "support/named_pipe.h"

namespace software_image_test {

using Bytes = std::vector<std::uint8_t>;

Bytes TextBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return bytes;
}

// A reader over bytes that hands out at most `step` bytes a call and fails with EIO once
// `fail_at` bytes have been handed out.
ImageReader ChunkedReader(const Bytes& bytes, std::size_t step, std::size_t fail_at = SIZE_MAX) {
  auto at = std::make_shared<std::size_t>(0);
  return [&bytes, step, fail_at, at](std::span<std::uint8_t> into) {
    platform::IoResult result;
    if (*at >= fail_at) {
      result.error = EIO;
      return result;
    }
    const std::size_t n = std::min({into.size(), step, bytes.size() - *at, fail_at - *at});
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(*at), n, into.begin());
    *at += n;
    result.bytes = n;
    result.ended = n == 0;
    return result;
  };
}

// The trace lines from the checksum's own line to the sum's line.
std::vector<std::string> ChecksumTrace(const fakes::ScopedLineCapture& capture) {
  std::vector<std::string> texts = capture.TraceTexts();
  const auto first = std::find_if(texts.begin(), texts.end(),
                                  [](const std::string& t) { return t.starts_with("Calculate cheksum"); });
  return {first, texts.end()};
}

struct ChecksumCase {
  const char* name;
  Bytes image;
  std::uint16_t sum;
  std::string first_line;
  std::size_t dump_lines;
};

TEST(SoftwareImageTest, ChecksumSumsEveryByteAndTracesTheLastPiece) {
  // The sums by plain arithmetic, modulo 65536.
  const auto sum_of = [](const Bytes& b) { return static_cast<std::uint16_t>(std::accumulate(b.begin(), b.end(), 0u)); };
  const Bytes odd = Pattern(2001);
  const Bytes two_pieces = Pattern(4000);
  const std::vector<ChecksumCase> cases = {
      {"three bytes", {0xff, 0xff, 0x03}, 0x0201, "Calculate cheksum ... Total 3 bytes, Final 3 bytes :", 1},
      {"all 0xff past 65536", Bytes(65537, 0xff), 0x00ff,
       "Calculate cheksum ... Total 65537 bytes, Final 1537 bytes :", 97},
      {"odd length", odd, sum_of(odd), "Calculate cheksum ... Total 2001 bytes, Final 1 bytes :", 1},
      {"empty", {}, 0x0000, "Calculate cheksum ... Total 0 bytes, Final 0 bytes :", 0},
      {"two whole pieces", two_pieces, sum_of(two_pieces),
       "Calculate cheksum ... Total 4000 bytes, Final 2000 bytes :", 125},
  };
  for (const ChecksumCase& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScopedLineCapture capture;
    const std::filesystem::path image = capture.Dir() / "30A1.BIN";
    testfiles::WriteFileBytes(image, c.image);
    std::uint16_t checksum = 0xbeef;
    ASSERT_TRUE(CalcImageChecksum(image.string(), checksum));
    EXPECT_EQ(checksum, c.sum);
    EXPECT_TRUE(capture.Lines().empty());

    const std::vector<std::string> trace = ChecksumTrace(capture);
    ASSERT_EQ(trace.size(), 1 + c.dump_lines + 1);
    EXPECT_EQ(trace.front(), c.first_line);
    char sum_line[64];
    std::snprintf(sum_line, sizeof sum_line, "dwSum(wChecksum) = %04x(%04x)", c.sum, c.sum);
    EXPECT_EQ(trace.back(), sum_line);
    // The dump: the last piece that held bytes, 16 to a line, each " %02x".
    const std::size_t last_piece = c.image.empty() ? 0 : (c.image.size() - 1) % 2000 + 1;
    std::string dump;
    for (std::size_t i = 1; i + 1 < trace.size(); ++i) dump += trace[i] + "|";
    std::string expected;
    for (std::size_t i = c.image.size() - last_piece; i < c.image.size(); ++i) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02x", c.image[i]);
      expected += hex;
      if ((i + 1 - (c.image.size() - last_piece)) % 16 == 0 || i + 1 == c.image.size()) expected += "|";
    }
    EXPECT_EQ(dump, expected);
  }
}

TEST(SoftwareImageTest, ThreeBytesDumpAsOneLine) {
  fakes::ScopedLineCapture capture;
  std::uint16_t checksum = 0;
  const Bytes image = {0xff, 0xff, 0x03};
  ASSERT_TRUE(CalcImageChecksum(ChunkedReader(image, 2000), checksum));
  EXPECT_EQ(ChecksumTrace(capture), (std::vector<std::string>{"Calculate cheksum ... Total 3 bytes, Final 3 bytes :",
                                                              " ff ff 03", "dwSum(wChecksum) = 0201(0201)"}));
}

TEST(SoftwareImageTest, ShortReadsSumAndTraceAsWholePieces) {
  fakes::ScopedLineCapture capture;
  const Bytes image = Pattern(4001);
  std::uint16_t by_short_reads = 0;
  ASSERT_TRUE(CalcImageChecksum(ChunkedReader(image, 333), by_short_reads));
  EXPECT_EQ(ChecksumTrace(capture).front(), "Calculate cheksum ... Total 4001 bytes, Final 1 bytes :");
  ImageSum whole;
  whole.Add(image);
  EXPECT_EQ(by_short_reads, whole.Value());
}

// A read that fails part way must not pass a sum of part of the image to the exchange.
TEST(SoftwareImageTest, ReadErrorFailsTheChecksumAndKeepsTheOldValue) {
  for (const std::size_t fail_at : {std::size_t{0}, std::size_t{3000}, std::size_t{4000}}) {
    SCOPED_TRACE(fail_at);
    fakes::ScopedLineCapture capture;
    const Bytes image = Pattern(5000);
    std::uint16_t checksum = 0xbeef;
    EXPECT_FALSE(CalcImageChecksum(ChunkedReader(image, 2000, fail_at), checksum));
    EXPECT_EQ(checksum, 0xbeef);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{" File Open Error........\n "}));
    EXPECT_TRUE(ChecksumTrace(capture).empty());
  }
}

// A named pipe without a writer must not hold the worker; a folder must not pass as an empty image.
TEST(SoftwareImageTest, WhatIsNoRegularFileCannotBeOpened) {
  fakes::ScopedLineCapture capture;
  const support::NamedPipe pipe((capture.Dir() / "30A1.BIN").string());
  const std::filesystem::path folder = capture.Dir() / "80A1.BIN";
  std::filesystem::create_directory(folder);
  for (const std::string& path : {pipe.Path(), folder.string(), (capture.Dir() / "missing.BIN").string()}) {
    SCOPED_TRACE(path);
    std::uint16_t checksum = 0x1234;
    bool summed = true;
    EXPECT_TRUE(pipe.ReturnsAtOnce([&] { summed = CalcImageChecksum(path, checksum); }));
    EXPECT_FALSE(summed);
    EXPECT_EQ(checksum, 0x1234);
    ImageCheck check{ImageFileProblem::kNone, 99};
    EXPECT_TRUE(pipe.ReturnsAtOnce([&] { check = CheckImageFile(path); }));
    EXPECT_EQ(check.problem, ImageFileProblem::kUnreadable);
    EXPECT_EQ(check.length, 0u);
    EXPECT_EQ(check.Message(), "Binary File Error!");
  }
  EXPECT_EQ(capture.Lines(), std::vector<std::string>(3, " File Open Error........\n "));
}

TEST(SoftwareImageTest, HeaderIsReadUntilEightBytesOrTheEnd) {
  const Bytes good = TextBytes("ESTFBINR and the rest");
  struct Case {
    const char* name;
    Bytes bytes;
    std::size_t step;
    std::size_t fail_at;
    ImageFileProblem problem;
  };
  const std::vector<Case> cases = {
      {"3 then 5 bytes", good, 3, SIZE_MAX, ImageFileProblem::kNone},
      {"one byte a read", good, 1, SIZE_MAX, ImageFileProblem::kNone},
      {"3 bytes then the end", TextBytes("EST"), 3, SIZE_MAX, ImageFileProblem::kNoHeader},
      {"a read fails after 3", good, 3, 3, ImageFileProblem::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckImageHeader(ChunkedReader(c.bytes, c.step, c.fail_at)), c.problem);
  }
}

TEST(SoftwareImageTest, ImageFileIsCheckedAndMeasuredInOneLook) {
  const testfiles::TestFolder folder("software_image");
  struct Case {
    const char* name;
    Bytes content;
    ImageFileProblem problem;
    std::string_view message;
  };
  Bytes long_image = TextBytes("ESTFBINR");
  long_image.resize(3001, 0x5a);
  const std::vector<Case> cases = {
      {"good", long_image, ImageFileProblem::kNone, ""},
      {"header only", TextBytes("ESTFBINR"), ImageFileProblem::kNone, ""},
      {"last letter differs", TextBytes("ESTFBINX0123"), ImageFileProblem::kNoHeader, kImageHeaderMessage},
      {"5 bytes", TextBytes("ESTFB"), ImageFileProblem::kNoHeader, kImageHeaderMessage},
      {"7 bytes", TextBytes("ESTFBIN"), ImageFileProblem::kNoHeader, kImageHeaderMessage},
      {"lower case", TextBytes("estfbinr0123"), ImageFileProblem::kNoHeader, kImageHeaderMessage},
      {"empty", {}, ImageFileProblem::kNoHeader, kImageHeaderMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = folder.Path() / "90X.BIN";
    testfiles::WriteFileBytes(path, c.content);
    const ImageCheck check = CheckImageFile(path.string());
    EXPECT_EQ(check.problem, c.problem);
    EXPECT_EQ(check.length, c.content.size());
    EXPECT_EQ(check.Message(), c.message);
  }
}

TEST(SoftwareImageTest, HeaderMatchesExactlyTheFirstEightBytes) {
  struct Case {
    std::string bytes;
    bool header;
  };
  const std::vector<Case> cases = {
      {"ESTFBINR", true},  {std::string("ESTFBINR\0\xff", 10), true}, {"ESTFBIN", false}, {"", false},
      {"estfbinr", false}, {"ESTFBINX", false},        {"XESTFBINR", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(HasImageHeader(TextBytes(c.bytes)), c.header);
  }
}

TEST(SoftwareImageTest, BaseNameFollowsTheLastSlashColonOrBackslash) {
  struct Case {
    std::string_view path;
    std::string_view base;
  };
  const std::vector<Case> cases = {
      {"C:\\IMG\\30A1.BIN", "30A1.BIN"}, {"D:80X.bin", "80X.bin"},       {"/home/u/img/30A1.BIN", "30A1.BIN"},
      {"C:\\dir/30A1.bin", "30A1.bin"},  {"a/b\\c:d", "d"},              {"30A1.BIN", "30A1.BIN"},
      {"dir/", ""},                      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(BaseNameOf(c.path), c.base);
  }
}

TEST(SoftwareImageTest, FileNameMustCarryTheChosenSystemsCode) {
  struct Case {
    SystemKind system;
    std::string_view path;
    std::string_view message;  // empty: accepted
  };
  constexpr std::string_view k300 = "This isn't ZEL-300 System Binary File.";
  constexpr std::string_view k100 = "This isn't ZEL-100 System Binary File.";
  constexpr std::string_view kExp = "This isn't ZEL-300 Exp System Binary File.";
  constexpr std::string_view k20 = "This isn't ZEL-20 System Binary File.";
  constexpr std::string_view kBrix = "This isn't TOVE BRIX System Binary File.";
  constexpr std::string_view k60 = "This isn't ZEL-60 System Binary File.";
  constexpr std::string_view kBrixIp = "This isn't TOVE BRIX IP System Binary File.";
  const std::vector<Case> cases = {
      {SystemKind::kZel300, "C:\\IMG\\30A1.BIN", ""},
      {SystemKind::kZel300, "D:80X.bin", ""},
      {SystemKind::kZel300, "C:\\IMG\\A30.BIN", k300},
      {SystemKind::kZel300, "/home/u/img/30A1.BIN", ""},
      {SystemKind::kZel300, "/x/80/A30.BIN", k300},
      {SystemKind::kZel300, "C:\\dir/30A1.bin", ""},
      {SystemKind::kZel300, "30A1.BIN", ""},
      {SystemKind::kZel300, "dir/", k300},
      {SystemKind::kZel300, "3", k300},
      {SystemKind::kZel300, "30", ""},
      {SystemKind::kZel300, ".BIN2", k300},
      {SystemKind::kZel100, "90X.BIN", ""},
      {SystemKind::kZel100, "92X.BIN", ""},
      {SystemKind::kZel100, "91X.BIN", k100},
      {SystemKind::kZel300Exp, "62A.BIN", ""},
      {SystemKind::kZel300Exp, "60A.BIN", ""},
      {SystemKind::kZel300Exp, "30A.BIN", kExp},
      {SystemKind::kZel20, "AB66.BIN", ""},
      {SystemKind::kZel20, "XY67.BIN", ""},
      {SystemKind::kZel20, "66AB.BIN", k20},
      {SystemKind::kZel20, "AB6", k20},
      {SystemKind::kToveBrix, "QT84.BIN", ""},
      {SystemKind::kToveBrix, "QT88.BIN", kBrix},
      {SystemKind::kZel60, "QT88.BIN", ""},
      {SystemKind::kZel60, "QT84.BIN", k60},
      {SystemKind::kToveBrixIp, "/img/QT68.BIN", ""},
      {SystemKind::kToveBrixIp, "/img/QT86.BIN", kBrixIp},
      {SystemKind::kUnknown, "", ""},
      {SystemKind::kUnknown, "anything", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ImageNameProblem(c.path, c.system), c.message);
  }
}

TEST(SoftwareImageTest, SumIsTheSameInAnySplit) {
  const Bytes image = testfiles::RandomBytes(70000, 13);
  ImageSum whole;
  whole.Add(image);
  for (const std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{2000}, std::size_t{69999}}) {
    ImageSum parts;
    parts.Add(std::span(image).first(split));
    parts.Add(std::span(image).subspan(split));
    EXPECT_EQ(parts.Value(), whole.Value()) << split;
  }
}

}  // namespace software_image_test
