#include "datrova/widgets/Form1.h"

#include "datrova/FileLayer.h"
#include "datrova/widgets/MultiLineGrid.h"
#include "foundation/MacroSocket.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"
#include "platform/TextLines.h"
#include "platform/UiHooks.h"
#include "tests/support/IpcListener.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include <sched.h>
#include <sys/mount.h>

using namespace Datrova;
using TestSupport::Sjis;
using TestSupport::TempDir;

namespace {

// The desktop of these tests: every box is kept; a question takes the next of `answers`, and
// `answer` once they are used up.
class ScriptedDesktop : public Platform::HeadlessUiHooks {
public:
    std::deque<Platform::MessageResult> answers;

    Platform::MessageResult ShowMessage(const std::string& text, const std::string& caption, Platform::MessageIcon icon,
                                        Platform::MessageButtons buttons) override
    {
        const Platform::MessageResult usual = answer;
        if (buttons != Platform::MessageButtons::Ok && !answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        const Platform::MessageResult result = HeadlessUiHooks::ShowMessage(text, caption, icon, buttons);
        answer = usual;
        return result;
    }
};

ScriptedDesktop& Desktop()
{
    if (auto* scripted = dynamic_cast<ScriptedDesktop*>(&Platform::Ui()))
        return *scripted;
    auto made = std::make_unique<ScriptedDesktop>();
    made->quiet = true;
    ScriptedDesktop& desktop = *made;
    Platform::InstallUiHooks(std::move(made));
    return desktop;
}

QString U(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

class RecordingLink : public TClientLink {
public:
    TSendAnswer Send(const std::vector<std::string>& lines, const std::string&) override
    {
        sent.push_back(lines);
        return answers ? TSendAnswer::Taken : TSendAnswer::StartFailed;
    }
    std::vector<std::vector<std::string>> sent;
    bool answers = true;
};

class TestForm : public TForm1 {
public:
    using TForm1::TForm1;
    std::optional<QString> filterText;
    std::optional<QString> openName;
    std::optional<QString> AskFilterText() override { return filterText; }
    std::optional<QString> AskOpenFileName() override { return openName; }
};

// ---- a player's hands on the window ----

void ClickRow(TForm1& form, int row)
{
    const QRect at = form.ListView->visualRect(form.Model->index(row, 0));
    QTest::mouseClick(form.ListView->viewport(), Qt::LeftButton, {}, at.center());
}

void ClickHeader(TForm1& form, int column)
{
    QHeaderView* header = form.ListView->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
}

void RightClick(QWidget* target, QPoint at)
{
    QTest::mouseClick(target, Qt::RightButton, {}, at);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
    QApplication::sendEvent(target, &menu);
}

// Right-clicks the column's header: its filter menu pops up.
QMenu* RightClickHeader(TForm1& form, int column)
{
    QHeaderView* header = form.ListView->horizontalHeader();
    RightClick(header->viewport(), QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
    return form.FilterMenu->isVisible() ? form.FilterMenu : nullptr;
}

QMenu* RightClickRow(TForm1& form, int row)
{
    RightClick(form.ListView->viewport(), form.ListView->visualRect(form.Model->index(row, 0)).center());
    return form.ContextMenu->isVisible() ? form.ContextMenu : nullptr;
}

QAction* ItemOf(QMenu* menu, const QString& caption)
{
    for (QAction* a : menu->actions())
        if (a->text() == caption)
            return a;
    return nullptr;
}

// Clicks the item of a menu that is up.
bool Choose(QMenu* menu, const QString& caption)
{
    QAction* action = menu ? ItemOf(menu, caption) : nullptr;
    if (!action || !menu->isVisible())
        return false;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    return !menu->isVisible();
}

void ClickToolButton(TForm1& form, QAction* action)
{
    QToolBar* bar = form.findChild<QToolBar*>();
    QWidget* button = bar ? bar->widgetForAction(action) : nullptr;
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

TMultiLineInplaceEdit* OpenEditor(TForm1& form)
{
    for (auto* e : form.DetailGrid->findChildren<TMultiLineInplaceEdit*>())
        if (e->isVisible())
            return e;
    return nullptr;
}

// Types into the open cell editor: ASCII as keys, anything else as the input method's text.
void TypeInto(QWidget* editor, const QString& text)
{
    qsizetype from = 0;
    while (from < text.size()) {
        const bool ascii = text[from].unicode() < 0x80;
        qsizetype to = from;
        while (to < text.size() && (text[to].unicode() < 0x80) == ascii)
            ++to;
        if (ascii) {
            QTest::keyClicks(editor, text.mid(from, to - from));
        } else {
            QInputMethodEvent typed;
            typed.setCommitString(text.mid(from, to - from));
            QApplication::sendEvent(editor, &typed);
        }
        from = to;
    }
}

// The list's row whose first field is `name`; -1 when none.
int RowNamed(const TForm1& form, const std::string& name)
{
    for (int r = 0; r < form.Model->rowCount(); ++r)
        if (form.Csv->Visible[static_cast<std::size_t>(r)]->Field(0) == name)
            return r;
    return -1;
}

// Selects the list's row whose first field is `name`, opens the editor of its field `field` in
// the detail grid with Enter (the caret after the text) and types `text` into it.
TMultiLineInplaceEdit* TypeIntoCell(TForm1& form, const std::string& name, int field, const QString& text)
{
    const int row = RowNamed(form, name);
    if (row < 0)
        return nullptr;
    ClickRow(form, row);
    TQorGrid* grid = form.DetailGrid;
    grid->setFocus();
    grid->setCurrentCell(field, 1);
    QTest::keyClick(grid, Qt::Key_Return);
    TMultiLineInplaceEdit* editor = OpenEditor(form);
    if (editor)
        TypeInto(editor, text);
    return editor;
}

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Desktop().shown.clear();
        Desktop().answers.clear();
        Desktop().answer = Platform::MessageResult::Ok;
        // The program folder of the tests, as the program finds it.
        ::setenv("KARVEL_ROOT", dir.Path().c_str(), 1);
        folder = Platform::Fs::FromNative(dir.Path());
        folders = FoldersFor("/nonexistent/bin/");
        form = MakeForm(link);
    }
    void TearDown() override
    {
        if (form)
            form->ActionSave->setEnabled(false);
        TFileLayer::Install(nullptr);
        ::unsetenv("KARVEL_ROOT");
    }

    std::unique_ptr<TestForm> MakeForm(std::shared_ptr<TClientLink> with)
    {
        auto made = std::make_unique<TestForm>(folders, std::move(with));
        made->show();
        return made;
    }
    std::string Table(const std::string& text, const std::string& name = "t.csv")
    {
        dir.Write("bin/Data/" + name, text);
        return folder + "bin\\Data\\" + name;
    }
    std::string Cell(int row, int column) const
    {
        return Platform::Cp932::FromUtf8(form->Model->index(row, column).data().toString().toStdString()).value_or("?");
    }
    std::vector<std::string> ColumnTexts(int column) const
    {
        std::vector<std::string> out;
        for (int r = 0; r < form->Model->rowCount(); ++r)
            out.push_back(Cell(r, column));
        return out;
    }

    TempDir dir;
    std::string folder;
    TFolders folders;
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    std::unique_ptr<TestForm> form;
};

// Holds the first write of a table (not of its backup) until it is let go, and tells the UI
// thread, through its event loop, that the write has started. A write that waited 5 s in vain
// goes on and is marked, so that a save on the UI thread fails the test instead of hanging it.
// With `fail`, the writes of the table fail (no space) once let go.
class WriteGate : public TFileLayer {
public:
    bool WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode) override
    {
        if (path.find("backup") != std::string::npos)
            return TFileLayer::WriteAtomic(path, bytes, mode);
        const int now = ++inside;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (++writes == 1) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), started, Qt::QueuedConnection);
            std::unique_lock<std::mutex> lock(mutex_);
            if (!opened_.wait_for(lock, std::chrono::seconds(5), [this] { return open_; }))
                waitedInVain = true;
        }
        if (fail)
            errno = ENOSPC;
        const bool ok = !fail && TFileLayer::WriteAtomic(path, bytes, mode);
        --inside;
        return ok;
    }
    void Open()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }

    std::function<void()> started;   // runs on the UI thread
    std::atomic<int> inside{0}, most{0}, writes{0};
    std::atomic<bool> waitedInVain{false};
    bool fail = false;

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// Mounts a folder read-only for the calling thread and the threads it starts from now on (a
// mount namespace of its own), as a table on a read-only medium; `reason` says why not where
// the system does not allow it.
class ReadOnlyMount {
public:
    explicit ReadOnlyMount(const std::string& folder) : folder_(folder), reason(Mount()) {}
    ~ReadOnlyMount()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }

private:
    std::string Mount()
    {
        auto failed = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
        if (::unshare(CLONE_NEWNS) != 0)
            return failed("unshare(CLONE_NEWNS)");
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return failed("mount private");
        if (::mount(folder_.c_str(), folder_.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return failed("mount bind");
        mounted_ = true;
        if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            return failed("remount read-only");
        return {};
    }

    std::string folder_;
    bool mounted_ = false;

public:
    const std::string reason;
};

const std::string Spells = Sjis(
    "Datrova,項目名,compare\r\n名前,威力,土地\r\n1,0,0\r\n"
    "火花,12,東の丘\r\n水鏡,3,南の森\r\n火の粉,7,東の谷\r\n土壁,100,北の丘\r\n");

}  // namespace

TEST(DatrovaFolders, OwnFolderOrKarvelRoot)
{
    ::unsetenv("KARVEL_ROOT");
    TFolders own = FoldersFor("/opt/k/bin/");
    EXPECT_EQ(own.ClientFolder, "/opt/k/bin/..\\");
    EXPECT_EQ(own.DataPath, "/opt/k/bin/data");
    ::setenv("KARVEL_ROOT", "/tmp/root", 1);
    TFolders rooted = FoldersFor("/opt/k/bin/");
    ::unsetenv("KARVEL_ROOT");
    EXPECT_EQ(rooted.ClientFolder, "/tmp/root/");
    EXPECT_EQ(rooted.DataPath, "/tmp/root/bin\\data");
}

