#include "modal_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>

namespace frontend_test {
namespace {

constexpr int kPollMs = 5;

QString NameOf(const QWidget* widget) { return widget == nullptr ? QStringLiteral("(none)") : widget->objectName(); }

}  // namespace

ModalDriver::ModalDriver(std::chrono::milliseconds step_limit) : step_limit_(step_limit) {
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, &ModalDriver::Poll);
  poll_.start();
  waiting_.start();
  qApp->installEventFilter(this);
}

ModalDriver::~ModalDriver() {
  qApp->removeEventFilter(this);
  poll_.stop();
  if (!steps_.empty() && !gave_up_) {
    QStringList left;
    for (const Step& step : steps_) left << step.dialog;
    ADD_FAILURE() << "dialogs never answered: " << left.join(", ").toStdString();
  }
}

ModalDriver& ModalDriver::When(const QString& dialog, Action action) { return When(dialog, step_limit_, std::move(action)); }

ModalDriver& ModalDriver::When(const QString& dialog, std::chrono::milliseconds limit, Action action) {
  if (steps_.empty() && !posted_) waiting_.restart();
  steps_.push_back({dialog, limit, std::move(action)});
  return *this;
}

bool ModalDriver::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show) {
    auto* dialog = qobject_cast<QDialog*>(watched);
    if (dialog != nullptr && dialog->isWindow()) shown_ << dialog->objectName();
  }
  return false;
}

void ModalDriver::Poll() {
  QWidget* active = QApplication::activeModalWidget();
  if (gave_up_) {
    // Unsticking a failed test: close what is open, as Esc would.
    if (auto* dialog = qobject_cast<QDialog*>(active)) dialog->reject();
    return;
  }
  if (posted_) return;
  if (steps_.empty()) {
    // A modal dialog that no step expects and no action is working on would wait forever.
    if (active == nullptr || !acting_on_.empty()) {
      waiting_.restart();
    } else if (std::chrono::milliseconds(waiting_.elapsed()) > step_limit_) {
      ADD_FAILURE() << "unexpected modal dialog '" << NameOf(active).toStdString() << "'";
      gave_up_ = true;
    }
    return;
  }
  const Step& step = steps_.front();
  const bool busy = std::any_of(acting_on_.begin(), acting_on_.end(), [&](const QPointer<QWidget>& w) { return w == active; });
  if (active != nullptr && active->isVisible() && active->objectName() == step.dialog && !busy) {
    Step taken = steps_.front();
    steps_.pop_front();
    posted_ = true;
    QPointer<QWidget> target(active);
    QTimer::singleShot(0, this, [this, taken, target] { Run(taken, target); });
    return;
  }
  if (std::chrono::milliseconds(waiting_.elapsed()) > step.limit) {
    ADD_FAILURE() << "no modal dialog '" << step.dialog.toStdString() << "' within " << step.limit.count()
                  << " ms; the active modal dialog is '" << NameOf(active).toStdString() << "'";
    gave_up_ = true;
    steps_.clear();
  }
}

void ModalDriver::Run(const Step& step, QPointer<QWidget> dialog) {
  posted_ = false;
  waiting_.restart();
  if (dialog.isNull()) {
    ADD_FAILURE() << "dialog '" << step.dialog.toStdString() << "' went away before it could be answered";
    return;
  }
  acting_on_.push_back(dialog);
  step.action(*dialog);
  acting_on_.erase(std::find(acting_on_.begin(), acting_on_.end(), dialog));
  waiting_.restart();
}

ModalDriver::Action Answer(SeenBoxes& seen, QMessageBox::StandardButton button) {
  return [&seen, button](QWidget& dialog) {
    auto& box = dynamic_cast<QMessageBox&>(dialog);
    seen.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons() == QMessageBox::Ok});
    QAbstractButton* to_press = box.button(button);
    if (to_press == nullptr) {
      ADD_FAILURE() << "message box \"" << box.text().toStdString() << "\" has no such button";
      box.reject();
      return;
    }
    to_press->click();
  };
}

QStringList Texts(const SeenBoxes& seen) {
  QStringList texts;
  for (const SeenBox& box : seen) texts << box.text;
  return texts;
}

QWidget& ControlOf(const QWidget& dialog, int id) {
  auto* control = dialog.findChild<QWidget*>(QStringLiteral("ctl_%1").arg(id));
  if (control == nullptr) qFatal("%s has no control ctl_%d", qPrintable(dialog.objectName()), id);
  return *control;
}

void Click(const QWidget& dialog, int id) { Control<QAbstractButton>(dialog, id).click(); }

void Choose(const QWidget& dialog, int id) {
  auto& button = Control<QAbstractButton>(dialog, id);
  if (!button.isChecked()) button.click();
}

void Press(QWidget& dialog, int key) {
  QWidget* focus = dialog.focusWidget();
  QWidget* target = focus != nullptr && dialog.isAncestorOf(focus) ? focus : &dialog;
  QTest::keyClick(target, static_cast<Qt::Key>(key));
}

void Select(const QWidget& dialog, int id, const QString& text) {
  auto& combo = Control<QComboBox>(dialog, id);
  const int index = combo.findText(text);
  if (index < 0) qFatal("ctl_%d offers no \"%s\"", id, qPrintable(text));
  combo.setCurrentIndex(index);
}

void Type(const QWidget& dialog, int id, const QString& text) {
  auto& edit = Control<QLineEdit>(dialog, id);
  edit.clear();
  QTest::keyClicks(&edit, text);
}

QString TextOf(const QWidget& dialog, int id) {
  QWidget& control = ControlOf(dialog, id);
  if (auto* edit = qobject_cast<QLineEdit*>(&control)) return edit->text();
  if (auto* label = qobject_cast<QLabel*>(&control)) return label->text();
  if (auto* combo = qobject_cast<QComboBox*>(&control)) return combo->currentText();
  if (auto* text = qobject_cast<QPlainTextEdit*>(&control)) return text->toPlainText();
  if (auto* button = qobject_cast<QAbstractButton*>(&control)) return button->text();
  qFatal("ctl_%d shows no text", id);
}

bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
  return QTest::qWaitFor(predicate, static_cast<int>(limit.count()));
}

}  // namespace frontend_test
