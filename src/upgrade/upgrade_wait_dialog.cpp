#include "upgrade/upgrade_wait_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "engine/ui/window_caption.h"
#include "frontend/dialog_util.h"
#include "upgrade/upgrade_report_texts.h"

namespace {

// An hourglass: the exchange is busy and must be left alone.
QPixmap DrawWaitPicture() {
  constexpr int kSize = 48;
  QPixmap picture(kSize, kSize);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(Qt::darkBlue, 3));
  painter.drawLine(10, 4, 38, 4);
  painter.drawLine(10, 44, 38, 44);
  const QPointF glass[] = {{12, 6}, {36, 6}, {24, 24}, {36, 42}, {12, 42}, {24, 24}};
  painter.setBrush(QColor(255, 215, 120));
  painter.drawPolygon(glass, 6);
  return picture;
}

}  // namespace

std::string_view WaitTextFor(std::string_view version) {
  if (ReportsInKorean(version)) {
    return "RCU SW가 성공적으로 전송되었습니다. 이제, ZEL시스템은 업그레이드되고 있습니다. 자동적으로 RESET될 때까지 "
           "절대로 ZEL시스템을 reset하지 마십시오.";
  }
  return "RCU S/W was successfully transferred. Now, the ZEL is upgrading itself. Never reset the ZEL system until "
         "it will be automatically reset.";
}

CUpgradeWaitDlg::CUpgradeWaitDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("upgradeWaitDialog");
  setWindowTitle(" Wait - Upgrade ZEL Series System");
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  auto* picture = new QLabel(this);
  picture->setPixmap(DrawWaitPicture());
  row->addWidget(picture, 0, Qt::AlignTop);
  text_ = new QLabel(this);
  text_->setObjectName(ControlName(1065));
  text_->setWordWrap(true);
  text_->setMinimumWidth(360);
  row->addWidget(text_, 1);
  layout->addLayout(row);
  AddOkButton(*this, *layout);
  KeepCaptionWhole(*this);
}

int CUpgradeWaitDlg::Run() {
  text_->setText(m_strText);
  return exec();
}
