#include "engine/fast/fast_piece.h"

#include "engine/zmodem/send_form.h"
#include "engine/zmodem/zmodem_transfer.h"
#include "logging/status_lines.h"
#include "logging/trace_file.h"

namespace fast {

void StatusLineAndTrace(std::string_view text) {
  AddStatusLine(text);
  WriteTrace(text);
}

void CountSentPiece(CZmodem& transfer, const SendForm& form, long n, long tried) {
  ZmodemState& st = transfer.State();
  ZmodemDisplay& display = transfer.Display();
  st.lTxPosition += n;
  st.lBytesTransferred += n;
  st.lFileBytes += n;
  display.ShowTried(tried);
  display.ShowCps();
  display.ShowEstimatedTime();
  if (form.fast_shows_transmitted) {
    display.ShowTransmitted(st.lTxPosition);
    display.ShowBytesDone(st.lTxPosition);
  }
}

void BeginReceive(CZmodem& transfer, std::string_view status, std::string_view start_line) {
  ZmodemState& st = transfer.State();
  ZmodemDisplay& display = transfer.Display();
  display.ShowFileName(st.szLocalPath);
  st.lRxFileLength = transfer.DataFile().Size();
  display.ShowFileSize(st.lRxFileLength);
  display.SetRange(st.lRxFileLength);
  st.lTotalBytes = st.lRxFileLength;
  display.ShowStatus(status);
  transfer.MarkDataStart();
  StatusLineAndTrace(start_line);
}

void CountReceivedPiece(CZmodem& transfer, long n) {
  ZmodemState& st = transfer.State();
  ZmodemDisplay& display = transfer.Display();
  st.lRxFileOffset += n;
  st.lBytesTransferred += n;
  st.lFileBytes += n;
  ++st.nSubPacketCount;
  display.ShowReceivedPiece(st.lBytesTransferred, st.lRxFileOffset);
}

}  // namespace fast
