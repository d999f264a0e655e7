// The window list's provider where the window system shows a program only its own windows
// (here Qt's offscreen platform): the program's top-level windows, most recently active first.
#include "platform/qt/QtRawWindows.h"

#include "foundation/ListWindows.h"

#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

TEST(QtRawWindows, OwnWindowsMostRecentlyActiveFirst)
{
    auto provider = Platform::MakeQtRawWindows();
    QWidget first, second, hidden;
    first.setWindowTitle(QStringLiteral("first"));
    second.setWindowTitle(QStringLiteral("second"));
    hidden.setWindowTitle(QStringLiteral("hidden"));
    first.setGeometry(10, 20, 200, 100);
    second.setGeometry(300, 20, 200, 100);
    hidden.winId();  // a window the system knows, never shown
    for (QWidget* w : {&first, &second}) {
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    }
    for (QWidget* w : {&second, &first}) {
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    }

    TListWindows list(provider.get());
    list.GetTitle = 1;
    list.Refresh();
    ASSERT_EQ(list.Windows->Count, 2);
    EXPECT_EQ(list.Windows->Get(0)->Title, "first");
    EXPECT_EQ(list.Windows->Get(0)->Handle, Platform::QtWindowHandle(first.windowHandle()));
    EXPECT_EQ(list.Windows->Get(1)->Title, "second");
    const QRect frame = second.frameGeometry();
    EXPECT_EQ(list.Windows->Get(1)->Rect,
              (tagRECT{frame.x(), frame.y(), frame.x() + frame.width(), frame.y() + frame.height()}));

    second.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&second));
    list.Refresh();
    ASSERT_EQ(list.Windows->Count, 2);
    EXPECT_EQ(list.Windows->Get(0)->Title, "second");
}

} // namespace
