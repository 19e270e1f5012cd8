#include "engine/ui/window_caption.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QString>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

// The width a title needs in one font: the text, and a letter's height of padding around it.
double TitleTextWidth(const QFont& font, const QString& title) {
  const QFontMetricsF metrics(font);
  return metrics.horizontalAdvance(title) + metrics.height();
}

}  // namespace

int CaptionWidth(const QString& title) {
  // Title bars draw in the desktop's title font, which Qt holds, where the platform's theme names it
  // (GNOME's title-bar font, for one), under the class name of its own title bars; without it, the
  // bold application font stands in. The two need not be alike (a locale's own application font
  // may run narrower than the desktop's title font), so the wider of the two counts.
  QFont bold = QApplication::font();
  bold.setBold(true);
  const QFont title_bar = QApplication::font("QMdiSubWindowTitleBar");
  const double text = std::max(TitleTextWidth(bold, title), TitleTextWidth(title_bar, title));
  // The frame the window manager draws: the title bar is about twice the text's height; its icon
  // and three buttons are each about as wide as it is high.
  const double bar = 2 * std::max(QFontMetricsF(bold).height(), QFontMetricsF(title_bar).height());
  // Rounded up: a title drawn into exactly its rounded-down width comes out cut.
  return static_cast<int>(std::ceil(text + 4 * bar));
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
