#include "frontend/dialog_util.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QGuiApplication>
#include <QLineEdit>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/profile_keys.h"

QButtonGroup* AddRadioGroup(QWidget* owner, QGroupBox* box, std::span<const Radio> radios) {
  auto* group = new QButtonGroup(owner);
  auto* layout = new QVBoxLayout(box);
  int value = 0;
  for (const auto& [id, label] : radios) {
    auto* radio = new QRadioButton(Text(label), box);
    radio->setObjectName(ControlName(id));
    group->addButton(radio, value++);
    layout->addWidget(radio);
  }
  return group;
}

void AddOkButton(QDialog& dialog, QBoxLayout& layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setObjectName(ControlName(1));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  layout.addWidget(buttons);
}

void AddOkCancelButtons(QDialog& dialog, QBoxLayout& layout) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName(ControlName(1));
  ok->setDefault(true);
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(ControlName(2));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout.addWidget(buttons);
}

std::string_view LinkText(const platform::LinkTexts& texts, int connection_type) {
  switch (connection_type) {
    case settings::kConnectionIsdn: return texts.isdn;
    case settings::kConnectionTcp: return texts.tcp;
    case settings::kConnectionSerial: return texts.serial;
    case settings::kConnectionModem: return texts.modem;
    case settings::kConnectionUsb: return texts.usb;
    default: return {};
  }
}

void SelectRadio(QButtonGroup* group, int value) {
  if (QAbstractButton* radio = group->button(value)) {
    radio->setChecked(true);
    return;
  }
  // Unchecking needs an exclusive group to let go of its checked button.
  group->setExclusive(false);
  for (QAbstractButton* radio : group->buttons()) radio->setChecked(false);
  group->setExclusive(true);
}

void ShowWholeText(QLineEdit& field, const QString& text) {
  field.setText(text);
  field.setToolTip(text);
  field.setCursorPosition(0);
  // The field's own size hint is 17 letters 'x' plus its frame and margins: keep the frame and
  // margins, and room for the text and the cursor instead of the letters.
  const QFontMetrics metrics = field.fontMetrics();
  const int frame = field.sizeHint().width() - 17 * metrics.horizontalAdvance(QLatin1Char('x'));
  int width = metrics.horizontalAdvance(text) + frame + 2;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) width = std::min(width, screen->availableGeometry().width() * 2 / 3);
  field.setMinimumWidth(std::max(width, field.sizeHint().width()));
}
