// The confirmation asked when the user quits during an ISDN session.
#pragma once

#include <QDialog>

class CStillInProgressDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CStillInProgressDlg(QWidget* parent = nullptr);
};
