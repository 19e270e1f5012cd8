// The trace file: one file per run of the program, in the folder the program started in, named by
// the start stamp, to which every status line and much detail besides is appended as
// "[hh:mm:ss.mmm]text" with the UTC time of day.
//
// Any thread may write; lines are serialised so that each reaches the file whole. Every line is
// written to the file at once, so a crash loses nothing that was written.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"

// While one lives, the trace lines its thread writes are collected and go to the file together
// when it ends (the outermost one, when they nest). A transfer writes several lines per
// sub-packet; one write for them all keeps the trace from costing more than the transfer.
class TraceBatch {
 public:
  TraceBatch();
  ~TraceBatch();
  TraceBatch(const TraceBatch&) = delete;
  TraceBatch& operator=(const TraceBatch&) = delete;

 private:
  bool outermost_;
};

// Where this run's trace file goes (the start folder and the start stamp).
void SetTraceLocation(std::string start_dir, std::string start_stamp);

// The path of this run's trace file.
[[nodiscard]] std::string TraceFilePath();

// Turns trace lines off and on for the whole process. While off, a line is neither formatted nor
// written and no file is made. The programs always trace; benchmarks and fuzzing turn it off to
// measure or search without it. Thread-safe.
void SetTraceEnabled(bool enabled);

// Appends one line; false when the file could not be opened or written (nothing is reported).
bool WriteTrace(std::string_view text);

// printf-style convenience for formatted trace lines.
void WriteTraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The start stamp: month, day, hour and minute, two digits each ("01050907").
[[nodiscard]] std::string MakeStartStamp(const platform::LocalStamp& when);

// One trace line as written, with its newline.
[[nodiscard]] std::string FormatTraceLine(const platform::TimeOfDay& when, std::string_view text);

// Replaces the time of day that trace lines carry (nullptr: the system's UTC time). For tests.
void SetTraceClock(std::function<platform::TimeOfDay()> clock);
