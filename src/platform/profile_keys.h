// Every settings section and key of both programs, with the default its readers use. The two
// programs keep their settings apart (each under its own organisation and title), so one name may
// serve both. Where a reader uses another default, it says so at the read.
#pragma once

#include <string>

#include "platform/profile_store.h"

namespace settings {

using platform::IntSetting;
using platform::TextSetting;

// "Information": the wizard's choices and what the last negotiation learned.
inline constexpr IntSetting kSystemType{"Information", "System Type", 0};
inline constexpr IntSetting kConnectionType{"Information", "Connection Type", 0};
// The values of "Connection Type".
inline constexpr int kConnectionIsdn = 0;
inline constexpr int kConnectionTcp = 1;
inline constexpr int kConnectionSerial = 2;
inline constexpr int kConnectionModem = 3;
inline constexpr int kConnectionUsb = 4;
inline constexpr IntSetting kUpDownSelect{"Information", "UpDown Select", 0};
inline constexpr IntSetting kVersionType{"Information", "Version Type", 0};
inline constexpr IntSetting kDbSizeType{"Information", "DB Size Type", 0};

// "ModemConf": the line device of the chosen data modem, -1 for none.
inline constexpr IntSetting kModem{"ModemConf", "Modem", -1};

// "COMConfiguration": serial port index (0 COM1 ... 7 COM8) and speed index (0 1200 ... 6 57600).
inline constexpr IntSetting kPortNumber{"COMConfiguration", "PortNumber", 0};
inline constexpr IntSetting kBaudRate{"COMConfiguration", "BaudRate", 6};

// "COMConfiguration"/"COM1" ... "COM8": the device behind each port label, for example
// /dev/ttyUSB0; a port without an entry is /dev/ttyS0 for COM1 ... /dev/ttyS7 for COM8.
inline constexpr int kComPortCount = 8;
[[nodiscard]] inline std::string ComPortDevicePath(const platform::ProfileStore& profile, int port_number) {
  const std::string key = "COM" + std::to_string(port_number);
  const std::string fallback = "/dev/ttyS" + std::to_string(port_number - 1);
  return profile.GetString("COMConfiguration", key, fallback);
}

// "Console"/"Password": the six lowercase letters that the exchange's console asks for after its
// "PASSWORD: " prompt on the serial, modem and USB links. It is the same for every exchange, so it
// is configured once per user; nothing shows or logs it.
inline constexpr TextSetting kConsolePassword{"Console", "Password", ""};

// "USB"/"Library": the vendor USB library, a file name the system loader searches for (as it
// searches LD_LIBRARY_PATH and its own folders) or a path. No library: no USB device.
inline constexpr TextSetting kUsbLibrary{"USB", "Library", "libTOVE_BRIX.so"};

// "ISDN"/"CapiLibrary": the CAPI 2.0 library, a file name the system loader searches for or a
// path. No library, or one without a CAPI device behind it: CAPI is not installed.
inline constexpr TextSetting kCapiLibrary{"ISDN", "CapiLibrary", "libcapi20.so.3"};

// "UserInfoConfiguration": the user information page.
inline constexpr TextSetting kDbFileName{"UserInfoConfiguration", "DBFileName", ".USR"};
inline constexpr TextSetting kBinFileName{"UserInfoConfiguration", "BINFileName", ".BIN"};
inline constexpr TextSetting kSystemName{"UserInfoConfiguration", "SystemName", ""};
inline constexpr TextSetting kDialNumber{"UserInfoConfiguration", "DialNumber", ""};
inline constexpr IntSetting kDbRange{"UserInfoConfiguration", "DBRange", 0};
inline constexpr IntSetting kResetCheck{"UserInfoConfiguration", "ResetCheck", 0};

// "IP_Section" and "NO_Section": the five most recent addresses and dial numbers ("IP1" and "NO1"
// the newest) and the index of the item selected when the page opens.
inline constexpr int kRecentCount = 5;
inline constexpr std::string_view kIpSection = "IP_Section";
inline constexpr std::string_view kIpKeyPrefix = "IP";
inline constexpr IntSetting kIpOrder{"IP_Section", "IPORDER", 0};
inline constexpr std::string_view kNumberSection = "NO_Section";
inline constexpr std::string_view kNumberKeyPrefix = "NO";
inline constexpr IntSetting kNumberOrder{"NO_Section", "NOORDER", 0};

}  // namespace settings
