// Tests of CByteQueue: the circular buffer between the thread that takes bytes off a link and the
// thread that consumes them. The edge cases are the ones a circular buffer gets wrong: telling
// full from empty when the indexes meet, wrapping, dropping what does not fit, and a queue without
// storage. A two-thread run checks that bytes keep their order and number under real contention.
#include "links/byte_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace byte_queue_test {

using Bytes = std::vector<std::uint8_t>;

// Takes whatever the queue holds, one byte at a time, until it answers "empty".
Bytes DrainByBytes(CByteQueue& queue) {
  Bytes out;
  std::uint8_t byte = 0;
  while (queue.GetByte(byte) == kQueueDone) out.push_back(byte);
  return out;
}

TEST(ByteQueueTest, DefaultQueueHoldsTwentyKilobytes) {
  CByteQueue queue;
  EXPECT_EQ(queue.GetCapacity(), 20480);
  EXPECT_TRUE(queue.IsEmpty());
  const Bytes bytes(20481, 0x5A);
  EXPECT_EQ(queue.WriteToQ(bytes.data(), static_cast<int>(bytes.size())), 20480);
}

TEST(ByteQueueTest, CapacityFourTakesExactlyFourBytes) {
  CByteQueue queue(4);
  for (std::uint8_t b = 1; b <= 4; ++b) {
    EXPECT_EQ(queue.PutByte(b), kQueueDone) << "byte " << int{b};
  }
  // Both indexes are back at 0 now: the queue must know it is full, not empty.
  EXPECT_FALSE(queue.IsEmpty());
  EXPECT_EQ(queue.GetCount(), 4);
  EXPECT_EQ(queue.PutByte(5), kQueueFull);
  EXPECT_EQ(queue.WriteToQ(Bytes{6}.data(), 1), 0);
  EXPECT_EQ(DrainByBytes(queue), (Bytes{1, 2, 3, 4}));
}

TEST(ByteQueueTest, WriteToQDropsWhatDoesNotFit) {
  CByteQueue queue(4);
  const Bytes six{10, 11, 12, 13, 14, 15};
  EXPECT_EQ(queue.WriteToQ(six.data(), 6), 4);
  EXPECT_EQ(queue.PutByte(16), kQueueFull);
  Bytes out(6, 0);
  EXPECT_EQ(queue.ReadFromQ(out.data(), 6), 4);
  out.resize(4);
  EXPECT_EQ(out, (Bytes{10, 11, 12, 13}));
}

TEST(ByteQueueTest, TakingTheLastByteLeavesTheQueueEmpty) {
  CByteQueue queue(4);
  ASSERT_EQ(queue.PutByte(0x42), kQueueDone);
  std::uint8_t byte = 0;
  ASSERT_EQ(queue.GetByte(byte), kQueueDone);
  EXPECT_EQ(byte, 0x42);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(queue.GetCount(), 0);
  byte = 0x99;
  EXPECT_EQ(queue.GetByte(byte), kQueueEmpty);
  EXPECT_EQ(byte, 0x99) << "an empty queue must not touch the caller's byte";
  Bytes out(3, 0);
  EXPECT_EQ(queue.ReadFromQ(out.data(), 3), 0);
  // A queue emptied after being full is as good as new.
  const Bytes four{1, 2, 3, 4};
  ASSERT_EQ(queue.WriteToQ(four.data(), 4), 4);
  ASSERT_EQ(DrainByBytes(queue), four);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(queue.GetByte(byte), kQueueEmpty);
}

// One step of a wrapping scenario: put bytes in, or take a number out, by single bytes or by runs.
struct WrapStep {
  enum Kind { kPut, kTake } kind;
  Bytes put;     // kPut: the bytes offered
  int take = 0;  // kTake: how many asked for
  int expected_moved;
  int expected_count_after;
};

struct WrapCase {
  std::string name;
  bool by_runs;  // WriteToQ/ReadFromQ instead of PutByte/GetByte
  std::vector<WrapStep> steps;
  Bytes expected_out;  // everything taken, in order
};

