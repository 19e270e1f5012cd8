// The trace of a link's reads with the console password masked also when the exchange's echo of
// it arrives split over reads: every split, in the dump form and the text form, nothing held that
// cannot become the password, and nothing lost or moved when held reads go out.
#include "engine/core/masked_read_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_text.h"
#include "engine/core/frame_dump.h"

namespace masked_read_log_test {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Bytes = std::vector<std::uint8_t>;

constexpr char kSecret[] = "kvmtrz";

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A dump line as the reader expects it: the first `hidden` bytes written " **".
std::string DumpLine(const Bytes& bytes, std::size_t hidden_from, std::size_t hidden_to) {
  std::string line = "ReadData[" + std::to_string(bytes.size()) + "]:";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    line += i >= hidden_from && i < hidden_to ? std::string(" **") : " " + Hex(std::span(&bytes[i], 1));
  }
  return line;
}

class MaskedReadLogTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDumpSecrets({kSecret}); }
  void TearDown() override { SetDumpSecrets({}); }

  MaskedReadLog::Sink Into(std::vector<std::string>& lines) {
    return [&lines](std::string_view line) { lines.emplace_back(line); };
  }
};

// The echo "kvmtrz\r\n" followed by a frame, cut into reads at every pair of places (a cut at 0 or
// at the end is no cut): each read is one line, in order, with exactly the password's bytes masked.
TEST_F(MaskedReadLogTest, EchoSplitAnywhereIsMaskedInEveryReadItTouches) {
  const Bytes stream = ToBytes(std::string("\r\n") + kSecret + "\r\n" + "\x02\x10\x01\x03");
  const std::size_t secret_from = 2;
  const std::size_t secret_to = secret_from + 6;
  for (std::size_t first = 1; first < stream.size(); ++first) {
    for (std::size_t second = first; second < stream.size(); ++second) {
      SCOPED_TRACE("cuts at " + std::to_string(first) + " and " + std::to_string(second));
      std::vector<Bytes> reads;
      for (const auto& [from, to] : {std::pair{std::size_t{0}, first}, std::pair{first, second}, std::pair{second, stream.size()}}) {
        if (to > from) reads.emplace_back(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to));
      }
      std::vector<std::string> dumps;
      std::vector<std::string> texts;
      {
        MaskedReadLog dump_log(MaskedReadLog::Form::kDump, "ReadData", Into(dumps));
        MaskedReadLog text_log(MaskedReadLog::Form::kText, {}, Into(texts));
        for (const Bytes& read : reads) {
          dump_log.Add(read);
          text_log.Add(read);
        }
      }
      std::vector<std::string> expected_dumps;
      std::vector<std::string> expected_texts;
      std::size_t at = 0;
      for (const Bytes& read : reads) {
        const std::size_t from = std::clamp(secret_from, at, at + read.size()) - at;
        const std::size_t to = std::clamp(secret_to, at, at + read.size()) - at;
        expected_dumps.push_back(DumpLine(read, from, to));
        std::string text(read.begin(), read.end());
        text.replace(from, to - from, to - from, '*');
        expected_texts.push_back(text);
        at += read.size();
      }
      EXPECT_THAT(dumps, ElementsAreArray(expected_dumps));
      EXPECT_THAT(texts, ElementsAreArray(expected_texts));
    }
  }
}

TEST_F(MaskedReadLogTest, HeldReadGoesOutWhenTheNextReadDecidesItIsNoSecret) {
  std::vector<std::string> lines;
  MaskedReadLog log(MaskedReadLog::Form::kText, {}, Into(lines));

  log.Add(ToBytes("list kvm"));
  EXPECT_THAT(lines, IsEmpty()) << "\"kvm\" may be the start of the password";
  log.Add(ToBytes("tr"));
  EXPECT_THAT(lines, IsEmpty()) << "\"kvmtr\" still may";
  log.Add(ToBytes("ack\r\n"));
  EXPECT_THAT(lines, ElementsAre("list kvm", "tr", "ack\r\n"));
}

TEST_F(MaskedReadLogTest, ReadsThatCannotStartThePasswordGoOutAtOnce) {
  std::vector<std::string> lines;
  MaskedReadLog log(MaskedReadLog::Form::kDump, "ReadData", Into(lines));

  log.Add(Bytes{0x02, 0x10, 0x01, 0x03});
  log.Add(ToBytes("kvmtrz"));
  log.Add(ToBytes("zk"));
  EXPECT_THAT(lines, ElementsAre("ReadData[4]: 02 10 01 03", "ReadData[6]: ** ** ** ** ** **"));

  SetDumpSecrets({});
  log.Add(ToBytes("v"));
  log.Add(ToBytes("k"));
  EXPECT_THAT(lines, ElementsAre("ReadData[4]: 02 10 01 03", "ReadData[6]: ** ** ** ** ** **", "ReadData[2]: 7a 6b",
                                 "ReadData[1]: 76", "ReadData[1]: 6b"))
      << "without a secret nothing is held";
}

// Nothing may come to decide what is held when the link's reading ends: the undecided end is
// masked, a password cut short being still most of the password.
TEST_F(MaskedReadLogTest, FlushWritesWhatIsHeldWithItsUndecidedEndMasked) {
  std::vector<std::string> lines;
  {
    MaskedReadLog log(MaskedReadLog::Form::kDump, "ReadData", Into(lines));
    log.Add(ToBytes("ab k"));
    log.Add(ToBytes("vmt"));
    log.Flush();
    EXPECT_THAT(lines, ElementsAre("ReadData[4]: 61 62 20 **", "ReadData[3]: ** ** **"));
    log.Add(ToBytes("kv"));
    SetDumpSecrets({});  // the session that set the password ends before its link
  }
  EXPECT_THAT(lines, ElementsAre("ReadData[4]: 61 62 20 **", "ReadData[3]: ** ** **", "ReadData[2]: ** **"))
      << "the log's end flushes, masking what was undecided when it was read";
}

TEST_F(MaskedReadLogTest, PasswordTwiceOverlappingTheReads) {
  std::vector<std::string> dumps;
  std::vector<std::string> texts;
  MaskedReadLog dump_log(MaskedReadLog::Form::kDump, "ReadData", Into(dumps));
  MaskedReadLog text_log(MaskedReadLog::Form::kText, {}, Into(texts));
  for (const Bytes& read : {ToBytes("kvmtrzkv"), ToBytes("mtrz!")}) {
    dump_log.Add(read);
    text_log.Add(read);
  }
  EXPECT_THAT(texts, ElementsAre("********", "****!"));
  EXPECT_THAT(dumps, ElementsAre("ReadData[8]: ** ** ** ** ** ** ** **", "ReadData[5]: ** ** ** ** 21"));
}

}  // namespace masked_read_log_test
