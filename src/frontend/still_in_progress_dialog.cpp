#include "frontend/still_in_progress_dialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "frontend/dialog_util.h"
#include "engine/ui/window_caption.h"
#include "platform/program_variant.h"

CStillInProgressDlg::CStillInProgressDlg(QWidget* parent) : QDialog(parent) {
  const platform::ProgramVariant& variant = platform::Variant();
  setObjectName("stillInProgressDialog");
  setWindowTitle(Text(variant.still_in_progress_caption));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(Text(variant.still_in_progress_text), this));
  layout->addWidget(new QLabel("Aborting this job does not influence remote system...", this));
  layout->addWidget(new QLabel("Do you really want to quit upgrading software ?", this));
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* yes = buttons->addButton("&Yes", QDialogButtonBox::AcceptRole);
  yes->setObjectName("ctl_1");
  yes->setDefault(true);
  buttons->addButton("&No", QDialogButtonBox::RejectRole)->setObjectName("ctl_2");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  KeepCaptionWhole(*this);
}
