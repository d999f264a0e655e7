#include "controls/widgets/WindowDockVcl.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

namespace {

class Form : public QWidget {
public:
    int moves = 0;

protected:
    void moveEvent(QMoveEvent* event) override
    {
        ++moves;
        QWidget::moveEvent(event);
    }
};

struct Shown {
    Shown()
    {
        screen = QGuiApplication::primaryScreen()->geometry();
        form.setGeometry(screen.left() + 100, screen.top() + 100, 300, 200);
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
    }
    QRect Frame() const { return form.frameGeometry(); }
    QRect screen;
    Form form;
};

TEST(WindowDockVcl, ADragThroughTheSeamSnapsToTheScreenEdgeAndHolds)
{
    Shown f;
    TWindowDockVcl dock(&f.form);
    QRect frame = f.Frame();
    const QPoint start(f.screen.left() + 200, f.screen.top() + 150);
    const auto drag = [&](int dx) {
        dock.GeometryChanged(frame.translated(dx, 0), TWindowDockVcl::TChange::Dragging, start + QPoint(dx, 0));
        QCoreApplication::processEvents();
    };
    const QSize size = frame.size();
    // The user drags the window left until its left edge would stand 19 pixels in.
    const int in19 = f.screen.left() + 19 - frame.left();
    drag(in19);
    EXPECT_EQ(f.Frame().left(), f.screen.left());
    EXPECT_EQ(f.Frame().size(), size);
    // The window manager reports where the pointer took it, one pixel farther right: 20 away, held.
    drag(in19 + 1);
    EXPECT_EQ(f.Frame().left(), f.screen.left());
    // One more: 21 pixels away, released where the pointer took it.
    drag(in19 + 2);
    EXPECT_EQ(f.Frame().left(), f.screen.left() + 21);
}

TEST(WindowDockVcl, AMoveReportedOnlyAfterTheButtonIsUpSnapsToo)
{
    // Some window managers tell the window where it went only when the user lets go.
    Shown f;
    TWindowDockVcl dock(&f.form);
    QRect frame = f.Frame();
    frame.moveTop(f.screen.top() + 25);
    dock.GeometryChanged(frame, TWindowDockVcl::TChange::Dropped, QPoint());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Frame().top(), f.screen.top() + 25);
    frame.moveTop(f.screen.top() + 12);
    dock.GeometryChanged(frame, TWindowDockVcl::TChange::Dropped, QPoint());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Frame().top(), f.screen.top());
}

TEST(WindowDockVcl, AResizeThroughTheSeamSnapsTheSizedSide)
{
    Shown f;
    TWindowDockVcl dock(&f.form);
    dock.GeometryChanged(f.Frame(), TWindowDockVcl::TChange::Program, QPoint());
    // The right side dragged to 10 pixels short of the screen's right edge.
    QRect frame = f.Frame();
    const int grow = f.screen.right() + 1 - 10 - (frame.right() + 1);
    frame.setWidth(frame.width() + grow);
    dock.GeometryChanged(frame, TWindowDockVcl::TChange::Dragging, QPoint(frame.right() + 1, frame.center().y()));
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Frame().right(), f.screen.right());
    EXPECT_EQ(f.Frame().left(), frame.left());
}

TEST(WindowDockVcl, AProgramMoveReleasesAndDockEnabledOffPassesEverything)
{
    Shown f;
    TWindowDockVcl dock(&f.form);
    const QRect frame = f.Frame().translated(-90, 0);
    dock.GeometryChanged(frame, TWindowDockVcl::TChange::Dragging, QPoint(0, 0));
    QCoreApplication::processEvents();
    ASSERT_EQ(dock.Engine().Snap().left, f.screen.left());

    dock.SetDockEnabled(false);
    const int moves = f.form.moves;
    f.form.move(f.form.pos() + QPoint(5, 0));
    QCoreApplication::processEvents();
    EXPECT_GT(f.form.moves, moves);                            // the form sees its move
    EXPECT_EQ(dock.Engine().Snap().left, f.screen.left());    // the engine does not

    dock.SetDockEnabled(true);
    f.form.move(f.form.pos() + QPoint(5, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(dock.Engine().Snap().left, WindowDock::Free);  // a program move released it
    EXPECT_FALSE(TWindowDockVcl::GetGlobalDockEnabled());

    dock.SetUseGlobalDock(true);  // standing back for an outside tool: no own snapping either
    dock.GeometryChanged(f.Frame(), TWindowDockVcl::TChange::Program, QPoint());
    QRect near = f.Frame();
    near.moveLeft(f.screen.left() + 5);
    f.form.move(near.topLeft());
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Frame().left(), f.screen.left() + 5);
}

TEST(WindowDockVcl, SetWidthKeepsARightSnappedEdge)
{
    Shown f;
    TWindowDockVcl dock(&f.form);
    QRect frame = f.Frame();
    frame.moveRight(f.screen.right() - 5);
    dock.GeometryChanged(frame, TWindowDockVcl::TChange::Dragging, QPoint());
    QCoreApplication::processEvents();
    ASSERT_EQ(f.Frame().right(), f.screen.right());
    dock.SetWidth(200);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.Frame().width(), 200);
    EXPECT_EQ(f.Frame().right(), f.screen.right());
}

// Counts the user events that reach it.
class Target : public QWidget {
public:
    int reached = 0;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() >= QEvent::User)
            ++reached;
        return QWidget::event(e);
    }
};

TEST(WndProcOverride, TwoHooksOnOneFormComeOutInAnyOrder)
{
    Target form;
    const auto taken = static_cast<QEvent::Type>(QEvent::User + 1);
    int first = 0, second = 0;
    auto* a = new TWndProcOverride(&form, [&](QEvent* e) {
        if (e->type() == QEvent::User)
            ++first;
        return false;
    });
    TWndProcOverride b(&form, [&](QEvent* e) {
        if (e->type() == QEvent::User)
            ++second;
        return e->type() == taken;  // handles this one: the form never sees it
    });
    a->SetActive(true);
    b.SetActive(true);
    QEvent user(QEvent::User);
    QCoreApplication::sendEvent(&form, &user);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(form.reached, 1);

    delete a;  // the first one out: the second still works
    QCoreApplication::sendEvent(&form, &user);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    QEvent mine(taken);
    QCoreApplication::sendEvent(&form, &mine);
    EXPECT_EQ(form.reached, 2);

    b.SetActive(false);
    QCoreApplication::sendEvent(&form, &user);
    QCoreApplication::sendEvent(&form, &mine);
    EXPECT_EQ(second, 2);
    EXPECT_EQ(form.reached, 4);

    QObject notAWidget;
    TWndProcOverride invalid(&notAWidget, [](QEvent*) { return true; });
    invalid.SetActive(true);
    EXPECT_FALSE(invalid.Valid());
    EXPECT_FALSE(invalid.Active());
}

} // namespace
