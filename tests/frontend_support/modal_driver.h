// ModalDriver: plays the user of a run of modal dialogs. The test lists what to do in order ("when
// the dialog named X is the active modal dialog, do Y"), then runs the code under test, whose
// dialogs the driver answers as they come up. The driver polls from a timer and runs each action as
// an event of its own, so an action may open further modal dialogs (a click that shows a message
// box) and the driver still answers those.
//
// A step never acts on a dialog that an unfinished action is still working on: after a click that
// leaves its dialog open, the next step on that dialog waits until the click has returned.
//
// A step that does not come within its time limit fails the test, and so does a modal dialog that
// stays open when no step is left for it; the driver then closes whatever modal dialog is open (as
// Esc would), so the test ends instead of hanging. Steps left over when the driver is destroyed fail
// the test too.
//
// Also here: finding a dialog's controls by their layout ids, clicks and key presses, and the
// message boxes the user has seen.
#pragma once

#include <QElapsedTimer>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <vector>

class QAbstractButton;
class QWidget;

// Test failures show texts as texts.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace frontend_test {

using namespace std::chrono_literals;

class ModalDriver : public QObject {
 public:
  using Action = std::function<void(QWidget& dialog)>;

  explicit ModalDriver(std::chrono::milliseconds step_limit = 10s);
  ~ModalDriver() override;

  // Next step: when the active modal dialog has this object name, run action on it.
  ModalDriver& When(const QString& dialog, Action action);
  // The same with a time limit of its own (a step that waits for a whole session).
  ModalDriver& When(const QString& dialog, std::chrono::milliseconds limit, Action action);

  [[nodiscard]] bool Done() const { return steps_.empty() && !posted_; }
  // Object names of the dialogs that were shown, in order (every show of a top-level dialog).
  [[nodiscard]] QStringList Shown() const { return shown_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Step {
    QString dialog;
    std::chrono::milliseconds limit;
    Action action;
  };

  void Poll();
  void Run(const Step& step, QPointer<QWidget> dialog);

  std::chrono::milliseconds step_limit_;
  std::deque<Step> steps_;
  QTimer poll_;
  QElapsedTimer waiting_;
  bool posted_ = false;
  bool gave_up_ = false;
  std::vector<QPointer<QWidget>> acting_on_;
  QStringList shown_;
};

// A message box as the user saw it.
struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  bool ok_only = false;  // an OK button and nothing else
};
using SeenBoxes = std::vector<SeenBox>;

// An action for a message box: notes it in seen and presses the button.
[[nodiscard]] ModalDriver::Action Answer(SeenBoxes& seen, QMessageBox::StandardButton button = QMessageBox::Ok);
// The texts of the boxes, in order.
[[nodiscard]] QStringList Texts(const SeenBoxes& seen);

// The control with a layout id ("ctl_<id>") in the dialog; a missing control ends the test program.
QWidget& ControlOf(const QWidget& dialog, int id);
template <typename T>
T& Control(const QWidget& dialog, int id) {
  auto* control = qobject_cast<T*>(&ControlOf(dialog, id));
  if (control == nullptr) qFatal("control ctl_%d has another type", id);
  return *control;
}

// Clicks a button (a click on a disabled button does nothing, as with the mouse).
void Click(const QWidget& dialog, int id);
// Checks a radio button or a check box as a click would.
void Choose(const QWidget& dialog, int id);
// A key press where the user's keyboard would deliver it: to the focused control of the dialog,
// from which Qt passes it on to the dialog when the control does not take it.
void Press(QWidget& dialog, int key);
// Sets a combo box's selection by its text.
void Select(const QWidget& dialog, int id, const QString& text);
// Types a text into a line edit, key by key, after clearing it.
void Type(const QWidget& dialog, int id, const QString& text);
// The current text of a line edit, label, combo box or plain text edit.
[[nodiscard]] QString TextOf(const QWidget& dialog, int id);

// Processes events until the predicate holds or the time runs out; the predicate's last result.
bool WaitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds limit = 5s);

}  // namespace frontend_test
