// The user information page: the remote number or address (with the recent ones), the
// administrator password, the serial port and speed, the file to transfer (dbferry: the database
// file and the reset choice; swlift: the software image, which must suit the chosen system). Next
// checks them (on TCP also that the address can be one), hands them to the session and stores
// them; Settings opens the ISDN settings.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CUserInfoDlg : public QDialog {
  Q_OBJECT
 public:
  // open_settings: runs the ISDN settings dialog.
  explicit CUserInfoDlg(std::function<void()> open_settings, QWidget* parent = nullptr);
  int Run();

  void accept() override;  // Next
  void reject() override;  // Quit, Esc, close

 private:
  void Fill();
  void Browse();
  [[nodiscard]] bool Check();
  // The software image's name, readability and header; keeps its length.
  [[nodiscard]] bool CheckSoftwareImage(const std::string& path);
  void StoreUserInfo();
  void StoreSettings();

  std::function<void()> open_settings_;
  int link_type_ = -1;
  int db_range_ = 0;
  std::string dial_number_;
  std::uint64_t image_length_ = 0;
  QLineEdit* system_name_;
  QLabel* number_label_;
  QComboBox* remote_;
  QLineEdit* password_;
  QComboBox* port_;
  QComboBox* speed_;
  QLabel* file_label_;
  QLineEdit* file_path_;
  QPushButton* browse_;
  QCheckBox* reset_ = nullptr;  // only where the program offers the reset
  QPushButton* settings_;
  QPushButton* test_method_;
};
