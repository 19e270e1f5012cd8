// The ISDN settings: the protocol file's detail, and per phase of the ISDN session a waiting time
// (1-60 s) and a retry count (0-10). Changing the times or counts to values that are neither the
// current ones nor the defaults asks for a confirmation first.
#pragma once

#include <QDialog>
#include <array>

#include "engine/session/isdn_settings.h"

class QButtonGroup;
class QComboBox;

class CIsdnSettingsDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CIsdnSettingsDlg(QWidget* parent = nullptr);
  int Run();

  void accept() override;

  // What the controls hold, as settings.
  [[nodiscard]] IsdnSettings Chosen() const;

 private:
  void Load(const IsdnSettings& settings);
  void SetDefaults();

  QButtonGroup* trace_level_;
  std::array<QComboBox*, 6> waits_{};
  std::array<QComboBox*, 6> retries_{};
};

// The confirmation before default values are changed.
class CDefaultWarnDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CDefaultWarnDlg(QWidget* parent = nullptr);
};

// The twelve waiting times and retry counts of two settings are the same (the trace level aside).
[[nodiscard]] bool SameWaitsAndRetries(const IsdnSettings& a, const IsdnSettings& b);
