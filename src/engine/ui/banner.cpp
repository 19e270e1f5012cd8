#include "engine/ui/banner.h"

#include <QFont>
#include <QPainter>

QPixmap DrawBanner(const QString& words, int width, int height) {
  QPixmap banner(width, height);
  banner.fill(QColor(0xD4, 0xD0, 0xC8));
  QPainter painter(&banner);
  // The bevel: light on the top and left edges, dark on the bottom and right.
  painter.setPen(Qt::white);
  painter.drawLine(0, 0, width - 1, 0);
  painter.drawLine(0, 0, 0, height - 1);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  painter.drawLine(0, height - 1, width - 1, height - 1);
  painter.drawLine(width - 1, 0, width - 1, height - 1);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(height / 2);
  painter.setFont(font);
  painter.setPen(QColor(0x20, 0x20, 0x40));
  painter.drawText(banner.rect(), Qt::AlignCenter, words);
  return banner;
}

QPixmap DrawProgramIcon(const QString& initials, int size) {
  QPixmap icon(size, size);
  icon.fill(Qt::transparent);
  QPainter painter(&icon);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(QColor(0x1F, 0x4E, 0x8C));
  painter.setPen(QColor(0x10, 0x2A, 0x50));
  painter.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 6.0, size / 6.0);
  QFont font = painter.font();
  font.setBold(true);
  font.setPixelSize(size * 2 / 5);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(icon.rect(), Qt::AlignCenter, initials);
  return icon;
}
