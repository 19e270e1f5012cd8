#include "frontend/window_placement.h"

#include <QLayout>
#include <QPushButton>
#include <QWidget>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace {

constexpr int kGap = 8;  // between the two windows' frames

int Clamp(int value, int low, int high) { return high < low ? low : std::clamp(value, low, high); }

}  // namespace

QPoint KeepOnScreen(const QRect& frame, const QRect& screen) {
  return {Clamp(frame.x(), screen.left(), screen.right() + 1 - frame.width()),
          Clamp(frame.y(), screen.top(), screen.bottom() + 1 - frame.height())};
}

QPoint PlaceClearOf(const QRect& wanted, const QRect& other, const QRect& screen) {
  const QRect on_screen(KeepOnScreen(wanted, screen), wanted.size());
  if (other.isEmpty() || !on_screen.intersects(other)) return on_screen.topLeft();
  const int w = wanted.width();
  const int h = wanted.height();
  const std::array<QPoint, 4> candidates{
      QPoint(other.left() - kGap - w, on_screen.y()),      // left of it
      QPoint(other.right() + 1 + kGap, on_screen.y()),     // right of it
      QPoint(on_screen.x(), other.top() - kGap - h),       // above it
      QPoint(on_screen.x(), other.bottom() + 1 + kGap),    // below it
  };
  for (const QPoint& corner : candidates) {
    const QRect place(corner, wanted.size());
    if (screen.contains(place) && !place.intersects(other)) return corner;
  }
  const bool more_room_left = other.left() - screen.left() >= screen.right() - other.right();
  const int x = more_room_left ? screen.left() : screen.right() + 1 - w;
  return KeepOnScreen(QRect(QPoint(x, screen.bottom() + 1 - h), wanted.size()), screen);
}

QPoint PlaceClearOfButtons(const QRect& wanted, const QRect& own_buttons, const QRect& other,
                           const QRect& other_buttons, const QRect& screen) {
  const QPoint clear = PlaceClearOf(wanted, other, screen);
  if (other.isEmpty() || !QRect(clear, wanted.size()).intersects(other)) return clear;
  const int w = wanted.width();
  const int h = wanted.height();
  // Edges of the screen, of the other window and of its buttons, and the wanted place itself.
  const std::array<int, 7> xs{wanted.x(),
                              screen.left(),
                              screen.right() + 1 - w,
                              other.left() - kGap - w,
                              other.right() + 1 + kGap,
                              other_buttons.left() - kGap - w,
                              other_buttons.right() + 1 + kGap};
  const std::array<int, 7> ys{wanted.y(),
                              screen.top(),
                              screen.bottom() + 1 - h,
                              other.top() - kGap - h,
                              other.bottom() + 1 + kGap,
                              other_buttons.top() - kGap - h,
                              other_buttons.bottom() + 1 + kGap};
  const QRect others_buttons_kept = other_buttons.adjusted(-kGap, -kGap, kGap, kGap);
  const QRect own_buttons_kept = own_buttons.adjusted(-kGap, -kGap, kGap, kGap);
  QPoint best = clear;
  int best_distance = std::numeric_limits<int>::max();
  for (const int x : xs) {
    for (const int y : ys) {
      const QRect place(QPoint(x, y), wanted.size());
      if (!screen.contains(place) || place.intersects(others_buttons_kept)) continue;
      if (!own_buttons.isEmpty() && own_buttons_kept.translated(place.topLeft()).intersects(other)) continue;
      const int distance = std::abs(x - wanted.x()) + std::abs(y - wanted.y());
      if (distance < best_distance) {
        best_distance = distance;
        best = place.topLeft();
      }
    }
  }
  return best;
}

QRect ButtonsOf(QWidget& window) {
  if (QLayout* layout = window.layout()) layout->activate();
  const QPoint frame_offset = window.geometry().topLeft() - window.frameGeometry().topLeft();
  QRect buttons;
  for (const QPushButton* button : window.findChildren<QPushButton*>()) {
    if (button->isHidden()) continue;
    buttons |= QRect(button->mapTo(&window, QPoint(0, 0)) + frame_offset, button->size());
  }
  return buttons;
}
