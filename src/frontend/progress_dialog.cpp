#include "frontend/progress_dialog.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "frontend/dialog_util.h"
#include "frontend/message_box.h"
#include "frontend/modem_config_dialog.h"
#include "frontend/monitor_dialog.h"
#include "frontend/still_in_progress_dialog.h"
#include "frontend/system_names.h"
#include "frontend/window_placement.h"
#include "frontend/wizard_state.h"
#include "engine/core/db_file_header.h"
#include "engine/session/session_state.h"
#include "engine/transfer/file_transfer_controller.h"
#include "engine/ui/file_transfer_dialog.h"
#include "engine/ui/window_caption.h"
#include "links/serial/serial_port.h"
#include "links/usb/usb_removed.h"
#include "logging/outside_text.h"
#include "logging/trace_file.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"

namespace {

constexpr int kRefreshMs = 500;
constexpr const char* kNoticeName = "notice";  // the notices of a session (Notify)

QLineEdit* Field(QWidget* owner, int id) {
  auto* field = new QLineEdit(owner);
  field->setObjectName(ControlName(id));
  field->setReadOnly(true);
  return field;
}

QPushButton* Button(QWidget* owner, const char* text, int id) {
  auto* button = new QPushButton(text, owner);
  button->setObjectName(ControlName(id));
  button->setAutoDefault(false);
  return button;
}

// Greys or restores the close button of the title bar. setWindowFlag would hide the shown dialog
// for a moment, and hiding a modal dialog ends its modal loop: the flags go to the window as it is.
void SetCloseButton(QDialog& dialog, bool enabled) {
  Qt::WindowFlags flags = dialog.windowFlags();
  flags.setFlag(Qt::WindowCloseButtonHint, enabled);
  dialog.overrideWindowFlags(flags);
  if (QWindow* window = dialog.windowHandle()) window->setFlags(flags);
}

// Runs work on the user-interface thread and waits for it (at once when already there).
template <typename Work>
void OnUiThread(QObject* context, Work&& work) {
  if (QThread::currentThread() == context->thread()) {
    work();
  } else {
    QMetaObject::invokeMethod(context, std::forward<Work>(work), Qt::BlockingQueuedConnection);
  }
}

}  // namespace

CProgressInfoDlg::CProgressInfoDlg(const SessionEntries& sessions, SuccessReport report_success,
                                   FailureText failure_text, QWidget* parent)
    : QDialog(parent),
      sessions_(sessions),
      report_success_(std::move(report_success)),
      failure_text_(std::move(failure_text)),
      monitor_(std::make_unique<CMonitorDlg>([] {})),
      still_in_progress_(std::make_unique<CStillInProgressDlg>(this)) {
  const platform::ProgramVariant& variant = platform::Variant();
  setObjectName("progressDialog");
  setWindowTitle(Text(variant.progress_caption));
  auto* grid = new QGridLayout(this);
  int row = 0;
  auto add_row = [&](QWidget* label, QWidget* field) {
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row++, 1, 1, 3);
  };
  file_label_ = new QLabel("File Name", this);
  // The label is a control of its own only where it names the direction of the transfer.
  if (variant.chooses_up_or_download) file_label_->setObjectName(ControlName(1063));
  file_name_ = Field(this, 1265);
  add_row(file_label_, file_name_);
  link_label_ = new QLabel("Phone number", this);
  link_label_->setObjectName(ControlName(1056));
  remote_ = Field(this, 1001);
  add_row(link_label_, remote_);
  system_ = Field(this, 1011);
  add_row(new QLabel("System", this), system_);
  version_ = Field(this, 1015);
  add_row(new QLabel("Ver.", this), version_);
  status_ = Field(this, 1272);
  add_row(new QLabel("Status", this), status_);
  retry_ = Field(this, 1273);
  add_row(new QLabel("Retry", this), retry_);
  total_ = Field(this, 1268);
  add_row(new QLabel("Total Byte(s)", this), total_);
  current_ = Field(this, 1269);
  add_row(new QLabel("Current Byte(s)", this), current_);
  progress_ = new QProgressBar(this);
  progress_->setObjectName(ControlName(1262));
  progress_->setRange(0, 100);
  add_row(new QLabel("Progress", this), progress_);
  if (variant.has_reset_choice) {
    reset_warning_ = new QLabel(this);
    reset_warning_->setObjectName(ControlName(1070));
    grid->addWidget(reset_warning_, row++, 0, 1, 4);
  }

  auto* buttons = new QHBoxLayout;
  start_ = Button(this, "&Start", 1012);
  back_ = Button(this, "&Back", 1018);
  monitor_button_ = Button(this, "&Monitor", 1028);
  quit_ = Button(this, "&Quit", 1020);
  for (QPushButton* button : {start_, back_, monitor_button_, quit_}) buttons->addWidget(button);
  grid->addLayout(buttons, row, 0, 1, 4);
  KeepCaptionWhole(*this);
  // Modal without a parent window, so it blocks no other window: the monitor beside it stays
  // usable while the progress dialog runs.
  setWindowModality(Qt::WindowModal);

  connect(start_, &QPushButton::clicked, this, &CProgressInfoDlg::OnStart);
  connect(back_, &QPushButton::clicked, this, &CProgressInfoDlg::OnBack);
  connect(quit_, &QPushButton::clicked, this, &CProgressInfoDlg::OnQuit);
  connect(monitor_button_, &QPushButton::clicked, this, [this] { monitor_->Open(frameGeometry()); });
  refresh_.setInterval(kRefreshMs);
  connect(&refresh_, &QTimer::timeout, this, &CProgressInfoDlg::RefreshProgress);
  SetStatusLineListener(this);
}

