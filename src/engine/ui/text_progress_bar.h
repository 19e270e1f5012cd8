// A progress bar that draws its percentage centred over the whole bar; where the filled part
// passes under the text, that piece of the text is drawn in the inverse colours.
#pragma once

#include <QWidget>
#include <cstdint>

class TextProgressBar : public QWidget {
  Q_OBJECT
 public:
  explicit TextProgressBar(QWidget* parent = nullptr);

  // The value that counts as 100 %; the position goes back to 0.
  void SetRange(std::int64_t range);
  // A position above the range shows as the range; asking the same position again draws nothing.
  void SetPos(std::int64_t position);

  [[nodiscard]] int Percent() const;
  [[nodiscard]] QString Text() const { return QStringLiteral("%1%").arg(Percent()); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::int64_t range_ = 100;
  std::int64_t position_ = 0;
  std::int64_t last_asked_ = 0;
};
