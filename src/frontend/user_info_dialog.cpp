#include "frontend/user_info_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include "frontend/dialog_util.h"
#include "frontend/message_box.h"
#include "frontend/recent_numbers.h"
#include "frontend/system_names.h"
#include "frontend/wizard_state.h"
#include "engine/core/db_file_header.h"
#include "engine/session/session_state.h"
#include "engine/session/upgrade/software_image.h"
#include "engine/ui/window_caption.h"
#include "platform/profile_keys.h"
#include "platform/program_variant.h"
#include "platform/socket.h"
#include "platform/system_kind.h"

namespace {

constexpr int kDefaultSpeedIndex = 4;  // the page always opens at 19200 bit/s

struct LinkLayout {
  bool number, settings, test_method, serial;  // enabled controls
};

LinkLayout LayoutOfLink(int link) {
  switch (link) {
    case settings::kConnectionIsdn: return {true, true, true, false};
    case settings::kConnectionTcp: return {true, false, false, false};
    case settings::kConnectionSerial: return {false, false, false, true};
    case settings::kConnectionModem: return {true, false, false, false};
    case settings::kConnectionUsb: return {false, false, false, false};
    default: return {true, true, true, true};
  }
}

template <typename Widget>
Widget* Named(Widget* widget, int id) {
  widget->setObjectName(ControlName(id));
  return widget;
}

// A label whose mnemonic ("&System") takes the focus to its field; without a field to lead to, a
// label would show the "&" itself.
QLabel* LabelFor(const char* text, QWidget* field, QWidget* owner) {
  auto* label = new QLabel(text, owner);
  label->setBuddy(field);
  return label;
}

}  // namespace

CUserInfoDlg::CUserInfoDlg(std::function<void()> open_settings, QWidget* parent)
    : QDialog(parent), open_settings_(std::move(open_settings)) {
  const platform::ProgramVariant& variant = platform::Variant();
  setObjectName("userInfoDialog");
  setWindowTitle(Text(variant.user_info_caption));
  auto* grid = new QGridLayout(this);
  int row = 0;
  system_name_ = Named(new QLineEdit(this), 1000);
  system_name_->setReadOnly(true);
  grid->addWidget(LabelFor("&System", system_name_, this), row, 0);
  grid->addWidget(system_name_, row++, 1, 1, 2);

  remote_ = Named(new QComboBox(this), variant.number_control_id);
  number_label_ = Named(LabelFor("&Phone number", remote_, this), 1055);
  remote_->setEditable(true);
  remote_->setInsertPolicy(QComboBox::NoInsert);
  grid->addWidget(number_label_, row, 0);
  grid->addWidget(remote_, row++, 1, 1, 2);

  password_ = Named(new QLineEdit(this), 1003);
  password_->setEchoMode(QLineEdit::Password);
  grid->addWidget(Named(LabelFor("&Admin Password :", password_, this), 1056), row, 0);
  grid->addWidget(password_, row++, 1, 1, 2);

  port_ = Named(new QComboBox(this), 1062);
  for (int i = 1; i <= settings::kComPortCount; ++i) port_->addItem(QStringLiteral("COM%1").arg(i));
  grid->addWidget(Named(LabelFor("Serial P&ort", port_, this), 1058), row, 0);
  grid->addWidget(port_, row++, 1, 1, 2);

  speed_ = Named(new QComboBox(this), 1061);
  grid->addWidget(Named(LabelFor("&Baud Rate", speed_, this), 1057), row, 0);
  grid->addWidget(speed_, row++, 1, 1, 2);

  file_label_ = new QLabel(Text(variant.file_label), this);
  // The label is a control of its own only where it names the direction of the transfer.
  if (variant.chooses_up_or_download) Named(file_label_, 1075);
  file_path_ = Named(new QLineEdit(this), 1002);
  browse_ = Named(new QPushButton("Browse", this), 1004);
  if (variant.file_box_title.empty()) {
    grid->addWidget(file_label_, row, 0);
    grid->addWidget(file_path_, row, 1);
    grid->addWidget(browse_, row++, 2);
  } else {
    auto* box = new QGroupBox(Text(variant.file_box_title), this);
    auto* file_row = new QHBoxLayout(box);
    file_row->addWidget(file_label_);
    file_row->addWidget(file_path_, 1);
    file_row->addWidget(browse_);
    grid->addWidget(box, row++, 0, 1, 3);
  }

  if (variant.has_reset_choice) {
    reset_ = Named(new QCheckBox("Reset ZEL system after uploading DB successfully", this), 1069);
    grid->addWidget(reset_, row++, 0, 1, 3);
  }

  auto* buttons = new QHBoxLayout;
  auto* next = Named(new QPushButton("&Next", this), 1);
  next->setDefault(true);
  auto* quit = Named(new QPushButton("&Quit", this), 2);
  settings_ = Named(new QPushButton("S&ettings", this), 4);
  test_method_ = Named(new QPushButton("&Test Method", this), 3);
  test_method_->setEnabled(false);
  for (QPushButton* button : {next, quit, settings_, test_method_}) buttons->addWidget(button);
  grid->addLayout(buttons, row, 0, 1, 3);

  KeepCaptionWhole(*this);

  connect(file_path_, &QLineEdit::textChanged, file_path_, &QLineEdit::setToolTip);
  connect(next, &QPushButton::clicked, this, &QDialog::accept);
  connect(quit, &QPushButton::clicked, this, &QDialog::reject);
  connect(browse_, &QPushButton::clicked, this, &CUserInfoDlg::Browse);
  connect(settings_, &QPushButton::clicked, this, [this] {
    if (open_settings_) open_settings_();
  });
}

