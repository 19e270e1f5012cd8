#include "dbtool/dialog_util.h"

#include <QGroupBox>
#include <QRadioButton>
#include <QVBoxLayout>

QButtonGroup* AddRadioGroup(QWidget* owner, QGroupBox* box, std::initializer_list<std::pair<int, const char*>> radios) {
  auto* group = new QButtonGroup(owner);
  auto* layout = new QVBoxLayout(box);
  int value = 0;
  for (const auto& [id, label] : radios) {
    auto* radio = new QRadioButton(QString::fromUtf8(label), box);
    radio->setObjectName(ControlName(id));
    group->addButton(radio, value++);
    layout->addWidget(radio);
  }
  return group;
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
