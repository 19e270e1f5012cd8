// The front ends' libraries precompile Qt's widget headers beside the standard library's.
#pragma once

#include "platform/precompiled_std.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QVBoxLayout>