int CUserInfoDlg::Run() {
  Fill();
  return exec();
}

void CUserInfoDlg::Fill() {
  const platform::ProgramVariant& variant = platform::Variant();
  const platform::ProfileStore& profile = platform::Profile();
  const int direction = variant.chooses_up_or_download ? profile.Get(settings::kUpDownSelect) : -1;
  if (variant.chooses_up_or_download) {
    file_label_->setText(direction == 0 ? "Upload DB File" : direction == 1 ? "Download DB File" : "");
  }
  // The page reads the link with a default of its own (dbferry: the serial cable).
  link_type_ = profile.GetInt(settings::kConnectionType.section, settings::kConnectionType.key, variant.user_info_link_default);
  const int port = profile.Get(settings::kPortNumber);
  port_->setCurrentIndex(port >= 0 && port < port_->count() ? port : -1);
  ShowWholeText(*file_path_, QString::fromStdString(profile.Get(variant.file_setting)));
  system_name_->setText(Text(SystemDisplayName(ChosenSystemKind())));
  if (variant.has_db_range) {
    // No control chooses the range, and Next writes it back: one that names no row of the table (a
    // settings file edited by hand) would fail every session, so the page takes the whole database.
    const int range = profile.Get(settings::kDbRange);
    db_range_ = range >= 0 && range < kDbRangeCount ? range : 0;
  }
  if (variant.keeps_dial_number) dial_number_ = profile.Get(settings::kDialNumber);

  const LinkLayout layout = LayoutOfLink(link_type_);
  number_label_->setText(Text(LinkText(variant.number_labels, link_type_)));
  remote_->setEnabled(layout.number);
  settings_->setEnabled(layout.settings);
  speed_->setEnabled(layout.serial);
  port_->setEnabled(layout.serial);
  test_method_->setEnabled(false);

  password_->clear();
  if (reset_ != nullptr) reset_->setEnabled(direction != 1);

  remote_->clear();
  if (const RecentKeys* keys = RecentKeysOfLink(link_type_)) {
    const RecentList recent = LoadRecent(profile, *keys);
    for (int i = 0; i < recent.Count(); ++i) remote_->addItem(QString::fromStdString(recent.entries[static_cast<std::size_t>(i)]));
    remote_->setCurrentIndex(recent.Count() > 0 ? recent.order : -1);
  }
  if (remote_->count() == 0) remote_->setEditText(QString());

  speed_->clear();
  for (const char* speed : {"1200", "2400", "4800", "9600", "19200"}) speed_->addItem(speed);
  // 38400 bit/s only for the two large systems.
  const SystemKind system = ChosenSystemKind();
  if (system == SystemKind::kZel300 || system == SystemKind::kZel300Exp) speed_->addItem("38400");
  speed_->setCurrentIndex(kDefaultSpeedIndex);

  if (reset_ != nullptr) reset_->setChecked(profile.Get(settings::kResetCheck) == 1);
}

