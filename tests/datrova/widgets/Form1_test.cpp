#include "datrova/widgets/Form1.h"

#include "datrova/FileLayer.h"
#include "datrova/widgets/MultiLineGrid.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"
#include "platform/UiHooks.h"
#include "tests/support/IpcListener.h"
#include "tests/support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace Datrova;
using TestSupport::Sjis;
using TestSupport::TempDir;

namespace {

Platform::HeadlessUiHooks& Desktop()
{
    return dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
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
    std::optional<QString> AskFilterText() override { return filterText; }
};

class FormTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Desktop().shown.clear();
        Desktop().answer = Platform::MessageResult::Ok;
        folder = Platform::Fs::FromNative(dir.Path());
        folders.ClientFolder = folder;
        folders.OwnFolder = folder + "bin\\";
        folders.DataPath = folder + "bin\\data";
        form = std::make_unique<TestForm>(folders, link);
    }
    void TearDown() override
    {
        if (form)
            form->ActionSave->setEnabled(false);
        TFileLayer::Install(nullptr);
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
    void ClickHeader(int column)
    {
        QHeaderView* header = form->ListView->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    QAction* FilterItem(const std::string& value)
    {
        for (QAction* a : form->FilterMenu->actions())
            if (a->data().toByteArray().toStdString() == value)
                return a;
        return nullptr;
    }

    TempDir dir;
    std::string folder;
    TFolders folders;
    std::shared_ptr<RecordingLink> link = std::make_shared<RecordingLink>();
    std::unique_ptr<TestForm> form;
};

const std::string Spells = Sjis(
    "Datrova,項目名,compare\r\n名前,威力,土地\r\n1,0,0\r\n"
    "火花,12,東の丘\r\n水鏡,3,南の森\r\n火の粉,7,東の谷\r\n土壁,100,北の丘\r\n");

}  // namespace

TEST(DatrovaFolders, CommandLineAndFolders)
{
    const struct {
        std::vector<std::string> arguments;
        std::optional<std::string> file;
    } cases[] = {
        {{"-x", "a.csv"}, "a.csv"},
        {{"-x", "-y"}, std::nullopt},
        {{"", "b.csv", "c.csv"}, "b.csv"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileArgument(c.arguments), c.file);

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

TEST_F(FormTest, OpensTheTableThroughTheCaseBlindDataFolder)
{
    Table(Spells);
    ASSERT_TRUE(form->OpenFile(folders.DataPath + "\\t.csv"));   // "data" finds "Data"
    EXPECT_EQ(form->Model->rowCount(), 4);
    EXPECT_EQ(form->Model->columnCount(), 3);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("t (Datrova)"));
    EXPECT_EQ(form->Model->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QString::fromUtf8("威力"));
    EXPECT_FALSE(form->ActionSave->isEnabled());
}

TEST_F(FormTest, ThreeHeaderClicksSortUpDownUpAndAFilterChangeEndsTheSort)
{
    form->OpenFile(Table(Spells));
    ClickHeader(1);
    EXPECT_EQ(ColumnTexts(1), (std::vector<std::string>{"3", "7", "12", "100"}));
    EXPECT_EQ(form->Model->Pictures[1], 2);
    ClickHeader(1);
    EXPECT_EQ(ColumnTexts(1), (std::vector<std::string>{"100", "12", "7", "3"}));
    EXPECT_EQ(form->Model->Pictures[1], 1);
    ClickHeader(2);
    EXPECT_EQ(form->Model->Pictures[1], -1);   // another column's sort removes the mark
    EXPECT_EQ(form->Model->Pictures[2], 2);
    ClickHeader(1);
    EXPECT_EQ(ColumnTexts(1), (std::vector<std::string>{"3", "7", "12", "100"}));
    EXPECT_FALSE(form->Model->headerData(1, Qt::Horizontal, Qt::DecorationRole).isNull());

    form->BuildFilterMenu(0);
    form->FilterMenu->actions().at(0)->trigger();   // "フィルタ解除": a filter change
    EXPECT_EQ(form->Model->Pictures[1], -1);
    std::vector<std::string> stored;
    for (const auto& row : form->Csv->Rows)
        stored.push_back(row->Fields[0]);
    EXPECT_EQ(ColumnTexts(0), stored);
}

TEST_F(FormTest, RightClickOnAHeaderPopsItsFilterMenu)
{
    form->show();
    form->OpenFile(Table(Spells));
    QHeaderView* header = form->ListView->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(2) + 5, header->height() / 2);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
    QApplication::sendEvent(header->viewport(), &click);
    EXPECT_TRUE(form->FilterMenu->isVisible());
    ASSERT_EQ(form->FilterMenu->actions().size(), 3 + 4);   // clear, input, separator, four places
    EXPECT_EQ(form->FilterMenu->actions().at(0)->text(), QString::fromUtf8("フィルタ解除"));
    EXPECT_TRUE(form->FilterMenu->actions().at(0)->isChecked());
    form->FilterMenu->hide();
}

