#include "engine/ui/file_transfer_dialog.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <span>

#include "engine/ui/banner.h"
#include "engine/ui/text_progress_bar.h"
#include "engine/ui/window_caption.h"
#include "platform/program_variant.h"

namespace {

struct Field {
  TransferControl control;
  const char* label;
  bool shown;
};

// The three groups of the window, top to bottom: the file, the transfer's course, the times.
constexpr Field kFileFields[] = {
    {kControlProtocol, "Protocol : ", true}, {kControlFileName, "File Name : ", true}, {kControlFileSize, "File Size : ", true}};
constexpr Field kCourseFields[] = {
    {kControlStatus, "Status : ", true}, {kControlTried, "Tried : ", false},
    {kControlPacketLength, "Sub Pac. LEN : ", false}, {kControlRetries, "Retries : ", false}};
constexpr Field kTimeFields[] = {
    {kControlCps, "CPS : ", true}, {kControlElapsed, "Elapsed T. : ", true}, {kControlEstimated, "Estimated T. : ", true}};
constexpr const char* kTransmittedLabel = "Transmitted :";

// The widest texts the transfer writes into the value column (ten-digit counts, the longest
// protocol and status lines), so the column is as wide from the start as it will ever need to be
// and nothing moves while the values change.
constexpr const char* kWidestValues[] = {
    "DB downloading through SERIAL Port",
    "  Sub Packet #9999999999 received (ZCRCW) : 9999999999(size:99999)...",
    "  Unknown Error of Sub Packet(nZcrc = -2147483648)...9999999999",
    "  Bad ZACK -- Frame Type 99 : ff ff ff ff...",
    "9999999999 bytes",
    "9999999999 CPS",
    "999:99.99",
    "In Construction...",
};
constexpr const char* kWidestTransmitted = "9999999999 bytes";

int WidestOf(const QFontMetrics& metrics, std::initializer_list<QString> texts) {
  int widest = 0;
  for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
  return widest;
}

}  // namespace

CFileTransferDlg::CFileTransferDlg(const TransferRequest& request, QWidget* parent)
    : QDialog(parent), controller_(request) {
  setObjectName("fileTransferDialog");
  setWindowTitle(QString::fromUtf8(platform::Variant().file_transfer_caption.data(),
                                   static_cast<qsizetype>(platform::Variant().file_transfer_caption.size())));
  // Modal for the progress dialog only: the monitor beside it stays usable during a transfer.
  setWindowModality(Qt::WindowModal);
  const QFontMetrics metrics(font());
  int label_width = metrics.horizontalAdvance(kTransmittedLabel);
  for (const auto& fields : {std::span<const Field>(kFileFields), std::span<const Field>(kCourseFields),
                             std::span<const Field>(kTimeFields)}) {
    for (const Field& field : fields) label_width = std::max(label_width, metrics.horizontalAdvance(field.label));
  }
  int value_width = metrics.horizontalAdvance(QString::fromStdString(request.path));
  for (const char* text : kWidestValues) value_width = std::max(value_width, metrics.horizontalAdvance(text));
  const int transmitted_width = WidestOf(metrics, {kWidestTransmitted, QString::fromStdString(controller_.Text(kControlTransmitted))});

  auto* layout = new QVBoxLayout(this);
  // The values' widths are fixed, so the window's size is too.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  auto* top = new QHBoxLayout;
  auto* banner = new QLabel(this);
  banner->setObjectName("ctl_100");
  banner->setPixmap(DrawBanner("File Transferring"));
  top->addWidget(banner, 0, Qt::AlignTop | Qt::AlignLeft);
  top->addStretch();
  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("ctl_2");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  top->addWidget(cancel, 0, Qt::AlignTop | Qt::AlignRight);
  layout->addLayout(top);

  auto new_group = [&] {
    auto* box = new QGroupBox(this);
    layout->addWidget(box);
    auto* grid = new QGridLayout(box);
    grid->setColumnMinimumWidth(0, label_width);
    grid->setColumnMinimumWidth(1, value_width);
    return grid;
  };
  auto add_fields = [&](QGridLayout* grid, std::span<const Field> fields) {
    for (const Field& field : fields) {
      auto* value = new QLabel(QString::fromStdString(controller_.Text(field.control)), this);
      value->setObjectName(QStringLiteral("ctl_%1").arg(field.control));
      value->setFixedWidth(value_width);
      auto* label = new QLabel(field.label, this);
      label->setFixedWidth(label_width);
      label->setVisible(field.shown);
      value->setVisible(field.shown);
      const int row = grid->rowCount();
      grid->addWidget(label, row, 0);
      grid->addWidget(value, row, 1);
      fields_[field.control] = value;
    }
  };
  add_fields(new_group(), kFileFields);

  QGridLayout* course = new_group();
  bar_ = new TextProgressBar(this);
  bar_->setObjectName("ctl_1016");
  auto* transmitted = new QLabel(QString::fromStdString(controller_.Text(kControlTransmitted)), this);
  transmitted->setObjectName(QStringLiteral("ctl_%1").arg(kControlTransmitted));
  transmitted->setFixedWidth(transmitted_width);
  fields_[kControlTransmitted] = transmitted;
  auto* transmitted_row = new QHBoxLayout;
  transmitted_row->addWidget(bar_, 1);
  transmitted_row->addWidget(transmitted);
  auto* transmitted_label = new QLabel(kTransmittedLabel, this);
  transmitted_label->setFixedWidth(label_width);
  course->addWidget(transmitted_label, 0, 0);
  course->addLayout(transmitted_row, 0, 1);
  add_fields(course, kCourseFields);
  add_fields(new_group(), kTimeFields);
  KeepCaptionWhole(*this);

  controller_.SetChangeListener([this] { RefreshSoon(); });
  elapsed_timer_.setInterval(1000);
  connect(&elapsed_timer_, &QTimer::timeout, this, [this] { controller_.Tick(); });
}

// The transfer thread changes the texts many times a second; the window redraws once per batch.
void CFileTransferDlg::RefreshSoon() {
  if (refresh_pending_.exchange(true)) return;
  QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
}

void CFileTransferDlg::Refresh() {
  refresh_pending_ = false;
  for (const auto& [control, label] : fields_) label->setText(QString::fromStdString(controller_.Text(control)));
  if (controller_.ProgressRange() != bar_->property("range").toLongLong()) {
    bar_->setProperty("range", QVariant::fromValue<qlonglong>(controller_.ProgressRange()));
    bar_->SetRange(controller_.ProgressRange());
  }
  bar_->SetPos(controller_.ProgressPosition());
  if (controller_.Finished()) accept();
}

TransferResult CFileTransferDlg::Run() {
  QMetaObject::invokeMethod(this, [this] {
    // A transfer that could not start leaves the window open until the user cancels it.
    controller_.Start();
    Refresh();
  }, Qt::QueuedConnection);
  elapsed_timer_.start();
  exec();
  elapsed_timer_.stop();
  return controller_.Result();
}

void CFileTransferDlg::reject() {
  if (!controller_.Finished() && !CancelTransfer()) return;  // a dropped call ends the transfer itself
  QDialog::reject();
}

bool CFileTransferDlg::CancelTransfer() {
  // The cancel waits for the transfer thread to see it and sends the abort sequence: the user sees
  // the window busy meanwhile (swlift), and the cursor as it was once it is done.
  if (!platform::Variant().cancel_shows_wait_cursor) return controller_.Cancel();
  QGuiApplication::setOverrideCursor(Qt::WaitCursor);
  const bool cancelled = controller_.Cancel();
  QGuiApplication::restoreOverrideCursor();
  return cancelled;
}
