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
#include "logging/outside_text.h"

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

// The cuts of stream into reads at every pair of places (a cut at 0 or at the end is no cut, so the
// two-read splits are among them).
std::vector<std::vector<Bytes>> EverySplitInThree(const Bytes& stream) {
  std::vector<std::vector<Bytes>> splits;
  for (std::size_t first = 1; first < stream.size(); ++first) {
    for (std::size_t second = first; second < stream.size(); ++second) {
      std::vector<Bytes> reads;
      for (const auto& [from, to] : {std::pair{std::size_t{0}, first}, std::pair{first, second}, std::pair{second, stream.size()}}) {
        if (to > from) reads.emplace_back(stream.begin() + static_cast<long>(from), stream.begin() + static_cast<long>(to));
      }
      splits.push_back(std::move(reads));
    }
  }
  return splits;
}

// Bytes [first, second) of a stream, as they fall into each of its reads (counted within the read).
using Range = std::pair<std::size_t, std::size_t>;
std::vector<Range> HiddenInEachRead(const std::vector<Bytes>& reads, Range in_stream) {
  std::vector<Range> hidden;
  std::size_t at = 0;
  for (const Bytes& read : reads) {
    hidden.emplace_back(std::clamp(in_stream.first, at, at + read.size()) - at,
                        std::clamp(in_stream.second, at, at + read.size()) - at);
    at += read.size();
  }
  return hidden;
}

std::string ReadSizes(const std::vector<Bytes>& reads) {
  std::string sizes = "reads of";
  for (const Bytes& read : reads) sizes += " " + std::to_string(read.size());
  return sizes + " bytes";
}

// The echo "kvmtrz\r\n" followed by a frame, cut into reads at every pair of places (a cut at 0 or
// at the end is no cut): each read is one line, in order, with exactly the password's bytes masked.
TEST_F(MaskedReadLogTest, EchoSplitAnywhereIsMaskedInEveryReadItTouches) {
  const Bytes stream = ToBytes(std::string("\r\n") + kSecret + "\r\n" + "\x02\x10\x01\x03");
  const std::size_t secret_from = 2;
  const std::size_t secret_to = secret_from + 6;
  for (const std::vector<Bytes>& reads : EverySplitInThree(stream)) {
    SCOPED_TRACE(ReadSizes(reads));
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
    const std::vector<Range> hidden = HiddenInEachRead(reads, {secret_from, secret_to});
    for (std::size_t r = 0; r < reads.size(); ++r) {
      const auto [from, to] = hidden[r];
      expected_dumps.push_back(DumpLine(reads[r], from, to));
      std::string text(reads[r].begin(), reads[r].end());
      text.replace(from, to - from, to - from, '*');
      expected_texts.push_back(EscapeOutsideText(text));  // the CR LF as escapes
    }
    EXPECT_THAT(dumps, ElementsAreArray(expected_dumps));
    EXPECT_THAT(texts, ElementsAreArray(expected_texts));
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
  EXPECT_THAT(lines, ElementsAre("list kvm", "tr", "ack\\x0d\\x0a"));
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

// Our own PASSWORD_REQ coming back (a line that echoes, a loopback plug) between two frames, cut
// into two and three reads at every place: no read's dump shows a byte of the password, whichever
// read it lands in, and every other byte is shown in its own read's line.
TEST_F(MaskedReadLogTest, PasswordRequestSplitAnywhereIsMaskedInEveryReadItTouches) {
  const Bytes before = {0x02, 0x10, 0x10, 0x03};
  const Bytes request = {0x02, 0x10, 0x18, 0x04, 0x37, 0x48, 0x33, 0x6b, 0x03};
  const Bytes after = {0x02, 0x10, 0x19, 0x03};
  for (const Bytes& stream : {request, [&] {
         Bytes all = before;
         all.insert(all.end(), request.begin(), request.end());
         all.insert(all.end(), after.begin(), after.end());
         return all;
       }()}) {
    const std::size_t password_from = stream.size() == request.size() ? 4 : before.size() + 4;
    const std::size_t password_to = password_from + 4;
    for (const std::vector<Bytes>& reads : EverySplitInThree(stream)) {
      SCOPED_TRACE(ReadSizes(reads));
      std::vector<std::string> dumps;
      {
        MaskedReadLog log(MaskedReadLog::Form::kDump, "ReadData", Into(dumps));
        for (const Bytes& read : reads) log.Add(read);
      }
      std::vector<std::string> expected;
      const std::vector<Range> hidden = HiddenInEachRead(reads, {password_from, password_to});
      for (std::size_t r = 0; r < reads.size(); ++r) {
        expected.push_back(DumpLine(reads[r], hidden[r].first, hidden[r].second));
      }
      EXPECT_THAT(dumps, ElementsAreArray(expected));
    }
  }
}

// The read that ends with what may become a PASSWORD_REQ waits only for the next read; an
// unfinished one that nothing finishes goes out at the flush with what came of its password masked.
TEST_F(MaskedReadLogTest, UnfinishedPasswordRequestIsHeldUntilTheNextReadShowsItsEnd) {
  std::vector<std::string> lines;
  MaskedReadLog log(MaskedReadLog::Form::kDump, "ReadData", Into(lines));

  log.Add(Bytes{0x41, 0x02});
  EXPECT_THAT(lines, IsEmpty());
  log.Add(Bytes{0x10, 0x15});
  EXPECT_THAT(lines, ElementsAre("ReadData[2]: 41 02", "ReadData[2]: 10 15")) << "no PASSWORD_REQ after all";

  log.Add(Bytes{0x02, 0x10, 0x18, 0x04, 0x37});
  log.Add(Bytes{0x48});
  EXPECT_THAT(lines, ElementsAre("ReadData[2]: 41 02", "ReadData[2]: 10 15"));
  log.Flush();
  EXPECT_THAT(lines, ElementsAre("ReadData[2]: 41 02", "ReadData[2]: 10 15", "ReadData[5]: 02 10 18 04 **",
                                 "ReadData[1]: **"));

  log.Add(Bytes{0x02, 0x10, 0x18, 0x00, 0x03});
  EXPECT_EQ(lines.back(), "ReadData[5]: 02 10 18 00 03") << "an empty password leaves nothing to wait for";
}

// The text form (console text) holds nothing back for a frame, and shows the console's control
// bytes as escapes: a CR LF or ESC from the exchange never reaches the trace file raw.
TEST_F(MaskedReadLogTest, TextFormShowsControlBytesAsEscapes) {
  std::vector<std::string> lines;
  MaskedReadLog log(MaskedReadLog::Form::kText, {}, Into(lines));

  log.Add(ToBytes("C:\\x"));
  log.Add(Bytes{0x1b, '[', '2', 'J', '\r', '\n', 0x02, 0x10});
  EXPECT_THAT(lines, ElementsAre("C:\\x5cx", "\\x1b[2J\\x0d\\x0a\\x02\\x10"));
}

}  // namespace masked_read_log_test
