// The words for why the database file could not be written: one cause for each error a full disk,
// a file-size limit or a file that may not be written gives, the system's own text for the rest,
// and the line that names the cause and the file.
#include "engine/core/file_write_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "logging/status_lines.h"

namespace file_write_failure_test {

TEST(FileWriteFailureTest, EachCauseHasItsWords) {
  struct Case {
    int error;
    const char* cause;
  };
  const Case cases[] = {
      {ENOSPC, "no space left on the disk"},
      {EDQUOT, "the disk quota is used up"},
      {EFBIG, "the file is larger than the file-size limit allows"},
      {EACCES, "no permission to write it"},
      {EPERM, "no permission to write it"},
      {EROFS, "the disk is read-only"},
      {EIO, "the disk reported an input/output error"},
      {ENOENT, "No such file or directory"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileWriteCause(c.error), c.cause) << c.error;
}

TEST(FileWriteFailureTest, TheLineNamesTheCauseAndTheFile) {
  EXPECT_EQ(FileWriteFailureLine("/home/tech/site.usr.partial", ENOSPC),
            "DB file can't be written (no space left on the disk) : /home/tech/site.usr.partial");
}

class Lines final : public StatusLineListener {
 public:
  void PostTraceLine(int, std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

TEST(FileWriteFailureTest, IsReportedAsAStatusLineOnlyWithACause) {
  Lines lines;
  SetStatusLineListener(&lines);
  ReportFileWriteFailure("site.usr.partial", 0);
  ReportFileWriteFailure("site.usr.partial", EFBIG);
  SetStatusLineListener(nullptr);
  EXPECT_EQ(lines.lines, std::vector<std::string>{
                             "DB file can't be written (the file is larger than the file-size limit allows) : site.usr.partial"});
}

}  // namespace file_write_failure_test
