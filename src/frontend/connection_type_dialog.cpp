#include "frontend/connection_type_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "frontend/dialog_util.h"
#include "frontend/message_box.h"
#include "frontend/wizard_state.h"
#include "engine/ui/window_caption.h"
#include "platform/profile_keys.h"
#include "platform/system_kind.h"

CConnectionTypeDlg::CConnectionTypeDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("connectionTypeDialog");
  setWindowTitle(" Connection Type -  DBShuttle ZEL Series System");
  auto* layout = new QVBoxLayout(this);
  auto* groups = new QHBoxLayout;
  auto* direction_box = new QGroupBox("Database Up/Down Selection", this);
  directions_ = AddRadioGroup(this, direction_box, {{1062, "Upload To ZEL"}, {1063, "Download From ZEL"}});
  auto* link_box = new QGroupBox("Connection Type", this);
  links_ = AddRadioGroup(this, link_box, {{1026, "ISDN Connection"}, {1027, "TCP Connection"}, {1045, "Serial Connection"},
                                          {1029, "Modem Connection"}, {1030, "USB Connection"}});
  groups->addWidget(direction_box);
  groups->addWidget(link_box);
  layout->addLayout(groups);
  auto* buttons = new QDialogButtonBox(this);
  QPushButton* select = buttons->addButton("Select", QDialogButtonBox::AcceptRole);
  select->setObjectName(ControlName(1));
  select->setDefault(true);
  buttons->addButton("Terminate", QDialogButtonBox::RejectRole)->setObjectName(ControlName(2));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  KeepCaptionWhole(*this);
}

int CConnectionTypeDlg::Run() {
  const platform::ProfileStore& profile = platform::Profile();
  SelectRadio(links_, profile.Get(settings::kConnectionType));
  SelectRadio(directions_, profile.Get(settings::kUpDownSelect));
  return exec();
}

void CConnectionTypeDlg::accept() {
  const int link = links_->checkedId();
  const int direction = directions_->checkedId();
  if (link < 0 || direction < 0) return;  // a choice is needed in both groups
  platform::ProfileStore& profile = platform::Profile();
  const SystemKind system = ChosenSystemKind();
  const bool refused_link = link == settings::kConnectionIsdn || link == settings::kConnectionUsb;
  if (refused_link && system == SystemKind::kZel60) {
    ShowMessage(this, "In ZEL-60 System, this type is not supported ! ");
    return;
  }
  if (refused_link && system == SystemKind::kToveBrixIp) {
    ShowMessage(this, "In TOVE BRIX IP System, this type is not supported ! ");
    return;
  }
  profile.Write(settings::kConnectionType, link);
  profile.Write(settings::kUpDownSelect, direction);
  g_nProgramStep = STEP_USER_INFO;
  QDialog::accept();
}

void CConnectionTypeDlg::reject() {
  g_nProgramStep = STEP_QUIT;
  QDialog::reject();
}