TEST(ByteQueueTest, WrapsAroundAndKeepsOrder) {
  const std::vector<WrapCase> cases = {
      {"3 in, 2 out, 3 in, by bytes",
       false,
       {{WrapStep::kPut, {1, 2, 3}, 0, 3, 3},
        {WrapStep::kTake, {}, 2, 2, 1},
        {WrapStep::kPut, {4, 5, 6}, 0, 3, 4},
        {WrapStep::kTake, {}, 4, 4, 0}},
       {1, 2, 3, 4, 5, 6}},
      {"3 in, 2 out, 3 in, by runs",
       true,
       {{WrapStep::kPut, {1, 2, 3}, 0, 3, 3},
        {WrapStep::kTake, {}, 2, 2, 1},
        {WrapStep::kPut, {4, 5, 6}, 0, 3, 4},
        {WrapStep::kTake, {}, 4, 4, 0}},
       {1, 2, 3, 4, 5, 6}},
      // A run that wraps and then overflows: the first bytes that fit are kept, the rest dropped.
      {"run wraps and overflows",
       true,
       {{WrapStep::kPut, {1, 2, 3}, 0, 3, 3},
        {WrapStep::kTake, {}, 3, 3, 0},
        {WrapStep::kPut, {4, 5, 6, 7, 8, 9}, 0, 4, 4},
        {WrapStep::kTake, {}, 9, 4, 0}},
       {1, 2, 3, 4, 5, 6, 7}},
      // Fill, take part, fill the gap across the end: full again with both indexes in the middle.
      {"full with indexes in the middle",
       true,
       {{WrapStep::kPut, {1, 2, 3, 4}, 0, 4, 4},
        {WrapStep::kTake, {}, 3, 3, 1},
        {WrapStep::kPut, {5, 6, 7, 8}, 0, 3, 4},
        {WrapStep::kPut, {9}, 0, 0, 4},
        {WrapStep::kTake, {}, 2, 2, 2},
        {WrapStep::kTake, {}, 2, 2, 0}},
       {1, 2, 3, 4, 5, 6, 7}},
      {"many laps by bytes",
       false,
       {{WrapStep::kPut, {1, 2, 3}, 0, 3, 3},
        {WrapStep::kTake, {}, 3, 3, 0},
        {WrapStep::kPut, {4, 5, 6}, 0, 3, 3},
        {WrapStep::kTake, {}, 2, 2, 1},
        {WrapStep::kPut, {7, 8, 9, 10}, 0, 3, 4},
        {WrapStep::kTake, {}, 5, 4, 0}},
       {1, 2, 3, 4, 5, 6, 7, 8, 9}},
  };

  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    CByteQueue queue(4);
    Bytes out;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const WrapStep& step = c.steps[i];
      int moved = 0;
      if (step.kind == WrapStep::kPut) {
        if (c.by_runs) {
          moved = queue.WriteToQ(step.put.data(), static_cast<int>(step.put.size()));
        } else {
          for (std::uint8_t b : step.put) {
            if (queue.PutByte(b) != kQueueDone) break;
            ++moved;
          }
        }
      } else {
        Bytes got(static_cast<std::size_t>(step.take), 0);
        if (c.by_runs) {
          moved = queue.ReadFromQ(got.data(), step.take);
        } else {
          for (auto& b : got) {
            if (queue.GetByte(b) != kQueueDone) break;
            ++moved;
          }
        }
        out.insert(out.end(), got.begin(), got.begin() + moved);
      }
      EXPECT_EQ(moved, step.expected_moved);
      EXPECT_EQ(queue.GetCount(), step.expected_count_after);
      EXPECT_EQ(queue.IsEmpty(), step.expected_count_after == 0);
    }
    EXPECT_EQ(out, c.expected_out);
  }
}