TEST_F(FormTest, TwoFiltersOneAKanjiCombine)
{
    form->OpenFile(Table(Spells));
    form->filterText = QString::fromUtf8("火");
    form->BuildFilterMenu(0);
    form->FilterMenu->actions().at(1)->trigger();   // "フィルタ文字列を入力する"
    EXPECT_EQ(form->Model->rowCount(), 2);
    EXPECT_EQ(form->Model->Pictures[0], 0);
    form->BuildFilterMenu(2);
    QAction* hill = FilterItem(Sjis("東の丘"));
    ASSERT_NE(hill, nullptr);
    hill->trigger();
    EXPECT_EQ(ColumnTexts(0), std::vector<std::string>{Sjis("火花")});
    form->BuildFilterMenu(2);
    EXPECT_TRUE(FilterItem(Sjis("東の丘"))->isChecked());
    EXPECT_FALSE(form->FilterMenu->actions().at(0)->isChecked());
    // A text with no code page 932 form is refused.
    form->filterText = QString::fromUtf8("\xF0\x9F\x98\x80");
    form->BuildFilterMenu(0);
    form->FilterMenu->actions().at(1)->trigger();
    EXPECT_EQ(form->Model->rowCount(), 1);
    EXPECT_EQ(Desktop().shown.size(), 1u);
}

TEST_F(FormTest, FilterMenuOfFortyValuesListsThirtyAndDoublesAmpersands)
{
    std::string text = "Datrova\r\n";
    for (int i = 0; i < 40; ++i)
        text += "v" + std::to_string(100 + i) + ",A&B\r\n";
    form->OpenFile(Table(text));
    form->BuildFilterMenu(0);
    EXPECT_EQ(form->FilterMenu->actions().size(), 3 + 30);
    form->BuildFilterMenu(1);
    ASSERT_EQ(form->FilterMenu->actions().size(), 3 + 1);
    EXPECT_EQ(form->FilterMenu->actions().at(3)->text(), QStringLiteral("A&&B"));
    form->FilterMenu->actions().at(3)->trigger();
    EXPECT_EQ(form->Csv->Columns[1].Filter, "A&B");
    EXPECT_EQ(form->Model->rowCount(), 40);
}

