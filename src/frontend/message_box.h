// The application's message boxes: the program's title as caption, an OK button (or OK and Cancel);
// or a caption of the box's own, an OK button and an object name the tests find it by.
#pragma once

#include <QMessageBox>
#include <QString>
#include <string_view>

class QWidget;

QMessageBox::StandardButton ShowMessage(QWidget* parent, std::string_view text,
                                        QMessageBox::Icon icon = QMessageBox::Warning,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

void ShowCaptionedMessage(QWidget* parent, std::string_view caption, std::string_view text, QMessageBox::Icon icon,
                          const QString& object_name);
