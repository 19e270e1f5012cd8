#include "dialog_pictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QPainter>
#include <QTest>
#include <cmath>

#include "engine/ui/file_transfer_dialog.h"
#include "engine/ui/window_caption.h"
#include "engine/zmodem/transfer_request.h"
#include "frontend/connection_type_dialog.h"
#include "frontend/isdn_settings_dialog.h"
#include "frontend/modem_config_dialog.h"
#include "frontend/monitor_dialog.h"
#include "frontend/progress_dialog.h"
#include "frontend/system_select_dialog.h"
#include "frontend/user_info_dialog.h"
#include "logging/status_lines.h"
#include "support/scripted_telephony.h"

namespace frontend_test {

void DialogPictures::Save(QWidget& widget, const QString& name) {
  const QString path = QDir(folder_).filePath(name + ".png");
  const QPixmap window = widget.grab();
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int bar = 2 * metrics.height();
  const QString title = widget.windowTitle();
  const int room = CaptionWidth(title) - static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(title)));
  QPixmap picture(window.width(), window.height() + bar);
  picture.fill(QColor(0x3C, 0x5A, 0x8C));
  QPainter painter(&picture);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(bar, 0, window.width() - room, bar), Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(title, Qt::ElideRight, window.width() - room));
  painter.drawPixmap(0, bar, window);
  painter.end();
  EXPECT_TRUE(picture.save(path)) << path.toStdString();
  saved_ << name;
}

void DialogPictures::SaveShown(QWidget& widget, const QString& name) {
  widget.adjustSize();
  widget.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
  Save(widget, name);
  widget.hide();
}

void DialogPictures::SaveFileTransferring(const std::string& path, std::uint32_t size) {
  TransferRequest request;
  request.path = path;
  CFileTransferDlg transfer(request);
  FileTransferController& shown = transfer.Controller();
  const std::uint32_t sent = size / 5 * 2;
  shown.SetText(kControlProtocol, "Send ZMODEM32");
  shown.SetText(kControlFileName, QFileInfo(QString::fromStdString(path)).fileName().toStdString());
  shown.SetText(kControlFileSize, std::to_string(size));
  shown.SetText(kControlStatus, "  Send Sub Packet #589 (ZCRCG) : 602112...");
  shown.SetText(kControlTransmitted, std::to_string(sent) + " bytes");
  shown.SetText(kControlCps, "5760 CPS");
  shown.SetText(kControlElapsed, "00:01.44");
  shown.SetText(kControlEstimated, "00:04.21");
  shown.SetProgressRange(size);
  shown.SetProgressPos(sent);
  QCoreApplication::processEvents();
  SaveShown(transfer, "file_transferring");
}

ModalDriver::Action DialogPictures::Take(const QString& name) {
  return [this, name](QWidget& dialog) {
    Save(dialog, name);
    dialog.close();
  };
}

void DialogPictures::SaveModemDialogs(ModalDriver& driver) {
  support::ScriptedTelephony telephony;
  const support::ScopedTelephony installed(telephony);
  for (const auto& [name, device] : {std::pair{"/dev/ttyACM0", "/dev/ttyACM0"}, std::pair{"Desk modem", "/dev/ttyUSB1"}}) {
    support::ScriptedLine line;
    line.name = name;
    line.device_path = device;
    telephony.AddLine(line);
  }
  CModemConfigDlg modem;
  driver
      .When("modemConfigDialog",
            [this](QWidget& dialog) {
              Save(dialog, "modem_configuration");
              Click(dialog, 1022);
            })
      .When("modemLineDialog", Take("modem_properties"))
      .When("modemConfigDialog", [](QWidget& dialog) { dialog.close(); });
  modem.Run();
}

void DialogPictures::SaveSharedPages(ModalDriver& driver, CProgressInfoDlg& progress, const QStringList& status_lines) {
  CSystemSelDlg system;
  CConnectionTypeDlg link;
  CUserInfoDlg user_info([] {});
  CIsdnSettingsDlg isdn_settings;
  driver.When("systemSelectDialog", Take("system_selection"))
      .When("connectionTypeDialog", Take("connection_type"))
      .When("userInfoDialog", Take("user_information"))
      .When("isdnSettingsDialog", Take("isdn_settings"))
      .When("progressDialog", [&](QWidget& dialog) {
        for (const QString& line : status_lines) AddStatusLine(line.toStdString());
        QCoreApplication::processEvents();
        Save(progress.Monitor(), "monitor");
        Save(dialog, "progress");
        Click(dialog, 1020);
      });
  system.Run();
  link.Run();
  user_info.Run();
  isdn_settings.Run();
  progress.Run();
}

}  // namespace frontend_test
