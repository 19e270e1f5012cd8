#include "frontend/system_select_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "frontend/dialog_util.h"
#include "frontend/wizard_state.h"
#include "engine/ui/window_caption.h"
#include "platform/profile_keys.h"

CSystemSelDlg::CSystemSelDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("systemSelectDialog");
  setWindowTitle("System Selection - DBShuttle ZEL Series System");
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox("Select the System", this);
  systems_ = AddRadioGroup(this, box, {{1026, "ZEL-300"}, {1045, "ZEL-300E"}, {1027, "ZEL-100"}, {1028, "ZEL-20"},
                                       {1029, "TOVE BRIX"}, {1030, "ZEL-60"}, {1031, "TOVE BRIX IP"}});
  layout->addWidget(box);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(1));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(2));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  KeepCaptionWhole(*this);
}

int CSystemSelDlg::Run() {
  SelectRadio(systems_, platform::Profile().Get(settings::kSystemType));
  return exec();
}

void CSystemSelDlg::accept() {
  const int system = systems_->checkedId();
  if (system < 0) return;  // nothing chosen: nothing outside the list is ever stored
  platform::ProfileStore& profile = platform::Profile();
  profile.Write(settings::kSystemType, system);
  if (system == 2) profile.Write(settings::kVersionType, 0);
  profile.Write(settings::kDbSizeType, 0);
  g_nProgramStep = STEP_CONNECTION_TYPE;
  QDialog::accept();
}

void CSystemSelDlg::reject() {
  g_nProgramStep = STEP_QUIT;
  QDialog::reject();
}