TEST_F(FormTest, CommandLineOpensTheFirstArgumentThatIsNoSwitch)
{
    Table(Spells, "魔法リスト.csv");
    const QString path = QString::fromStdString(dir.Path()) + U("bin/Data/魔法リスト.csv");
    const struct {
        const char* name;
        QStringList arguments;
        bool opens;
    } cases[] = {
        {"switch_then_path", {QStringLiteral("-x"), path}, true},
        {"empty_then_path", {QString(), path, QStringLiteral("other.csv")}, true},
        {"only_switches", {QStringLiteral("-x"), QStringLiteral("-y")}, false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = MakeForm(link);
        started->OpenCommandLine(c.arguments);
        EXPECT_EQ(started->windowTitle(), c.opens ? U("魔法リスト (Datrova)") : QStringLiteral("datrova"));
        EXPECT_EQ(started->Model->rowCount(), c.opens ? 4 : 0);
        EXPECT_TRUE(Desktop().shown.empty());
    }
}

TEST_F(FormTest, WindowMenusAndToolBar)
{
    EXPECT_EQ(form->windowTitle(), QStringLiteral("datrova"));
    EXPECT_EQ(form->size(), QSize(800, 600));
    EXPECT_EQ(form->ListView->font().family(), QStringLiteral("IPAPGothic"));
    EXPECT_EQ(form->ListView->font().pixelSize(), 15);
    EXPECT_EQ(form->DetailGrid->font().pointSize(), 11);

    auto captions = [](const QList<QAction*>& actions) {
        QStringList out;
        for (const QAction* a : actions)
            out << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return out;
    };
    const QList<QAction*> menus = form->menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    EXPECT_EQ(menus[0]->text(), U("ファイル(&F)"));
    EXPECT_EQ(captions(menus[0]->menu()->actions()),
              (QStringList{U("新規作成(&N)"), "-", U("開く(&O)"), U("上書き保存(&S)"), U("名前を付けて保存(&A)"), "-", U("終了(&X)")}));
    EXPECT_EQ(menus[1]->text(), U("編集(&E)"));
    EXPECT_EQ(captions(menus[1]->menu()->actions()), (QStringList{U("削除(&D)"), "-", U("最新の情報に更新(&U)")}));
    EXPECT_EQ(captions(form->findChild<QToolBar*>()->actions()),
              (QStringList{U("開く(&O)"), U("上書き保存(&S)"), U("最新のデータをマージ(&M)"), U("データ削除")}));
    EXPECT_EQ(captions(form->ContextMenu->actions()), QStringList{U("拾う")});

    const struct {
        QAction* action;
        const char* hint;
        bool enabled;
    } actions[] = {
        {form->ActionNewCreate, "新規作成", false},
        {form->ActionOpen, "開く", true},
        {form->ActionSave, "上書き保存", false},   // until a change
        {form->ActionUpdate, "最新のデータをマージ", true},
        {form->ActionGet, "このアイテムを拾うコマンドを Karvel に送信する", true},
    };
    for (const auto& a : actions) {
        EXPECT_EQ(a.action->statusTip(), U(a.hint));
        EXPECT_EQ(a.action->isEnabled(), a.enabled) << a.hint;
    }

    // "終了(&X)" closes the window.
    menus[0]->menu()->popup(form->mapToGlobal(QPoint(0, 0)));
    EXPECT_TRUE(Choose(menus[0]->menu(), U("終了(&X)")));
    EXPECT_FALSE(form->isVisible());
}

TEST_F(FormTest, OpensTheTableThroughTheCaseBlindDataFolder)
{
    Table(Spells);
    ASSERT_TRUE(form->OpenFile(folders.DataPath + "\\t.csv"));   // "data" finds "Data"
    EXPECT_EQ(form->Model->rowCount(), 4);
    EXPECT_EQ(form->Model->columnCount(), 3);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("t (Datrova)"));
    EXPECT_EQ(form->Model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), U("威力"));
    EXPECT_FALSE(form->ActionSave->isEnabled());
}

TEST_F(FormTest, ThreeHeaderClicksSortUpDownUpAndAFilterChangeEndsTheSort)
{
    form->OpenFile(Table(Spells));
    const std::vector<std::string> up{"3", "7", "12", "100"}, down{"100", "12", "7", "3"};
    ClickHeader(*form, 1);
    EXPECT_EQ(ColumnTexts(1), up);
    EXPECT_EQ(form->Model->Pictures[1], 2);
    ClickHeader(*form, 1);
    EXPECT_EQ(ColumnTexts(1), down);
    EXPECT_EQ(form->Model->Pictures[1], 1);
    ClickHeader(*form, 1);
    EXPECT_EQ(ColumnTexts(1), up);
    EXPECT_EQ(form->Model->Pictures[1], 2);
    EXPECT_FALSE(form->Model->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull());

    // A filter mark stays when another column is sorted; the other sort mark goes.
    form->filterText = U("丘");
    ASSERT_TRUE(Choose(RightClickHeader(*form, 2), U("フィルタ文字列を入力する")));
    EXPECT_EQ(form->Model->Pictures[2], 0);
    ClickHeader(*form, 1);
    ClickHeader(*form, 0);
    EXPECT_EQ(form->Model->Pictures[0], 2);
    EXPECT_EQ(form->Model->Pictures[1], -1);
    EXPECT_EQ(form->Model->Pictures[2], 0);

    // A filter change: back to the stored order, no sort marks.
    ASSERT_TRUE(Choose(RightClickHeader(*form, 2), U("フィルタ解除")));
    EXPECT_EQ(form->Model->Pictures, (std::vector<int>{-1, -1, -1}));
    EXPECT_TRUE(form->Model->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
    std::vector<std::string> stored;
    for (const auto& row : form->Csv->Rows)
        stored.push_back(row->Fields[0]);
    EXPECT_EQ(ColumnTexts(0), stored);
}

TEST_F(FormTest, TwoFiltersOneAKanjiCombine)
{
    form->OpenFile(Table(Spells));
    QMenu* menu = RightClickHeader(*form, 0);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().size(), 3 + 4);   // clear, input, separator, the four names
    EXPECT_TRUE(ItemOf(menu, U("フィルタ解除"))->isChecked());
    form->filterText = U("火");
    ASSERT_TRUE(Choose(menu, U("フィルタ文字列を入力する")));
    EXPECT_EQ(ColumnTexts(0), (std::vector<std::string>{Sjis("火の粉"), Sjis("火花")}));
    EXPECT_EQ(form->Model->Pictures[0], 0);

    ASSERT_TRUE(Choose(RightClickHeader(*form, 2), U("東の丘")));
    EXPECT_EQ(ColumnTexts(0), std::vector<std::string>{Sjis("火花")});
    menu = RightClickHeader(*form, 2);
    EXPECT_TRUE(ItemOf(menu, U("東の丘"))->isChecked());
    EXPECT_FALSE(ItemOf(menu, U("フィルタ解除"))->isChecked());
    menu->hide();

    // A text with no code page 932 form is refused, and the filters stay.
    form->filterText = QString::fromUtf8("\xF0\x9F\x98\x80");
    ASSERT_TRUE(Choose(RightClickHeader(*form, 0), U("フィルタ文字列を入力する")));
    EXPECT_EQ(form->Model->rowCount(), 1);
    EXPECT_EQ(Desktop().shown.size(), 1u);
    // An empty text clears the column's filter.
    form->filterText = QString();
    ASSERT_TRUE(Choose(RightClickHeader(*form, 0), U("フィルタ文字列を入力する")));
    EXPECT_EQ(ColumnTexts(0), (std::vector<std::string>{Sjis("火花")}));
    EXPECT_EQ(form->Model->Pictures, (std::vector<int>{-1, -1, 0}));
}

TEST_F(FormTest, FilterMenuOfFortyValuesListsThirtyAndDoublesAmpersands)
{
    std::string text = "Datrova\r\n";
    for (int i = 0; i < 40; ++i)
        text += "v" + std::to_string(100 + i) + ",A&B\r\n";
    form->OpenFile(Table(text));
    QMenu* menu = RightClickHeader(*form, 0);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 3 + 30);
    EXPECT_EQ(menu->actions().at(3)->text(), QStringLiteral("v100"));
    EXPECT_EQ(menu->actions().back()->text(), QStringLiteral("v129"));
    menu->hide();
    menu = RightClickHeader(*form, 1);
    ASSERT_EQ(menu->actions().size(), 3 + 1);
    ASSERT_TRUE(Choose(menu, QStringLiteral("A&&B")));
    EXPECT_EQ(form->Csv->Columns[1].Filter, "A&B");
    EXPECT_EQ(form->Model->rowCount(), 40);
}

TEST_F(FormTest, EditThenCloseAsksAndNoLeavesTheFileAsItWas)
{
    const std::string path = Table(Spells);
    const std::string before = dir.Read("bin/Data/t.csv");
    form->OpenFile(path);
    ClickRow(*form, 0);
    TQorGrid* grid = form->DetailGrid;
    grid->setCurrentCell(2, 1);
    QTest::keyClick(grid, Qt::Key_Return);   // Enter opens the editor, the caret after the text
    TMultiLineInplaceEdit* editor = OpenEditor(*form);
    ASSERT_NE(editor, nullptr);
    QInputMethodEvent typed;   // kanji come through the input method
    typed.setCommitString(U("のはるか向こうの長い長い道"));
    QApplication::sendEvent(editor, &typed);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    const std::string edited = Sjis("東の谷のはるか向こうの長い長い道");
    EXPECT_EQ(form->Csv->Visible[0]->Fields[2], edited);
    EXPECT_EQ(Cell(0, 2), edited);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    // The list's column widths follow the edit: the widest text × 1.3 + 20.
    const int widest = QFontMetrics(form->ListView->font()).horizontalAdvance(TForm1::ToQt(edited));
    EXPECT_EQ(form->ListView->columnWidth(2), static_cast<int>(std::trunc(widest * 1.3)) + 20);

    Desktop().answer = Platform::MessageResult::Cancel;
    EXPECT_FALSE(form->close());
    EXPECT_EQ(Desktop().shown.back().text, Sjis("変更されています。保存しますか？"));
    EXPECT_EQ(Desktop().shown.back().buttons, Platform::MessageButtons::YesNoCancel);
    Desktop().answer = Platform::MessageResult::No;
    EXPECT_TRUE(form->close());
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), before);
}

// A row nobody edited is written back byte for byte, a field that ends in a lone lead byte too.
TEST_F(FormTest, ARowEndingInALoneLeadByteIsSavedAsItWasRead)
{
    const std::string lone = "gamma,plain,end\x83\r\n";
    form->OpenFile(Table("Datrova\r\nalpha,x,1\r\nbeta,y,2\r\n" + lone));
    ASSERT_EQ(form->Model->rowCount(), 3);
    ClickRow(*form, 0);
    TQorGrid* grid = form->DetailGrid;
    grid->setCurrentCell(1, 1);
    QTest::keyClick(grid, Qt::Key_Return);
    TMultiLineInplaceEdit* editor = OpenEditor(*form);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("z"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    ASSERT_TRUE(form->ActionSave->isEnabled());
    ClickToolButton(*form, form->ActionSave);
    EXPECT_FALSE(form->ActionSave->isEnabled());
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), "Datrova\r\nalpha,xz,1\r\nbeta,y,2\r\n" + lone);

    // Read back, the row is the same row.
    ASSERT_TRUE(form->OpenFile(folder + "bin\\Data\\t.csv"));
    EXPECT_EQ(form->Csv->Visible[2]->Fields, (std::vector<std::string>{"gamma", "plain", "end\x83"}));
}

