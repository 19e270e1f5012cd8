#include "frontend/modem_line_dialog.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/ui/window_caption.h"
#include "frontend/dialog_util.h"
#include "frontend/message_box.h"
#include "platform/program_variant.h"

namespace tel = platform::telephony;

namespace {

QLineEdit* Field(QWidget* owner, int id) {
  auto* field = new QLineEdit(owner);
  field->setObjectName(ControlName(id));
  field->setMinimumWidth(240);
  return field;
}

QString Shown(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

std::string_view ModemLineConfigProblem(const tel::LineConfig& config) {
  const auto printable = [](char c) { return c >= 0x20 && c < 0x7f; };
  if (config.device_path.size() < 2 || config.device_path.front() != '/' ||
      !std::all_of(config.device_path.begin(), config.device_path.end(), printable)) {
    return "The device must be the path of a tty, such as /dev/ttyACM0.";
  }
  const std::string& init = config.init_string;
  if (init.size() < 2 || (init[0] != 'A' && init[0] != 'a') || (init[1] != 'T' && init[1] != 't') ||
      !std::all_of(init.begin(), init.end(), printable)) {
    return "The initialization string must be one AT command of printable characters, such as ATZ.";
  }
  return {};
}

CModemLineDlg::CModemLineDlg(tel::TelephonyService& telephony, std::uint32_t device, QWidget* parent)
    : QDialog(parent), telephony_(telephony), device_(device) {
  setObjectName("modemLineDialog");
  setWindowTitle(Text(platform::Variant().modem_properties_caption));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  name_ = Field(this, 1101);
  name_->setReadOnly(true);
  device_path_ = Field(this, 1102);
  init_string_ = Field(this, 1103);
  form->addRow("Modem :", name_);
  form->addRow("Device :", device_path_);
  form->addRow("Initialization :", init_string_);
  layout->addLayout(form);
  AddOkCancelButtons(*this, *layout);
  KeepCaptionWhole(*this);
}

int CModemLineDlg::Run() {
  config_ = telephony_.GetLineConfig(device_);
  name_->setText(Shown(config_.name));
  device_path_->setText(Shown(config_.device_path));
  init_string_->setText(Shown(config_.init_string));
  return exec();
}

void CModemLineDlg::accept() {
  tel::LineConfig changed = config_;
  changed.device_path = device_path_->text().trimmed().toStdString();
  changed.init_string = init_string_->text().trimmed().toStdString();
  // A line without a name of its own is named by its device, and stays so.
  if (config_.name.empty() || config_.name == config_.device_path) changed.name = changed.device_path;
  if (const std::string_view problem = ModemLineConfigProblem(changed); !problem.empty()) {
    ShowMessage(this, problem, QMessageBox::Warning);
    return;
  }
  if (telephony_.SetLineConfig(device_, changed) != tel::Status::kOk) {
    ShowMessage(this, "The modem's settings could not be stored.", QMessageBox::Warning);
    return;
  }
  QDialog::accept();
}
