// ZmodemState: the protocol state of the one running transfer, shared by the framing routines and
// the transfer thread (and cleared by that thread when it starts). The transfer object owns it.
#pragma once

#include <atomic>
#include <ctime>
#include <string>

struct ZmodemState {
  int nWaitRetries = 0;        // retries of the current wait
  int nTotalRetries = 0;       // retries of the whole transfer
  long lBytesTransferred = 0;  // bytes moved: sent, or written to the file
  std::time_t tStartTime = 0;  // when the protocol began
  std::string szLocalPath;     // receive side: the file being written
  int nFileNumber = 0;
  long lFileBytes = 0;
  int nSubPacketCount = 0;
  long lTotalBytes = 0;        // bytes the transfer is to move (the block size)
  int nFilesLeft = 0;          // ZFILE information
  long lBytesLeft = 0;
  long lFileSize = 0;
  long lFileTime = 0;
  int nRxFlags = 0;            // ZF0 of the receiver's ZRINIT
  bool bVarHeaders = false;    // headers carry their length
  bool bWantCrc32 = false;
  bool bEscapeCtl = false;     // escape every control character
  int nZdataNuls = 0;          // NULs ahead of a ZDATA header
  int nTxCrcKind = 0;          // CRC of what this side sends: 0 CRC-16, 1 CRC-32
  int nCrcKind = 0;            // CRC of the frame being sent
  int nRxCount = 0;            // data bytes of the last sub-packet received
  long lTxPosition = 0;        // bytes of the block sent so far
  long lRxFileOffset = 0;      // bytes of the block received so far
  long lRxFileLength = 0;
  std::string szFileName;      // send: the file sent; receive: the name from ZFILE
  int nSubPacketLength = 0;    // data bytes per sent sub-packet
  long lRxFileTime = 0;

  void Clear() { *this = ZmodemState{}; }
};

// The longest wait of a byte read of any transfer of the process, in 5 ms units (the poll index a
// polling reader would have reached, counted from 0; at most the link's ReadPolls() - 1). swlift's
// send thread reports it at its end. Any thread may read it; readers raise it.
extern std::atomic<int> g_nReadlineWaitCount;