// A table another program wrote, with a line the format cannot read as written: opening says
// once which line and why, the rows after it are shown, and an edit of another row saved with
// 上書き保存 changes that row only: every other line is written back as it was read.
TEST_F(FormTest, ALineTheFormatCannotReadIsReportedOnceAndSavedAsItWasRead)
{
    const std::string head = Sjis("Datrova,項目名,compare\r\n名前,威力,回数,効果,土地,地域,日付,備考\r\n1,0,0,0,0,0,0,0\r\n");
    const std::string edited = Sjis("朝露の歌,2,1,眠りを払う,ミラン,東の丘,2026/03/01,");
    const std::string after = Sjis("風の歌,3,1,足を速める,ミラン,西の浜,2026/03/04,\r\n");
    struct Case {
        std::string line;
        std::string why;
        std::string effect;   // what the list shows of the line's 効果
    };
    const std::vector<Case> cases = {
        {Sjis("雪解けの歌,4,2,疲れ") + std::string(1, '\0') + Sjis("を癒やす,ミラン,南の森,2026/03/02,"),
         Sjis("NUL 文字があります"), Sjis("疲れ")},
        {Sjis("雪解けの歌,4,2,\"傷を減らす,ミラン,南の森,2026/03/02,重ね掛け不可"), Sjis("引用符が閉じていません"),
         Sjis("傷を減らす,ミラン,南の森,2026/03/02,重ね掛け不")},
        {Sjis("雪解けの歌,4,2,\"ab\"cd,ミラン,南の森,2026/03/02,x"),
         Sjis("閉じた引用符の後に文字があります、列が項目名の行より多くあります (9 列、項目名は 8 列)"), "ab"},
    };
    auto sorted = [](const std::string& text) {
        std::vector<std::string> lines = TextLines(text);
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        Desktop().shown.clear();
        const std::string text = head + edited + "\r\n" + c.line + "\r\n" + after;
        ASSERT_TRUE(form->OpenFile(Table(text)));
        ASSERT_EQ(Desktop().shown.size(), 1u);
        EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Warning);
        const std::string& box = Desktop().shown[0].text;
        const std::string last = "\n5" + Sjis(" 行目: ") + c.why;
        EXPECT_EQ(box.substr(box.size() - std::min(box.size(), last.size())), last) << box;
        ASSERT_EQ(form->Model->rowCount(), 3);   // the row after the line is shown too
        const int bent = RowNamed(*form, Sjis("雪解けの歌"));
        ASSERT_GE(bent, 0);
        EXPECT_EQ(Cell(bent, 3), c.effect);

        TMultiLineInplaceEdit* editor = TypeIntoCell(*form, Sjis("朝露の歌"), 7, QStringLiteral("ok"));
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        ClickToolButton(*form, form->ActionSave);
        EXPECT_FALSE(form->ActionSave->isEnabled());
        const std::string saved = dir.Read("bin/Data/t.csv");
        EXPECT_EQ(sorted(saved), sorted(head + edited + "ok\r\n" + c.line + "\r\n" + after));
        EXPECT_EQ(dir.Read("bin/Data/backup/t.csv"), text);
        EXPECT_EQ(Desktop().shown.size(), 1u);   // saving says nothing more
    }

    // Many such lines: the box lists the first twenty and counts the others.
    std::string many = "Datrova\r\n";
    for (int i = 0; i < 25; ++i)
        many += "r" + std::to_string(i) + ",\"open\r\n";
    Desktop().shown.clear();
    ASSERT_TRUE(form->OpenFile(Table(many)));
    ASSERT_EQ(Desktop().shown.size(), 1u);
    const std::string& box = Desktop().shown[0].text;
    EXPECT_NE(box.find("\n21" + Sjis(" 行目: 引用符が閉じていません")), std::string::npos) << box;
    EXPECT_EQ(box.find("\n22" + Sjis(" 行目")), std::string::npos) << box;
    EXPECT_EQ(box.substr(box.rfind('\n')), "\n" + Sjis("ほか 5 行"));
}

// 上書き保存 writes on a worker while the window goes on serving its events; a save asked for
// meanwhile waits for the running one, and then has nothing left to write (the backup keeps the
// table from before the change); a save that fails says so and keeps the file.
TEST_F(FormTest, SavingRunsOffTheUiThreadASecondSaveWaitsAndAFailureKeepsTheFile)
{
    form->OpenFile(Table(Spells));
    ClickRow(*form, 0);
    ClickToolButton(*form, form->ActionDeleteData);
    ASSERT_TRUE(form->ActionSave->isEnabled());

    WriteGate gate;
    bool servedWhileWriting = false, secondSaved = false;
    gate.started = [&] {
        servedWhileWriting = true;
        // The second save's wait lets the first write go on.
        QTimer::singleShot(0, form.get(), [&] { gate.Open(); });
        form->ActionSave->trigger();
        secondSaved = !form->ActionSave->isEnabled();
    };
    TFileLayer::Install(&gate);
    ClickToolButton(*form, form->ActionSave);
    TFileLayer::Install(nullptr);
    EXPECT_FALSE(gate.waitedInVain.load());
    EXPECT_TRUE(servedWhileWriting);
    EXPECT_TRUE(secondSaved);
    EXPECT_EQ(gate.writes.load(), 1);
    EXPECT_EQ(gate.most.load(), 1);
    EXPECT_FALSE(form->ActionSave->isEnabled());
    EXPECT_TRUE(Desktop().shown.empty());
    const std::string saved = dir.Read("bin/Data/t.csv");
    EXPECT_EQ(saved.find(Sjis("火の粉")), std::string::npos);
    EXPECT_EQ(dir.Read("bin/Data/backup/t.csv"), Spells);

    ClickRow(*form, 0);
    ClickToolButton(*form, form->ActionDeleteData);
    class Failing : public TFileLayer {
        bool WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode) override
        {
            if (path.find("backup") != std::string::npos)
                return TFileLayer::WriteAtomic(path, bytes, mode);
            errno = ENOSPC;
            return false;
        }
    } failing;
    TFileLayer::Install(&failing);
    ClickToolButton(*form, form->ActionSave);
    TFileLayer::Install(nullptr);
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Error);
    EXPECT_EQ(Desktop().shown[0].text.rfind(Sjis("保存できませんでした: "), 0), 0u);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), saved);

    // A change made while a save writes (here by the program: input waits meanwhile) is still
    // unsaved afterwards, and the save asked for meanwhile writes it.
    ClickRow(*form, 0);
    ClickToolButton(*form, form->ActionDeleteData);
    WriteGate during;
    during.started = [&] {
        QTimer::singleShot(0, form.get(), [&] { during.Open(); });
        ClickRow(*form, 0);
        form->GridEditSetEditText(1, 1, QStringLiteral("2"));
        form->ActionSave->trigger();
    };
    TFileLayer::Install(&during);
    ClickToolButton(*form, form->ActionSave);
    TFileLayer::Install(nullptr);
    EXPECT_EQ(during.writes.load(), 2);
    EXPECT_FALSE(form->ActionSave->isEnabled());
}

// A close that reaches the window while 上書き保存 writes (the window manager's, or the
// program's: input waits meanwhile) waits for the save and asks nothing when it saved every
// change, so the backup keeps the table from before the change. When that save fails, the
// window stays open and says why.
TEST_F(FormTest, ACloseDuringASaveWaitsForItAndAsksOnlyAboutWhatIsStillUnsaved)
{
    Desktop().answer = Platform::MessageResult::Yes;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the save fails" : "the save succeeds");
        form = MakeForm(link);
        form->OpenFile(Table(Spells));
        ClickRow(*form, 0);
        ClickToolButton(*form, form->ActionDeleteData);
        Desktop().shown.clear();
        WriteGate gate;
        gate.fail = fails;
        std::optional<bool> closed;
        gate.started = [&] {
            QTimer::singleShot(0, form.get(), [&] { gate.Open(); });
            closed = form->close();
        };
        TFileLayer::Install(&gate);
        ClickToolButton(*form, form->ActionSave);
        TFileLayer::Install(nullptr);
        EXPECT_FALSE(gate.waitedInVain.load());
        ASSERT_TRUE(closed.has_value());
        EXPECT_EQ(*closed, !fails);
        EXPECT_EQ(form->isVisible(), fails);
        EXPECT_EQ(gate.writes.load(), 1);
        EXPECT_EQ(dir.Read("bin/Data/backup/t.csv"), Spells);
        EXPECT_EQ(form->ActionSave->isEnabled(), fails);
        if (fails) {
            ASSERT_EQ(Desktop().shown.size(), 1u);
            EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Error);
            EXPECT_EQ(dir.Read("bin/Data/t.csv"), Spells);
        } else {
            EXPECT_TRUE(Desktop().shown.empty()) << Desktop().shown[0].text;
            EXPECT_EQ(dir.Read("bin/Data/t.csv").find(Sjis("火の粉")), std::string::npos);
        }
    }
}

