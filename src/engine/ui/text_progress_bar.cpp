#include "engine/ui/text_progress_bar.h"

#include <QPainter>
#include <algorithm>

#include "engine/transfer/file_transfer_controller.h"

TextProgressBar::TextProgressBar(QWidget* parent) : QWidget(parent) { setMinimumHeight(18); }

void TextProgressBar::SetRange(std::int64_t range) {
  range_ = range;
  position_ = 0;
  last_asked_ = 0;
  repaint();
}

void TextProgressBar::SetPos(std::int64_t position) {
  if (position == last_asked_) return;
  last_asked_ = position;
  position_ = std::min(position, range_);
  repaint();
}

int TextProgressBar::Percent() const { return FileTransferController::PercentOf(position_, range_); }

void TextProgressBar::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // The bar's border, then the bar inside it.
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  const QRect all = rect().adjusted(1, 1, -1, -1);
  const int filled_width =
      range_ > 0 ? static_cast<int>(static_cast<std::int64_t>(all.width()) * std::clamp<std::int64_t>(position_, 0, range_) / range_) : 0;
  const QRect filled(all.left(), all.top(), filled_width, all.height());
  const QRect empty(all.left() + filled_width, all.top(), all.width() - filled_width, all.height());
  const QColor window = palette().color(QPalette::Base);
  const QColor text = palette().color(QPalette::Text);
  const QString label = Text();
  painter.fillRect(filled, text);
  painter.setClipRect(filled);
  painter.setPen(window);
  painter.drawText(all, Qt::AlignCenter, label);
  painter.setClipRect(empty);
  painter.fillRect(empty, window);
  painter.setPen(text);
  painter.drawText(all, Qt::AlignCenter, label);
}