TEST_F(FormTest, EditThenCloseAsksAndNoLeavesTheFileAsItWas)
{
    const std::string path = Table(Spells);
    const std::string before = dir.Read("bin/Data/t.csv");
    form->show();
    form->OpenFile(path);
    form->ListView->selectRow(0);
    TQorGrid* grid = form->DetailGrid;
    grid->setCurrentCell(2, 1);
    QTest::keyClick(grid, Qt::Key_Return);   // Enter opens the editor
    TMultiLineInplaceEdit* editor = nullptr;
    for (auto* e : grid->findChildren<TMultiLineInplaceEdit*>())
        editor = e->isVisible() ? e : editor;
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, QStringLiteral("x"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(form->Csv->Visible[0]->Fields[2], "x");
    EXPECT_TRUE(form->ActionSave->isEnabled());

    Desktop().answer = Platform::MessageResult::Cancel;
    EXPECT_FALSE(form->close());
    EXPECT_EQ(Desktop().shown.back().text, Sjis("変更されています。保存しますか？"));
    Desktop().answer = Platform::MessageResult::No;
    EXPECT_TRUE(form->close());
    EXPECT_EQ(dir.Read("bin/Data/t.csv"), before);
}

TEST_F(FormTest, AFailedSaveOnCloseKeepsTheWindowOpen)
{
    form->OpenFile(Table(Spells));
    form->ListView->selectRow(0);
    form->ActionDeleteDataExecute();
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
    EXPECT_TRUE(form->close());
    EXPECT_EQ(dir.Read("bin/Data/t.csv").find(Sjis("火の粉")), std::string::npos);   // the first row went
}

TEST_F(FormTest, OpeningAnotherFileAsksFirstAndAFailedLoadKeepsTheTable)
{
    form->OpenFile(Table(Spells));
    form->ListView->selectRow(0);
    form->ActionDeleteDataExecute();
    Desktop().answer = Platform::MessageResult::Cancel;
    EXPECT_FALSE(form->OpenFile(Table("Datrova\r\nz\r\n", "u.csv")));
    EXPECT_EQ(form->Model->rowCount(), 3);
    Desktop().answer = Platform::MessageResult::No;
    EXPECT_FALSE(form->OpenFile(folder + "bin\\Data\\missing.csv"));
    EXPECT_EQ(Desktop().shown.back().text, "File Not Exists");
    EXPECT_EQ(form->Model->rowCount(), 3);
}

TEST_F(FormTest, OpeningATableWithAnUpdateFileMergesAndSavesAtOnce)
{
    const std::string path = Table(Spells);
    dir.Write("bin/Data/t.udt", Sjis("風読み,5,西の浜\r\n火花,99,x\r\n"));
    form->OpenFile(path);
    EXPECT_EQ(form->Model->rowCount(), 5);
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "bin/Data/t.udt"));
    EXPECT_NE(dir.Read("bin/Data/t.csv").find(Sjis("風読み,5,西の浜")), std::string::npos);
    EXPECT_EQ(dir.Read("bin/Data/backup/t.csv"), Spells);
    EXPECT_FALSE(form->ActionSave->isEnabled());
}

TEST_F(FormTest, GetSendsTheFirstFieldAndRefusesMultiLineItems)
{
    form->OpenFile(Table(Spells + "\"a\\nb\",1,x\r\n"));
    form->ListView->selectRow(1);
    form->ActionGet->trigger();
    ASSERT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(link->sent[0], (std::vector<std::string>{"Command=Get", form->Csv->Visible[1]->Fields[0]}));

    const auto multi = std::find_if(form->Csv->Visible.begin(), form->Csv->Visible.end(),
                                    [](const TCsvRow* r) { return r->Fields[0] == "a\r\nb"; });
    form->ListView->selectRow(static_cast<int>(multi - form->Csv->Visible.begin()));
    form->ActionGet->trigger();
    EXPECT_EQ(link->sent.size(), 1u);
    EXPECT_EQ(Desktop().shown.size(), 1u);

    link->answers = false;
    form->ListView->selectRow(form->Model->rowCount() - 1);
    form->ActionGet->trigger();
    EXPECT_EQ(Desktop().shown.back().text, Sjis("Karvel が起動していないので送信できません。"));
    EXPECT_EQ(Desktop().shown.back().caption, "Datrova");
}

TEST_F(FormTest, GetFromTheContextMenuReachesAListeningClient)
{
    TempDir runtime;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    {
        TestSupport::IpcListener listener(Platform::Macro::SocketPath());
        TestForm real(folders, std::shared_ptr<TClientLink>(MakeSocketLink()));
        real.OpenFile(Table(Spells));
        real.ListView->selectRow(0);
        ASSERT_EQ(real.ContextMenu->actions().size(), 1);
        EXPECT_EQ(real.ContextMenu->actions().at(0)->text(), QString::fromUtf8("拾う"));
        real.ContextMenu->actions().at(0)->trigger();
        ASSERT_TRUE(listener.WaitForMacros(1));
        EXPECT_EQ(listener.Macros().at(0), "Command=Get\r\n" + real.Csv->Visible[0]->Fields[0] + "\r\n");
        EXPECT_TRUE(Desktop().shown.empty());
    }
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}