// What the player typed into a cell and has not ended yet is part of the table on every road
// that saves, replaces, reorders or ends it: the editor hands its text to its own row first.
// The text is typed with the keyboard into the grid's editor, then the road is taken.
TEST_F(FormTest, AnOpenCellEditorsTextIsTakenFirstOnEveryRoad)
{
    const std::string edited = Sjis("南の森X");
    const std::string editedLine = Sjis("水鏡,3,南の森X");
    const std::string row = Sjis("水鏡");
    auto rowNamed = [this](const std::string& name) -> const TCsvRow* {
        for (const auto& r : form->Csv->Rows)
            if (r->Field(0) == name)
                return r.get();
        return nullptr;
    };
    auto fieldOf = [&](const std::string& name) {
        const TCsvRow* r = rowNamed(name);
        return r ? r->Field(2) : std::string("(no row)");
    };
    auto saved = [this] { return dir.Read("bin/Data/t.csv"); };
    // Holds the merge's save until its progress box shows, as on a table that takes a while.
    WriteGate slow;
    slow.started = [&] {
        QTimer* poll = new QTimer(form.get());
        QObject::connect(poll, &QTimer::timeout, form.get(), [&, poll] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->inherits("QProgressDialog")) {
                    poll->deleteLater();
                    slow.Open();
                    return;
                }
        });
        poll->start(20);
    };

    const struct {
        const char* name;
        std::function<void()> road;
        std::function<void()> check;
        bool changedBefore = false;   // a row deleted before the edit (上書き保存 is enabled)
    } roads[] = {
        {"merge_with_update_file",
         [&] {
             dir.Write("bin/Data/t.udt", Sjis("風読み,5,西の浜\r\n"));
             ClickToolButton(*form, form->ActionUpdate);
         },
         [&] {
             // Taken before the merge, and saved with it.
             EXPECT_EQ(fieldOf(row), edited);
             EXPECT_NE(saved().find(editedLine), std::string::npos);
             EXPECT_NE(saved().find(Sjis("風読み,5,西の浜")), std::string::npos);
             EXPECT_FALSE(form->ActionSave->isEnabled());
         }},
        {"merge_that_shows_its_progress_box",
         [&] {
             dir.Write("bin/Data/t.udt", Sjis("風読み,5,西の浜\r\n"));
             TFileLayer::Install(&slow);
             ClickToolButton(*form, form->ActionUpdate);
             TFileLayer::Install(nullptr);
             EXPECT_FALSE(slow.waitedInVain.load());
         },
         [&] {
             EXPECT_EQ(fieldOf(row), edited);
             EXPECT_NE(saved().find(editedLine), std::string::npos);
             EXPECT_FALSE(form->ActionSave->isEnabled());
         }},
        {"merge_without_update_file", [&] { ClickToolButton(*form, form->ActionUpdate); },
         [&] {
             EXPECT_EQ(fieldOf(row), edited);
             EXPECT_EQ(saved(), Spells);
             EXPECT_TRUE(form->ActionSave->isEnabled());
         }},
        {"save_after_an_earlier_change", [&] { ClickToolButton(*form, form->ActionSave); },
         [&] {
             EXPECT_NE(saved().find(editedLine), std::string::npos);
             EXPECT_EQ(saved().find(Sjis("土壁")), std::string::npos);
             EXPECT_FALSE(form->ActionSave->isEnabled());
         },
         true},
        {"close_asks_and_cancel_keeps_the_window",
         [&] {
             Desktop().answer = Platform::MessageResult::Cancel;
             EXPECT_FALSE(form->close());
         },
         [&] {
             ASSERT_FALSE(Desktop().shown.empty());
             EXPECT_EQ(Desktop().shown.back().text, Sjis("変更されています。保存しますか？"));
             EXPECT_EQ(fieldOf(row), edited);
             EXPECT_TRUE(form->ActionSave->isEnabled());
         }},
        {"close_asks_and_yes_saves",
         [&] {
             Desktop().answer = Platform::MessageResult::Yes;
             EXPECT_TRUE(form->close());
         },
         [&] {
             ASSERT_EQ(Desktop().shown.size(), 1u);
             EXPECT_NE(saved().find(editedLine), std::string::npos);
         }},
        {"open_another_table_asks_and_yes_saves",
         [&] {
             Table("Datrova\r\nz\r\n", "u.csv");
             form->openName = QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/u.csv");
             Desktop().answer = Platform::MessageResult::Yes;
             ClickToolButton(*form, form->ActionOpen);
         },
         [&] {
             ASSERT_EQ(Desktop().shown.size(), 1u);
             EXPECT_NE(saved().find(editedLine), std::string::npos);
             EXPECT_EQ(form->windowTitle(), QStringLiteral("u (Datrova)"));
         }},
        {"reload_the_table_asks_and_cancel_keeps_the_edit",
         [&] {
             form->openName = QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv");
             Desktop().answer = Platform::MessageResult::Cancel;
             ClickToolButton(*form, form->ActionOpen);
         },
         [&] {
             ASSERT_EQ(Desktop().shown.size(), 1u);
             EXPECT_EQ(fieldOf(row), edited);
             EXPECT_TRUE(form->ActionSave->isEnabled());
         }},
        {"delete_the_row", [&] { ClickToolButton(*form, form->ActionDeleteData); },
         [&] {
             // The text went with its row and never reaches the row selected next, also once
             // the player moves on.
             EXPECT_EQ(rowNamed(row), nullptr);
             ClickRow(*form, 0);
             ClickRow(*form, 1);
             for (const auto& r : form->Csv->Rows)
                 EXPECT_EQ(r->Field(2).find('X'), std::string::npos) << r->Field(0);
             EXPECT_TRUE(form->ActionSave->isEnabled());
         }},
        {"sort", [&] { ClickHeader(*form, 1); },
         [&] {
             EXPECT_EQ(fieldOf(row), edited);
             EXPECT_TRUE(form->ActionSave->isEnabled());
         }},
        {"filter",
         [&] {
             form->filterText = U("丘");
             ASSERT_TRUE(Choose(RightClickHeader(*form, 2), U("フィルタ文字列を入力する")));
         },
         [&] {
             EXPECT_EQ(fieldOf(row), edited);
             EXPECT_EQ(form->Model->rowCount(), 2);
             EXPECT_TRUE(form->ActionSave->isEnabled());
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        std::filesystem::remove_all(dir.Path() + "bin/Data");
        Desktop().shown.clear();
        form = MakeForm(link);
        ASSERT_TRUE(form->OpenFile(Table(Spells)));
        if (road.changedBefore) {
            const std::vector<std::string> names = ColumnTexts(0);
            ClickRow(*form, static_cast<int>(std::find(names.begin(), names.end(), Sjis("土壁")) - names.begin()));
            ClickToolButton(*form, form->ActionDeleteData);
        }
        const std::vector<std::string> names = ColumnTexts(0);
        const auto at = std::find(names.begin(), names.end(), row) - names.begin();
        ClickRow(*form, static_cast<int>(at));
        TQorGrid* grid = form->DetailGrid;
        grid->setFocus();
        grid->setCurrentCell(2, 1);
        QTest::keyClick(grid, Qt::Key_Return);   // Enter opens the editor, the caret after the text
        TMultiLineInplaceEdit* editor = OpenEditor(*form);
        ASSERT_NE(editor, nullptr);
        QTest::keyClicks(editor, QStringLiteral("X"));
        ASSERT_EQ(fieldOf(row), Sjis("南の森"));   // nothing handed over yet

        road.road();
        EXPECT_EQ(OpenEditor(*form), nullptr);
        road.check();
        if (form)
            form->ActionSave->setEnabled(false);
    }
}

// A text typed into a cell with a character that code page 932 lacks cannot go into the table:
// every road that takes the editor's text shows the warning and stops there, with the whole text
// still in the editor and that character selected, so the player can change it; once changed,
// nothing of what was typed is lost.
TEST_F(FormTest, ATextTheTableCannotHoldStopsEveryRoadAndStaysInTheEditor)
{
    const QString typed = U("LONG NOTE typed by the player €");
    const std::string water = Sjis("水鏡");
    auto fileMenu = [this] { return form->menuBar()->actions().at(0)->menu(); };
    const struct {
        const char* name;
        std::function<void()> road;
        std::function<void()> stopped;   // what shows that the road went no further
    } roads[] = {
        {"close (Alt+F4)", [&] { EXPECT_FALSE(form->close()); }, [&] { EXPECT_TRUE(form->isVisible()); }},
        {"menu 終了", [&] {
             fileMenu()->popup(form->mapToGlobal(QPoint(0, 0)));
             EXPECT_TRUE(Choose(fileMenu(), U("終了(&X)")));
         },
         [&] { EXPECT_TRUE(form->isVisible()); }},
        {"tool bar 上書き保存", [&] { ClickToolButton(*form, form->ActionSave); },
         [&] { EXPECT_EQ(dir.Read("bin/Data/t.csv"), Spells); }},
        {"menu 上書き保存", [&] {
             fileMenu()->popup(form->mapToGlobal(QPoint(0, 0)));
             EXPECT_TRUE(Choose(fileMenu(), U("上書き保存(&S)")));
         },
         [&] { EXPECT_EQ(dir.Read("bin/Data/t.csv"), Spells); }},
        {"merge", [&] {
             dir.Write("bin/Data/t.udt", Sjis("風読み,5,西の浜\r\n"));
             ClickToolButton(*form, form->ActionUpdate);
         },
         [&] {
             EXPECT_EQ(dir.Read("bin/Data/t.udt"), Sjis("風読み,5,西の浜\r\n"));
             EXPECT_EQ(form->Model->rowCount(), 4);
         }},
        {"open the table again", [&] {
             form->openName = QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv");
             ClickToolButton(*form, form->ActionOpen);
         },
         [&] { EXPECT_EQ(form->Csv->Visible.size(), 4u); }},
        {"sort", [&] { ClickHeader(*form, 1); }, [&] { EXPECT_EQ(form->Model->Pictures[1], -1); }},
        {"filter", [&] { ASSERT_TRUE(Choose(RightClickHeader(*form, 2), U("東の丘"))); },
         [&] {
             EXPECT_EQ(form->Csv->Columns[2].Filter, "");
             EXPECT_EQ(form->Model->rowCount(), 4);
         }},
        {"delete", [&] { ClickToolButton(*form, form->ActionDeleteData); },
         [&] { EXPECT_EQ(form->Model->rowCount(), 4); }},
        {"another row", [&] { ClickRow(*form, form->SelectedIndex() == 0 ? 1 : 0); },
         [&] { EXPECT_EQ(form->Csv->Visible[static_cast<std::size_t>(form->SelectedIndex())]->Field(0), water); }},
        {"Shift+Enter", [&] { QTest::keyClick(OpenEditor(*form), Qt::Key_Return, Qt::ShiftModifier); }, [] {}},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        std::filesystem::remove_all(dir.Path() + "bin/Data");
        form = MakeForm(link);
        ASSERT_TRUE(form->OpenFile(Table(Spells)));
        TMultiLineInplaceEdit* editor = TypeIntoCell(*form, water, 2, typed);
        ASSERT_NE(editor, nullptr);
        Desktop().shown.clear();
        Desktop().answer = Platform::MessageResult::Cancel;

        road.road();
        road.stopped();
        ASSERT_EQ(Desktop().shown.size(), 1u);
        EXPECT_EQ(Desktop().shown[0].text,
                  Sjis("この文字列はこの表の文字コードで表せません。選択した文字を直してください (入力した文字列はそのまま残っています)。"));
        EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Warning);
        ASSERT_EQ(OpenEditor(*form), editor);
        EXPECT_EQ(editor->toPlainText(), U("南の森") + typed);
        EXPECT_EQ(editor->textCursor().selectedText(), U("€"));
        EXPECT_EQ(form->Csv->Visible[static_cast<std::size_t>(form->SelectedIndex())]->Field(2), Sjis("南の森"));

        // The player types over the character, ends the edit and closes the window, saving.
        TypeInto(editor, U("E"));
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        EXPECT_EQ(OpenEditor(*form), nullptr);
        Desktop().answer = Platform::MessageResult::Yes;
        EXPECT_TRUE(form->close());
        EXPECT_NE(dir.Read("bin/Data/t.csv").find(Sjis("水鏡,3,\"南の森LONG NOTE typed by the player E\"\r\n")), std::string::npos);
    }
}

