#include "frontend/modem_config_dialog.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "engine/ui/window_caption.h"
#include "frontend/dialog_util.h"
#include "frontend/message_box.h"
#include "frontend/modem_line_dialog.h"
#include "links/modem/modem.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace tel = platform::telephony;

CModemConfigDlg::CModemConfigDlg(QWidget* parent) : QDialog(parent), telephony_(tel::Telephony()) {
  setObjectName("modemConfigDialog");
  setWindowTitle(Text(platform::Variant().modem_config_caption));
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox("Select Modem", this);
  auto* row = new QHBoxLayout(box);
  m_cbModem = new QComboBox(box);
  m_cbModem->setObjectName(ControlName(1021));
  m_cbModem->setMinimumContentsLength(24);
  row->addWidget(m_cbModem, 1);
  auto* properties = new QPushButton("Properties", box);
  properties->setObjectName(ControlName(1022));
  properties->setAutoDefault(false);
  row->addWidget(properties);
  layout->addWidget(box);
  connect(properties, &QPushButton::clicked, this, &CModemConfigDlg::OnProperties);
  AddOkCancelButtons(*this, *layout);
  KeepCaptionWhole(*this);
}

CModemConfigDlg::~CModemConfigDlg() { ShutdownUsage(); }

int CModemConfigDlg::Run() {
  OnInitDialog();
  return exec();
}

void CModemConfigDlg::OnInitDialog() {
  std::uint32_t device_count = 0;
  const tel::Status status = telephony_.Initialize([](const tel::LineMessage&) {}, m_hLineApp, device_count);
  if (status != tel::Status::kOk && status != tel::Status::kReinit) {
    ShutdownUsage();
    ShowCaptionedMessage(this, "Modem Initialization Error", "Cannot initialize modem...", QMessageBox::Critical,
                         "modemInitializationError");
    return;
  }
  for (std::uint32_t device = 0; device < device_count && m_nLineCount < kMaxLines; ++device) {
    tel::LineCaps caps;
    if (!GetLineDevCaps(device, caps) || (caps.media_modes & tel::kMediaModeDataModem) == 0) continue;
    const auto slot = static_cast<std::size_t>(m_nLineCount++);
    m_strLineName[slot] = caps.line_name;
    m_dwDeviceID[slot] = device;
  }
  for (int i = 0; i < m_nLineCount; ++i) m_cbModem->addItem(Text(m_strLineName[static_cast<std::size_t>(i)]));
  if (m_nLineCount == 0) return;
  // The modem chosen before, or the first line when it is not listed (any more). Nothing is stored
  // here: a choice made earlier survives a look at the list, and only OK changes it.
  const int chosen = platform::Profile().Get(settings::kModem);
  const auto end = m_dwDeviceID.begin() + m_nLineCount;
  const auto listed = std::find(m_dwDeviceID.begin(), end, static_cast<std::uint32_t>(chosen));
  m_cbModem->setCurrentIndex(chosen >= 0 && listed != end ? static_cast<int>(listed - m_dwDeviceID.begin()) : 0);
}

bool CModemConfigDlg::GetLineDevCaps(std::uint32_t device, tel::LineCaps& caps) {
  std::uint32_t version = 0;
  if (telephony_.NegotiateApiVersion(m_hLineApp, device, platform::Variant().modem_lowest_api_version,
                                     links::kModemHighestApiVersion, version) != tel::Status::kOk) {
    return false;
  }
  return telephony_.GetDevCaps(m_hLineApp, device, version, caps) == tel::Status::kOk;
}

void CModemConfigDlg::accept() {
  const int i = m_cbModem->currentIndex();
  platform::ProfileStore& profile = platform::Profile();
  if (i >= 0 && i < m_nLineCount) {
    profile.Write(settings::kModem, static_cast<int>(m_dwDeviceID[static_cast<std::size_t>(i)]));
  } else if (profile.Get(settings::kModem) == -1) {
    profile.Write(settings::kModem, -1);
  }
  ShutdownUsage();
  QDialog::accept();
}

void CModemConfigDlg::reject() {
  ShutdownUsage();
  QDialog::reject();
}

void CModemConfigDlg::OnProperties() {
  const int i = m_cbModem->currentIndex();
  if (i < 0 || i >= m_nLineCount) {
    ShowCaptionedMessage(this, "Warning", "No Modem Available...", QMessageBox::Warning, "noModemAvailable");
    return;
  }
  const std::uint32_t device = m_dwDeviceID[static_cast<std::size_t>(i)];
  CModemLineDlg properties(telephony_, device, this);
  if (properties.Run() != QDialog::Accepted) return;
  // A line named by its device shows its new device in the list.
  tel::LineCaps caps;
  if (m_hLineApp != 0 && GetLineDevCaps(device, caps)) {
    m_strLineName[static_cast<std::size_t>(i)] = caps.line_name;
    m_cbModem->setItemText(i, Text(caps.line_name));
  }
}

void CModemConfigDlg::ShutdownUsage() {
  if (m_hLineApp == 0) return;
  // Nothing is left to undo when ending the usage fails: the dialog lets go of it either way.
  (void)telephony_.Shutdown(m_hLineApp);
  m_hLineApp = 0;
}
