// The trace file: one file per run of the program, in the folder the program started in, named by
// the start stamp, to which every status line and much detail besides is appended as
// "[hh:mm:ss.mmm]text" with the UTC time of day.
//
// Any thread may write; lines are serialised, so each reaches the file whole and all of them in
// the order they were written. A line written outside any TraceBatch reaches the file before
// WriteTrace returns, together with every line before it. Lines written inside a batch (a
// transfer writes several per sub-packet) wait in memory and go out together in one write: when
// 4 KiB have gathered, when a line of a new second comes, when a line from outside any batch is
// written, when the writing thread is about to wait or pause (FlushTrace), when anyone looks up
// the file (TraceFilePath), and when the outermost batch ends. So a thread that hangs in a wait
// has lost no line, and a crash loses at most the batched lines of the last second (4 KiB at
// most).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/clock.h"

// While one lives, the trace lines its thread writes are collected and go to the file together
// (above); the outermost one writes what is left when it ends. A transfer writes several lines per
// sub-packet; one write for many of them keeps the trace from costing more than the transfer.
// Its thread must call FlushTrace before it waits or pauses.
class TraceBatch {
 public:
  TraceBatch();
  ~TraceBatch();
  TraceBatch(const TraceBatch&) = delete;
  TraceBatch& operator=(const TraceBatch&) = delete;

 private:
  bool outermost_;
};

// Writes the collected lines to the file now. Thread-safe.
void FlushTrace();

// Where this run's trace file goes (the start folder and the start stamp).
void SetTraceLocation(std::string start_dir, std::string start_stamp);

// The path of this run's trace file; every line written so far is in it when this returns.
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