// The edit in the cell editor that is still open may be the only change: 上書き保存 shows that
// there is something to save (tool bar and menu), and saving takes the editor's text first.
// Esc takes the edit back, and with it the mark.
TEST_F(FormTest, AnEditInTheOpenCellEditorEnablesSaveAndTheSaveTakesIt)
{
    QToolBar* bar = form->findChild<QToolBar*>();
    auto fileMenu = [this] { return form->menuBar()->actions().at(0)->menu(); };
    const struct {
        const char* name;
        std::function<void()> save;
    } roads[] = {
        {"tool bar", [&] {
             ASSERT_TRUE(form->findChild<QToolBar*>()->widgetForAction(form->ActionSave)->isEnabled());
             ClickToolButton(*form, form->ActionSave);
         }},
        {"menu", [&] {
             fileMenu()->popup(form->mapToGlobal(QPoint(0, 0)));
             ASSERT_TRUE(ItemOf(fileMenu(), U("上書き保存(&S)"))->isEnabled());
             EXPECT_TRUE(Choose(fileMenu(), U("上書き保存(&S)")));
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        std::filesystem::remove_all(dir.Path() + "bin/Data");
        form = MakeForm(link);
        ASSERT_TRUE(form->OpenFile(Table(Spells)));
        bar = form->findChild<QToolBar*>();
        TMultiLineInplaceEdit* editor = TypeIntoCell(*form, Sjis("水鏡"), 2, U("の奥"));
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(form->ActionSave->isEnabled());
        EXPECT_TRUE(bar->widgetForAction(form->ActionSave)->isEnabled());

        road.save();
        EXPECT_EQ(OpenEditor(*form), nullptr);
        EXPECT_NE(dir.Read("bin/Data/t.csv").find(Sjis("水鏡,3,南の森の奥")), std::string::npos);
        EXPECT_EQ(dir.Read("bin/Data/backup/t.csv"), Spells);
        EXPECT_FALSE(form->ActionSave->isEnabled());
        EXPECT_TRUE(Desktop().shown.empty());
    }

    // Typed, then taken back with Esc: nothing to save again.
    TMultiLineInplaceEdit* editor = TypeIntoCell(*form, Sjis("土壁"), 1, QStringLiteral("0"));
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(form->ActionSave->isEnabled());
    EXPECT_TRUE(form->close());
    EXPECT_TRUE(Desktop().shown.empty());
}

// Two windows on one table: A saves its edit, then B, which read the table before, saves its own.
// B's save asks first: "はい" reads the table again and makes B's changes on it (A's edit stays),
// "いいえ" writes B's table over it, Cancel writes nothing. Changes that the table read again
// cannot take (A changed the same row) are not made on it: B says so and keeps its own table. A
// merge into a table changed on disk asks the same. Writing over a read-only table, by a save or
// a merge, asks too.
TEST_F(FormTest, ASaveOverATableChangedOnDiskAsksFirst)
{
    using Platform::MessageResult;
    const std::string changedQuestion =
        Sjis(" は読み込んだ後でほかのプログラムに変更されています。\nファイルを読み込み直して、この画面での変更を加えますか？\n(「いいえ」: この画面の内容で上書きします)");
    const std::string editA = Sjis("火花,12,東の丘A"), editB = Sjis("水鏡,3,南の森B"), sameRowB = Sjis("火花,12,東の丘B");
    const std::string merged = Sjis("風読み,5,西の浜");
    auto has = [this](const std::string& line) { return dir.Read("bin/Data/t.csv").find(line) != std::string::npos; };
    const struct {
        const char* name;
        bool sameRow;                            // B edits the row A edited
        std::deque<MessageResult> answers;       // B's boxes, in order
        std::function<void(TForm1&)> bRoad;      // how B writes
        std::vector<std::string> inFile, notInFile;
        bool bStillChanged;                      // B's 上書き保存 stays enabled
        std::size_t boxes;
    } cases[] = {
        {"save, reload and keep", false, {MessageResult::Yes}, [](TForm1& b) { ClickToolButton(b, b.ActionSave); },
         {editA, editB}, {}, false, 1},
        {"another row deleted and the row changed again, reload and keep", false, {MessageResult::Yes},
         [](TForm1& b) {
             ClickRow(b, RowNamed(b, Sjis("土壁")));
             ClickToolButton(b, b.ActionDeleteData);
             TMultiLineInplaceEdit* editor = TypeIntoCell(b, Sjis("水鏡"), 1, QStringLiteral("3"));
             ASSERT_NE(editor, nullptr);
             QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
             ClickToolButton(b, b.ActionSave);
         },
         {editA, Sjis("水鏡,33,南の森B")}, {Sjis("土壁"), editB}, false, 1},
        {"save, overwrite", false, {MessageResult::No}, [](TForm1& b) { ClickToolButton(b, b.ActionSave); },
         {editB}, {editA}, false, 1},
        {"save, cancel", false, {MessageResult::Cancel}, [](TForm1& b) { ClickToolButton(b, b.ActionSave); },
         {editA}, {editB}, true, 1},
        {"close, save, reload and keep", false, {MessageResult::Yes, MessageResult::Yes},
         [](TForm1& b) { EXPECT_TRUE(b.close()); }, {editA, editB}, {}, false, 2},
        {"the same row, reload", true, {MessageResult::Yes}, [](TForm1& b) { ClickToolButton(b, b.ActionSave); },
         {editA}, {sameRowB}, true, 2},
        {"merge, reload and keep", false, {MessageResult::Yes}, [&](TForm1& b) {
             dir.Write("bin/Data/t.udt", merged + "\r\n");
             ClickToolButton(b, b.ActionUpdate);
         },
         {editA, editB, merged}, {}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.Path() + "bin/Data");
        Desktop().shown.clear();
        const std::string path = Table(Spells);
        form = MakeForm(link);   // B
        ASSERT_TRUE(form->OpenFile(path));
        {
            auto a = MakeForm(link);
            ASSERT_TRUE(a->OpenFile(path));
            TMultiLineInplaceEdit* editor = TypeIntoCell(*a, Sjis("火花"), 2, QStringLiteral("A"));
            ASSERT_NE(editor, nullptr);
            QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
            ClickToolButton(*a, a->ActionSave);
            ASSERT_TRUE(has(editA));
        }
        TMultiLineInplaceEdit* editor = TypeIntoCell(*form, Sjis(c.sameRow ? "火花" : "水鏡"), 2, QStringLiteral("B"));
        ASSERT_NE(editor, nullptr);
        QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
        Desktop().answers = c.answers;
        c.bRoad(*form);
        ASSERT_EQ(Desktop().shown.size(), c.boxes);
        const auto& asked = Desktop().shown[c.boxes == 2 && !c.sameRow ? 1 : 0];
        EXPECT_EQ(asked.text, Platform::Fs::Shown(path) + changedQuestion);
        EXPECT_EQ(asked.buttons, Platform::MessageButtons::YesNoCancel);
        if (c.sameRow) {
            EXPECT_EQ(Desktop().shown[1].text,
                      Sjis("ファイルを読み込み直すと、この画面での変更のうち 1 件を加えられません (ほかのプログラムがその行を変更または削除しています)。ファイルには何も書き込んでいません。"));
        }
        for (const std::string& line : c.inFile)
            EXPECT_TRUE(has(line)) << line;
        for (const std::string& line : c.notInFile)
            EXPECT_FALSE(has(line)) << line;
        EXPECT_EQ(form->ActionSave->isEnabled(), c.bStillChanged);
        if (form->isVisible()) {
            // What B shows is what it has: its own edit, and A's once it read the table again.
            std::vector<std::string> lines;
            for (const TCsvRow* row : form->Csv->Visible)
                lines.push_back(row->Field(0) + "," + row->Field(1) + "," + row->Field(2));
            for (const std::string& line : c.inFile) {
                if (line != editA || !c.bStillChanged) {
                    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
                }
            }
            if (c.sameRow) {
                EXPECT_NE(std::find(lines.begin(), lines.end(), sameRowB), lines.end());
            }
            // After a save, the row B edited is still selected (a merge shows the table anew,
            // with nothing selected).
            if (std::string_view(c.name).rfind("merge", 0) != 0) {
                ASSERT_GE(form->SelectedIndex(), 0);
                EXPECT_EQ(form->Csv->Visible[static_cast<std::size_t>(form->SelectedIndex())]->Field(0),
                          Sjis(c.sameRow ? "火花" : "水鏡"));
            }
        }
    }

    // A table the player made read-only: "いいえ" (the default) writes nothing, "はい" writes over
    // it and it stays read-only.
    std::filesystem::remove_all(dir.Path() + "bin/Data");
    Desktop().shown.clear();
    const std::string path = Table(Spells);
    form = MakeForm(link);
    ASSERT_TRUE(form->OpenFile(path));
    const std::string native = dir.Path() + "bin/Data/t.csv";
    std::filesystem::permissions(native, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                             std::filesystem::perms::others_read);
    TMultiLineInplaceEdit* editor = TypeIntoCell(*form, Sjis("水鏡"), 2, QStringLiteral("B"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    Desktop().answers = {MessageResult::No};
    ClickToolButton(*form, form->ActionSave);
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].text, Platform::Fs::Shown(path) + Sjis(" は読み取り専用です。上書きしますか？"));
    EXPECT_EQ(Desktop().shown[0].buttons, Platform::MessageButtons::YesNoDefaultNo);
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), Spells);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    Desktop().answers = {MessageResult::Yes};
    ClickToolButton(*form, form->ActionSave);
    EXPECT_EQ(Desktop().shown.size(), 2u);
    EXPECT_TRUE(has(editB));
    EXPECT_FALSE(form->ActionSave->isEnabled());

    // Opened with the client's update rows beside it, a read-only table is merged into (and so
    // written over) only when the player says so; until then the rows stay in the update file.
    dir.Write("bin/Data/t.udt", merged + "\r\n");
    Desktop().shown.clear();
    Desktop().answers = {MessageResult::No};
    form = MakeForm(link);
    ASSERT_TRUE(form->OpenFile(path));
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].text, Platform::Fs::Shown(path) + Sjis(" は読み取り専用です。更新データをマージして上書きしますか？"));
    EXPECT_EQ(Desktop().shown[0].buttons, Platform::MessageButtons::YesNoDefaultNo);
    EXPECT_FALSE(has(merged));
    EXPECT_EQ(dir.Read("bin/Data/t.udt"), merged + "\r\n");
    EXPECT_EQ(form->Model->rowCount(), 4);
    Desktop().answers = {MessageResult::Yes};
    ClickToolButton(*form, form->ActionUpdate);
    EXPECT_EQ(Desktop().shown.size(), 2u);
    EXPECT_TRUE(has(merged));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "bin/Data/t.udt"));
    EXPECT_EQ(form->Model->rowCount(), 5);
    EXPECT_EQ(std::filesystem::status(native).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// When the backup folder cannot take the previous table (a file where the folder should be, or a
// folder that refuses writes, as one made immutable), the save still writes the table, and the
// player is told that no backup was made; so is a merge, which saves too.
TEST_F(FormTest, ABackupThatCannotBeMadeIsReported)
{
    class RefusingBackup : public TFileLayer {
        bool WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode) override
        {
            if (path.find("backup") == std::string::npos)
                return TFileLayer::WriteAtomic(path, bytes, mode);
            errno = EPERM;
            return false;
        }
    } refusing;
    const struct {
        const char* name;
        std::function<void()> block;
        int error;
    } blocks[] = {
        {"a file named backup", [&] { dir.Write("bin/Data/backup", "not a folder"); }, ENOTDIR},
        {"a folder that refuses writes", [&] { TFileLayer::Install(&refusing); }, EPERM},
    };
    const struct {
        const char* name;
        std::function<void()> road;
        std::string saved;
    } roads[] = {
        {"上書き保存", [&] {
             ClickRow(*form, 0);
             ClickToolButton(*form, form->ActionDeleteData);
             ClickToolButton(*form, form->ActionSave);
         },
         ""},
        {"merge", [&] {
             dir.Write("bin/Data/t.udt", Sjis("風読み,5,西の浜\r\n"));
             ClickToolButton(*form, form->ActionUpdate);
         },
         Sjis("風読み,5,西の浜")},
    };
    for (const auto& block : blocks)
        for (const auto& road : roads) {
            SCOPED_TRACE(std::string(block.name) + ", " + road.name);
            std::filesystem::remove_all(dir.Path() + "bin/Data");
            form = MakeForm(link);
            ASSERT_TRUE(form->OpenFile(Table(Spells)));
            block.block();
            Desktop().shown.clear();
            road.road();
            TFileLayer::Install(nullptr);
            EXPECT_NE(dir.Read("bin/Data/t.csv"), Spells);
            EXPECT_NE(dir.Read("bin/Data/t.csv").find(road.saved), std::string::npos);
            EXPECT_FALSE(form->ActionSave->isEnabled());
            ASSERT_EQ(Desktop().shown.size(), 1u);
            EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Warning);
            EXPECT_EQ(Desktop().shown[0].text, Sjis("ファイルは保存しましたが、バックアップを作成できませんでした: ") +
                                                   Platform::Fs::Shown(folder + "bin\\Data\\backup\\t.csv") + " (" +
                                                   std::strerror(block.error) + ")");
        }
}

