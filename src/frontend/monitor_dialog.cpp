#include "frontend/monitor_dialog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextOption>
#include <QVBoxLayout>
#include <cstdlib>

#include "frontend/dialog_util.h"
#include "frontend/window_placement.h"
#include "frontend/wizard_state.h"
#include "engine/ui/banner.h"
#include "engine/ui/window_caption.h"
#include "platform/program_variant.h"

namespace {

QString Banner() {
  return QStringLiteral(" \n               ===============================\n") + Text(platform::Variant().monitor_banner_title) +
         "               ===============================\n";
}

}  // namespace

CMonitorDlg::CMonitorDlg(std::function<void()> on_closed, QWidget* parent)
    : QDialog(parent, Qt::Window), on_closed_(std::move(on_closed)) {
  setObjectName("monitorDialog");
  setModal(false);
  setWindowTitle(Text(platform::Variant().monitor_caption));
  auto* layout = new QVBoxLayout(this);
  // The row of icons along the top: the program and the exchange it talks to over its links.
  auto* icons = new QWidget(this);
  icons->setObjectName("monitorIcons");
  auto* icon_row = new QHBoxLayout(icons);
  icon_row->setContentsMargins(0, 0, 0, 0);
  for (const QString& initials : {Text(platform::Variant().icon_initials), QStringLiteral("ZEL"), QStringLiteral("COM"),
                                  QStringLiteral("LAN"), QStringLiteral("USB")}) {
    auto* icon = new QLabel(icons);
    icon->setPixmap(DrawProgramIcon(initials));
    icon_row->addWidget(icon);
  }
  icon_row->addStretch();
  layout->addWidget(icons);
  edit_ = new QPlainTextEdit(this);
  edit_->setObjectName("ctl_1029");
  edit_->setReadOnly(true);
  // Long lines wrap at the window's edge (a path without blanks anywhere): every line reads
  // without scrolling sideways.
  edit_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit_->setMinimumSize(560, 240);
  layout->addWidget(edit_);
  auto* foot = new QHBoxLayout;
  auto* foot_text = new QLabel("Every line shown here is also written to the trace file.", this);
  foot_text->setObjectName("monitorFoot");
  foot->addWidget(foot_text, 1);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("ctl_2");
  // Not the default button: Enter must not close the monitor.
  cancel->setAutoDefault(false);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  foot->addWidget(cancel);
  layout->addLayout(foot);
  KeepCaptionWhole(*this);
}

void CMonitorDlg::Open(const QRect& clear_of) {
  if (isVisible()) {
    // The window is there (perhaps minimised or behind others): bring it back as it is.
    showNormal();
    raise();
    activateWindow();
    return;
  }
  {
    std::lock_guard guard(lock_);
    if (!g_bSessionRunning) text_ = Banner();
  }
  if (!testAttribute(Qt::WA_Resized)) adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QSize size = screen->size();
    const QPoint wanted(std::abs(size.width() / 2 - 500) * 9 / 10, size.height() / 2 - 250);
    move(PlaceClearOf(QRect(wanted, frameGeometry().size()), clear_of, screen->availableGeometry()));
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