CProgressInfoDlg::~CProgressInfoDlg() {
  SetStatusLineListener(nullptr);
  if (worker_.joinable()) worker_.join();
}

bool CProgressInfoDlg::SessionRunning() const { return g_bSessionRunning; }

int CProgressInfoDlg::Run() {
  PrepareSessionInfo();
  FillInfoFields();
  Place();
  monitor_->Open(frameGeometry());
  start_->setEnabled(true);
  back_->setEnabled(true);
  quit_->setEnabled(true);
  SetCloseButton(*this, true);
  // Each showing starts with an empty bar; only a session with a known total moves it.
  progress_->setValue(0);
  return exec();
}

void CProgressInfoDlg::Place() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const int w = screen->size().width() / 2;
  const int x = w > 400 ? w + (w - 400) / 10 : 2 * w - 420;
  // Sized to the fields it shows now (a long file path widens it), then kept whole on the screen.
  adjustSize();
  const QRect wanted(QPoint(x, screen->size().height() / 2 - 200), frameGeometry().size());
  move(KeepOnScreen(wanted, screen->availableGeometry()));
}

void CProgressInfoDlg::PrepareSessionInfo() {
  std::uint32_t total = 0;
  if (platform::Variant().has_db_range) {
    const CDBFileHeader layout;
    const int range = platform::Profile().Get(settings::kDbRange);
    std::uint32_t address = 0;
    if (!layout.GetBlockAddress(range, address, 0) || !layout.GetBlockSize(range, total, 0)) {
      WriteTrace("Invalid DB Range chosen");
      return;
    }
    AddStatusLineF("DB Address = 0x%X, DB Size = 0x%X", address, total);
  } else {
    // The whole file is one transfer: its length, measured by the user information page.
    total = static_cast<std::uint32_t>(g_nTotalBytes.load());
  }
  const std::string_view name = SystemDisplayName(ChosenSystemKind());
  if (!name.empty()) g_strSystemName = std::string(name);
  g_strVersion.Set("Unknown");
  g_strStatusName.Set("BEGINNING");
  g_nRetryCount = 0;
  g_nBytesDone = 0;
  g_nShownBlockSize = total;
  g_bDataSuccess = false;
}

void CProgressInfoDlg::FillInfoFields() {
  const platform::ProfileStore& profile = platform::Profile();
  ShowWholeText(*file_name_, QString::fromStdString(g_strDBFilePath));
  remote_->setText(QString::fromStdString(EscapeOutsideText(g_strRemoteAddress)));
  system_->setText(QString::fromStdString(g_strSystemName));
  RefreshProgress();
  const platform::ProgramVariant& variant = platform::Variant();
  const int direction = variant.chooses_up_or_download ? profile.Get(settings::kUpDownSelect) : -1;
  if (direction == 0) {
    file_label_->setText("Upload DB File");
    if (reset_warning_ != nullptr) {
      reset_warning_->setText(g_nResetCheck == 1 ? "ZEL will be reset automatically after successful uploading !!!" : "");
    }
  } else if (direction == 1) {
    file_label_->setText("Download DB File");
  }
  const int link = profile.Get(settings::kConnectionType);
  link_label_->setText(Text(LinkText(variant.progress_link_labels, link)));
  if (link == settings::kConnectionSerial && g_nBaudIndex >= 0 && g_nBaudIndex < kBaudRateCount) {
    remote_->setText(QStringLiteral("COM%1, %2 bps").arg(g_nPortIndex + 1).arg(BaudRateTable[g_nBaudIndex]));
  }
}

