// The negotiation that follows the login: the exchange announces itself (NEGO_START), the PC
// proves the administrator password, asks for the service and for the exchange's version, and
// checks that version against the chosen system and, for a database session, against the database
// file. The sub-steps are shared by every link and by the upgrade tool; the texts and one rule
// differ per link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class DatabaseFile;
class SessionHost;
class SessionLink;

struct NegotiationForm {
  std::string_view no_nego_start_line;
  bool nego_start_required;  // without NEGO_START the negotiation fails (USB)
  std::string_view service_requested_line;
  std::string_view service_confirmed_line;
  bool tcp_db_size_rule;     // "DB Size Type" by the TCP rule (0 to 3)
};

inline constexpr NegotiationForm kSerialNegotiation{
    .no_nego_start_line = ": Fail to receive NEGO_START",
    .nego_start_required = false,
    .service_requested_line = "..Up/down Service is being requested",
    .service_confirmed_line = " : Up/down Service was confirmed",
    .tcp_db_size_rule = false,
};

// TCP: no console before it, so the exchange starts the negotiation once the connection stands.
inline constexpr NegotiationForm kTcpNegotiation{
    .no_nego_start_line = ": Fail to receive NEGO_START.",
    .nego_start_required = false,
    .service_requested_line = "..Up/Download Service is being requested",
    .service_confirmed_line = " : Up/Download Service was confirmed",
    .tcp_db_size_rule = true,
};

// USB: the serial texts; an exchange that does not announce itself after the console login is not
// negotiated with.
inline constexpr NegotiationForm kUsbNegotiation{
    .no_nego_start_line = ": Fail to receive NEGO_START",
    .nego_start_required = true,
    .service_requested_line = "..Up/down Service is being requested",
    .service_confirmed_line = " : Up/down Service was confirmed",
    .tcp_db_size_rule = false,
};

// N1: waits once for NEGO_START. False when the negotiation cannot go on.
[[nodiscard]] bool AwaitNegotiationStart(SessionLink& link, const NegotiationForm& form);
// N2, N3: the administrator password.
[[nodiscard]] bool ConfirmAdminPassword(SessionLink& link);
// N4, N5: the service.
[[nodiscard]] bool RequestService(SessionLink& link, std::uint8_t service, const NegotiationForm& form);
// N6, N7 up to the version text: returns it (also stored as the session's version).
[[nodiscard]] std::optional<std::string> RequestVersion(SessionLink& link);

// N8 for a link that runs its own request steps (ISDN): the version against the chosen system (a
// mismatch is shown and refused) with the version's kinds stored ...
[[nodiscard]] bool AcceptExchangeVersion(SessionHost& host, const NegotiationForm& form, std::string_view version);
// ... then the database file: made for a download, checked against the version for an upload.
[[nodiscard]] bool PrepareDatabaseFile(SessionHost& host, DatabaseFile& file, std::string_view version);

// What the check of an upload's database file found: a header that is not a database file's (or
// whose version text cannot be read), or a file made for another system or exchange (shown to the
// user, then refused).
enum class UploadFileVerdict { kAccepted, kInvalidHeader, kOtherSystem };
[[nodiscard]] UploadFileVerdict CheckUploadDatabaseFile(SessionHost& host, const DatabaseFile& file,
                                                        std::string_view version);

// The whole database negotiation, N1 to N8.
[[nodiscard]] bool NegotiateDatabase(SessionLink& link, SessionHost& host, const NegotiationForm& form,
                                     DatabaseFile& file);
