// The two desktops the windows are measured on, English and Korean. A Korean desktop gives the
// programs its locale and an application font of its own, whose Latin letters run narrower than
// the title font its window manager draws captions in; an English desktop draws captions in the
// bold application font. A DesktopLocale stands one of them up for a test and puts the English one
// back when it goes.
//
// Caption allowance: the offscreen platform draws no frames, so a caption is measured as the
// window manager draws it: the title in the title font, a letter's height of padding, and the
// window's icon and its three buttons, each a square of the title bar's height (twice the font's).
#pragma once

#include <gtest/gtest.h>

#include <QFont>
#include <QLocale>
#include <QString>
#include <ostream>
#include <string>

namespace frontend_test {

enum class Desktop { kEnglish, kKorean };

inline void PrintTo(Desktop desktop, std::ostream* out) { *out << (desktop == Desktop::kKorean ? "Korean" : "English"); }
// The name of a test's case for each desktop.
inline std::string DesktopTestName(const ::testing::TestParamInfo<Desktop>& desktop) {
  return desktop.param == Desktop::kKorean ? "Korean" : "English";
}

class DesktopLocale {
 public:
  explicit DesktopLocale(Desktop desktop);
  ~DesktopLocale();
  DesktopLocale(const DesktopLocale&) = delete;
  DesktopLocale& operator=(const DesktopLocale&) = delete;

  [[nodiscard]] QLocale::Language Language() const;
  // The font the window manager draws captions in.
  [[nodiscard]] const QFont& TitleFont() const { return title_font_; }
  // The frame width that shows the caption whole (the allowance above).
  [[nodiscard]] int CaptionNeeds(const QString& title) const;

 private:
  Desktop desktop_;
  QFont application_font_;
  QFont title_font_;
};

}  // namespace frontend_test
