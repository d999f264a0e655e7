// The log view in the real main window (offscreen), as a player meets it: a map screenshot
// on a short log shows its picture and every line after it, and PageUp/PageDown pressed in
// a game-key window scroll the active log.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/ListWindow.h"

#include "client/characters/SelectCharacters.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/mainwindow/Singletons.h"
#include "client/map/widgets/FormEagleEye.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "platform/Cp932.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Server.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Qor;
using DemoWorld::Server;
using QtTestSupport::WaitQt;

namespace {

class LogViewWindowTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test log view");
        server_.Start(0);
        root_.Write("a.chara/.qorrc", "ID\r\n127.0.0.1 " + std::to_string(server_.Port()) + "\r\n");
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    TFormMain& StartAndLogIn()
    {
        TFormMain* form = ClientStartUp::Start();
        EXPECT_TRUE(form);
        form->resize(1183, 527);
        form->show();
        form->activateWindow();
        form->CharacterMenuClick(0);
        EXPECT_TRUE(WaitQt([&] {
            auto state = server_.State(1);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        }));
        form->Commands()->Refresh();
        return *form;
    }

    // The view's block that holds `text`; invalid when there is none.
    static QTextBlock BlockWith(TIeViewWidget& view, const QString& text)
    {
        for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
            if (b.text().contains(text))
                return b;
        return {};
    }

    // Whether the block holding `text` lies wholly inside the log's viewport.
    static bool WhollyShown(TIeViewWidget& view, const QString& text)
    {
        const QTextBlock b = BlockWith(view, text);
        if (!b.isValid())
            return false;
        const QRectF rect = view.document()->documentLayout()->blockBoundingRect(b);
        const int top = view.verticalScrollBar()->value();
        return rect.top() >= top && rect.bottom() <= top + view.viewport()->height();
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    Server server_;
};

} // namespace

// The log of the report: the main window 1183 x 527, lines arriving one by one until the log
// is taller than the view. At every count, once the line is shown, the view falls quiet.
TEST_F(LogViewWindowTest, AnIdleLogAboutAsTallAsTheViewDrawsNothing)
{
    TFormMain& form = StartAndLogIn();
    TIeViewWidget& view = *form.LogViewWidget();
    struct Paints : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                ++count;
            return false;
        }
    } paints;
    view.viewport()->installEventFilter(&paints);
    // A stretch of 150 ms without a paint, within 3 s.
    auto quiet = [&] {
        int last = paints.count;
        auto since = std::chrono::steady_clock::now();
        return WaitQt(
            [&] {
                if (paints.count != last) {
                    last = paints.count;
                    since = std::chrono::steady_clock::now();
                }
                return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(150);
            },
            std::chrono::seconds(3));
    };
    const std::string japanese = Platform::Cp932::FromUtf8OrThrow("こんにちは");
    for (int n = 0; n < 36; ++n) {
        server_.Send(1, "Villager > " + (n % 3 == 0 ? japanese : std::string("hello")) + " line " + std::to_string(n));
        ASSERT_TRUE(WaitQt([&] { return WhollyShown(view, QString::fromStdString(" line " + std::to_string(n))); }))
            << "line " << n;
        EXPECT_TRUE(quiet()) << "with " << n + 1 << " lines the view keeps drawing (range "
                             << view.verticalScrollBar()->maximum() << ")";
    }
}