// A table on a read-only file system without an update file beside it: nothing to merge, so
// opening and merging show no box; only a save can fail there, and says so.
TEST_F(FormTest, ATableOnAReadOnlyFileSystemOpensAndMergesWithoutABox)
{
    const std::string path = Table(Spells);
    const ReadOnlyMount readOnly(dir.Path() + "bin/Data");
    if (!readOnly.reason.empty())
        GTEST_SKIP() << "no read-only mount here: " << readOnly.reason;
    ASSERT_TRUE(form->OpenFile(path));
    ClickToolButton(*form, form->ActionUpdate);
    for (const auto& box : Desktop().shown)
        ADD_FAILURE() << box.text;
    EXPECT_EQ(form->Model->rowCount(), 4);

    ClickRow(*form, 0);
    ClickToolButton(*form, form->ActionDeleteData);
    ClickToolButton(*form, form->ActionSave);
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_NE(Desktop().shown[0].text.find(std::strerror(EROFS)), std::string::npos) << Desktop().shown[0].text;
    EXPECT_TRUE(form->ActionSave->isEnabled());
}

// Opening a table with the client's update file merges and saves on a worker: the window goes
// on serving its events meanwhile.
TEST_F(FormTest, OpeningWithAnUpdateFileMergesOffTheUiThread)
{
    const std::string path = Table(Spells);
    dir.Write("bin/Data/t.udt", Sjis("風読み,5,西の浜\r\n"));
    WriteGate gate;
    bool servedWhileMerging = false;
    gate.started = [&] {
        servedWhileMerging = true;
        gate.Open();
    };
    TFileLayer::Install(&gate);
    EXPECT_TRUE(form->OpenFile(path));
    TFileLayer::Install(nullptr);
    EXPECT_FALSE(gate.waitedInVain.load());
    EXPECT_TRUE(servedWhileMerging);
    EXPECT_EQ(form->Model->rowCount(), 5);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "bin/Data/t.udt"));
    EXPECT_NE(dir.Read("bin/Data/t.csv").find(Sjis("風読み,5,西の浜")), std::string::npos);
    EXPECT_FALSE(form->ActionSave->isEnabled());

    // The merge button too: the list comes back with the new row.
    dir.Write("bin/Data/t.udt", Sjis("土鈴,8,北の浜\r\n"));
    WriteGate again;
    bool servedAgain = false;
    again.started = [&] {
        servedAgain = true;
        again.Open();
    };
    TFileLayer::Install(&again);
    ClickToolButton(*form, form->ActionUpdate);
    TFileLayer::Install(nullptr);
    EXPECT_TRUE(servedAgain);
    EXPECT_EQ(form->Model->rowCount(), 6);
    const std::vector<std::string> names = ColumnTexts(0);
    EXPECT_NE(std::find(names.begin(), names.end(), Sjis("土鈴")), names.end());
}

TEST_F(FormTest, AFailedSaveOnCloseKeepsTheWindowOpen)
{
    form->OpenFile(Table(Spells));
    ClickRow(*form, 0);
    ClickToolButton(*form, form->ActionDeleteData);
    EXPECT_EQ(form->Model->rowCount(), 3);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    class Failing : public TFileLayer {
        bool WriteAtomic(const std::string&, std::string_view, unsigned) override
        {
            errno = ENOSPC;
            return false;
        }
    } failing;
    TFileLayer::Install(&failing);
    Desktop().answer = Platform::MessageResult::Yes;
    EXPECT_FALSE(form->close());
    EXPECT_TRUE(form->ActionSave->isEnabled());
    TFileLayer::Install(nullptr);
    EXPECT_TRUE(form->close());   // Yes again: saved, closed
    EXPECT_FALSE(form->ActionSave->isEnabled());
    EXPECT_EQ(dir.Read("bin/Data/t.csv").find(Sjis("火の粉")), std::string::npos);   // the first row went
}

TEST_F(FormTest, ToolBarDeletesMergesAndSaves)
{
    const std::string before = Spells;
    form->openName = QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv");
    Table(Spells);
    ClickToolButton(*form, form->ActionOpen);
    ASSERT_EQ(form->Model->rowCount(), 4);
    const std::vector<std::string> names = ColumnTexts(0);

    // Delete: no question; the selection stays at its place, on the next row.
    ClickRow(*form, 1);
    ClickToolButton(*form, form->ActionDeleteData);
    EXPECT_EQ(ColumnTexts(0), (std::vector<std::string>{names[0], names[2], names[3]}));
    EXPECT_EQ(form->SelectedIndex(), 1);
    EXPECT_EQ(form->DetailGrid->item(0, 1)->text(), TForm1::ToQt(names[2]));
    EXPECT_TRUE(form->ActionSave->isEnabled());
    EXPECT_TRUE(Desktop().shown.empty());

    // Merging without an update file saves nothing, so the change stays unsaved.
    ClickToolButton(*form, form->ActionUpdate);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), before);

    ClickToolButton(*form, form->ActionSave);
    EXPECT_FALSE(form->ActionSave->isEnabled());
    EXPECT_EQ(dir.Read("bin/Data/t.csv").find(names[1]), std::string::npos);
    EXPECT_EQ(dir.Read("bin/Data/backup/t.csv"), before);

    // The client's new rows: merged and saved at once.
    dir.Write("bin/Data/t.udt", Sjis("風読み,5,西の浜\r\n"));
    ClickToolButton(*form, form->ActionUpdate);
    EXPECT_EQ(form->Model->rowCount(), 4);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "bin/Data/t.udt"));
    EXPECT_NE(dir.Read("bin/Data/t.csv").find(Sjis("風読み,5,西の浜")), std::string::npos);
    EXPECT_FALSE(form->ActionSave->isEnabled());

    // Deleting the last row leaves nothing selected and the grid empty.
    ClickRow(*form, 3);
    ClickToolButton(*form, form->ActionDeleteData);
    EXPECT_EQ(form->Model->rowCount(), 3);
    EXPECT_EQ(form->SelectedIndex(), -1);
    EXPECT_EQ(form->DetailGrid->item(0, 1)->text(), QString());
}

TEST_F(FormTest, OpeningAnotherFileAsksFirstAndAFailedLoadKeepsTheTable)
{
    form->OpenFile(Table(Spells));
    ClickRow(*form, 0);
    ClickToolButton(*form, form->ActionDeleteData);
    Desktop().answer = Platform::MessageResult::Cancel;
    form->openName = QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/u.csv");
    Table("Datrova\r\nz\r\n", "u.csv");
    ClickToolButton(*form, form->ActionOpen);
    EXPECT_EQ(form->Model->rowCount(), 3);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("t (Datrova)"));
    Desktop().answer = Platform::MessageResult::No;
    EXPECT_FALSE(form->OpenFile(folder + "bin\\Data\\missing.csv"));
    EXPECT_EQ(Desktop().shown.back().text, "File Not Exists");
    EXPECT_EQ(form->Model->rowCount(), 3);
}

TEST_F(FormTest, OpeningATableWithAnUpdateFileMergesAndSavesAtOnce)
{
    const std::string path = Table(Spells);
    dir.Write("bin/Data/t.udt", Sjis("風読み,5,西の浜\r\n火花,99,x\r\n"));
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv")});
    EXPECT_EQ(form->Model->rowCount(), 5);   // the duplicate key "火花" stays out
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "bin/Data/t.udt"));
    EXPECT_NE(dir.Read("bin/Data/t.csv").find(Sjis("風読み,5,西の浜")), std::string::npos);
    EXPECT_EQ(dir.Read("bin/Data/t.csv").find(Sjis("火花,99")), std::string::npos);
    EXPECT_EQ(dir.Read("bin/Data/backup/t.csv"), Spells);
    EXPECT_FALSE(form->ActionSave->isEnabled());

    // When the merged table cannot be saved, the error shows, the table opens without the
    // update rows, and they stay in the update file.
    class Failing : public TFileLayer {
        bool WriteAtomic(const std::string&, std::string_view, unsigned) override
        {
            errno = EIO;
            return false;
        }
    } failing;
    Table(Spells, "u.csv");
    dir.Write("bin/Data/u.udt", Sjis("風読み,5,西の浜\r\n"));
    TFileLayer::Install(&failing);
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/u.csv")});
    TFileLayer::Install(nullptr);
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Error);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("u (Datrova)"));
    EXPECT_EQ(form->Model->rowCount(), 4);
    EXPECT_EQ(dir.Read("bin/Data/u.udt"), Sjis("風読み,5,西の浜\r\n"));
    EXPECT_EQ(dir.Read("bin/Data/u.csv"), Spells);
}

// The client's records may be wider than the table: opening widens the table and keeps every
// record. A record beyond the column limit stays in the update file, and a box says so.
TEST_F(FormTest, OpeningATableWithAWideUpdateFileWidensItAndKeepsWhatItCannotMerge)
{
    const std::string table = Sjis("Datrova,項目名\r\n名前,効果,値\r\n火の玉,燃やす,10\r\n");
    Table(table);
    dir.Write("bin/Data/t.udt", Sjis("水の玉,濡らす,20\r\n風の玉,飛ばす,30,新しい列\r\n"));
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv")});
    EXPECT_TRUE(Desktop().shown.empty());
    ASSERT_EQ(form->Model->rowCount(), 3);
    ASSERT_EQ(form->Model->columnCount(), 4);
    const std::vector<std::string> shown = ColumnTexts(0);
    std::vector<std::string> names = shown;
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{Sjis("火の玉"), Sjis("水の玉"), Sjis("風の玉")};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    const int wind = static_cast<int>(std::find(shown.begin(), shown.end(), Sjis("風の玉")) - shown.begin());
    EXPECT_EQ(Cell(wind, 3), Sjis("新しい列"));
    EXPECT_EQ(form->DetailGrid->rowCount(), 4);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "bin/Data/t.udt"));
    EXPECT_NE(dir.Read("bin/Data/t.csv").find(Sjis("風の玉,飛ばす,30,新しい列\r\n")), std::string::npos);
    EXPECT_EQ(dir.Read("bin/Data/backup/t.csv"), table);
    EXPECT_FALSE(form->ActionSave->isEnabled());

    std::string tooWide = "a";
    for (std::size_t i = 0; i < MaxColumns; ++i)
        tooWide += ",x";
    tooWide += "\r\n";
    dir.Write("bin/Data/t.udt", tooWide + Sjis("土の玉,固める,40\r\n"));
    ClickToolButton(*form, form->ActionUpdate);
    EXPECT_EQ(form->Model->rowCount(), 4);
    EXPECT_EQ(form->Model->columnCount(), 4);
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Warning);
    EXPECT_EQ(Desktop().shown[0].text, Sjis("列が多すぎる更新データが 1 件あるので、マージせずに更新ファイルに残しました (1024 列まで): ") +
                                           folder + "bin/Data/t.udt");
    EXPECT_EQ(dir.Read("bin/Data/t.udt"), tooWide);
    EXPECT_NE(dir.Read("bin/Data/t.csv").find(Sjis("土の玉,固める,40,\r\n")), std::string::npos);
}

TEST_F(FormTest, DetailGridFieldColumnFollowsTheWindowWidth)
{
    for (const int width : {800, 1000, 640}) {
        form->resize(width, 600);
        QApplication::processEvents();
        EXPECT_EQ(form->DetailGrid->columnWidth(0), 100);
        EXPECT_EQ(form->DetailGrid->columnWidth(1),
                  form->DetailGrid->viewport()->width() - form->DetailGrid->columnWidth(0) - 21) << width;
    }
}

