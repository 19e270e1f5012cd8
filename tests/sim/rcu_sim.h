// SimulatedExchange: the exchange's main board at the far end of a maintenance link, for tests
// (and for trying the programs by hand through the rcu-sim program).
//
// It runs on a thread of its own over one byte link given as a descriptor (a pseudo-terminal
// master for the serial cable, or a connected socket for TCP) and uses nothing but read, write
// (send on a socket, so that a closed peer never raises SIGPIPE), poll and shutdown on it. It plays, from the exchange's side:
//   - the console login (serial link): each empty line (CR) is answered with "PASSWORD: "; the
//     line after the prompt is the console password; the right one logs in and NEGO_START follows,
//     a wrong one is answered with the prompt again. Without a console (TCP) NEGO_START comes as
//     soon as the link is up. After SERVICE_END_INF the console waits for a login again. Over USB
//     the console's input and output travel in console wrappers (usb_console);
//   - the answers to the PC's frames: PASSWORD_REQ, SERVICE_REQ, VERSION_REQ, DATABASE_INF,
//     SERVICE_START_REQ, FLASH_UP_REQ, CHECKSUM_INF and RESTART_REQ; SERVICE_END_INF is taken
//     without an answer; any other frame is recorded and left unanswered;
//   - the data phase, through a hook, where the service the PC started has it: the database
//     services (0x12 upload, 0x13 download) right after START_ACK; the software upgrade (0x11)
//     after the CHECKSUM_ACK of the boot-ROM check and after every RESTART_ACK, never after
//     START_ACK. The image an upgrade data phase received is kept; the image's CHECKSUM_INF is
//     answered CHECKSUM_ACK when its checksum equals the 16-bit sum of the bytes of the last
//     image received, else CHECKSUM_NACK, as the exchange verifies what it holds (without a
//     hook nothing can arrive, and every image CHECKSUM_INF is answered CHECKSUM_ACK); after its
//     FLASH_UP_ACK the exchange restarts: the console waits for a login, the sequences start over;
//   - faults from a script: silence, unanswered requests, NACKs, a split prompt, garbage before
//     frames, slow answers, a dropped link; over TCP also frames in two segments and a close after
//     (or in place of) an answer.
// Every pause runs on protocol time (platform/clock), so a test that speeds the clock up for the
// PC side speeds up the exchange as well.
//
// Threads: Start, Stop, DropLink, Record and the waits may be called from any thread, also at the
// same time. The script is fixed at construction; the record is kept under a lock and copied out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/core/frames.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"
#include "sim/pc_frame_reader.h"

