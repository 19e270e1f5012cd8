// The model of a port's queued output: bytes leave at the port's speed from the moment they were
// written, never more than a transmit buffer's worth counts, output thrown away leaves nothing,
// and a port of unknown speed models nothing.
#include "platform/output_queue.h"

#include <gtest/gtest.h>

#include <chrono>

namespace output_queue_test {

using std::chrono::milliseconds;
using platform::tty::OutputQueue;

TEST(OutputQueueTest, BytesLeaveAtTheLineSpeedFromWhenTheyWereWritten) {
  OutputQueue queue(9600);  // 960 bytes a second
  EXPECT_EQ(queue.TimeToDrain(-1).count(), 0);
  queue.Wrote(960);
  const auto left = queue.TimeToDrain(-1);
  EXPECT_GT(left, milliseconds(500));
  EXPECT_LE(left, milliseconds(1000));
  // The stall limit: the time the queue needs, a quarter more, and the margin.
  const auto limit = queue.StallLimit(-1);
  EXPECT_GT(limit, milliseconds(500 + 125) + OutputQueue::kStallMargin);
  EXPECT_LE(limit, milliseconds(1250) + OutputQueue::kStallMargin);
}

TEST(OutputQueueTest, NoMoreThanATransmitBufferCounts) {
  OutputQueue queue(9600);
  queue.Wrote(1024 * 1024);
  const auto byte_time = std::chrono::microseconds(1042);
  EXPECT_LE(queue.TimeToDrain(-1), byte_time * static_cast<long>(OutputQueue::kMostHeld));
  EXPECT_GT(queue.TimeToDrain(-1), byte_time * static_cast<long>(OutputQueue::kMostHeld) * 9 / 10);
}

TEST(OutputQueueTest, OutputThrownAwayLeavesNothingToWaitFor) {
  OutputQueue queue(1200);
  queue.Wrote(500);
  queue.Clear();
  EXPECT_EQ(queue.TimeToDrain(-1).count(), 0);
}

TEST(OutputQueueTest, APortOfUnknownSpeedModelsNothing) {
  OutputQueue queue;
  queue.Wrote(100000);
  EXPECT_EQ(queue.TimeToDrain(-1).count(), 0);
  EXPECT_EQ(queue.StallLimit(-1), OutputQueue::kStallMargin);
}

}  // namespace output_queue_test
