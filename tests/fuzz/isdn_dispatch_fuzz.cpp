// The ISDN frame dispatcher over any blocks the exchange could send, one DATA_B3 block per arrival
// ("~~~~" between them), each handed over in the receive block as CAPI delivers it (at most 2048
// bytes). After each block the wait's test for the queued answers runs, which drops older frames
// from the receive queue.
//
// Checks: a block raises at most one flag; a queued frame is the block as it came, whole; the
// queue never holds more than its room; the version text is always terminated and, when a
// VERSION_INF was taken, is its payload; a queued DATA_PC reads as data inside its frame, no more
// than its count and the frame's 1024 bytes, and what it read builds again into a frame whose sum
// holds.
//
// Options byte: bits 0-1 the session: 0 dbferry upload, 1 dbferry download, 2 and 3 swlift.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>

#include "engine/session/isdn/isdn_dispatch.h"
#include "engine/session/isdn/isdn_frames.h"
#include "engine/session/isdn/isdn_wait.h"
#include "fuzz_support.h"
#include "platform/program_variant.h"

namespace {

// A download reads each queued entry as a DATA_PC.
void CheckDataPcReading(const fuzz::Bytes& frame) {
  using namespace isdn_session;
  const std::optional<DataPcView> view = ReadDataPc(frame);
  fuzz::Check(view.has_value() == (frame.size() == kDataPcSize), "only a DATA_PC's size reads as one");
  if (!view) return;
  const std::uint8_t* const first = frame.data() + kDataPcDataOffset;
  fuzz::Check(view->data.data() == first && view->data.size() == std::min<std::size_t>(view->valid_length, kDataPcPayload),
              "the data read lie inside the frame");
  const DataPcFrame again = BuildDataPc(frame[1], view->block_no, view->data);
  const std::optional<DataPcView> reread = ReadDataPc(again);
  fuzz::Check(reread && reread->sum_ok && reread->block_no == view->block_no &&
                  std::equal(reread->data.begin(), reread->data.end(), view->data.begin(), view->data.end()),
              "what was read builds a frame that reads the same");
}

int RaisedCount(const isdn::IsdnEventFlags& flags) {
  const int* first = &flags.bListenConf;
  const int count = static_cast<int>(sizeof flags / sizeof(int));
  return static_cast<int>(std::count_if(first, first + count, [](int f) { return f != 0; }));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  fuzz::Prepare();
  const fuzz::Input input = fuzz::SplitOptions(bytes, size);
  const int session = input.options & 3;
  const platform::ProgramVariant& variant = session >= 2 ? platform::kSwliftVariant : platform::kDbferryVariant;
  const platform::ScopedProgramVariant scoped(variant);
  isdn::ConnectionManager manager(variant, {});
  IsdnWaitState state(manager);
  state.protocol = [](std::string_view) {};
  state.service_code = session >= 2 ? SERVICE_SW_UPGRADE : session == 1 ? SERVICE_DB_DOWNLOAD : SERVICE_DB_UPLOAD;
  state.g_DataPcBlockNo = {0, 0, 0, 1};
  state.g_DatabaseInfEcho = {0, 1, 0, 0, 0, 0, 0x28, 0x01};

  for (const fuzz::Bytes& arrival : fuzz::SplitArrivals(input.data)) {
    const std::size_t length = std::min(arrival.size(), isdn::kIsdnMaxDataBlock);
    std::memcpy(manager.g_IsdnRecvBlock.data.data(), arrival.data(), length);
    manager.g_IsdnRecvBlock.data[length] = 0;
    manager.g_IsdnRecvBlock.length = static_cast<std::uint16_t>(length);
    manager.flags = {};
    const std::size_t queued_before = state.g_RecvQueue.Frames();
    DispatchIsdnFrame(state);

    fuzz::Check(RaisedCount(manager.flags) <= 1, "a block raises at most one flag");
    fuzz::Check(state.g_RecvQueue.UsedBytes() <= kIsdnRecvQueueSize, "the queue keeps to its room");
    const auto& text = state.g_szVersionText;
    fuzz::Check(std::find(text.begin(), text.end(), '\0') != text.end(), "the version text is terminated");
    if (manager.flags.bVersionInf != 0) {
      fuzz::Check(length == arrival[3] + 5u && std::memcmp(text.data(), arrival.data() + 4, arrival[3]) == 0 &&
                      text[arrival[3]] == '\0',
                  "a version text is its frame's payload");
    }
    if (state.g_RecvQueue.Frames() > queued_before) {
      // Only a frame of a database session is queued, and it is the block as it came.
      fuzz::Check(variant.isdn_database_frames, "the upgrade queues nothing");
      const std::size_t skip = state.g_RecvQueue.Frames() - 1;
      std::size_t i = 0;
      IsdnFrameQueue copy;
      while (auto frame = state.g_RecvQueue.Take()) {
        if (i++ == skip) {
          fuzz::Check(std::equal(frame->begin(), frame->end(), arrival.begin(), arrival.begin() + length) &&
                          frame->size() == length,
                      "a queued frame is whole");
          CheckDataPcReading(*frame);
        }
        static_cast<void>(copy.Push(*frame));
      }
      while (auto frame = copy.Take()) static_cast<void>(state.g_RecvQueue.Push(*frame));
    }
    static_cast<void>(IsIsdnEventPending(state, session == 1 ? IsdnEvent::kDataBlock : IsdnEvent::kDatabaseRes));
  }
  return 0;
}
