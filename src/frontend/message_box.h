// The application's message box: the program's title as caption, an OK button (or OK and Cancel).
#pragma once

#include <QMessageBox>
#include <string_view>

class QWidget;

QMessageBox::StandardButton ShowMessage(QWidget* parent, std::string_view text,
                                        QMessageBox::Icon icon = QMessageBox::Warning,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);
