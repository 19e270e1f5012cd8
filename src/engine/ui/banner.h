// The banners at the top of the programs' windows: a line of dark bold words on a light grey,
// bevelled ground, drawn rather than loaded.
#pragma once

#include <QPixmap>
#include <QString>

[[nodiscard]] QPixmap DrawBanner(const QString& words, int width = 321, int height = 43);

// The program's icon: its initials on a rounded tile (drawn, so no image file ships).
[[nodiscard]] QPixmap DrawProgramIcon(const QString& initials, int size = 32);