void CUserInfoDlg::Browse() {
  // Qt's own dialog on every desktop: the filter list below shows the texts chosen here.
  QFileDialog dialog(this);
  dialog.setObjectName("fileDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  const platform::ProgramVariant& variant = platform::Variant();
  dialog.setDefaultSuffix(Text(variant.file_suffix));
  // "*.*" would hide files without a dot on Linux: the list says "*.*", the filter takes every file.
  dialog.setNameFilters({Text(variant.file_filter), "All Files (*)"});
  if (auto* types = dialog.findChild<QComboBox*>("fileTypeCombo"); types != nullptr && types->count() == 2) {
    types->setItemText(1, "All Files (*.*)");
  }
  const QFileInfo current(file_path_->text());
  dialog.setDirectory(current.dir().exists() && !file_path_->text().isEmpty() ? current.absolutePath() : QDir::currentPath());
  dialog.selectFile("*." + Text(variant.file_suffix));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString chosen = dialog.selectedFiles().first();
  // A pattern left in the name box names no file: the path stays as it was.
  if (QFileInfo(chosen).fileName().contains(QRegularExpression("[*?]"))) return;
  ShowWholeText(*file_path_, chosen);
}

bool CUserInfoDlg::CheckSoftwareImage(const std::string& path) {
  if (const std::string_view problem = ImageNameProblem(path, ChosenSystemKind()); !problem.empty()) {
    ShowMessage(this, problem);
    return false;
  }
  // One look at the file decides everything before anything is stored: that it is a readable
  // regular file, its header, and its length, the total of the transfer.
  const ImageCheck image = CheckImageFile(path);
  if (image.problem != ImageFileProblem::kNone) {
    ShowMessage(this, image.Message());
    return false;
  }
  image_length_ = image.length;
  return true;
}

bool CUserInfoDlg::Check() {
  if (system_name_->text().isEmpty()) {
    ShowMessage(this, "System Name is not specified !");
    return false;
  }
  const QString path = file_path_->text();
  // The setting's default names no file.
  if (path.isEmpty() || path.compare(Text(platform::Variant().file_setting.fallback), Qt::CaseInsensitive) == 0) {
    ShowMessage(this, "First binary file name is not specified !");
    return false;
  }
  if (platform::Variant().validates_software_image && !CheckSoftwareImage(path.toStdString())) return false;
  const qsizetype password = password_->text().toLatin1().size();
  if (password != 0 && password != 4) {
    ShowMessage(this, "The length of ADMIN PASSWORD must be 4 or 0!");
    return false;
  }
  // The address goes to the resolver as it was typed. One that cannot be an address (empty, a
  // stray blank, "10.0.0.300") would only leave the session waiting for a connection that never
  // comes, so it is refused here, before anything is stored.
  if (link_type_ == settings::kConnectionTcp &&
      !platform::net::IsValidPeerAddressText(remote_->currentText().toStdString())) {
    ShowMessage(this, "IP Address is not valid !");
    return false;
  }
  // A stored port number outside the list leaves the box without a choice; a session needs one.
  if (port_->isEnabled() && port_->currentIndex() < 0) {
    ShowMessage(this, "Serial port is not specified !");
    return false;
  }
  return true;
}

void CUserInfoDlg::StoreUserInfo() {
  g_strDBFilePath = file_path_->text().toStdString();
  g_strRemoteAddress = remote_->isEnabled() ? remote_->currentText().toStdString() : std::string();
  g_strSystemName = system_name_->text().toStdString();
  g_nPortIndex = port_->currentIndex();
  g_nBaudIndex = speed_->currentIndex();
  const QByteArray password = password_->text().toLatin1();
  g_AdminPassword = {};
  for (qsizetype i = 0; i < password.size() && i < 4; ++i) g_AdminPassword[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(password[i]);
  if (reset_ != nullptr) g_nResetCheck = reset_->isChecked() ? 1 : 0;
  g_nTotalBytes = platform::Variant().validates_software_image ? static_cast<long>(image_length_) : 0;
}

void CUserInfoDlg::StoreSettings() {
  platform::ProfileStore& profile = platform::Profile();
  if (const RecentKeys* keys = RecentKeysOfLink(link_type_)) {
    StoreRecent(profile, *keys, UseRecent(LoadRecent(profile, *keys), remote_->currentText().toStdString()));
  }
  const platform::ProgramVariant& variant = platform::Variant();
  profile.Write(variant.file_setting, file_path_->text().toStdString());
  // Written back as read: the first Next creates the key.
  if (variant.keeps_dial_number) profile.Write(settings::kDialNumber, dial_number_);
  profile.Write(settings::kSystemName, system_name_->text().toStdString());
  if (variant.has_db_range) profile.Write(settings::kDbRange, db_range_);
  profile.Write(settings::kPortNumber, port_->currentIndex());
  profile.Write(settings::kBaudRate, speed_->currentIndex());
  if (reset_ != nullptr) profile.Write(settings::kResetCheck, g_nResetCheck);
}

void CUserInfoDlg::accept() {
  if (!Check()) return;
  StoreUserInfo();
  StoreSettings();
  g_nProgramStep = STEP_PROGRESS;
  QDialog::accept();
}

void CUserInfoDlg::reject() {
  g_nProgramStep = STEP_QUIT;
  QDialog::reject();
}