void CProgressInfoDlg::RefreshProgress() {
  status_->setText(QString::fromStdString(g_strStatusName.Get()));
  // The exchange's own text: a control byte in it is shown as an escape, never obeyed.
  version_->setText(QString::fromStdString(EscapeOutsideText(g_strVersion.Get())));
  retry_->setText(QString::number(g_nRetryCount.load()));
  current_->setText(QString::number(g_nBytesDone.load()));
  total_->setText(QString::number(g_nShownBlockSize.load()));
  // Large blocks overflow 32-bit percentages; the bar counts in 64 bits and stays within 0-100.
  if (const long total = g_nTotalBytes.load(); total != 0) {
    progress_->setValue(FileTransferController::PercentOf(g_nBytesDone.load(), total));
  }
}

void CProgressInfoDlg::OnStart() {
  if (dialling_) return;
  const int link = platform::Profile().Get(settings::kConnectionType);
  if (link == settings::kConnectionModem && !DialModem()) return;
  g_bSessionRunning = true;
  if (worker_.joinable()) worker_.join();
  worker_ = std::thread([this] { SessionThreadProc(*this, sessions_); });
  refresh_.start();
  start_->setEnabled(false);
  back_->setEnabled(false);
  SetCloseButton(*this, false);
  if (link != settings::kConnectionIsdn) {
    quit_->setEnabled(false);
    g_bUserAbort = false;
  }
  g_evSessionStart.Set();
}

bool CProgressInfoDlg::DialModem() {
  start_->setEnabled(false);
  back_->setEnabled(false);
  bool connected = false;
  CModemConfigDlg modem_config(this);
  if (modem_config.Run() == QDialog::Accepted) {
    if (platform::Profile().Get(settings::kModem) == -1) {
      ShowCaptionedMessage(
          this, "Modem Connection Warning",
          "Modem is not configured.\n\nPlease configure your modem before you try to make a modem connection.",
          QMessageBox::Warning, "modemWarning");
    } else {
      AddStatusLine("Connecting via MODEM");
      // The dial takes up to a minute on this thread; between its passes the window is repainted
      // and the monitor shows the call's progress. Quit waits: the call is in the modem's hands.
      dialling_ = true;
      quit_->setEnabled(false);
      connected = modem_.Connect(remote_->text().toStdString(), [] { QCoreApplication::processEvents(); });
      quit_->setEnabled(true);
      dialling_ = false;
      if (connected) {
        AddStatusLine("Connecting via MODEM...SUCCESS");
      } else {
        HangUpModem();
        AddStatusLine("Connecting via MODEM...FAIL");
      }
    }
  }
  start_->setEnabled(true);
  back_->setEnabled(true);
  return connected;
}

// The serial port has let go of its duplicate by now; the modem link withdraws the call's tty.
void CProgressInfoDlg::HangUpModem() {
  // A refused hang-up is in the status lines already (the modem link writes it).
  (void)modem_.Disconnect();
}

void CProgressInfoDlg::SessionFinished() {
  QMetaObject::invokeMethod(this, [this] { OnSessionFinished(); }, Qt::QueuedConnection);
}

void CProgressInfoDlg::OnSessionFinished() {
  if (worker_.joinable()) worker_.join();
  refresh_.stop();
  RefreshProgress();
  const int link = platform::Profile().Get(settings::kConnectionType);
  if (link == settings::kConnectionModem) HangUpModem();
  if (link == settings::kConnectionIsdn && still_in_progress_->isVisible()) still_in_progress_->reject();
  if (g_bDataSuccess) {
    if (report_success_) report_success_(*this);
  } else {
    ShowFailureReport();
  }
  monitor_->hide();
  g_bSessionRunning = false;
  g_nProgramStep = STEP_RESULT;
  showNormal();
  QDialog::accept();
}

