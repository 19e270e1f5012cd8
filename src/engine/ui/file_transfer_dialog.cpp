#include "engine/ui/file_transfer_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QVBoxLayout>

#include "engine/ui/banner.h"
#include "engine/ui/text_progress_bar.h"
#include "platform/program_variant.h"

namespace {

struct Field {
  TransferControl control;
  const char* label;
  bool shown;
};

constexpr Field kFields[] = {
    {kControlProtocol, "Protocol : ", true},      {kControlFileName, "File Name : ", true},
    {kControlFileSize, "File Size : ", true},     {kControlStatus, "Status : ", true},
    {kControlTried, "Tried : ", false},           {kControlCps, "CPS : ", true},
    {kControlPacketLength, "Sub Pac. LEN : ", false}, {kControlRetries, "Retries : ", false},
    {kControlElapsed, "Elapsed T. : ", true},     {kControlEstimated, "Estimated T. : ", true},
};

}  // namespace

CFileTransferDlg::CFileTransferDlg(const TransferRequest& request, QWidget* parent)
    : QDialog(parent), controller_(request) {
  setObjectName("fileTransferDialog");
  setWindowTitle(platform::Variant().moves_databases ? " File Transferring - DBShuttle ZEL Series System"
                                                     : " File Transferring - Upgrade ZEL Series System");
  auto* layout = new QVBoxLayout(this);
  auto* banner = new QLabel(this);
  banner->setObjectName("ctl_100");
  banner->setPixmap(DrawBanner("File Transferring"));
  layout->addWidget(banner);

  auto* grid = new QGridLayout;
  int row = 0;
  for (const Field& field : kFields) {
    auto* value = new QLabel(QString::fromStdString(controller_.Text(field.control)), this);
    value->setObjectName(QStringLiteral("ctl_%1").arg(field.control));
    auto* label = new QLabel(field.label, this);
    label->setVisible(field.shown);
    value->setVisible(field.shown);
    grid->addWidget(label, row, 0);
    grid->addWidget(value, row++, 1, 1, 2);
    fields_[field.control] = value;
  }
  bar_ = new TextProgressBar(this);
  bar_->setObjectName("ctl_1016");
  auto* transmitted = new QLabel(QString::fromStdString(controller_.Text(kControlTransmitted)), this);
  transmitted->setObjectName(QStringLiteral("ctl_%1").arg(kControlTransmitted));
  fields_[kControlTransmitted] = transmitted;
  grid->addWidget(new QLabel("Transmitted :", this), row, 0);
  grid->addWidget(bar_, row, 1);
  grid->addWidget(transmitted, row, 2);
  layout->addLayout(grid);

  auto* cancel = new QPushButton("&Cancel", this);
  cancel->setObjectName("ctl_2");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  layout->addWidget(cancel, 0, Qt::AlignRight);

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
  if (!controller_.Finished() && !controller_.Cancel()) return;  // a dropped call ends the transfer itself
  QDialog::reject();
}
