// Window captions that the title bar shows whole. Qt sizes a window by its contents only, so a
// window narrower than its title has the title cut by the window manager ("Syste... ystem"): the
// windows here keep themselves at least as wide as their title needs.
#pragma once

class QString;
class QWidget;

// The frame width a title bar needs to show the title whole, with room for the window's icon and
// its minimise, maximise and close buttons: measured with the desktop's title font where the
// platform names it, and with the bold application font, whichever is wider.
[[nodiscard]] int CaptionWidth(const QString& title);

// Keeps the window's layout at least as wide as its current title needs. Call once, after the title
// is set and the window has its layout (a box or grid layout).
void KeepCaptionWhole(QWidget& window);