void CProgressInfoDlg::ShowFailureReport() {
  // The program's failure text, then the reason where the session named one.
  std::string text(failure_text_ ? failure_text_() : platform::Variant().failure_report_text);
  if (const std::string reason = g_strFailureReason.Get(); !reason.empty()) text += "\n\n" + reason;
  // A notice of the session's (the exchange closed the data connection) stays readable beside it.
  QRect notices;
  for (const QMessageBox* notice : findChildren<QMessageBox*>(kNoticeName)) {
    if (notice->isVisible()) notices |= notice->frameGeometry();
  }
  ShowMessageClearOf(this, text, QMessageBox::Warning, notices);
}

bool CProgressInfoDlg::Ask(std::string_view text, AskButtons buttons) {
  bool ok = false;
  OnUiThread(this, [&] {
    ok = ShowMessage(this, text, QMessageBox::Warning,
                     buttons == AskButtons::kOk ? QMessageBox::Ok : QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
  });
  return ok;
}

int CProgressInfoDlg::RunTransfer(const TransferRequest& request, TransferResult& result) {
  OnUiThread(this, [&] {
    CFileTransferDlg dialog(request, this);
    PlaceBesideMonitor(dialog);
    result = dialog.Run();
  });
  return result.result_code;
}

void CProgressInfoDlg::PlaceBesideMonitor(QDialog& dialog) const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  dialog.adjustSize();
  // Where the window would stand by itself: centred over this dialog.
  QRect wanted(QPoint(0, 0), dialog.frameGeometry().size());
  wanted.moveCenter(frameGeometry().center());
  if (!monitor_->isVisible()) {
    dialog.move(KeepOnScreen(wanted, screen->availableGeometry()));
    return;
  }
  const QRect monitor_frame = monitor_->frameGeometry();
  dialog.move(PlaceClearOfButtons(wanted, ButtonsOf(dialog), monitor_frame,
                                  ButtonsOf(*monitor_).translated(monitor_frame.topLeft()), screen->availableGeometry()));
}

// The removal notice: posted, and the flag set on this dialog's thread.
void CProgressInfoDlg::UsbRemoved() {
  QMetaObject::invokeMethod(this, [this] { OnUsbRemoved(); }, Qt::QueuedConnection);
}

void CProgressInfoDlg::OnUsbRemoved() { g_bUsbRemoved = true; }

void CProgressInfoDlg::Notify(std::string_view text) {
  // Posted, never waited for: the caller is a transfer thread that must go on.
  QMetaObject::invokeMethod(
      this,
      [this, shown = Text(text)] { ShowNotice(this, shown, kNoticeName); },
      Qt::QueuedConnection);
}

void CProgressInfoDlg::PostTraceLine(int /*slot*/, std::string_view text) { monitor_->AppendLine(Text(text)); }

void CProgressInfoDlg::OnBack() {
  if (dialling_) return;
  monitor_->hide();
  if (SessionRunning()) return;
  g_nProgramStep = STEP_USER_INFO;
  QDialog::accept();
}

void CProgressInfoDlg::OnQuit() {
  if (dialling_) return;
  const int link = platform::Profile().Get(settings::kConnectionType);
  if (SessionRunning()) {
    // A session that ended while the question was open has not been aborted by the user.
    if (link == settings::kConnectionIsdn && still_in_progress_->exec() == QDialog::Accepted && SessionRunning()) {
      g_bUserAbort = true;
    }
    return;
  }
  if (link == settings::kConnectionModem) HangUpModem();
  monitor_->hide();
  g_nProgramStep = STEP_QUIT;
  QDialog::reject();
}

void CProgressInfoDlg::accept() {
  if (dialling_) return;
  if (platform::Profile().Get(settings::kConnectionType) == settings::kConnectionIsdn && still_in_progress_->isVisible()) {
    still_in_progress_->reject();
  }
  if (!SessionRunning()) OnStart();
}

void CProgressInfoDlg::keyPressEvent(QKeyEvent* event) {
  // Enter is the dialog's OK whichever control has the focus: no button here is a default button.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
  if (enter && plain) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CProgressInfoDlg::reject() {
  if (SessionRunning() || dialling_) return;
  monitor_->hide();
  g_nProgramStep = STEP_QUIT;
  QDialog::reject();
}
