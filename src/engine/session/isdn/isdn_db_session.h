// dbferry's session over ISDN, on the steps both programs share (isdn_session_steps.h): CAPI
// checked and registered, the protocol file and packet log opened, incoming calls refused, the
// exchange dialled on a data B channel, the service negotiated, and every memory block of the chosen range announced and moved by the ISDN data
// phases; at the end the DB file's Flag1 and SERVICE_END_INF.
//
// Why not the step table of the other links: here every step sends one frame and waits in the
// CAPI poll for an event, and its outcome is one of many result codes (each failure has its own,
// which the user is shown), not the success/failure/alternative of a step row; the block
// announcement itself chooses between the data phase and the service end. The states are kept as
// a table (IsdnProgramStatus with the names the protocol file shows) and IsdnStateMachine runs the
// step of each state.
//
// A download is written into a side file and replaces the user's file only when the whole range
// arrived and is marked in Flag1, as on the other links: a failed download keeps the user's file.
//
// Threads: the session worker only; the user's Quit arrives through the wait's abort flag.
#pragma once

#include <cstdint>

#include "engine/session/database_file.h"
#include "engine/session/isdn/isdn_program_status.h"
#include "engine/session/isdn/isdn_session_steps.h"
#include "engine/session/isdn/isdn_transfer_time.h"
#include "platform/unique_fd.h"

class SessionHost;
struct IsdnWaitState;

namespace isdn_session {

class IsdnDbSession final : public IsdnSessionSteps {
 public:
  // log: the packet log the session opens (its lines reach it through wait.packet_log).
  IsdnDbSession(SessionHost& host, IsdnWaitState& wait, PacketLog& log);

  // From the program status given (Beginning for a whole session) to the end: 0 once the Exit
  // state has run, else the first step's failure.
  [[nodiscard]] int IsdnStateMachine(int first_status = kStatusBeginning);
  [[nodiscard]] int RunStates() override { return IsdnStateMachine(); }
  // After the machine, whatever its result: the download's side file kept or committed, the files
  // closed.
  void IsdnCloseFiles() override;

  [[nodiscard]] int ProgramStatus() const { return g_nProgramStatus; }
  [[nodiscard]] const DatabaseFile& File() const { return file_; }

 private:
  [[nodiscard]] int RunStep();
  [[nodiscard]] int IsdnNegotiate();
  [[nodiscard]] int IsdnConfirmDbBlock();
  [[nodiscard]] int IsdnSendDatabaseInf(std::uint32_t address, std::uint32_t size);
  [[nodiscard]] int FirstFile();
  [[nodiscard]] int IsdnSendServiceEnd();
  [[nodiscard]] int Exit();

  const int range_;
  const std::uint8_t flag1_bits_;
  DatabaseFile file_;
  IsdnTransferClock clock_;
  int g_nProgramStatus = kStatusBeginning;
  // The block the next data phase moves, and the DB file open for it.
  std::uint32_t block_size_ = 0;
  std::uint64_t block_offset_ = 0;
  platform::UniqueFd g_hDataFile;
};

}  // namespace isdn_session

// The session of connection type 0: result 0, or the code of its failure.
[[nodiscard]] int RunIsdnSession(SessionHost& host);
