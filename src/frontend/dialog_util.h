// Small helpers the pages share: captions and texts in the programs' 8-bit text, control names
// from the dialog layouts' ids (tests find controls by them), and radio groups that map to values.
#pragma once

#include <QButtonGroup>
#include <QString>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>

#include "platform/program_variant.h"

class QBoxLayout;
class QDialog;
class QGroupBox;
class QLineEdit;
class QWidget;

[[nodiscard]] inline QString Text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The object name of the control with a layout id ("ctl_1026").
[[nodiscard]] inline QString ControlName(int id) { return QStringLiteral("ctl_%1").arg(id); }

// A group box of radio buttons, each (control id, label), whose ids in the button group are the
// values 0, 1, 2 ... in the given order.
using Radio = std::pair<int, std::string_view>;
QButtonGroup* AddRadioGroup(QWidget* owner, QGroupBox* box, std::span<const Radio> radios);
inline QButtonGroup* AddRadioGroup(QWidget* owner, QGroupBox* box, std::initializer_list<Radio> radios) {
  return AddRadioGroup(owner, box, std::span<const Radio>(radios.begin(), radios.size()));
}

// The row of a dialog whose one button is "OK" (control 1), which accepts the dialog.
void AddOkButton(QDialog& dialog, QBoxLayout& layout);
// The row of "OK" (control 1, the default) and "Cancel" (control 2), which accept and reject.
void AddOkCancelButtons(QDialog& dialog, QBoxLayout& layout);

// A program's text for a "Connection Type" value; empty for a value outside 0-4.
[[nodiscard]] std::string_view LinkText(const platform::LinkTexts& texts, int connection_type);

// Checks the radio of a value; a value without a radio leaves the whole group unchecked.
void SelectRadio(QButtonGroup* group, int value);

// Puts a text (a file path) into a field wide enough to show it whole. A text wider than two thirds
// of the screen shows from its beginning; its tooltip always holds the whole text.
void ShowWholeText(QLineEdit& field, const QString& text);
