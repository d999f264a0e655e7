/*
 * Runs classSynchronize and QtUiHooks against a real Qt event loop: a worker thread makes the
 * calls, and the test thread's loop, started by RunLoopWhile, runs what they hand to the
 * QtDispatcher. The tests expect forwarded methods to run on the UI thread, an exception thrown
 * there to reach the calling worker, RunServing to let two calls complete in order without exec, a
 * message box to be shown and answered on the UI thread, and clipboard text to be converted to and
 * from code page 932.
 */
#include "client/characters/Synchronize.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtUiHooks.h"

#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using Qor::classSynchronize;
using TestSupport::Sjis;

namespace {

// Runs the Qt event loop until `worker` has finished its work (or ten seconds passed).
void RunLoopWhile(const std::function<void()>& work)
{
    QEventLoop loop;
    std::jthread worker([&] {
        work();
        // Queued, so the quit runs inside the loop on the loop's own thread.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    // Even when the ten seconds end the loop first, leaving the function joins the jthread, so the
    // caller always returns after work is done.
    loop.exec();
}

} // namespace

TEST(QtSynchronize, TheEventLoopServesCallsFromAConnectionThread)
{
    Platform::QtDispatcher dispatcher;
    classSynchronize sync;
    sync.SetForwarder(classSynchronize::ForwarderOf(dispatcher));
    const auto ui = std::this_thread::get_id();
    std::atomic<int> onUi{0};
    bool caught = false;
    RunLoopWhile([&] {
        // Each of the three calls counts only if it ran on the UI thread, so 3 means all of them
        // did.
        for (int i = 0; i < 3; ++i)
            sync.Synchronize([&] { onUi += std::this_thread::get_id() == ui ? 1 : 0; });
        try {
            // Thrown on the UI thread, it must reach this worker's catch.
            sync.Synchronize([] { throw Exception("failed"); });
        } catch (const Exception&) {
            caught = true;
        }
    });
    EXPECT_EQ(onUi.load(), 3);
    EXPECT_TRUE(caught);
}

TEST(QtSynchronize, AUiThreadWaitOutsideTheEventLoopServesTheQueue)
{
    Platform::QtDispatcher dispatcher;
    classSynchronize sync;
    sync.SetForwarder(classSynchronize::ForwarderOf(dispatcher));
    std::vector<std::string> steps;
    // The two calls must finish in the order they were made without QEventLoop::exec running.
    dispatcher.RunServing([&](std::stop_token) {
        sync.Synchronize([&] { steps.push_back("deactivate"); });
        sync.Synchronize([&] { steps.push_back("activate"); });
    });
    EXPECT_EQ(steps, (std::vector<std::string>{"deactivate", "activate"}));
}

TEST(QtUiHooks, AMessageFromAnotherThreadShowsOnTheUiThread)
{
    Platform::QtDispatcher dispatcher;
    Platform::QtUiHooks hooks(dispatcher);
    QString shownText, shownCaption;
    QTimer answer;
    // Every 10 ms the timer looks for a modal QMessageBox, records its text and title, and clicks
    // No.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shownText = box->text();
            shownCaption = box->windowTitle();
            box->button(QMessageBox::No)->click();
        }
    });
    answer.start(10);
    // Starts as Ok, so a No can only come from the click on the box.
    Platform::MessageResult result = Platform::MessageResult::Ok;
    RunLoopWhile([&] {
        result = hooks.ShowMessage(Sjis("保存しますか？"), Sjis("確認"), Platform::MessageIcon::Question,
                                   Platform::MessageButtons::YesNo);
    });
    EXPECT_EQ(result, Platform::MessageResult::No);
    EXPECT_EQ(shownText, QString::fromUtf8("保存しますか？"));
    EXPECT_EQ(shownCaption, QString::fromUtf8("確認"));
}

TEST(QtUiHooks, TheClipboardInCodePage932)
{
    Platform::QtDispatcher dispatcher;
    Platform::QtUiHooks hooks(dispatcher);
    std::string back;
    RunLoopWhile([&] {
        hooks.SetClipboardText(Sjis("ソ表\r\nx"));
        back = hooks.ClipboardText();
    });
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("ソ表\r\nx"));
    EXPECT_EQ(back, Sjis("ソ表\r\nx"));

    // Set directly through Qt, so ClipboardText alone converts it; "é" has no code-page form and
    // must come back as "?".
    QGuiApplication::clipboard()->setText(QString::fromUtf8("café 表"));
    EXPECT_EQ(hooks.ClipboardText(), Sjis("caf? 表")) << "a character the code page lacks becomes ?";
}
