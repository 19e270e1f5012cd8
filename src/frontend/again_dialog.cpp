#include "frontend/again_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "frontend/dialog_util.h"
#include "engine/ui/banner.h"
#include "frontend/wizard_state.h"
#include "engine/ui/window_caption.h"
#include "platform/program_variant.h"

CAgainDlg::CAgainDlg(QWidget* parent) : QDialog(parent) {
  const platform::ProgramVariant& variant = platform::Variant();
  setObjectName("againDialog");
  setWindowTitle(Text(variant.again_caption));
  if (!variant.again_can_be_closed) setWindowFlag(Qt::WindowCloseButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(DrawProgramIcon(Text(variant.icon_initials)));
  layout->addWidget(icon);
  layout->addWidget(new QLabel(Text(variant.again_finished_text), this));
  layout->addWidget(new QLabel(Text(variant.again_question_text), this));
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
