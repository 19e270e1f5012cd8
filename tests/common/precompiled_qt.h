// The front ends' test programs precompile Qt's widget headers beside the common ones (not QTest:
// it reads a macro that differs between test programs).
#pragma once

#include "common/precompiled.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTimer>