namespace sim {

using Bytes = std::vector<std::uint8_t>;

// What the exchange can be asked for: each PC frame that gets an answer, and the empty console
// line that gets the prompt.
enum class Request {
  kConsoleEnter,  // a CR on an empty console line: answered with the prompt
  kPassword,      // PASSWORD_REQ: PASSWORD_ACK or PASSWORD_NACK
  kService,       // SERVICE_REQ: SERVICE_ACK or SERVICE_NACK
  kVersion,       // VERSION_REQ: VERSION_INF
  kDatabaseInfo,  // DATABASE_INF: DATABASE_RES
  kServiceStart,  // SERVICE_START_REQ: START_ACK, then a database service's data phase
  kBootRomCheck,  // CHECKSUM_INF for the boot ROM (target 0x10): CHECKSUM_ACK, then the upgrade's data phase
  kChecksum,      // CHECKSUM_INF for the image (target 0x11): CHECKSUM_ACK when the sum matches, else NACK
  kRestart,       // RESTART_REQ (service class): RESTART_ACK, then the upgrade's data phase again
  kFlashUp,       // FLASH_UP_REQ (service class): FLASH_UP_ACK
  kServiceEnd,    // SERVICE_END_INF: taken without an answer (named here only as a place to cut)
};

// A scripted answer in place of the usual one. The class is the request's class; without a
// payload the answer is a four-byte frame.
struct Answer {
  std::uint8_t type = 0;
  std::optional<Bytes> payload;
};

// What the data-phase hook gets once the answer that opens the data phase has been written.
struct DataPhase {
  int link_fd = -1;  // the link, non-blocking; the hook reads and writes it directly
  int stop_fd = -1;  // becomes readable when the exchange is asked to stop or drop the link:
                     // a hook that waits should poll it too and return when it is
  std::uint32_t block_address = 0;  // from the last DATABASE_INF (0 when none came)
  std::uint32_t block_size = 0;
  std::uint8_t service = 0;         // the payload of SERVICE_START_REQ
  bool upload = false;              // the PC sends (services 0x12 and 0x11); false: the exchange sends
  int data_listen_fd = -1;          // over TCP: the listener of the FAST data connection (9777)
  // Over USB: pulls the device out now (the library notifies the PC, then its calls fail). Empty
  // on the other links.
  std::function<void()> remove_device;
  // Takes the link away now, as a scripted cut does: for a hook that has the cable pulled in the
  // middle of its phase. The exchange ends once the hook has returned.
  std::function<void()> cut_link;
  // Every hook hands what an upload brought to the exchange through this (the file rz wrote, the
  // bytes of a FAST connection, the data of the USB frames); calls add up. Empty when the phase is
  // not the exchange's (a test that runs a hook on its own).
  std::function<void(std::span<const std::uint8_t>)> take_upload;
  // A hook that learns its phase's end only from what follows it (the ISDN upgrade's image ends
  // where another frame comes) hands that back here; the exchange reads it as the next frames.
  std::function<void(std::span<const std::uint8_t>)> hand_back;
};

// One entry of an answer sequence: a frame of the request's class, or nothing (silence).
using SequencedAnswer = std::optional<Answer>;

// The 16-bit sum of every byte of an image, carries beyond 16 bits dropped: what the exchange
// compares the checksum of the image's CHECKSUM_INF with.
[[nodiscard]] std::uint16_t ImageSum(std::span<const std::uint8_t> image);

// The exchange's refusal of a CHECKSUM_INF for this target (CHECKSUM_TARGET_IMAGE or _BOOT_ROM).
[[nodiscard]] inline Answer ChecksumNack(std::uint8_t target) { return {CHECKSUM_NACK, Bytes{target}}; }

// The link cut at one place of the session: the nth time the exchange meets `at` (the request's
// frame, the empty console line, the SERVICE_END_INF) it takes the link away instead of acting on
// it; with at_data_start it answers, and takes the link away when the PC's first bytes of the data
// phase that the answer opens arrive (so the PC is surely in its data phase). Taking the link away
// is what the cable's or line's loss does: the exchange closes its end (the modem's carrier and
// the ISDN call drop with it), and over USB the device is pulled out.
struct LinkCut {
  Request at = Request::kPassword;
  int nth = 1;
  bool at_data_start = false;
};

struct Script {
  // Console login on the serial link; false for links without a console (NEGO_START at once).
  bool console_login = true;
  // The console speaks in USB console wrappers (02 14 10, a two-byte length, the text, 03) in
  // both directions, and every write of the exchange is one packet of the link.
  bool usb_console = false;
  std::string console_password = "abcdef";
  bool send_nego_start = true;

  // Four bytes, or none when the first byte is 0 (then only an empty PASSWORD_REQ is right).
  AdminPassword admin_password{'1', '2', '3', '4'};
  // VERSION_INF's payload, sent as it is (no NUL).
  std::string version_text = "QT30P-A1.00";
  bool nack_service = false;
  // Replaces the usual answer to a request (for example CHECKSUM_NACK for kChecksum).
  std::map<Request, Answer> answers;
  // The n-th request of a kind gets the n-th entry: a frame (any type) or silence (nullopt).
  // Requests beyond the list get what they would get without it (`answers`, or the usual one).
  // The requests that silent_answers leave unanswered first are not counted.
  std::map<Request, std::vector<SequencedAnswer>> answer_sequences;

