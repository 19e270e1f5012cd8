#include "dbtool/monitor_dialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cstdlib>

#include "dbtool/wizard_state.h"
#include "platform/program_variant.h"

namespace {

QString Banner() {
  const bool upgrade = !platform::Variant().moves_databases;
  return QStringLiteral(" \n               ===============================\n") +
         (upgrade ? "                   Upgrade monitor ver 1.0\n" : "                     Monitor dialog \n") +
         "               ===============================\n";
}

}  // namespace

CMonitorDlg::CMonitorDlg(std::function<void()> on_closed, QWidget* parent)
    : QDialog(parent, Qt::Window), on_closed_(std::move(on_closed)) {
  setObjectName("monitorDialog");
  setModal(false);
  setWindowTitle(platform::Variant().moves_databases ? " Monitor Trace - DBShuttle ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb"
                                                     : " Monitor Trace - Upgrade ZEL300/300E/100/20/TOVE BRIX/60 C.8Bb");
  auto* layout = new QVBoxLayout(this);
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName("ctl_1029");
  edit_->setReadOnly(true);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->setMinimumSize(560, 300);
  layout->addWidget(edit_);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("ctl_2");
  // Not the default button: Enter must not close the monitor.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(cancel, 0, Qt::AlignRight);
}

void CMonitorDlg::Open() {
  {
    std::lock_guard guard(lock_);
    if (!g_bSessionRunning) text_ = Banner();
  }
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->size();
    move(std::abs(size.width() / 2 - 500) * 9 / 10, size.height() / 2 - 250);
  }
  show();
  raise();
  ShowText();
}

void CMonitorDlg::AppendLine(const QString& line) {
  {
    std::lock_guard guard(lock_);
    text_ += line;
    if (!line.startsWith('.')) text_ += '\n';
    if (show_pending_) return;
    show_pending_ = true;
  }
  QMetaObject::invokeMethod(this, [this] { ShowText(); }, Qt::QueuedConnection);
}

QString CMonitorDlg::Contents() const {
  std::lock_guard guard(lock_);
  return text_;
}

void CMonitorDlg::ShowText() {
  QString text;
  {
    std::lock_guard guard(lock_);
    show_pending_ = false;
    text = text_;
  }
  if (!isVisible()) return;
  edit_->setPlainText(text);
  edit_->verticalScrollBar()->setValue(edit_->verticalScrollBar()->maximum());
}

void CMonitorDlg::reject() {
  hide();
  if (on_closed_) on_closed_();
}
