#include "frontend/connection_type_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "frontend/dialog_util.h"
#include "frontend/message_box.h"
#include "frontend/wizard_state.h"
#include "engine/ui/window_caption.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "platform/system_kind.h"

CConnectionTypeDlg::CConnectionTypeDlg(QWidget* parent) : QDialog(parent) {
  const platform::ProgramVariant& variant = platform::Variant();
  setObjectName("connectionTypeDialog");
  setWindowTitle(Text(variant.connection_type_caption));
  auto* layout = new QVBoxLayout(this);
  auto* groups = new QHBoxLayout;
  if (variant.chooses_up_or_download) {
    auto* direction_box = new QGroupBox("Database Up/Down Selection", this);
    directions_ = AddRadioGroup(this, direction_box, {{1062, "Upload To ZEL"}, {1063, "Download From ZEL"}});
    groups->addWidget(direction_box);
  }
  auto* link_box = new QGroupBox("Connection Type", this);
  links_ = AddRadioGroup(this, link_box, {{1026, "ISDN Connection"}, {1027, "TCP Connection"}, {1045, "Serial Connection"},
                                          {1029, "Modem Connection"}, {variant.usb_radio_id, "USB Connection"}});
  auto* link_column = new QVBoxLayout;
  link_column->addWidget(link_box);
  if (!LinkText(variant.link_information_texts, settings::kConnectionIsdn).empty()) {
    information_ = new QLabel(this);
    information_->setObjectName(ControlName(1054));
    link_column->addWidget(information_);
    // One handler for the five radios (the clicked radio's value names its link).
    connect(links_, &QButtonGroup::idClicked, this, &CConnectionTypeDlg::ShowLinkInformation);
  }
  groups->addLayout(link_column);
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
  const int link = profile.Get(settings::kConnectionType);
  SelectRadio(links_, link);
  if (directions_ != nullptr) SelectRadio(directions_, profile.Get(settings::kUpDownSelect));
  if (information_ != nullptr) ShowLinkInformation(link);
  return exec();
}

void CConnectionTypeDlg::ShowLinkInformation(int link) {
  information_->setText(Text(LinkText(platform::Variant().link_information_texts, link)));
}

void CConnectionTypeDlg::accept() {
  const int link = links_->checkedId();
  const int direction = directions_ != nullptr ? directions_->checkedId() : 0;
  if (link < 0 || direction < 0) return;  // a choice is needed in every group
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
  if (directions_ != nullptr) profile.Write(settings::kUpDownSelect, direction);
  g_nProgramStep = STEP_USER_INFO;
  QDialog::accept();
}

void CConnectionTypeDlg::reject() {
  g_nProgramStep = STEP_QUIT;
  QDialog::reject();
}