  // Faults.
  bool mute = false;                        // writes nothing at all, ever; still records
  std::map<Request, int> silent_answers;    // this many of each request go unanswered first
  bool split_prompt = false;                // "PASS", a pause, then "WORD: "
  platform::Millis prompt_split_pause{700};
  // N: the right console password is echoed with CR LF before NEGO_START, its first N characters,
  // a pause, then the rest (0: in one piece). None: no echo.
  std::optional<std::size_t> echo_password_split;
  // N: every PASSWORD_REQ comes back as it was sent before its answer (a line that echoes, a
  // loopback plug), its first N bytes, a pause of prompt_split_pause, then the rest (0: in one
  // piece). None: no echo.
  std::optional<std::size_t> echo_password_request_split;
  Bytes garbage_before_frames;              // written in front of every frame the exchange sends
  // A whole frame written in front of every answer to the request, in the same write (over USB as
  // the packet before it), so the PC reads it first: an answer left over from an earlier request,
  // or one the exchange sends unasked (a four-byte frame of another type just before the image's
  // CHECKSUM_ACK, say).
  std::map<Request, Bytes> frame_before_answer;
  platform::Millis answer_delay{0};         // before each prompt, NEGO_START and answer
  int drop_link_after_frames = 0;           // N > 0: the N-th frame received closes the link
  // Every frame the exchange sends goes out in two pieces, split_pause apart (TCP segments).
  bool split_frames = false;
  platform::Millis split_pause{300};
  // The link is closed right after the answer to the request (after its data phase for
  // kServiceStart), or in place of the answer.
  std::set<Request> close_after_answer;
  std::set<Request> close_instead_of_answer;
  std::optional<LinkCut> cut;

  // The upgrade's data phase opens after START_ACK as well: over ISDN the image follows the
  // service start, with no boot-ROM check before it.
  bool upgrade_data_after_start = false;

  // Runs on the exchange's thread after the answer that opens a data phase (see above); while it
  // runs nothing else is read. Empty: the exchange goes on reading frames.
  std::function<void(const DataPhase&)> data_phase;
};

struct ServiceEnd {
  std::uint8_t service = 0;
  std::uint8_t reset_flag = 0;
  bool operator==(const ServiceEnd&) const = default;
};

struct Record {
  std::size_t bytes_received = 0;  // everything that arrived, console and frames
  Bytes console_bytes;             // what arrived while the console waited for a login
  int prompts_sent = 0;
  std::vector<std::string> wrong_console_passwords;
  int console_logins = 0;
  std::vector<Bytes> frames;       // every frame received, whole, in order
  std::vector<Bytes> frames_sent;  // every frame the exchange wrote whole, in order (no garbage)
  std::size_t bytes_outside_frames = 0;
  std::optional<ServiceEnd> service_end;  // the last SERVICE_END_INF
  int data_phases = 0;             // data-phase hook calls that have returned
  // The software upgrade.
  std::vector<Bytes> images;       // what each upgrade data phase received, in order
  std::vector<std::uint16_t> checksums_asked;  // the checksum of every image CHECKSUM_INF
  int boot_rom_checks = 0;         // boot-ROM CHECKSUM_INFs received, answered or not
  int restarts = 0;                // RESTART_REQs received
  int flash_ups = 0;               // FLASH_UP_REQs received
  bool link_dropped = false;       // the exchange closed the link (script or DropLink)
  bool link_lost = false;          // the far end closed the link, or it failed
  bool ended = false;              // the exchange's thread has ended
};

class SimulatedExchange {
 public:
  // Takes the link over; it is closed when the link is dropped or the exchange is destroyed.
  // data_listen_fd (TCP): the FAST data listener handed to the data-phase hook; not owned.
  SimulatedExchange(platform::UniqueFd link, Script script, int data_listen_fd = -1);
  ~SimulatedExchange();
  SimulatedExchange(const SimulatedExchange&) = delete;
  SimulatedExchange& operator=(const SimulatedExchange&) = delete;

  // Over USB: how a data-phase hook pulls the device out (DataPhase::remove_device). Before Start.
  void SetDeviceRemoval(std::function<void()> remove_device) { remove_device_ = std::move(remove_device); }
  // Over USB: the N-th frame received (N > 0) pulls the device out, unanswered. Before Start.
  void RemoveDeviceAfterFrames(int count) { remove_after_frames_ = count; }

  // Starts the thread (once).
  void Start();
  // Asks the thread to end and waits for it. A running data-phase hook is asked through
  // stop_fd; the thread is never killed.
  void Stop();
  // Pulls the cable now: the thread closes the link and ends.
  void DropLink();

  // A copy of the record.
  [[nodiscard]] sim::Record Record() const;

  // Waits (real time: it bounds a broken test, not the protocol) until the predicate holds for the
  // record; false when the time ran out. The predicate runs under the record's lock.
  [[nodiscard]] bool WaitFor(const std::function<bool(const sim::Record&)>& predicate,
                             std::chrono::milliseconds real_timeout) const;
  [[nodiscard]] bool WaitForFrames(std::size_t count, std::chrono::milliseconds real_timeout) const;
  [[nodiscard]] bool WaitForEnd(std::chrono::milliseconds real_timeout) const;

