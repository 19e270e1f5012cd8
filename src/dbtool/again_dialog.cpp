#include "dbtool/again_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dbtool/dialog_util.h"
#include "engine/ui/banner.h"
#include "dbtool/wizard_state.h"
#include "engine/ui/window_caption.h"
#include "platform/program_variant.h"

CAgainDlg::CAgainDlg(QWidget* parent) : QDialog(parent) {
  const bool upgrade = !platform::Variant().moves_databases;
  setObjectName("againDialog");
  setWindowTitle(upgrade ? "Again - Upgrade ZEL Series System" : "Again - DBShuttle ZEL Series System");
  if (!upgrade) setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(DrawProgramIcon(upgrade ? "SW" : "DB"));
  layout->addWidget(icon);
  layout->addWidget(new QLabel(upgrade ? "SW Transferring has been finished !" : "Database up/download has been finished !", this));
  layout->addWidget(new QLabel(upgrade ? "Do you want to upgrade another system ?" : "Do you want to up/download another DB?", this));
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* yes = buttons->addButton("&Yes", QDialogButtonBox::AcceptRole);
  yes->setObjectName(ControlName(1));
  yes->setDefault(true);
  buttons->addButton("&No", QDialogButtonBox::RejectRole)->setObjectName(ControlName(2));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  KeepCaptionWhole(*this);
}

void CAgainDlg::accept() {
  g_nProgramStep = STEP_SYSTEM_SELECT;
  QDialog::accept();
}

void CAgainDlg::reject() {
  g_nProgramStep = STEP_QUIT;
  QDialog::reject();
}
