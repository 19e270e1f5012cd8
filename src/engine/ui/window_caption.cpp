#include "engine/ui/window_caption.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QString>
#include <QWidget>
#include <cmath>

int CaptionWidth(const QString& title) {
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetricsF metrics(font);
  // A title bar is about twice the text's height; its icon and three buttons are about as wide as
  // it is high, and the text keeps a letter's height of padding.
  const double bar = 2 * metrics.height();
  // Rounded up: a title drawn into exactly its rounded-down width comes out cut.
  return static_cast<int>(std::ceil(metrics.horizontalAdvance(title) + 4 * bar + metrics.height()));
}

void KeepCaptionWhole(QWidget& window) {
  QLayout* layout = window.layout();
  if (layout == nullptr) return;
  const QMargins margins = layout->contentsMargins();
  // A strut without height: layouts leave no spacing around an empty item, so only the width counts.
  auto* strut = new QSpacerItem(CaptionWidth(window.windowTitle()) - margins.left() - margins.right(), 0,
                                QSizePolicy::Minimum, QSizePolicy::Fixed);
  if (auto* grid = qobject_cast<QGridLayout*>(layout)) {
    grid->addItem(strut, grid->rowCount(), 0, 1, -1);
  } else if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
    box->addItem(strut);
  } else {
    delete strut;
  }
}
