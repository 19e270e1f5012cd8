#include "frontend/system_select_dialog.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <vector>

#include "frontend/dialog_util.h"
#include "frontend/system_names.h"
#include "frontend/wizard_state.h"
#include "engine/ui/window_caption.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "platform/system_kind.h"

CSystemSelDlg::CSystemSelDlg(ChosenHook on_chosen, QWidget* parent) : QDialog(parent), on_chosen_(std::move(on_chosen)) {
  const platform::ProgramVariant& variant = platform::Variant();
  setObjectName("systemSelectDialog");
  setWindowTitle(Text(variant.system_select_caption));
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox("Select the System", this);
  // One radio per "System Type" value, in the program's own order of the systems.
  std::vector<Radio> radios;
  for (std::size_t value = 0; value < variant.system_kinds.size() && value < variant.system_radio_ids.size(); ++value) {
    radios.emplace_back(variant.system_radio_ids[value], SystemRadioLabel(variant.system_kinds[value]));
  }
  systems_ = AddRadioGroup(this, box, radios);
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
  if (platform::Variant().system_page_resets_version_types) {
    if (ChosenSystemKind() == SystemKind::kZel100) profile.Write(settings::kVersionType, 0);
    profile.Write(settings::kDbSizeType, 0);
  }
  if (on_chosen_ && on_chosen_(system)) {
    QDialog::accept();
    return;
  }
  g_nProgramStep = STEP_CONNECTION_TYPE;
  QDialog::accept();
}

void CSystemSelDlg::reject() {
  g_nProgramStep = STEP_QUIT;
  QDialog::reject();
}
