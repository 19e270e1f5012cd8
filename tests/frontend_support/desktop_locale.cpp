#include "desktop_locale.h"

#include <QApplication>
#include <QFontMetricsF>
#include <cmath>

namespace frontend_test {

namespace {

constexpr const char* kTitleBarClass = "QMdiSubWindowTitleBar";  // where Qt keeps the theme's title font

}  // namespace

DesktopLocale::DesktopLocale(Desktop desktop) : desktop_(desktop), application_font_(QApplication::font()) {
  title_font_ = application_font_;
  title_font_.setBold(true);
  if (desktop_ != Desktop::kKorean) return;
  QLocale::setDefault(QLocale(QLocale::Korean, QLocale::SouthKorea));
  // The application font is the narrower one of the locale; the theme names its title font (after
  // the application font: setting that forgets every class's font).
  QFont narrow = application_font_;
  narrow.setPointSizeF(application_font_.pointSizeF() * 0.8);
  QApplication::setFont(narrow);
  QApplication::setFont(title_font_, kTitleBarClass);
}

DesktopLocale::~DesktopLocale() {
  if (desktop_ != Desktop::kKorean) return;
  QApplication::setFont(application_font_);  // and the title font goes with the class fonts
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
}

QLocale::Language DesktopLocale::Language() const {
  return desktop_ == Desktop::kKorean ? QLocale::Korean : QLocale::English;
}

int DesktopLocale::CaptionNeeds(const QString& title) const {
  const QFontMetricsF metrics(title_font_);
  const double bar = 2 * metrics.height();
  return static_cast<int>(std::ceil(metrics.horizontalAdvance(title) + metrics.height() + 4 * bar));
}

}  // namespace frontend_test