TEST_F(FormTest, GetRefusesMultiLineItems)
{
    form->OpenFile(Table(Spells + "\"a\\nb\",1,x\r\n"));
    const auto multi = std::find_if(form->Csv->Visible.begin(), form->Csv->Visible.end(),
                                    [](const TCsvRow* r) { return r->Fields[0] == "a\r\nb"; });
    const int row = static_cast<int>(multi - form->Csv->Visible.begin());
    ClickRow(*form, row);
    ASSERT_TRUE(Choose(RightClickRow(*form, row), U("拾う")));
    EXPECT_TRUE(link->sent.empty());
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Warning);
}

TEST_F(FormTest, GetReachesAListenerOrALateClientElseShowsTheBox)
{
    TestSupport::PrivateRuntimeDir runtime;
    auto real = MakeForm(std::shared_ptr<TClientLink>(MakeSocketLink(folders.ClientFolder)));
    real->OpenFile(Table(Spells));
    const auto name = [&](int row) { return real->Csv->Visible[static_cast<std::size_t>(row)]->Fields[0]; };

    {
        TestSupport::IpcListener listener(MacroSocket::SocketPath(folders.ClientFolder));
        ClickRow(*real, 0);
        ASSERT_TRUE(Choose(RightClickRow(*real, 0), U("拾う")));
        ASSERT_TRUE(listener.WaitForMacros(1));
        EXPECT_EQ(listener.Macros(), std::vector<std::string>{"Command=Get\r\n" + name(0) + "\r\n"});
        EXPECT_TRUE(Desktop().shown.empty());
    }

    // Neither a client nor a client program: the box.
    ClickRow(*real, 1);
    ASSERT_TRUE(Choose(RightClickRow(*real, 1), U("拾う")));
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].text, Sjis("Karvel が起動していないので送信できません。"));
    EXPECT_EQ(Desktop().shown[0].caption, "Datrova");
    EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Warning);

    // A client program in the client's folder that starts listening a while after it was started.
    const std::string own = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    std::filesystem::copy_file(own + "datrova_stand_in_client", dir.Path() + "Karvel");
    std::filesystem::permissions(dir.Path() + "Karvel", std::filesystem::perms::owner_all);
    ClickRow(*real, 2);
    ASSERT_TRUE(Choose(RightClickRow(*real, 2), U("拾う")));
    EXPECT_EQ(Desktop().shown.size(), 1u);   // no second box
    const std::string received = runtime.ClientFolder() + "/received";
    for (int i = 0; i < 100 && !std::filesystem::exists(received); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(received, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Command=Get\r\n" + name(2) + "\r\n");
}

// A field of any size: the list shows (and measures) its first line, and no more characters
// than a cell can show; the column is as wide as that text; the detail grid holds it whole.
TEST_F(FormTest, ALargeFieldShowsWhatACellCanShowAndTheDetailGridTheWhole)
{
    const std::string tail(256 * 1024, 'x');
    const std::string wide(256 * 1024, 'W');
    Table("Datrova\r\na,b\r\nshort\\n" + tail + "," + wide + "\r\n");
    ASSERT_TRUE(form->OpenFile(folder + "bin\\Data\\t.csv"));
    ASSERT_EQ(form->Model->rowCount(), 2);
    EXPECT_EQ(form->Model->index(1, 0).data().toString(), QStringLiteral("short"));
    EXPECT_EQ(form->Model->index(1, 1).data().toString(), QString(TForm1::ListCellChars, QLatin1Char('W')));

    const QFontMetrics metrics(form->ListView->font());
    auto width = [&](const QString& text) { return static_cast<int>(std::trunc(metrics.horizontalAdvance(text) * 1.3)) + 20; };
    EXPECT_EQ(form->ListView->columnWidth(0), width(QStringLiteral("short")));
    EXPECT_EQ(form->ListView->columnWidth(1), std::min(TForm1::MaxColumnWidth, width(QString(TForm1::ListCellChars, QLatin1Char('W')))));

    ClickRow(*form, 1);
    ASSERT_EQ(form->SelectedIndex(), 1);
    EXPECT_EQ(form->DetailGrid->item(0, 1)->text(), QStringLiteral("short\n") + QString::fromStdString(tail));
    EXPECT_EQ(form->DetailGrid->item(1, 1)->text(), QString::fromStdString(wide));
    form->resize(900, 700);
    QApplication::processEvents();
    EXPECT_EQ(form->ListView->columnWidth(0), width(QStringLiteral("short")));
}

// A field taller than the grid (200 lines), and one of 20 MiB in half a million lines, taller than
// a row can grow: selecting its row, the detail grid scrolls through the whole of it, down to its
// last line (drawn blue here so that it shows in the picture).
TEST_F(FormTest, TheDetailGridScrollsDownToTheLastLineOfATallField)
{
    for (const std::size_t size : {std::size_t{8} << 10, std::size_t{20} << 20}) {
        SCOPED_TRACE(size);
        const std::string line = Sjis("炎の粒を飛ばす、") + std::string(16, 'x');
        std::string field;
        int lines = 1;
        for (; field.size() < size; ++lines)
            field += line + std::to_string(lines) + "\\n";
        field += "/*c=#ff0000*/" + Sjis("■■■■■■■■■■") + "\\n";   // the line before the last red
        field += "/*c=#0000ff*/" + Sjis("■■■■■■■■■■");
        ++lines;
        const std::string name = "t" + std::to_string(size) + ".csv";
        ASSERT_TRUE(form->OpenFile(Table("Datrova\r\nname,effect\r\nsmall,one\r\nbig," + field + "\r\n", name)));
        int big = -1;
        for (int r = 0; r < form->Model->rowCount(); ++r)
            if (form->Model->index(r, 0).data().toString() == QStringLiteral("big"))
                big = r;
        ASSERT_GE(big, 0);
        ClickRow(*form, big);
        ASSERT_EQ(form->SelectedIndex(), big);
        QApplication::processEvents();

        TQorGrid* grid = form->DetailGrid;
        // Pixels of the field column in pure blue (the last line) and pure red (the one before).
        auto pixels = [&](bool blue) {
            const QImage image = grid->viewport()->grab().toImage();
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = grid->columnViewportPosition(1); x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    count += (blue ? c.blue() : c.red()) > 180 && (blue ? c.red() : c.blue()) < 90 && c.green() < 90;
                }
            return count;
        };
        EXPECT_EQ(pixels(true), 0);
        grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        QApplication::processEvents();
        EXPECT_GT(pixels(true), 0);
        EXPECT_GT(pixels(false), 0);
        // One step back up (an arrow of the scroll bar) moves the text by about a line: the
        // line before the last is still in view.
        grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
        QApplication::processEvents();
        EXPECT_GT(pixels(false), 0);
        // The row is as tall as its lines, or as a row can be when they take more.
        EXPECT_EQ(grid->rowHeight(1), std::min(lines * grid->LineHeight() + 5, grid->verticalHeader()->maximumSectionSize()));
        grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    }
}

// After every edit the list's columns are as wide as measuring every row makes them, over random
// edits and deletes: empty fields, texts that show nothing (a line break first), several lines,
// kanji, texts of equal width, texts longer than a cell shows, the widest text made narrower.
TEST_F(FormTest, ColumnWidthsAfterEditsAndDeletesAreThoseOfAFullMeasurement)
{
    const std::vector<QString> pool = {QString(), U("a"), U("ab"), U("ba"), U("WWWW"), U("火の粉"), U("土壁と水鏡"),
                                       U("x\nyyyyyyyyyyyy"), U("\nhidden"), QString(1100, QLatin1Char('i')),
                                       QString(1500, QLatin1Char('W')), U("12"), U("-3.5"), U("iiiiiiiiiiiiiiiiiiiiiiiiiiiiii")};
    std::mt19937 random(55);
    constexpr int columns = 5;
    std::string text = "Datrova\r\n";
    for (int r = 0; r < 60; ++r) {
        // The first field names its row; the last is never empty, so that every column is read.
        text += "r" + std::to_string(r);
        for (int c = 0; c < columns - 2; ++c)
            text += EscapeField(Platform::Cp932::FromUtf8(pool[random() % pool.size()].toStdString()).value()) + ",";
        text += EscapeField(Platform::Cp932::FromUtf8(pool[random() % pool.size()].toStdString()).value()) + ",z\r\n";
    }
    ASSERT_TRUE(form->OpenFile(Table(text)));
    ASSERT_EQ(form->Model->columnCount(), columns);
    const QFont font = form->ListView->font();
    auto shown = [&] {
        std::vector<int> widths;
        for (int c = 0; c < columns; ++c)
            widths.push_back(form->ListView->columnWidth(c));
        return widths;
    };
    ASSERT_EQ(shown(), TForm1::ColumnWidths(*form->Csv, font));
    int edits = 0, deletes = 0;
    for (int step = 0; step < 300 && form->Model->rowCount() > 1; ++step) {
        form->ListView->selectRow(static_cast<int>(random() % form->Model->rowCount()));
        if (random() % 16 == 0) {
            form->ActionDeleteData->trigger();
            ++deletes;
            continue;
        }
        form->GridEditSetEditText(static_cast<int>(random() % columns), 1, pool[random() % pool.size()]);
        ++edits;
        ASSERT_EQ(shown(), TForm1::ColumnWidths(*form->Csv, font)) << "step " << step;
    }
    EXPECT_GT(edits, 220);
    EXPECT_GT(deletes, 10);
}

// A merge that widens the table keeps the mark of a filtered column (the filter stays).
TEST_F(FormTest, AFilterMarkSurvivesAMergeThatAddsAColumn)
{
    form->filterText = QStringLiteral("b");
    form->OpenFile(Table("Datrova\r\nb,1\r\nd,2\r\n"));
    ASSERT_TRUE(Choose(RightClickHeader(*form, 0), U("フィルタ文字列を入力する")));
    ASSERT_EQ(form->Model->rowCount(), 1);
    ASSERT_FALSE(form->Model->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());

    dir.Write("bin/Data/t.udt", "bb,3,new\r\n");
    ClickToolButton(*form, form->ActionUpdate);
    EXPECT_EQ(form->Model->columnCount(), 3);
    EXPECT_EQ(ColumnTexts(0), (std::vector<std::string>{"b", "bb"}));
    EXPECT_FALSE(form->Model->headerData(0, Qt::Horizontal, Qt::DecorationRole).isNull());
    EXPECT_TRUE(form->Model->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull());
}

// A table beyond the limits shows the error and leaves the open table as it was. (That the window
// serves its events while a table loads is shown by OpeningWithAnUpdateFileMergesOffTheUiThread:
// the load and the merge are one job of the worker, held there at the merged table's write. A
// timer alone cannot show it: a small table may be loaded before the window waits for it.)
TEST_F(FormTest, AHostileTableIsRefusedAndTheOpenTableStays)
{
    EXPECT_TRUE(form->OpenFile(Table(Spells)));
    EXPECT_EQ(form->Model->rowCount(), 4);

    Table("a,1\r\n" + std::string(100'000, ',') + "\r\n", "wide.csv");
    EXPECT_FALSE(form->OpenFile(folder + "bin\\Data\\wide.csv"));
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Error);
    EXPECT_EQ(form->Model->rowCount(), 4);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("t (Datrova)"));
}

// ---- what opening, merging and saving keep ----------------------------------------------------