 private:
  enum class Console { kAwaitEnter, kAwaitPassword, kLoggedIn };

  void Run();
  [[nodiscard]] bool TakeBytes(std::span<const std::uint8_t> bytes);
  [[nodiscard]] bool TakeConsoleByte(std::uint8_t byte);
  [[nodiscard]] bool TakeUsbBytes(std::span<const std::uint8_t> bytes);
  [[nodiscard]] bool TakeFrame(const Bytes& frame);
  [[nodiscard]] std::optional<Request> Classify(const Bytes& frame) const;
  [[nodiscard]] Bytes UsualAnswer(Request request, const Bytes& frame) const;
  [[nodiscard]] bool TakeSilence(Request request);
  // The scripted answer to this request, if any; nullopt inside: silence.
  [[nodiscard]] std::optional<SequencedAnswer> ScriptedAnswer(Request request);
  void NoteRequest(Request request, std::span<const std::uint8_t> payload);
  // Whether the answer just sent opens a data phase.
  [[nodiscard]] bool OpensDataPhase(Request request, const Bytes& answer) const;
  void RunDataPhase(std::uint8_t service);
  void RestartToFlash();
  // Counts a meeting of `at` for the script's cut: true when this one is where the link goes.
  [[nodiscard]] bool MeetsCut(Request at);
  // Takes the link away (see LinkCut).
  void Cut();
  // Waits until the PC has sent something (or the exchange is asked to stop).
  void AwaitThePcsBytes();

  // Output; each is false when the thread should end (stop asked, link failed).
  [[nodiscard]] bool SendPrompt();
  [[nodiscard]] bool EchoPassword(const std::string& line);
  [[nodiscard]] bool EchoFrame(std::span<const std::uint8_t> frame);
  // Console output: as it is, or over USB in one wrapper (in two packets with split_frames).
  [[nodiscard]] bool WriteConsole(std::string_view text);
  // last: the link closes after this frame, so it leaves in one segment with the end of the stream.
  // before: a whole frame that goes out in front of this one, in the same write.
  [[nodiscard]] bool SendFrame(std::span<const std::uint8_t> frame, bool last = false,
                               std::span<const std::uint8_t> before = {});
  [[nodiscard]] bool WriteFrame(std::span<const std::uint8_t> frame, bool last, std::span<const std::uint8_t> before);
  [[nodiscard]] bool WriteLink(std::span<const std::uint8_t> bytes);
  [[nodiscard]] bool PauseUnlessStopped(platform::Millis protocol);
  [[nodiscard]] bool StopAsked() const;
  void CloseLink();
  // The exchange hanging up on purpose: what it sent arrives before the end of the stream.
  void HangUp();

  template <typename Change>
  void Update(Change&& change) {
    {
      const std::lock_guard lock(mutex_);
      change(record_);
    }
    changed_.notify_all();
  }

  const Script script_;
  platform::UniqueFd link_;  // touched only by the exchange's thread once started
  std::function<void()> remove_device_;
  int remove_after_frames_ = 0;
  const bool link_is_socket_;
  const int data_listen_fd_;
  platform::UniqueFd wake_;  // eventfd: readable once Stop or DropLink has been asked

  // The exchange's thread only.
  Console console_ = Console::kAwaitEnter;
  std::string console_line_;
  PcFrameReader reader_;
  std::map<Request, int> silent_left_;
  std::map<Request, std::size_t> sequence_used_;
  std::map<Request, int> cut_meetings_;
  std::uint8_t started_service_ = 0;  // the payload of the last SERVICE_START_REQ answered START_ACK
  std::optional<std::uint16_t> image_sum_;  // of the last image received; none before the first
  std::uint32_t block_address_ = 0;
  std::uint32_t block_size_ = 0;
  std::size_t frames_received_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  sim::Record record_;
  bool drop_asked_ = false;  // under mutex_

  std::mutex lifecycle_mutex_;  // Start and Stop
  std::thread thread_;
};

// Waits (real time) until the predicate holds for the record of whichever exchange current()
// gives at the moment: a listener replaces its exchange with the next connection's or device's
// while a test waits. With no exchange yet, an empty record is asked.
[[nodiscard]] bool WaitForCurrent(const std::function<std::shared_ptr<SimulatedExchange>()>& current,
                                  const std::function<bool(const sim::Record&)>& predicate,
                                  std::chrono::milliseconds real_timeout);

}  // namespace sim
