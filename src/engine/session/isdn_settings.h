// IsdnSettings: how long the ISDN session waits for each kind of answer and how often it asks
// again, and how much its protocol file records. Kept in memory only: every run starts from the
// defaults. Written on the user-interface thread while no session runs; read by the session.
#pragma once

struct IsdnSettings {
  int nTraceLevel = 2;  // 0 all details, 1 all in a short form, 2 minimum
  int nRetryLineConnection = 3;
  int nRetryNegotiation = 3;
  int nRetryChecksum = 3;
  int nRetryDataTransfer = 3;
  int nRetryLineDisconnection = 1;
  int nRetryOthers = 6;
  int nWaitLineConnection = 10;  // seconds
  int nWaitNegotiation = 5;
  int nWaitChecksum = 20;
  int nWaitDataTransfer = 5;
  int nWaitLineDisconnection = 5;
  int nWaitOthers = 5;

  bool operator==(const IsdnSettings&) const = default;
};

extern IsdnSettings g_IsdnSettings;