namespace {

// The lines of a text in byte order (the table keeps its rows sorted, not in the file's order).
std::vector<std::string> SortedLines(const std::string& text)
{
    std::vector<std::string> lines = TextLines(text);
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

// Rows wider than the names line stay whole when opening merges a narrower or wider record,
// through 最新のデータをマージ too, and after a merge whose save failed.
TEST_F(FormTest, AMergeKeepsEveryFieldOfRowsWiderThanTheNamesLine)
{
    const std::string table = Sjis("Datrova,項目名\r\nname,value\r\na,1,x,y,z\r\nb,2\r\nc,3,p,q,r,s\r\n");
    Table(table);
    dir.Write("bin/Data/t.udt", "new,9,n1,n2\r\n");
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv")});
    ASSERT_EQ(Desktop().shown.size(), 1u);   // the wider rows are reported
    EXPECT_EQ(form->Model->rowCount(), 4);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "bin/Data/t.udt"));
    std::string saved = dir.Read("bin/Data/t.csv");
    for (const char* line : {"\r\na,1,x,y,z\r\n", "\r\nb,2\r\n", "\r\nc,3,p,q,r,s\r\n", "\r\nnew,9,n1,n2\r\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;

    // A merge whose save fails cuts nothing either: the next save writes every field.
    class Failing : public TFileLayer {
        bool WriteAtomic(const std::string&, std::string_view, unsigned) override
        {
            errno = EIO;
            return false;
        }
    } failing;
    dir.Write("bin/Data/t.udt", "wide,1,2,3,4,5,6,7,8\r\nnarrow,1,2,3\r\n");
    TFileLayer::Install(&failing);
    ClickToolButton(*form, form->ActionUpdate);
    TFileLayer::Install(nullptr);
    EXPECT_EQ(Desktop().shown.back().icon, Platform::MessageIcon::Error);
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), saved);
    TMultiLineInplaceEdit* editor = TypeIntoCell(*form, "b", 1, QStringLiteral("0"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    ClickToolButton(*form, form->ActionSave);
    EXPECT_FALSE(form->ActionSave->isEnabled());
    saved = dir.Read("bin/Data/t.csv");
    // (the edited row is written as wide as the table)
    for (const char* line : {"\r\na,1,x,y,z\r\n", "\r\nb,20,,\r\n", "\r\nc,3,p,q,r,s\r\n", "\r\nnew,9,n1,n2\r\n"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;

    // Merged at last, through 最新のデータをマージ: the other rows stay as they were.
    ClickToolButton(*form, form->ActionUpdate);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "bin/Data/t.udt"));
    saved = dir.Read("bin/Data/t.csv");
    for (const char* line : {"\r\na,1,x,y,z\r\n", "\r\nb,20,,\r\n", "\r\nc,3,p,q,r,s\r\n", "\r\nnew,9,n1,n2\r\n",
                             "\r\nwide,1,2,3,4,5,6,7,8\r\n", "\r\nnarrow,1,2,3,"})
        EXPECT_NE(saved.find(line), std::string::npos) << line << "\n" << saved;
}

// The shipped spell list: update records whose names differ from a row's only in kana type,
// width, a control byte or letter case are new rows; only a record with the same name is a
// duplicate.
TEST_F(FormTest, RecordsDifferingInKanaWidthControlByteOrCaseAreMergedAsNewRows)
{
    const char* source = std::getenv("KARVEL_TEST_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::string(source) + "/datrova/data/SampleSpells.csv", std::ios::binary);
    const std::string sample((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(sample.find(Sjis("\r\nソラの火花,")), std::string::npos);
    dir.Write("bin/Data/魔法リスト.csv", sample);
    const std::vector<std::string> fresh = {
        Sjis("そらの火花,20,4,炎の粒,ミラン,東の丘,2026/03/20,"),
        Sjis("ｿﾗの火花,8,1,炎の粒,ミラン,東の丘,2026/03/21,"),
        Sjis("\"ソラの\x01火花\",9,1,炎の粒,ミラン,東の丘,2026/03/22,"),
        Sjis("\"ソラの火花\x1F\",9,1,炎の粒,ミラン,東の丘,2026/03/22,"),
        Sjis("\"AMBER SPARK\",5,6,upper,Tolvane,\"North Gate\",2026/03/23,"),
    };
    std::string update;
    for (const std::string& line : fresh)
        update += line + "\r\n";
    update += Sjis("ソラの火花,99,9,同じ名前,ミラン,東の丘,2026/03/24,\r\n");   // a duplicate
    dir.Write("bin/Data/魔法リスト.udt", update);
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + U("bin/Data/魔法リスト.csv")});
    EXPECT_TRUE(Desktop().shown.empty());
    EXPECT_EQ(form->Model->rowCount(), 8 + 5);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "bin/Data/魔法リスト.udt"));
    const std::string saved = dir.Read("bin/Data/魔法リスト.csv");
    std::vector<std::string> expected = TextLines(sample);
    expected.insert(expected.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(SortedLines(saved), SortedLines(Platform::JoinLines(expected)));
}

// A line between the header and the data that is neither names nor compare line stays where it
// was, and is reported; the names and compare lines are never data rows too.
TEST_F(FormTest, LinesOfAHeaderWithMarkersElsewhereStayWhereTheyWere)
{
    const std::string first = Sjis("Datrova,,項目名\r\nKEEPME,1\r\nname,value\r\nb,2\r\n");
    Table(first);
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv")});
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_NE(Desktop().shown[0].text.find("\n2" + Sjis(" 行目: ")), std::string::npos) << Desktop().shown[0].text;
    ASSERT_EQ(form->Model->rowCount(), 1);
    EXPECT_EQ(Cell(0, 0), "b");
    EXPECT_EQ(form->Csv->Columns[0].Name, "name");
    TMultiLineInplaceEdit* editor = TypeIntoCell(*form, "b", 1, QStringLiteral("0"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    ClickToolButton(*form, form->ActionSave);
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), Sjis("Datrova,,項目名\r\nKEEPME,1\r\nname,value\r\nb,20\r\n"));

    // Only opened, with an update file beside it: merged and saved with every line in place.
    const std::string second = Sjis("Datrova,項目名,x,compare\r\nname,value\r\nLOST,9\r\n1,0\r\nb,2\r\n");
    Table(second, "u.csv");
    dir.Write("bin/Data/u.udt", "b,5\r\nc,3\r\n");
    Desktop().shown.clear();
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/u.csv")});
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_NE(Desktop().shown[0].text.find("\n3" + Sjis(" 行目: ")), std::string::npos) << Desktop().shown[0].text;
    EXPECT_EQ(ColumnTexts(0), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(dir.Read("bin/Data/u.csv"), second + "c,3\r\n");
}

// A quoted field holding a line break: its lines are one row, written back together as read.
TEST_F(FormTest, AQuotedLineBreakKeepsItsLinesTogether)
{
    const std::string record = "z,\"first\r\nsecond\"";
    const std::string text = Sjis("Datrova,項目名\r\nname,value\r\n") + record + "\r\na,1\r\nm,2\r\n";
    Table(text);
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv")});
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_NE(Desktop().shown[0].text.find("\n3" + Sjis(" 行目: ")), std::string::npos) << Desktop().shown[0].text;
    ASSERT_EQ(ColumnTexts(0), (std::vector<std::string>{"a", "m", "z"}));
    EXPECT_EQ(form->Csv->Visible[2]->Field(1), "first\r\nsecond");
    TMultiLineInplaceEdit* editor = TypeIntoCell(*form, "a", 1, QStringLiteral("0"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    ClickToolButton(*form, form->ActionSave);
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), Sjis("Datrova,項目名\r\nname,value\r\na,10\r\nm,2\r\n") + record + "\r\n");
}

// A lone CR (a line end inside what an editor shows as one line) and bytes that are not code
// page 932 are reported with the numbers of the lines an editor shows; the lines are written
// back as they were read.
TEST_F(FormTest, ALoneCrAndBytesOutsideCodePage932AreReportedByTheEditorsLineNumbers)
{
    using namespace std::string_literals;
    const std::string text = "Datrova\r\na,1\rb,2\r\nc,\xff\xfe\x80\r\nd,4\r\ne,x\0y\r\n"s;
    Table(text);
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv")});
    ASSERT_EQ(Desktop().shown.size(), 1u);
    const std::string& box = Desktop().shown[0].text;
    EXPECT_NE(box.find("\n2" + Sjis(" 行目: 単独の CR")), std::string::npos) << box;
    EXPECT_NE(box.find("\n3" + Sjis(" 行目: コードページ 932 にないバイト")), std::string::npos) << box;
    EXPECT_NE(box.find("\n5" + Sjis(" 行目: NUL")), std::string::npos) << box;
    ASSERT_EQ(form->Model->rowCount(), 5);
    TMultiLineInplaceEdit* editor = TypeIntoCell(*form, "d", 1, QStringLiteral("0"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    ClickToolButton(*form, form->ActionSave);
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), "Datrova\r\na,1\rb,2\r\nc,\xff\xfe\x80\r\nd,40\r\ne,x\0y\r\n"s);
    // Read again, the saved table has the same rows, and an edit of the row before the lone CR
    // writes that row in the format's own form.
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv")});
    ASSERT_EQ(form->Model->rowCount(), 5);
    editor = TypeIntoCell(*form, "a", 1, QStringLiteral("0"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    ClickToolButton(*form, form->ActionSave);
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), "Datrova\r\na,10\r\nb,2\r\nc,\xff\xfe\x80\r\nd,40\r\ne,x\0y\r\n"s);
}

// A table that is a symbolic link: the save writes the table the link points at, and the link
// stays; where the link leads nowhere any more, the save says why.
TEST_F(FormTest, ASaveThroughASymbolicLinkWritesItsTarget)
{
    dir.Write("elsewhere/real.csv", Spells);
    std::filesystem::create_directories(dir.Path() + "bin/Data");
    std::filesystem::create_symlink(dir.Path() + "elsewhere/real.csv", dir.Path() + "bin/Data/t.csv");
    form->OpenCommandLine({QString::fromStdString(dir.Path()) + QStringLiteral("bin/Data/t.csv")});
    ASSERT_EQ(form->Model->rowCount(), 4);
    TMultiLineInplaceEdit* editor = TypeIntoCell(*form, Sjis("土壁"), 1, QStringLiteral("1"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    ClickToolButton(*form, form->ActionSave);
    EXPECT_TRUE(Desktop().shown.empty());
    EXPECT_FALSE(form->ActionSave->isEnabled());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() + "bin/Data/t.csv"));
    EXPECT_NE(dir.Read("elsewhere/real.csv").find(Sjis("\r\n土壁,1001,北の丘\r\n")), std::string::npos);
    EXPECT_EQ(dir.Read("bin/Data/backup/t.csv"), Spells);

    std::filesystem::remove_all(dir.Path() + "elsewhere");
    editor = TypeIntoCell(*form, Sjis("土壁"), 1, QStringLiteral("2"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    ClickToolButton(*form, form->ActionSave);
    ASSERT_EQ(Desktop().shown.size(), 1u);
    EXPECT_EQ(Desktop().shown[0].icon, Platform::MessageIcon::Error);
    EXPECT_TRUE(form->ActionSave->isEnabled());
    EXPECT_TRUE(std::filesystem::is_symlink(dir.Path() + "bin/Data/t.csv"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "elsewhere"));
}
