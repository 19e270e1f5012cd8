#include "frontend/isdn_settings_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "frontend/dialog_util.h"
#include "engine/ui/window_caption.h"
#include "platform/program_variant.h"

namespace {

constexpr const char* kPhases[] = {"Line connection", "Negotiation", "Checksum", "Data transfer", "Line disconnection", "Others"};
constexpr int kWaitIds[] = {1049, 1050, 1051, 1052, 1053, 1054};
constexpr int kRetryIds[] = {1055, 1056, 1057, 1058, 1059, 1060};

std::array<int*, 6> Waits(IsdnSettings& s) {
  return {&s.nWaitLineConnection, &s.nWaitNegotiation, &s.nWaitChecksum, &s.nWaitDataTransfer, &s.nWaitLineDisconnection,
          &s.nWaitOthers};
}

std::array<int*, 6> Retries(IsdnSettings& s) {
  return {&s.nRetryLineConnection, &s.nRetryNegotiation, &s.nRetryChecksum, &s.nRetryDataTransfer,
          &s.nRetryLineDisconnection, &s.nRetryOthers};
}

}  // namespace

bool SameWaitsAndRetries(const IsdnSettings& a, const IsdnSettings& b) {
  IsdnSettings left = a;
  IsdnSettings right = b;
  left.nTraceLevel = right.nTraceLevel = 0;
  return left == right;
}

CIsdnSettingsDlg::CIsdnSettingsDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("isdnSettingsDialog");
  setWindowTitle(Text(platform::Variant().isdn_settings_caption));
  auto* layout = new QVBoxLayout(this);
  auto* trace_box = new QGroupBox("Trace data contents", this);
  trace_level_ = AddRadioGroup(this, trace_box, {{1046, "Print all the details"}, {1027, "Print all in a short form"},
                                                 {1045, "Print minimum"}});
  layout->addWidget(trace_box);
  auto* phases = new QGroupBox(this);
  auto* grid = new QGridLayout(phases);
  grid->addWidget(new QLabel("Waiting time ( 1 ~ 60 )", this), 0, 1, 1, 2);
  grid->addWidget(new QLabel("Retry count ( 0 ~ 10 )", this), 0, 3, 1, 2);
  for (int i = 0; i < 6; ++i) {
    waits_[static_cast<std::size_t>(i)] = new QComboBox(this);
    retries_[static_cast<std::size_t>(i)] = new QComboBox(this);
    QComboBox* wait = waits_[static_cast<std::size_t>(i)];
    QComboBox* retry = retries_[static_cast<std::size_t>(i)];
    wait->setObjectName(ControlName(kWaitIds[i]));
    retry->setObjectName(ControlName(kRetryIds[i]));
    for (int s = 1; s <= 60; ++s) wait->addItem(QString::number(s));
    for (int r = 0; r <= 10; ++r) retry->addItem(QString::number(r));
    grid->addWidget(new QLabel(kPhases[i], this), i + 1, 0);
    grid->addWidget(wait, i + 1, 1);
    grid->addWidget(new QLabel("Sec.", this), i + 1, 2);
    grid->addWidget(retry, i + 1, 3);
    grid->addWidget(new QLabel("times", this), i + 1, 4);
  }
  layout->addWidget(phases);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(1));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(2));
  QPushButton* defaults = buttons->addButton("&Set defaults", QDialogButtonBox::ResetRole);
  defaults->setObjectName(ControlName(3));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(defaults, &QPushButton::clicked, this, &CIsdnSettingsDlg::SetDefaults);
  layout->addWidget(buttons);
  KeepCaptionWhole(*this);
}

int CIsdnSettingsDlg::Run() {
  Load(g_IsdnSettings);
  return exec();
}

void CIsdnSettingsDlg::Load(const IsdnSettings& settings) {
  IsdnSettings copy = settings;
  SelectRadio(trace_level_, copy.nTraceLevel);
  const auto waits = Waits(copy);
  const auto retries = Retries(copy);
  for (std::size_t i = 0; i < 6; ++i) {
    waits_[i]->setCurrentIndex(*waits[i] - 1);
    retries_[i]->setCurrentIndex(*retries[i]);
  }
}

IsdnSettings CIsdnSettingsDlg::Chosen() const {
  IsdnSettings chosen;
  chosen.nTraceLevel = trace_level_->checkedId();
  const auto waits = Waits(chosen);
  const auto retries = Retries(chosen);
  for (std::size_t i = 0; i < 6; ++i) {
    *waits[i] = waits_[i]->currentIndex() + 1;
    *retries[i] = retries_[i]->currentIndex();
  }
  return chosen;
}

// The defaults take effect at once: a later Cancel does not take them back.
void CIsdnSettingsDlg::SetDefaults() {
  g_IsdnSettings = IsdnSettings{};
  Load(g_IsdnSettings);
}

void CIsdnSettingsDlg::accept() {
  const IsdnSettings chosen = Chosen();
  if (!SameWaitsAndRetries(chosen, g_IsdnSettings) && !SameWaitsAndRetries(chosen, IsdnSettings{})) {
    CDefaultWarnDlg warning(this);
    if (warning.exec() != QDialog::Accepted) return;
  }
  g_IsdnSettings = chosen;
  QDialog::accept();
}

CDefaultWarnDlg::CDefaultWarnDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("defaultWarnDialog");
  setWindowTitle(Text(platform::Variant().default_warning_caption));
  auto* layout = new QVBoxLayout(this);
  for (const char* line : {"!! Warning !!", " The change of default values might cause", "serious problems to the remote system.",
                           "Do you want to change the default values?"}) {
    layout->addWidget(new QLabel(line, this));
  }
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton("&Yes", QDialogButtonBox::AcceptRole)->setObjectName(ControlName(1));
  QPushButton* no = buttons->addButton("&No", QDialogButtonBox::RejectRole);
  no->setObjectName(ControlName(2));
  no->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  KeepCaptionWhole(*this);
}
