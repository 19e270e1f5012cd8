#include "upgrade/board_warning_dialog.h"

#include <QLabel>
#include <QVBoxLayout>

#include "engine/ui/window_caption.h"
#include "frontend/dialog_util.h"
#include "frontend/wizard_state.h"

BoardWarningTexts BoardWarningFor(QLocale::Language language) {
  if (language == QLocale::Korean) {
    return {.title = "# ZEL-300 RCU 종류를 반드시 확인하세요!",
            .text = "현재 ZEL-300 주제어보드가 RCUN이 아닌 경우 Version 3.7이상으로의 Upgrade시 시스템이 Down되니 "
                    "반드시 확인후 진행하시기 바랍니다. 만약 RCU인 경우 RCUN으로 반드시 교체후 진행바랍니다.",
            .caption = "주의"};
  }
  return {.title = "# Please check what kind of RCU Board is!",
          .text = "If the main board isn't RCUN and you upgrade the version 3.7 or later, the system will shut "
                  "down. So, you should replace RCU by RCUN",
          .caption = language == QLocale::English ? "Warning" : " Warning!"};
}

CBoardWarningDlg::CBoardWarningDlg(QLocale::Language language, QWidget* parent) : QDialog(parent), language_(language) {
  setObjectName("boardWarningDialog");
  setWindowTitle(" Warning!");
  auto* layout = new QVBoxLayout(this);
  title_ = new QLabel(this);
  title_->setObjectName(ControlName(1068));
  text_ = new QLabel(this);
  text_->setObjectName(ControlName(1066));
  text_->setWordWrap(true);
  text_->setMinimumWidth(360);
  layout->addWidget(title_);
  layout->addWidget(text_);
  AddOkButton(*this, *layout);
  KeepCaptionWhole(*this);
}

int CBoardWarningDlg::Run() {
  title_->setText(m_strTitle);
  text_->setText(m_strText);
  setWindowTitle(Text(BoardWarningFor(language_).caption));
  return exec();
}

void CBoardWarningDlg::accept() { QDialog::accept(); }

void CBoardWarningDlg::reject() {
  g_nProgramStep = STEP_CONNECTION_TYPE;
  QDialog::reject();
}
