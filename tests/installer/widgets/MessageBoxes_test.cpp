/*
 * Tests the centred message boxes by answering them the way a user would. AnswerNextBox starts a
 * timer that checks for an active modal QMessageBox every 5 ms. When one is visible, it records
 * where the box sits, its title, its text and its thread, then clicks the requested button. The
 * first test calls ShowCenteredBox directly on the UI thread. The second installs QtMessageBoxes
 * and calls CenteredMessageBox from a worker thread, while the main thread pumps events until that
 * call returns.
 */
#include "installer/widgets/MessageBoxes.h"

#include "platform/qt/QtDispatcher.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <thread>

using namespace Installer;

namespace {

// What the timer saw of the answered box: its frame geometry and top-left position, its title and
// text, and whether the box object lives on the application's thread.
struct Seen {
    QRect box;
    QPoint pos;
    QString title, text;
    bool onUiThread = false;
};

// Watches for the next modal box, notes where it sits and presses `button`.
void AnswerNextBox(Seen& seen, QMessageBox::StandardButton button)
{
    // The timer has no parent and deletes itself only after it has answered a box; if no box ever
    // appears, it keeps polling. The lambda holds `seen` by reference, so `seen` must outlive the
    // box.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Ticks before the box is shown, or while some other kind of modal widget is active, are
        // skipped.
        if (!box || !box->isVisible())
            return;
        seen.box = box->frameGeometry();
        seen.pos = box->pos();
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.onUiThread = box->thread() == QApplication::instance()->thread();
        // The click ends the box's modal loop, so the call under test returns this button's
        // answer.
        box->button(button)->click();
        timer->stop();
        timer->deleteLater();
    });
    timer->start();
}

TEST(InstallerMessageBoxes, ABoxSitsCentredOnItsWindow)
{
    QWidget window;
    window.setGeometry(200, 150, 640, 480);
    window.show();
    Seen seen;
    AnswerNextBox(seen, QMessageBox::No);
    const int answer = ShowCenteredBox(&window, &window, 0, 0, Caption::Confirmation, LoadText(2331),
                                       BoxStyle::YesNo | BoxStyle::Question);
    EXPECT_EQ(answer, BoxAnswer::No);
    ASSERT_TRUE(seen.box.isValid());
    const QPoint origin = window.mapToGlobal(QPoint(0, 0));
    const QPoint centre = origin + QPoint(window.width() / 2, window.height() / 2);
    // A tolerance of 2 px allows for rounding. Example: a 640×480 window has its centre at origin
    // + (320, 240), and the box's centre must lie within 2 px of it on each axis.
    EXPECT_LE(std::abs(seen.box.center().x() - centre.x()), 2) << seen.box.x();
    EXPECT_LE(std::abs(seen.box.center().y() - centre.y()), 2) << seen.box.y();
    EXPECT_EQ(seen.title, QString::fromUtf8("確認メッセージ"));
    EXPECT_EQ(seen.text, QString::fromUtf8("インストールを中止しますか？\u3000\u3000\u3000\u3000"));

    // Offsets other than 0 place the box's corner from the window's client origin.
    Seen placed;
    AnswerNextBox(placed, QMessageBox::Ok);
    EXPECT_EQ(ShowCenteredBox(&window, &window, 30, 40, Caption::Warning, "x", BoxStyle::Warning), BoxAnswer::Ok);
    // With offsets 30 and 40, the box's top-left corner is expected exactly at the client origin +
    // (30, 40).
    EXPECT_EQ(placed.pos, origin + QPoint(30, 40));
}

TEST(InstallerMessageBoxes, AWorkersBoxShowsOnTheUiThreadAndAnswersTheWorker)
{
    Platform::QtDispatcher dispatcher;
    QtMessageBoxes boxes(dispatcher);
    InstallBoxes(&boxes);
    QWidget progress;
    progress.setGeometry(100, 100, 400, 300);
    progress.show();

    Seen seen;
    AnswerNextBox(seen, QMessageBox::Yes);
    std::atomic<int> answer{0};
    std::atomic<bool> done{false};
    // The worker blocks inside CenteredMessageBox until the box is answered. Both the dispatched
    // box and the answering timer need the main thread's event loop, which the loop below keeps
    // running.
    std::thread worker([&] {
        answer = CenteredMessageBox(HandleOf(&progress), HandleOf(&progress), 0, 0, Caption::SetupWizard,
                                    LoadText(2331), BoxStyle::YesNo | BoxStyle::Question);
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop stops when the worker reports done, or after 20 s so that a hung box cannot stall
    // the test forever.
    while (!done && std::chrono::steady_clock::now() < deadline)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    // Uninstalls `boxes` before it goes out of scope, so later code is not left holding a
    // destroyed object.
    InstallBoxes(nullptr);

    EXPECT_EQ(answer.load(), BoxAnswer::Yes);
    EXPECT_TRUE(seen.onUiThread);
    const QPoint centre = progress.mapToGlobal(QPoint(progress.width() / 2, progress.height() / 2));
    EXPECT_LE(std::abs(seen.box.center().x() - centre.x()), 2);
    EXPECT_LE(std::abs(seen.box.center().y() - centre.y()), 2);
}

} // namespace
