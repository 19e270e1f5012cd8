// Windows measured one by one: each made afresh, shown at its own size and checked while it is on
// the (offscreen) screen.
#pragma once

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

namespace frontend_test {

using MakeWindow = std::function<std::unique_ptr<QWidget>()>;

inline void CheckEachShownWindow(const std::vector<MakeWindow>& makers, const std::function<void(QWidget&)>& check) {
  for (const MakeWindow& make : makers) {
    const std::unique_ptr<QWidget> window = make();
    SCOPED_TRACE(window->objectName().toStdString());
    window->adjustSize();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    check(*window);
    window->hide();
  }
}

}  // namespace frontend_test
