#include "engine/session/upgrade/isdn_upgrade_image.h"

#include <fcntl.h>

#include <array>
#include <limits>

#include "engine/session/isdn/isdn_data_phase.h"
#include "engine/session/isdn/isdn_wait_state.h"
#include "engine/session/session_state.h"
#include "engine/session/upgrade/software_image.h"
#include "platform/file_io.h"
#include "platform/user_file.h"

namespace isdn_upgrade {
namespace {

constexpr std::size_t kSumPiece = 2048;

void OpenFailed(IsdnWaitState& wait, const std::string& path) {
  IsdnProtocolText(wait, "\n First BIN file open error : " + path + "\n");
  IsdnProtocolText(wait, " Program terminated by file open error !!\n");
}

}  // namespace

int IsdnLoadImage(IsdnWaitState& wait, const std::string& path, IsdnUpgradeImage& image) {
  image = IsdnUpgradeImage{};
  image.path = path;
  platform::UserFile opened = platform::OpenUserFile(path, O_RDONLY);
  if (!opened.fd.Valid()) return kImageOpenFailed;
  // A data phase counts its range in 32 bits; no main board takes an image anywhere near that.
  if (opened.size < 0 || static_cast<std::uint64_t>(opened.size) > std::numeric_limits<std::uint32_t>::max()) {
    OpenFailed(wait, path);
    return kImageOpenFailed;
  }
  ImageSum sum;
  std::array<std::uint8_t, kSumPiece> piece{};
  std::uint64_t at = 0;
  for (;;) {
    const platform::IoResult read = platform::ReadAt(opened.fd, at, piece);
    // An image read only in part would be checked under a sum that is not the image's.
    if (read.error != 0) {
      OpenFailed(wait, path);
      return kImageOpenFailed;
    }
    sum.Add(std::span(piece).first(read.bytes));
    at += read.bytes;
    if (read.bytes == 0 || read.ended) break;
  }
  image.table = IsdnChecksumTable::ForImage(sum.Value());
  IsdnProtocolText(wait, IsdnChecksumTableText(image.table));
  image.length = static_cast<std::uint32_t>(at);
  image.file = std::move(opened.fd);
  g_nTotalBytes = static_cast<long>(image.length);
  return 0;
}

int IsdnSendImage(IsdnWaitState& wait, isdn_session::IsdnTransferClock& clock, const IsdnUpgradeImage& image) {
  IsdnDataPhase phase(wait, clock, image.file, {0, image.length, image.path});
  return phase.IsdnSendDbRange();
}

}  // namespace isdn_upgrade
