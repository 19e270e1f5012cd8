// Where the wizard's windows stand on the screen: at the places the pages give, kept whole on the
// screen, and a window that accompanies another (the monitor beside the progress dialog) moved
// clear of it, so neither hides the other's buttons.
#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

// The top-left corner that keeps a window of this frame rectangle whole on the screen, moving it
// as little as possible (a window larger than the screen keeps its top-left corner on it).
[[nodiscard]] QPoint KeepOnScreen(const QRect& frame, const QRect& screen);

// The top-left corner for a window that wants the frame rectangle `wanted` and must stay clear of
// `other`: the wanted place when it is clear (kept on the screen), else the nearest place left of,
// right of, above or below `other` that lies on the screen. On a screen too small for both side by
// side, the window goes to the side with more room and to the screen's bottom edge, so its foot
// (where its buttons are) is below `other` wherever the screen's height allows.
[[nodiscard]] QPoint PlaceClearOf(const QRect& wanted, const QRect& other, const QRect& screen);

// The top-left corner for a window that wants `wanted` beside `other` and must leave the buttons of
// both in view: the place PlaceClearOf gives when that is clear of `other`; else the place nearest
// to `wanted`, on the screen, where the window covers none of `other_buttons` and `other` covers
// none of the window's own buttons (own_buttons, relative to the window's frame). Where there is no
// such place, the place PlaceClearOf gives.
[[nodiscard]] QPoint PlaceClearOfButtons(const QRect& wanted, const QRect& own_buttons, const QRect& other,
                                         const QRect& other_buttons, const QRect& screen);

// The rectangle around a window's push buttons, relative to its frame's top-left corner (empty when
// it has none). The window's layout is brought up to date first.
[[nodiscard]] QRect ButtonsOf(QWidget& window);