TEST(ByteQueueTest, ZeroOrNegativeCountsMoveNothing) {
  CByteQueue queue(4);
  const Bytes two{1, 2};
  EXPECT_EQ(queue.WriteToQ(two.data(), 0), 0);
  EXPECT_EQ(queue.WriteToQ(two.data(), -3), 0);
  EXPECT_TRUE(queue.IsEmpty());
  ASSERT_EQ(queue.WriteToQ(two.data(), 2), 2);
  Bytes out(2, 0);
  EXPECT_EQ(queue.ReadFromQ(out.data(), 0), 0);
  EXPECT_EQ(queue.ReadFromQ(out.data(), -1), 0);
  EXPECT_EQ(queue.GetCount(), 2);
}

TEST(ByteQueueTest, SetSizeDiscardsWhatTheQueueHeld) {
  CByteQueue queue(4);
  const Bytes three{1, 2, 3};
  ASSERT_EQ(queue.WriteToQ(three.data(), 3), 3);

  queue.SetSize(8);
  EXPECT_EQ(queue.GetCapacity(), 8);
  EXPECT_TRUE(queue.IsEmpty());
  std::uint8_t byte = 0;
  EXPECT_EQ(queue.GetByte(byte), kQueueEmpty);
  const Bytes nine{9, 8, 7, 6, 5, 4, 3, 2, 1};
  EXPECT_EQ(queue.WriteToQ(nine.data(), 9), 8);

  // The same size again still empties it: that is how a session starts from a clean queue.
  queue.SetSize(8);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(queue.GetByte(byte), kQueueEmpty);
}

TEST(ByteQueueTest, ResetEmptiesAndKeepsTheCapacity) {
  CByteQueue queue(4);
  const Bytes four{1, 2, 3, 4};
  ASSERT_EQ(queue.WriteToQ(four.data(), 4), 4);
  queue.Reset();
  EXPECT_EQ(queue.GetCapacity(), 4);
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(queue.WriteToQ(four.data(), 4), 4);
  EXPECT_EQ(DrainByBytes(queue), four);
}

TEST(ByteQueueTest, ResetGivesAQueueWithoutCapacityTheDefault) {
  CByteQueue queue(0);
  queue.Reset();
  EXPECT_EQ(queue.GetCapacity(), 20480);
  EXPECT_EQ(queue.PutByte(7), kQueueDone);
  EXPECT_FALSE(queue.IsEmpty());
}

TEST(ByteQueueTest, QueueWithoutStorageAnswersNoBuffer) {
  for (int capacity : {0, -1, -20480}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    CByteQueue queue(capacity);
    std::uint8_t byte = 0x33;
    EXPECT_EQ(queue.PutByte(1), kQueueNoBuffer);
    EXPECT_EQ(queue.GetByte(byte), kQueueNoBuffer);
    EXPECT_EQ(byte, 0x33);
    const Bytes some{1, 2, 3};
    EXPECT_EQ(queue.WriteToQ(some.data(), 3), 0);
    Bytes out(3, 0);
    EXPECT_EQ(queue.ReadFromQ(out.data(), 3), 0);
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.GetCount(), 0);

    // Emptying it does not conjure storage; giving it a real size does.
    if (capacity != 0) {
      queue.Reset();
      EXPECT_EQ(queue.PutByte(1), kQueueNoBuffer);
    }
    queue.SetSize(2);
    EXPECT_EQ(queue.PutByte(1), kQueueDone);
    EXPECT_EQ(queue.GetByte(byte), kQueueDone);
    EXPECT_EQ(byte, 1);
  }
}

TEST(ByteQueueTest, SetSizeToZeroDropsTheStorage) {
  CByteQueue queue(4);
  ASSERT_EQ(queue.PutByte(1), kQueueDone);
  queue.SetSize(0);
  std::uint8_t byte = 0;
  EXPECT_EQ(queue.GetByte(byte), kQueueNoBuffer);
  EXPECT_EQ(queue.PutByte(1), kQueueNoBuffer);
  EXPECT_TRUE(queue.IsEmpty());
}

// The byte at a position of the stream: not periodic at any small length, so a run lost,
// repeated or swapped anywhere shows up as a mismatch.
std::uint8_t StreamByte(std::uint32_t position) {
  std::uint32_t x = position * 2654435761u + 0x9E3779B9u;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return static_cast<std::uint8_t>(x);
}

