// The banners at the top of the programs' windows: a line of dark bold words on a light grey,
// bevelled ground, drawn rather than loaded.
#pragma once

#include <QPixmap>
#include <QString>

[[nodiscard]] QPixmap DrawBanner(const QString& words, int width = 321, int height = 43);
