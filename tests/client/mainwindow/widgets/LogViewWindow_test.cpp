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
#include "platform/Fs.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Server.h"

#include <QAbstractTextDocumentLayout>
#include <QAction>
#include <QDate>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextDocument>
#include <QUrl>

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
        TestSupport::RegisterCharacter(root_, "a", server_.Port());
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

TEST_F(LogViewWindowTest, AMapScreenshotOnAShortLogShowsThePictureAndEveryLineAfterIt)
{
    // The day's log is saved as HTML, closed after every line.
    root_.Write("Config/Karvel.ini", "[Log]\r\nLogAutoSave=on\r\nLogSaveHtml=on\r\nLogFileAlwaysOpen=0\r\n");
    TFormMain& form = StartAndLogIn();
    TIeViewWidget& view = *form.LogViewWidget();
    ASSERT_TRUE(WaitQt([&] { return view.verticalScrollBar()->maximum() == 0 && view.document()->blockCount() > 1; }));
    TFormMap* map = MapCommands::FormMap();
    ASSERT_TRUE(map);

    form.Commands()->Action(TActionId::SSMap)->trigger();

    // The picture: its file is in the character's folder, and the log names it so that the
    // saved log in the character's "Logs" folder finds it, as a browser resolves it there.
    const auto srcIn = [](const std::string& html) {
        const std::size_t img = html.find("<img src=\"");
        return img == std::string::npos ? std::string() : html.substr(img + 10, html.find('"', img + 10) - img - 10);
    };
    const std::string body = form.LogView()->GetBodyHtml();
    const std::string src = srcIn(body);
    ASSERT_FALSE(src.empty()) << body;
    const std::string pictures = root_.Path() + "a.chara/ScreenShot/Map/";
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(pictures), {}), 1);
    const std::string file = std::filesystem::directory_iterator(pictures)->path().string();
    const std::string logName = "a.chara/Logs/" + QDate::currentDate().toString("yyyyMMdd").toStdString() + ".html";
    const std::string logFile = root_.Path() + logName;
    const std::string saved = root_.Read(logName);
    EXPECT_EQ(srcIn(saved), src) << saved;
    const QUrl resolved = QUrl::fromLocalFile(QString::fromStdString(logFile)).resolved(QUrl(QString::fromStdString(src)));
    EXPECT_EQ(resolved.toLocalFile().toStdString(), file) << src;
    // The saved line names the file as the system writes it.
    EXPECT_NE(body.find(Platform::Cp932::FromUtf8OrThrow("マップのスクリーンショットを保存しました（") +
                        Platform::Fs::FromNative(file) + Platform::Cp932::FromUtf8OrThrow("）")),
              std::string::npos)
        << body;

    // The picture arrives and is drawn where its line is.
    const QImage picture(QString::fromStdString(file));
    ASSERT_FALSE(picture.isNull());
    QTextBlock pictureBlock = BlockWith(view, QString(QChar::ObjectReplacementCharacter));
    ASSERT_TRUE(pictureBlock.isValid());
    EXPECT_TRUE(WaitQt([&] {
        QTextCursor c(view.document());
        c.setPosition(pictureBlock.position() + static_cast<int>(pictureBlock.text().indexOf(QChar::ObjectReplacementCharacter)) + 1);
        const QTextImageFormat image = c.charFormat().toImageFormat();
        return !view.document()->resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>().isNull();
    })) << "the picture is loaded";

    // Twenty more lines: each is shown in turn at the bottom of the view.
    for (int n = 0; n < 20; ++n) {
        const std::string line = "Villager > after the picture " + std::to_string(n);
        server_.Send(1, line);
        EXPECT_TRUE(WaitQt([&] { return WhollyShown(view, QString::fromStdString("after the picture " + std::to_string(n))); }))
            << "line " << n << " is not shown";
    }
    EXPECT_GT(view.verticalScrollBar()->maximum(), 0) << "the log is taller than the view now";

    // Scrolled back to the picture, its pixels are the saved bitmap's.
    pictureBlock = BlockWith(view, QString(QChar::ObjectReplacementCharacter));
    const QRectF rect = view.document()->documentLayout()->blockBoundingRect(pictureBlock);
    view.verticalScrollBar()->setValue(qRound(rect.top()));
    QTest::qWait(60);
    const QImage shown = view.viewport()->grab().toImage();
    const QTextLine row = pictureBlock.layout()->lineAt(0);
    const int column = static_cast<int>(row.cursorToX(pictureBlock.text().indexOf(QChar::ObjectReplacementCharacter)));
    const QPoint inView(column + picture.width() / 2,
                        static_cast<int>(rect.top()) - view.verticalScrollBar()->value() + picture.height() / 2);
    ASSERT_TRUE(shown.rect().contains(inView));
    EXPECT_EQ(shown.pixelColor(inView), picture.pixelColor(picture.width() / 2, picture.height() / 2));
}

TEST_F(LogViewWindowTest, PageUpAndPageDownInAGameKeyWindowScrollTheLog)
{
    TFormMain& form = StartAndLogIn();
    TIeViewWidget& view = *form.LogViewWidget();
    for (int n = 0; n < 120; ++n)
        server_.Send(1, "Villager > line " + std::to_string(n));
    ASSERT_TRUE(WaitQt([&] { return WhollyShown(view, "line 119"); }));
    QScrollBar* bar = view.verticalScrollBar();
    const int bottom = bar->value();
    ASSERT_GT(bottom, 0);

    // The eagle-eye window is made by its first picture; the list window shows for a list.
    ASSERT_TRUE(MapCommands::EagleEyeWindows());
    QImage overview(480, 496, QImage::Format_RGB32);
    overview.fill(Qt::darkGreen);
    MapCommands::EagleEyeWindows()->ShowEagleEye(overview);
    ASSERT_TRUE(form.ListWindow);
    form.ListWindow->show();

    struct Case {
        const char* name;
        QWidget* window;
    };
    const Case cases[] = {
        {"EditDummy", form.EditDummy()},
        {"map window", MapCommands::FormMap()},
        {"eagle-eye window", MapCommands::EagleEyeWindows()->Window()},
        {"list window's box", form.ListWindow->List},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.window);
        c.window->window()->activateWindow();
        c.window->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(WaitQt([&] { return QApplication::focusWidget() == c.window; }));
        bar->setValue(bar->maximum());
        QTest::keyClick(c.window, Qt::Key_PageUp);
        EXPECT_EQ(bar->value(), bar->maximum() - bar->pageStep()) << "PageUp scrolls one page up";
        QTest::keyClick(c.window, Qt::Key_PageUp);
        QTest::keyClick(c.window, Qt::Key_PageDown);
        EXPECT_EQ(bar->value(), bar->maximum() - bar->pageStep());
        QTest::keyClick(c.window, Qt::Key_PageDown);
        EXPECT_EQ(bar->value(), bar->maximum());
    }
}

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