struct StreamCase {
  std::string name;
  bool producer_runs;  // WriteToQ in runs of varying length, else PutByte
  bool consumer_runs;  // ReadFromQ in runs of varying length, else GetByte
};

// A link thread fills a small queue while a session thread empties it: every byte arrives once and
// in order, the queue's lock being the only thing between them. Meant to be run under
// ThreadSanitizer as well. A side that finds the queue full (or empty) sleeps until the other has
// made it half empty (or half full), or has ended: on a busy machine every hand-over between the
// two costs a wake-up, and a side that only yielded would give its core away for a whole time slice
// at every byte.
TEST(ByteQueueTest, ProducerAndConsumerThreadsKeepOrderAndCount) {
  // Over a thousand turns of the queue a case: each turn is a hand-over between the threads, which
  // a busy machine makes cost a wake-up or two.
  constexpr std::uint32_t kTotal = 1u << 16;
  constexpr int kCapacity = 61;  // small and odd, so that runs wrap at ever-changing positions
  const std::vector<StreamCase> cases = {
      {"runs to runs", true, true},
      {"runs to bytes", true, false},
      {"bytes to runs", false, true},
  };

  for (const StreamCase& c : cases) {
    SCOPED_TRACE(c.name);
    CByteQueue queue(kCapacity);
    std::atomic<bool> producer_done{false};
    std::atomic<bool> consumer_gave_up{false};
    // Each side's wake-up for the other: bumped when it has left the queue at least half full
    // (stores) or at most half full (takes), and when it ends.
    std::atomic<std::uint32_t> stores{0};
    std::atomic<std::uint32_t> takes{0};
    const auto wake = [](std::atomic<std::uint32_t>& other) {
      other.fetch_add(1);
      other.notify_one();
    };

    std::thread producer([&] {
      std::uint8_t chunk[97];
      std::uint32_t sent = 0;
      std::uint32_t round = 0;
      while (sent < kTotal && !consumer_gave_up.load()) {
        const std::uint32_t takes_before = takes.load();
        int stored = 0;
        if (c.producer_runs) {
          const std::uint32_t want = std::min<std::uint32_t>(1 + round++ % 97, kTotal - sent);
          for (std::uint32_t i = 0; i < want; ++i) chunk[i] = StreamByte(sent + i);
          stored = queue.WriteToQ(chunk, static_cast<int>(want));
        } else if (queue.PutByte(StreamByte(sent)) == kQueueDone) {
          stored = 1;
        }
        sent += static_cast<std::uint32_t>(stored);
        if (stored == 0) {
          takes.wait(takes_before);  // the queue was full
        } else if (queue.GetCount() * 2 >= kCapacity) {
          wake(stores);
        }
      }
      producer_done.store(true);
      wake(stores);
    });

    std::uint32_t received = 0;
    std::uint32_t first_mismatch = kTotal;
    std::uint8_t chunk[89];
    std::uint32_t round = 0;
    while (received < kTotal) {
      const std::uint32_t stores_before = stores.load();
      int got = 0;
      if (c.consumer_runs) {
        got = queue.ReadFromQ(chunk, static_cast<int>(1 + round++ % 89));
      } else {
        got = queue.GetByte(chunk[0]) == kQueueDone ? 1 : 0;
      }
      for (int i = 0; i < got; ++i) {
        if (first_mismatch == kTotal && chunk[i] != StreamByte(received)) first_mismatch = received;
        ++received;
      }
      if (got == 0) {
        if (producer_done.load() && queue.IsEmpty()) break;
        stores.wait(stores_before);  // the queue was empty
      } else if (queue.GetCount() * 2 <= kCapacity) {
        wake(takes);
      }
    }
    consumer_gave_up.store(true);
    wake(takes);
    producer.join();

    EXPECT_EQ(received, kTotal);
    EXPECT_EQ(first_mismatch, kTotal) << "first byte out of order at " << first_mismatch;
    EXPECT_TRUE(queue.IsEmpty());
    EXPECT_EQ(queue.ReadFromQ(chunk, 1), 0);
  }
}

}  // namespace byte_queue_test
