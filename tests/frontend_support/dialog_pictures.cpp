#include "dialog_pictures.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <cmath>

#include "engine/ui/window_caption.h"

namespace frontend_test {

void DialogPictures::Save(QWidget& widget, const QString& name) {
  const QString path = QDir(folder_).filePath(name + ".png");
  const QPixmap window = widget.grab();
  QFont font = QApplication::font();
  font.setBold(true);
  const QFontMetrics metrics(font);
  const int bar = 2 * metrics.height();
  const QString title = widget.windowTitle();
  const int room = CaptionWidth(title) - static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(title)));
  QPixmap picture(window.width(), window.height() + bar);
  picture.fill(QColor(0x3C, 0x5A, 0x8C));
  QPainter painter(&picture);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(QRect(bar, 0, window.width() - room, bar), Qt::AlignVCenter | Qt::AlignLeft,
                   metrics.elidedText(title, Qt::ElideRight, window.width() - room));
  painter.drawPixmap(0, bar, window);
  painter.end();
  EXPECT_TRUE(picture.save(path)) << path.toStdString();
  saved_ << name;
}

void DialogPictures::SaveShown(QWidget& widget, const QString& name) {
  widget.adjustSize();
  widget.show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(&widget));
  Save(widget, name);
  widget.hide();
}

}  // namespace frontend_test
