#include "frontend/window_placement.h"

#include <algorithm>
#include <array>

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
