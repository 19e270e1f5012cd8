// The application's message boxes: the program's title as caption, an OK button (or OK and Cancel);
// or a caption of the box's own, an OK button and an object name the tests find it by. Every box
// is at least as wide as its caption needs, so the title bar shows the caption whole.
#pragma once

#include <QMessageBox>
#include <QRect>
#include <QString>
#include <string_view>

class QWidget;

QMessageBox::StandardButton ShowMessage(QWidget* parent, std::string_view text,
                                        QMessageBox::Icon icon = QMessageBox::Warning,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// The same box, placed clear of the screen rectangle clear_of (windows it must not cover).
QMessageBox::StandardButton ShowMessageClearOf(QWidget* parent, std::string_view text, QMessageBox::Icon icon,
                                               const QRect& clear_of);

void ShowCaptionedMessage(QWidget* parent, std::string_view caption, std::string_view text, QMessageBox::Icon icon,
                          const QString& object_name);

// A box with the program's title that tells without waiting for an answer: shown, not run; it
// closes itself when the user presses OK.
QMessageBox* ShowNotice(QWidget* parent, const QString& text, const QString& object_name);
