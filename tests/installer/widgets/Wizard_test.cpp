// The installer's windows: the progress dialog, the setup wizard's pages, the group browser,
// and whole runs from a package made by the package builder, through the setup wizard and
// the uninstall wizard.
#include "installer/core/FolderCodes.h"
#include "installer/core/Registry.h"
#include "installer/core/Startup.h"
#include "installer/widgets/GroupBrowser.h"
#include "installer/widgets/InstallerMain.h"
#include "installer/widgets/MessageBoxes.h"
#include "installer/widgets/ProgressDialog.h"
#include "installer/widgets/Wizard.h"
#include "platform/AtomicFile.h"
#include "platform/Cp932.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/installer/EngineFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <csignal>
#include <memory>
#include <fnmatch.h>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <cstring>
#include <set>
#include <sys/wait.h>

extern char** environ;

using namespace Installer;
using namespace InstallerTest;

namespace {

QString Q(const std::string& cp932)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(cp932));
}

template <class W>
W* Find(QWidget* page, int id)
{
    return page ? page->findChild<W*>(QString::number(id)) : nullptr;
}

// The summary's folder line as the player reads it: the folder whole when it fits the line, else
// its beginning and its end around "…" within the line (a long TMPDIR makes any folder long);
// the tooltip always holds it whole. Empty when so, else what is wrong.
std::string FolderLineProblem(const QLabel& label, const QString& whole)
{
    if (label.toolTip() != whole)
        return "tooltip " + label.toolTip().toStdString();
    const QString text = label.text();
    const bool fits = label.fontMetrics().horizontalAdvance(whole) <= label.width();
    if (fits)
        return text == whole ? std::string() : "cut although it fits: " + text.toStdString();
    const qsizetype dots = text.indexOf(QChar(0x2026));
    if (dots < 1 || dots + 1 >= text.size() || !whole.startsWith(text.left(dots)) || !whole.endsWith(text.mid(dots + 1))
        || label.fontMetrics().horizontalAdvance(text) > label.width())
        return "not its beginning and end within the line: " + text.toStdString();
    return {};
}

class WizardTest : public EngineFixture {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        dispatcher = std::make_unique<Platform::QtDispatcher>();
        SetReadmeOpener([this](const std::string& p) {
            opened.push_back(p);
            return viewerTakes;
        });
    }
    void TearDown() override
    {
        ProgressDialog::SetOpenObserver({});
        SetReadmeOpener({});
        dispatcher.reset();
        EngineFixture::TearDown();
    }

    // A package of the engine's files with `ini`, stamped, and the start-up checks passed.
    void Start(const std::string& ini)
    {
        BuildPackage(ini);
        ASSERT_EQ(WriteStampSlot(State().ProgramPath, 2, 2, Crc32(ini)), 0);
        ASSERT_EQ(RunInstallChecks(false), 0);
    }
    static std::string Ini(const std::string& init, const std::string& copyBase, const std::string& startMenu = "")
    {
        return "[Vensar-Init]\r\nInstPgmName=Karvel\r\nInstallGUID={5A1D-TEST}\r\nInstVerMajor=2\r\nInstVerMinor=10\r\n" + init
               + "[Vensar-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Karvel\r\nInstFileCopyGo=1\r\n" + copyBase
               + "[Vensar-StartMenu]\r\nInstStartGroupName=Karvel\r\n" + startMenu
               + "[Vensar-UnInstall]\r\nUnInstallSetup=1\r\nUnInstallDspName=Karvel\r\n";
    }
    std::string LastBox() const { return boxes.Boxes().empty() ? std::string() : boxes.Boxes().back().text; }

    std::unique_ptr<Platform::QtDispatcher> dispatcher;
    std::vector<std::string> opened;
    bool viewerTakes = true;
};

TEST_F(WizardTest, ProgressDialogClosesOnlyOnTheWorkersEnd)
{
    ProgressDialog dialog(nullptr, *dispatcher);
    EXPECT_EQ(dialog.Bar()->Model().BlockCount(), 9);
    EXPECT_EQ(dialog.Bar()->Model().Step(), 2);
    EXPECT_EQ(dialog.Bar()->Model().Interval(), 100);
    std::atomic<bool> pressed{false};
    std::thread worker([&] {
        dispatcher->Invoke([] {});  // the dialog runs
        while (!pressed)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        dialog.DetailText("file.txt");
        dialog.Status(2344);
        dialog.End(0x10000 | 2511);
    });
    bool visibleAfterKeys = false;
    QTimer::singleShot(0, &dialog, [&] {
        QTest::keyClick(&dialog, Qt::Key_Return);
        QTest::keyClick(&dialog, Qt::Key_Enter);
        dialog.close();
        visibleAfterKeys = dialog.isVisible();
        pressed = true;
    });
    const int result = dialog.exec();
    worker.join();
    EXPECT_TRUE(visibleAfterKeys);
    EXPECT_EQ(result, 2511);  // the low 16 bits
    EXPECT_EQ(dialog.DetailLabel()->text(), Q(LoadText(2399)));
    EXPECT_FALSE(dialog.CancelButton()->isEnabled());
    EXPECT_FALSE(State().InstallAborted);
}

TEST_F(WizardTest, CancelAndEscRaiseTheAbortUnlessTheRegistrationRuns)
{
    {
        ProgressDialog dialog(nullptr, *dispatcher);
        dialog.show();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(State().InstallAborted);
        EXPECT_FALSE(dialog.CancelButton()->isEnabled());
        EXPECT_EQ(dialog.StatusLabel()->text(), Q(LoadText(2599)));
        EXPECT_TRUE(dialog.isVisible());
    }
    State().InstallAborted = false;
    {
        ProgressDialog dialog(nullptr, *dispatcher);
        dialog.show();
        dialog.Status(2344);
        QApplication::processEvents();
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_FALSE(State().InstallAborted);
    }
    State().UninstallMode = 1;
    {
        ProgressDialog dialog(nullptr, *dispatcher);
        dialog.show();
        EXPECT_EQ(dialog.CancelButton(), nullptr);
        EXPECT_EQ(dialog.StatusLabel()->text(), Q(LoadText(2401)));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_TRUE(State().InstallAborted);
    }
}

TEST_F(WizardTest, TheFolderFieldIsNormalisedOrRefused)
{
    Start(Ini("", "InstFolderSelect=1\r\n"));
    const std::string base = State().BaseFolder;
    fs::create_directories(home + "/Games/Old");
    struct Case {
        std::string typed;
        bool accepted;
        std::string base;
        int created = BoxAnswer::Yes;   // the answer to 2322 for a folder that does not exist
        bool asked = true;
    } cases[] = {
        {home + "//Games/Karvel/", true, home + "/Games/Karvel"},
        {"  " + home + "\\Games\\\\K ", true, home + "/Games/K"},
        {home + "//Games//Old/", true, home + "/Games/Old", BoxAnswer::Yes, false},   // exists: no question
        {home + "/Games/NewBase", false, base, BoxAnswer::No},                      // not to be made
        {"Games/Karvel", false, base, BoxAnswer::Yes, false},
        {"", false, base, BoxAnswer::Yes, false},
        {home + "/a:b", false, base, BoxAnswer::Yes, false},
        {home + "/\xF0\x9F\x98\x80", false, base, BoxAnswer::Yes, false},  // no code page 932 form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        State().BaseFolder = base;
        boxes.Script({c.created});
        const std::size_t shown = boxes.Boxes().size();
        SetupWizard wizard(*dispatcher);
        wizard.show();
        wizard.NextButton()->click();
        ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::Folder);
        auto* field = Find<QLineEdit>(wizard.Page(SetupWizard::Folder), 1111);
        EXPECT_EQ(field->text(), Q(base));
        field->setText(QString::fromStdString(c.typed));
        wizard.NextButton()->click();
        const auto all = boxes.Boxes();
        const bool asked = std::any_of(all.begin() + static_cast<std::ptrdiff_t>(shown), all.end(),
                                       [](const auto& b) { return b.text == LoadText(2322); });
        EXPECT_EQ(asked, c.asked);
        if (c.accepted) {
            EXPECT_EQ(wizard.CurrentIndex(), SetupWizard::Summary);
            EXPECT_EQ(State().InstallFolder, c.base + "/Karvel");
            EXPECT_EQ(FolderLineProblem(*Find<QLabel>(wizard.Page(SetupWizard::Summary), 1055), Q(c.base + "/Karvel")), "");
        } else {
            EXPECT_EQ(wizard.CurrentIndex(), SetupWizard::Folder);
            EXPECT_EQ(wizard.CurrentPage(), wizard.Page(SetupWizard::Folder));
            if (!c.asked) {
                EXPECT_EQ(LastBox(), LoadText(2326));
            }
        }
        EXPECT_EQ(State().BaseFolder, c.base);
        EXPECT_EQ(field->text(), Q(c.base));
    }
    boxes.Script({});
}

// With a page between the folder check and the summary, the field shows the normalised
// folder as soon as the check has taken it.
TEST_F(WizardTest, TheFolderFieldShowsTheNormalisedFolderOnTheNextPage)
{
    Start(Ini("", "InstFolderSelect=1\r\n", "InstStartSetUp=1\r\nInstStartMenu=1\r\n"));
    fs::create_directories(home + "/NewBase");
    SetupWizard wizard(*dispatcher);
    wizard.show();
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::Folder);
    auto* field = Find<QLineEdit>(wizard.Page(SetupWizard::Folder), 1111);
    field->setText(QString::fromStdString("//" + home.substr(1) + "//NewBase/"));
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::Group);
    EXPECT_EQ(field->text(), Q(home + "/NewBase"));
    EXPECT_EQ(State().BaseFolder, home + "/NewBase");
}

TEST_F(WizardTest, BrowsingForTheFolderStartsAtTheFieldAndTakesTheChoice)
{
    Start(Ini("", "InstFolderSelect=1\r\n"));
    QString startedAt;
    QString answer = QString::fromStdString(home + "/Spiele");
    SetFolderChooser([&](QWidget*, const QString& start) {
        startedAt = start;
        return answer;
    });
    SetupWizard wizard(*dispatcher);
    wizard.show();
    wizard.NextButton()->click();
    QWidget* page = wizard.Page(SetupWizard::Folder);
    Find<QLineEdit>(page, 1111)->setText(QString::fromStdString(home + "/typed"));
    Find<QPushButton>(page, 1112)->click();
    EXPECT_EQ(startedAt, QString::fromStdString(home + "/typed"));
    EXPECT_EQ(Find<QLineEdit>(page, 1111)->text(), answer);
    EXPECT_EQ(State().BaseFolder, home + "/Spiele");
    // No choice changes nothing.
    answer.clear();
    Find<QPushButton>(page, 1112)->click();
    EXPECT_EQ(State().BaseFolder, home + "/Spiele");
    SetFolderChooser({});
}

// The folder page's own browser: Japanese, and it leaves no settings file behind.
TEST_F(WizardTest, TheFolderBrowserIsJapaneseAndWritesNoSettings)
{
    Start(Ini("", "InstFolderSelect=1\r\n"));
    fs::create_directories(home + "/Spiele/Neu");
    SetupWizard wizard(*dispatcher);
    wizard.show();
    wizard.NextButton()->click();
    QWidget* page = wizard.Page(SetupWizard::Folder);
    Find<QLineEdit>(page, 1111)->setText(QString::fromStdString(home + "/Spiele"));
    QStringList english;
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = true;
        for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
            const QString text = QString(b->text()).remove(QLatin1Char('&'));
            const bool latinOnly = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
            if (b->isVisible() && !text.isEmpty() && text != QStringLiteral("OK") && latinOnly)
                english << text;
        }
        for (QLineEdit* field : dialog->findChildren<QLineEdit*>())
            if (field->isVisible())
                field->setText(QString::fromStdString(home + "/Spiele/Neu"));
        dialog->accept();
    });
    Find<QPushButton>(page, 1112)->click();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(english.isEmpty()) << english.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(Find<QLineEdit>(page, 1111)->text(), QString::fromStdString(home + "/Spiele/Neu"));
    EXPECT_EQ(State().BaseFolder, home + "/Spiele/Neu");
    EXPECT_FALSE(fs::exists(home + "/.config/QtProject.conf"));
}

TEST_F(WizardTest, WelcomeSummaryFinishAndTheFolderCheckWithoutOptionalPages)
{
    Start(Ini("", ""));
    State().BaseFolder = "relative";
    SetupWizard wizard(*dispatcher);
    wizard.show();
    EXPECT_EQ(wizard.Page(SetupWizard::Licence), nullptr);
    wizard.NextButton()->click();
    EXPECT_EQ(wizard.CurrentIndex(), SetupWizard::Folder);  // refused, back to the folder index
    EXPECT_EQ(LastBox(), LoadText(2326));
    EXPECT_EQ(wizard.CurrentPage(), wizard.Page(SetupWizard::Welcome));
}

// The summary's install folder has one line: a long folder keeps its beginning and its end on
// that line, and its tooltip holds it whole; one that fits shows whole.
TEST_F(WizardTest, TheSummaryShowsALongInstallFolderOnItsOneLine)
{
    Start(Ini("", ""));
    const std::string longBase = home + "/" + Platform::Cp932::FromUtf8OrThrow("とても長い名前のフォルダ") +
                                 "/games/and/more/folders/below/it/until/the/line/is/full/Karvel-data";
    for (const std::string& base : {home, longBase}) {
        SCOPED_TRACE(base);
        fs::create_directories(Platform::Cp932::ToDisplay(base));
        State().BaseFolder = base;
        SetupWizard wizard(*dispatcher);
        wizard.show();
        wizard.NextButton()->click();
        ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::Summary);
        auto* label = Find<QLabel>(wizard.Page(SetupWizard::Summary), 1055);
        ASSERT_TRUE(label);
        const QString whole = Q(State().InstallFolder);
        EXPECT_EQ(FolderLineProblem(*label, whole), "");
        EXPECT_LE(label->sizeHint().height(), label->height()) << "more than the one line shows";
        if (base == longBase) {
            EXPECT_NE(label->text(), whole);
            EXPECT_TRUE(label->text().endsWith(QStringLiteral("Karvel-data/Karvel"))) << label->text().toStdString();
        }
    }
}

TEST_F(WizardTest, LicenceKeepsNextDisabledUntilAgreed)
{
    Start(Ini("InstLicenseCall=1\r\n", ""));
    SetupWizard wizard(*dispatcher);
    wizard.show();
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::Licence);
    QWidget* page = wizard.Page(SetupWizard::Licence);
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    Find<QRadioButton>(page, 1102)->click();
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
    Find<QRadioButton>(page, 1103)->click();
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    wizard.BackButton()->click();
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
    wizard.NextButton()->click();
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    Find<QRadioButton>(page, 1102)->click();
    wizard.NextButton()->click();
    EXPECT_EQ(wizard.CurrentIndex(), SetupWizard::Summary);
    wizard.BackButton()->click();
    EXPECT_EQ(wizard.CurrentIndex(), SetupWizard::Licence);
    EXPECT_TRUE(wizard.NextButton()->isEnabled());
}

TEST_F(WizardTest, GroupNamesAndTheAllUsersChoice)
{
    Start(Ini("", "", "InstStartAllUser=1\r\nInstStartSetUp=1\r\nInstStartMenu=1\r\nInstStartNameEdit=1\r\n"
                      "InstStartUpItemSkip=1\r\nInstStartUpItemCount=1\r\n"));
    SetupWizard wizard(*dispatcher);
    wizard.show();
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::AllUsersPage);
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::Group);
    QWidget* page = wizard.Page(SetupWizard::Group);
    EXPECT_EQ(Find<QCheckBox>(page, 1135), nullptr);
    auto* edit = Find<QLineEdit>(page, 1131);
    edit->selectAll();
    QTest::keyClicks(edit, "Tools/Mine");
    EXPECT_EQ(State().GroupName, "Tools/Mine");
    // Each keystroke is checked: one that makes the name unusable puts the last good one back.
    const std::pair<const char*, const char*> bad[] = {{"Tools/Mine", ":"}, {"Tools/.", "."}, {"", "/"}, {"Tools", "?"}};
    for (const auto& [start, key] : bad) {
        edit->setText(QString::fromUtf8(start));
        edit->end(false);
        QTest::keyClicks(edit, key);
        EXPECT_EQ(LastBox(), LoadText(2321)) << start << key;
        EXPECT_EQ(State().GroupName, "Tools/Mine") << start << key;
        EXPECT_EQ(edit->text(), QStringLiteral("Tools/Mine"));
    }
    edit->setText(QStringLiteral("Tools/Mine"));
    // Going on without changing the choice keeps the edited name; with the start-up box
    // missing, the start-up launchers are on because there is an item.
    wizard.NextButton()->click();
    EXPECT_EQ(State().GroupName, "Tools/Mine");
    EXPECT_TRUE(State().MakeStartUp);
    wizard.BackButton()->click();
    wizard.BackButton()->click();
    Find<QCheckBox>(wizard.Page(SetupWizard::AllUsersPage), 1121)->setChecked(true);
    wizard.NextButton()->click();
    EXPECT_TRUE(State().AllUsers);
    EXPECT_EQ(State().GroupName, "Karvel");
    EXPECT_EQ(edit->text(), QStringLiteral("Karvel"));
}

TEST_F(WizardTest, TheFinishPageOpensTheReadmeAsUtf8)
{
    const std::string ini = Ini("InstReadMeCall=1\r\n", "");
    const std::string readme = Platform::Cp932::FromUtf8OrThrow("お読み下さい。\r\nKarvel\r\n");
    BuildPackage(ini, DefaultFiles(), {{504, readme}});
    ASSERT_EQ(WriteStampSlot(State().ProgramPath, 2, 2, Crc32(ini)), 0);
    ASSERT_EQ(RunInstallChecks(false), 0);
    SetupWizard wizard(*dispatcher);
    wizard.show();
    // Cancel before the end asks first; No stays.
    boxes.Script({BoxAnswer::No});
    wizard.CancelButton()->click();
    EXPECT_EQ(LastBox(), LoadText(2331));
    EXPECT_TRUE(wizard.isVisible());
    wizard.NextButton()->click();
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::Finish);
    EXPECT_TRUE(Find<QCheckBox>(wizard.Page(SetupWizard::Finish), 1151)->isChecked());
    EXPECT_EQ(wizard.CancelButton()->text(), QStringLiteral("完了"));
    wizard.CancelButton()->click();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(ReadFile(opened[0]), "お読み下さい。\r\nKarvel\r\n");
    EXPECT_EQ(ModeOf(opened[0]), 0600u);
    EXPECT_EQ(opened[0].rfind(std::string(std::getenv("TMPDIR")) + "/vensar-readme-", 0), 0u);
    EXPECT_TRUE(fs::exists(State().InstallFolder + "/bin/karvel"));
}

// When no viewer takes the README, its copy goes with the wizard.
TEST_F(WizardTest, AReadmeNoViewerTookIsRemoved)
{
    const std::string ini = Ini("InstReadMeCall=1\r\n", "");
    BuildPackage(ini, DefaultFiles(), {{504, Platform::Cp932::FromUtf8OrThrow("お読み下さい。\r\n")}});
    ASSERT_EQ(WriteStampSlot(State().ProgramPath, 2, 2, Crc32(ini)), 0);
    ASSERT_EQ(RunInstallChecks(false), 0);
    viewerTakes = false;
    {
        SetupWizard wizard(*dispatcher);
        wizard.show();
        wizard.NextButton()->click();
        wizard.NextButton()->click();
        ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::Finish);
        wizard.CancelButton()->click();
    }
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_FALSE(fs::exists(opened[0]));
}

// The folders it made for the install folder go, and so does what the start-up made for the
// uninstall data: nothing was installed.
TEST_F(WizardTest, AnInstallFolderThatCannotBeMadeEndsTheRunAndTakesItsParentsBack)
{
    const auto before = TreeHash(home);
    Start(Ini("", ""));
    // The install folder itself cannot be made once its parents are there.
    Sys::SetInjector([](Sys::Op op, const std::string& p) {
        return op == Sys::Op::Mkdir && p.ends_with("/Karvel") && fs::exists(fs::path(p).parent_path()) ? EACCES : 0;
    });
    State().BaseFolder = home + "/a/b";  // two levels made before the failing one
    SetupWizard wizard(*dispatcher);
    wizard.show();
    wizard.NextButton()->click();
    ASSERT_EQ(wizard.CurrentIndex(), SetupWizard::Summary);
    wizard.NextButton()->click();
    Sys::SetInjector({});
    EXPECT_EQ(LastBox(), FormatText(2324, {EACCES}));
    EXPECT_EQ(wizard.CurrentPage(), wizard.Page(SetupWizard::Summary));  // the summary stays
    EXPECT_EQ(wizard.CancelButton()->text(), QStringLiteral("終了"));
    EXPECT_FALSE(wizard.NextButton()->isEnabled());
    EXPECT_FALSE(wizard.BackButton()->isEnabled());
    EXPECT_EQ(Find<QLabel>(wizard.Page(SetupWizard::Finish), 1053)->text(), Q(FormatText(2332, {"Karvel"})));
    EXPECT_EQ(State().InstallFolder, home + "/a/b/Karvel");
    EXPECT_TRUE(sink == nullptr);
    EXPECT_EQ(TreeHash(home), before);
}

TEST_F(WizardTest, GroupBrowser)
{
    const std::string apps = home + "/.local/share/applications";
    for (const char* f : {"/Tools", "/Games", "/スタートアップ", "/スタートアップ/Inner", "/Tools/Deep"})
        fs::create_directories(apps + f);
    auto names = [](QTreeWidget* tree) {
        QStringList out;
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            out << (*it)->text(0);
        out.sort();
        return out;
    };
    {
        GroupBrowserDialog d(nullptr, nullptr, 0x8002, "Tools\\MyApp", 0);
        EXPECT_EQ(names(d.Tree()), (QStringList{"Deep", "Games", "Tools", "プログラム"}));
        EXPECT_EQ(d.Edit()->text(), QStringLiteral("Tools/MyApp"));
        EXPECT_EQ(d.Tree()->currentItem()->text(0), QStringLiteral("Tools"));
        EXPECT_TRUE(d.Edit()->isReadOnly());
        d.Tree()->setCurrentItem(d.Tree()->topLevelItem(0));
        EXPECT_EQ(d.Edit()->text(), QStringLiteral("MyApp"));
        for (QTreeWidgetItemIterator it(d.Tree()); *it; ++it)
            if ((*it)->text(0) == "Deep")
                d.Tree()->setCurrentItem(*it);
        EXPECT_EQ(d.Edit()->text(), QStringLiteral("Tools/Deep/MyApp"));
        d.findChild<QPushButton*>("1")->click();
        EXPECT_EQ(d.Result(), "Tools/Deep/MyApp");
    }
    {
        GroupBrowserDialog d(nullptr, nullptr, 0x8002, "MyApp", 0);
        EXPECT_EQ(d.Edit()->text(), QStringLiteral("MyApp"));
        for (QTreeWidgetItemIterator it(d.Tree()); *it; ++it)
            if ((*it)->text(0) == "Games")
                d.Tree()->setCurrentItem(*it);
        EXPECT_EQ(d.Edit()->text(), QStringLiteral("Games/MyApp"));
        d.findChild<QPushButton*>("2")->click();
        EXPECT_EQ(d.Result(), "MyApp");
    }
}

// Whole runs from a package the package builder makes of a small staged tree.
class EndToEnd : public WizardTest {
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        // The before-tree.
        for (const char* f : {"/.config", "/.local/share/applications", "/Desktop"})
            fs::create_directories(home + f);
        WriteFile(home + "/.config/other.conf", "theirs");
        stage = work + "stage/";
        fs::create_directories(stage + "Skins/Default");
        fs::copy_file(KARVEL_PROGRAM, stage + "Karvel");
        fs::copy_file(KARVEL_BREGEXP, stage + "libbregexp.so");
        WriteFile(stage + "Skins/Default/Index.txt", "skin");
        fs::create_directories(stage + "bin/Data");
        WriteFile(stage + "bin/Data/t.csv", "Datrova\r\nshipped\r\n");
        WriteFile(stage + "karvel-icon.png", BuiltInPicture(493).toStdString());
        // What a run left in the stage stays out.
        fs::create_directories(stage + "Config");
        WriteFile(stage + "Config/Karvel.ini", "run");
        fs::create_directories(stage + "Hero.chara");
        WriteFile(stage + "Hero.chara/x", "run");
        package = work + "out/KarvelSetup";
        const std::string manifest = work + "manifest.txt";
        ASSERT_EQ(std::system(("'" CMAKE_PROGRAM "' -DSTAGE='" + stage + "' -DMANIFEST='" + manifest + "' -P '"
                               PACKAGE_MANIFEST_SCRIPT "'").c_str()),
                  0);
        ASSERT_EQ(std::system(("'" KARVEL_PACKAGER "' --installer '" INSTALLER_PROGRAM "' --stage '" + stage
                               + "' --manifest '" + manifest + "' --version 1.2.3 --out '" + package + "' > /dev/null")
                                  .c_str()),
                  0);
        std::istringstream in(ReadFile(manifest));
        for (std::string l; std::getline(in, l);)
            files.push_back(l);
        State().Reset();
        boxes.Script({});
    }

    // Runs the installer as its main does, driving the wizard with `drive` as it shows.
    void Run(const std::string& program, const std::string& commandLine, std::function<void(SetupWizard&)> drive)
    {
        State().Reset();
        State().ProgramPath = program;
        bool busy = false, done = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (busy || done)
                return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* wizard = dynamic_cast<SetupWizard*>(w); wizard && wizard->isVisible()) {
                    busy = true;
                    drive(*wizard);
                    busy = false;
                    done = true;
                    // Steps that stopped early (a failed assertion) leave the wizard open, and
                    // nobody would close it: the run fails and ends here instead of waiting.
                    if (wizard->isVisible()) {
                        ADD_FAILURE() << "the wizard is still open on page " << wizard->CurrentIndex()
                                      << " after the test's steps; closed by the test";
                        wizard->QDialog::done(0);
                    }
                }
        });
        poll.start();
        EXPECT_EQ(RunInstaller(commandLine, *dispatcher), 1);
    }

    // Through the pages; at the finish page the README box is unticked and 完了 pressed.
    static void Install(SetupWizard& w)
    {
        w.NextButton()->click();
        ASSERT_EQ(w.CurrentIndex(), SetupWizard::Licence);
        Find<QRadioButton>(w.Page(SetupWizard::Licence), 1102)->click();
        w.NextButton()->click();
        ASSERT_EQ(w.CurrentIndex(), SetupWizard::Folder);
        w.NextButton()->click();
        ASSERT_EQ(w.CurrentIndex(), SetupWizard::Group);
        w.NextButton()->click();
        ASSERT_EQ(w.CurrentIndex(), SetupWizard::Summary);
        w.NextButton()->click();
        ASSERT_EQ(w.CurrentIndex(), SetupWizard::Finish);
        Find<QCheckBox>(w.Page(SetupWizard::Finish), 1151)->setChecked(false);
        w.CancelButton()->click();
    }

    std::string Guid() const { return "{7C3A51E2-KARVEL-5E7D}"; }
    std::string Data() const { return home + "/.local/share/LW-Vensar/" + Guid(); }
    std::string Installed() const { return home + "/.local/share/Karvel"; }

    // The tree without the store (checked by its keys) and the install folder.
    std::map<std::string, std::string> Tree() const
    {
        auto t = TreeHash(home);
        for (auto it = t.begin(); it != t.end();)
            it = it->first.rfind("/.config/LW-Vensar", 0) == 0 ? t.erase(it) : std::next(it);
        return t;
    }

    // The paths of `after` that `before` does not have.
    static std::set<std::string> Added(const std::map<std::string, std::string>& before,
                                       const std::map<std::string, std::string>& after)
    {
        std::set<std::string> out;
        for (const auto& [k, v] : after)
            if (!before.count(k))
                out.insert(k);
        return out;
    }

    // What an uninstall leaves: the uninstall data and the emptied install folder.
    std::set<std::string> LeftByUninstall() const
    {
        std::set<std::string> out{"/.local/share/LW-Vensar", "/.local/share/LW-Vensar/" + Guid(),
                                  "/.local/share/Karvel"};
        for (const char* f : {"vnuninst", "setup.ini", "instcopy.list", "vnuninst.ico", "vnuninst1.bin", "vnuninst2.bin", "MoveFile"})
            out.insert("/.local/share/LW-Vensar/" + Guid() + "/" + f);
        return out;
    }

    // Runs the installed Karvel until it has written its settings, ends it with SIGTERM and
    // answers what the run wrote: everything that is neither a shipped file nor a folder holding one.
    std::set<std::string> RunKarvelOnce()
    {
        const std::string program = Installed() + "/Karvel";
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        TestSupport::ExecEnvironment env(TestSupport::ExecEnvironment::Vars{{"QT_QPA_PLATFORM", "offscreen"}});
        const pid_t pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            execve(program.c_str(), argv, env.Get());
            _exit(127);
        }
        setpgid(pid, pid);
        for (int i = 0; i < 500 && !fs::exists(Installed() + "/Config/Karvel.ini"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(fs::exists(Installed() + "/Config/Karvel.ini"));
        ::kill(-pid, SIGTERM);
        int status = 0;
        int waited = 0;
        for (; waited < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (waited == 500) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "Karvel did not end on SIGTERM";
        }
        EXPECT_TRUE(WIFEXITED(status) || WIFSIGNALED(status));
        ::kill(-pid, SIGKILL);  // the process group is gone
        EXPECT_EQ(errno, ESRCH);
        // What the run wrote: everything that is neither a shipped file nor a folder holding one.
        std::set<std::string> runFiles;
        for (auto& e : fs::recursive_directory_iterator(Installed())) {
            const std::string rel = fs::relative(e.path(), Installed()).string();
            const bool shipped = std::any_of(files.begin(), files.end(), [&](const std::string& f) {
                return f == rel || f.rfind(rel + "/", 0) == 0;
            });
            if (!shipped)
                runFiles.insert(rel);
        }
        return runFiles;
    }

    std::string stage, package;
    std::vector<std::string> files;
};

TEST_F(EndToEnd, InstallRunAndUninstall)
{
    const auto before = Tree();
    Run(package, "", [](SetupWizard& w) { Install(w); });
    EXPECT_EQ(boxes.Boxes().size(), 0u) << LastBox();
    EXPECT_TRUE(opened.empty());
    for (auto& e : fs::directory_iterator(std::getenv("TMPDIR")))
        EXPECT_EQ(e.path().filename().string().rfind("vensar-readme-", 0), std::string::npos) << e.path();

    // The install folder holds the manifest's files, byte for byte.
    std::vector<std::string> installed;
    for (auto& e : fs::recursive_directory_iterator(Installed()))
        if (e.is_regular_file())
            installed.push_back(fs::relative(e.path(), Installed()).string());
    std::sort(installed.begin(), installed.end());
    EXPECT_EQ(installed, files);
    for (const auto& f : files)
        EXPECT_EQ(ReadFile(Installed() + "/" + f), ReadFile(stage + f)) << f;
    EXPECT_EQ(files.size(), 5u);

    // Launchers, valid and pointing at the installed program.
    const std::string menu = home + "/.local/share/applications/Karvel/Karvel.desktop";
    const std::string desk = home + "/Desktop/Karvel.desktop";
    ASSERT_TRUE(fs::exists(menu));
    ASSERT_TRUE(fs::exists(desk));
    EXPECT_NE(ReadFile(menu).find("Exec=\"" + Installed() + "/Karvel\"\n"), std::string::npos) << ReadFile(menu);
    EXPECT_EQ(std::system(("desktop-file-validate '" + menu + "' '" + desk + "'").c_str()), 0);

    // The installed Karvel runs from there, writes its settings and ends on SIGTERM.
    const std::set<std::string> runFiles = RunKarvelOnce();
    EXPECT_TRUE(runFiles.count("Config/Karvel.ini"));

    // The uninstall, from the uninstall entry's command.
    const auto command = ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(Guid()), "UninstallString");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->data, "\"" + Data() + "/vnuninst\" -UnInstall/" + Guid());
    Run(Data() + "/vnuninst", "-UnInstall/" + Guid(), [](SetupWizard& w) {
        w.NextButton()->click();
        EXPECT_EQ(w.NextButton()->text(), QStringLiteral(" 完了 "));
        EXPECT_FALSE(w.CancelButton()->isEnabled());
        w.NextButton()->click();
    });
    EXPECT_EQ(boxes.Boxes().size(), 0u) << LastBox();

    // Everything but the uninstall data and what the run wrote is as before.
    auto after = Tree();
    const auto extra = Added(before, after);
    auto expected = LeftByUninstall();
    for (const auto& f : runFiles)
        expected.insert("/.local/share/Karvel/" + f);
    EXPECT_EQ(extra, expected);
    for (const auto& [k, v] : before)
        EXPECT_EQ(after[k], v) << k;
    EXPECT_TRUE(fs::is_empty(Data() + "/MoveFile"));
    EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(Guid()), "DisplayName"));
}

// Setting up again while Karvel is installed asks first, starts the installed uninstaller and
// ends, leaving the installation as it was.
TEST_F(EndToEnd, SettingUpAgainRunsTheInstalledUninstallerFirst)
{
    Run(package, "", [](SetupWizard& w) { Install(w); });
    ASSERT_EQ(boxes.Boxes().size(), 0u) << LastBox();
    const auto installed = TreeHash(Installed());
    // The uninstaller stands in as a script that notes how it was started.
    const std::string uninstaller = Data() + "/vnuninst";
    fs::rename(uninstaller, uninstaller + ".real");
    // Written beside and renamed, so that the file appears with its line.
    WriteFile(uninstaller, "#!/bin/sh\necho \"$#:$1\" > \"" + work + "started.tmp\"\nmv \"" + work + "started.tmp\" \""
                               + work + "started\"\n");
    fs::permissions(uninstaller, fs::perms::owner_all);

    bool wizardShown = false;
    Run(package, "", [&](SetupWizard&) { wizardShown = true; });
    EXPECT_FALSE(wizardShown);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes().back().text, LoadText(2215));
    for (int i = 0; i < 500 && !fs::exists(work + "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(ReadFile(work + "started"), "1:-UnInstall/" + Guid() + "\n");
    EXPECT_EQ(TreeHash(Installed()), installed);
    fs::rename(uninstaller + ".real", uninstaller);
}

// SIGTERM, SIGINT or SIGHUP while that question is open (the real box) ends setup as any other
// termination does: no uninstaller starts and nothing on disk changes but the times of the
// uninstaller's pictures, which every setup run refreshes before it asks.
TEST_F(EndToEnd, ATerminationSignalWhileSetupAsksStartsNoUninstaller)
{
    Run(package, "", [](SetupWizard& w) { Install(w); });
    ASSERT_EQ(boxes.Boxes().size(), 0u) << LastBox();
    // The uninstaller stands in as a script that stays until it is ended.
    const std::string uninstaller = Data() + "/vnuninst";
    fs::rename(uninstaller, uninstaller + ".real");
    WriteFile(uninstaller, "#!/bin/sh\nsleep 60\nexit 0\n");
    fs::permissions(uninstaller, fs::perms::owner_all);
    // Every path below HOME with its content (the store's files included).
    auto contents = [&] {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(home))
            out[e.path().string()] = e.is_regular_file() ? ReadFile(e.path().string()) : std::string("-");
        return out;
    };
    // The processes that run the stand-in: StartDetached returns once the program runs.
    auto started = [&] {
        std::vector<pid_t> out;
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in(e.path() / "cmdline", std::ios::binary);
            for (std::string arg; std::getline(in, arg, '\0');)
                if (arg == uninstaller)
                    out.push_back(std::stoi(name));
        }
        return out;
    };
    const auto before = contents();
    Installer::QtMessageBoxes realBoxes(*dispatcher);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        bool asked = false, wizardShown = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && !asked) {
                    asked = true;
                    EXPECT_EQ(box->text(), Q(LoadText(2215)));
                    ::raise(signal);
                }
        });
        poll.start();
        InstallBoxes(&realBoxes);
        Run(package, "", [&](SetupWizard&) { wizardShown = true; });
        InstallBoxes(&boxes);
        EXPECT_TRUE(asked);
        EXPECT_FALSE(wizardShown);
        for (const pid_t pid : started()) {
            ADD_FAILURE() << "the uninstaller was started";
            if (const pid_t group = ::getpgid(pid); group > 1)
                ::kill(-group, SIGKILL);  // its own session: the stand-in and its sleep
        }
        EXPECT_EQ(contents(), before);
    }
    fs::rename(uninstaller + ".real", uninstaller);
}

namespace {

// The names in backquotes of README.md's list of what stays after an uninstall.
std::vector<std::string> ReadmeStaysNames()
{
    std::ifstream in(TestSupport::SourceDir() + "/README.md");
    std::string line, list;
    bool inList = false;
    while (std::getline(in, line)) {
        if (line == "After an uninstall exactly this stays:")
            inList = true;
        else if (inList && line.rfind("## ", 0) == 0)
            break;
        else if (inList)
            list += line + "\n";
    }
    std::vector<std::string> names;
    for (std::size_t at = list.find('`'); at != std::string::npos; at = list.find('`', at)) {
        const std::size_t end = list.find('`', at + 1);
        if (end == std::string::npos)
            break;
        names.push_back(list.substr(at + 1, end - at - 1));
        at = end + 1;
    }
    return names;
}

// Whether one of `names` names `relative` (a path below the install folder): the path itself, a
// pattern it matches, or a folder ("x/", perhaps a pattern) the path lies in.
bool NamesWhatStays(const std::vector<std::string>& names, const std::string& relative)
{
    for (const std::string& name : names) {
        if (name.empty() || name[0] == '~' || name[0] == '$' || name[0] == '/')
            continue;
        if (fnmatch(name.c_str(), relative.c_str(), FNM_PATHNAME) == 0)
            return true;
        if (name.back() != '/')
            continue;
        // The path's first components, as many as the folder's.
        std::size_t cut = 0;
        for (long i = std::count(name.begin(), name.end(), '/'); i > 0 && cut != std::string::npos; --i)
            cut = relative.find('/', cut == 0 ? 0 : cut + 1);
        if (cut != std::string::npos && fnmatch(name.c_str(), relative.substr(0, cut + 1).c_str(), FNM_PATHNAME) == 0)
            return true;
    }
    return false;
}

} // namespace

// What a player does on a desktop that has no menu folder and no settings folder yet and whose
// opener shows no README (xdg-open fails): install with the README ticked, let KarvelUpdate bring
// what updates bring before Karvel first runs, run Karvel once, set up again (the installed
// uninstaller starts), uninstall. Afterwards the sandbox holds what README.md's "Installing" says
// stays: the uninstall data and the install folder with what Karvel, Datrova and the updates
// wrote; no registry store, no settings folder, no menu folder, no README copy. Every file (and
// empty folder) left in the install folder is one that list names.
TEST_F(EndToEnd, AfterTheUninstallOnlyWhatTheReadmeNamesStays)
{
    fs::remove(home + "/.local/share/applications");
    fs::remove_all(home + "/.config");
    SetReadmeOpener({});
    fs::create_directories(work + "bin");
    WriteFile(work + "bin/xdg-open", "#!/bin/sh\nexit 4\n");
    fs::permissions(work + "bin/xdg-open", fs::perms::owner_all);
    Set("PATH", work + "bin:" + std::getenv("PATH"));

    Run(package, "", [](SetupWizard& w) {
        w.NextButton()->click();
        ASSERT_EQ(w.CurrentIndex(), SetupWizard::Licence);
        Find<QRadioButton>(w.Page(SetupWizard::Licence), 1102)->click();
        for (int i = 0; i < 5 && w.CurrentIndex() != SetupWizard::Finish; ++i)
            w.NextButton()->click();
        ASSERT_EQ(w.CurrentIndex(), SetupWizard::Finish);
        auto* readme = Find<QCheckBox>(w.Page(SetupWizard::Finish), 1151);
        ASSERT_TRUE(readme->isEnabled());
        readme->setChecked(true);
        w.CancelButton()->click();
    });
    ASSERT_EQ(boxes.Boxes().size(), 0u) << LastBox();
    // What updates placed, as KarvelUpdate places them (the settings it writes lie in the program
    // folder while Karvel has not made Config/ yet).
    const std::vector<std::string> updated{"KarvelUpdate.ini", "chip/demo-field.bmp", "chip/デモ.txt",
                                           "sound/bgm/demo-scale.mid", "sound/bgm/デモ.txt"};
    for (const std::string& f : updated) {
        fs::create_directories(fs::path(Installed() + "/" + f).parent_path());
        WriteFile(Installed() + "/" + f, "placed by an update");
    }
    const std::set<std::string> runFiles = RunKarvelOnce();
    for (const std::string& f : updated)
        EXPECT_TRUE(runFiles.count(f)) << f;
    // Datrova saved an installed table (the version before went to backup/), and the client kept
    // spell records beside it that Datrova has not merged yet.
    const std::string tables = Installed() + "/bin/Data/";
    fs::create_directories(tables + "backup");
    fs::copy_file(tables + "t.csv", tables + "backup/t.csv");
    WriteFile(tables + "t.csv", "Datrova\r\nedited\r\n");
    WriteFile(tables + "t.udt", "record\r\n");

    // Setting up again starts the installed uninstaller (here a script that notes it).
    const std::string uninstaller = Data() + "/vnuninst";
    fs::rename(uninstaller, uninstaller + ".real");
    WriteFile(uninstaller, "#!/bin/sh\necho started > \"" + work + "started\"\n");
    fs::permissions(uninstaller, fs::perms::owner_all);
    Run(package, "", [](SetupWizard&) {});
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    for (int i = 0; i < 500 && !fs::exists(work + "started"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fs::rename(uninstaller + ".real", uninstaller);
    Run(Data() + "/vnuninst", "-UnInstall/" + Guid(), [](SetupWizard& w) {
        w.NextButton()->click();
        w.NextButton()->click();
    });
    EXPECT_EQ(boxes.Boxes().size(), 1u) << LastBox();

    // find "$HOME" "$TMPDIR"
    std::set<std::string> found;
    for (const std::string& top : {home, std::string(std::getenv("TMPDIR"))})
        for (auto& e : fs::recursive_directory_iterator(top))
            found.insert((top == home ? "~" : "$TMPDIR") + e.path().string().substr(top.size()));
    std::set<std::string> expected{"~/Desktop", "~/.local", "~/.local/share"};
    for (const std::string& f : LeftByUninstall())
        expected.insert("~" + f);
    for (const std::string& f : runFiles)
        expected.insert("~/.local/share/Karvel/" + f);
    // The saved table went; its backup and the client's records stay, with the folders above them.
    for (const char* f : {"bin", "bin/Data", "bin/Data/backup", "bin/Data/backup/t.csv", "bin/Data/t.udt"})
        expected.insert(std::string("~/.local/share/Karvel/") + f);
    // The test's own private temporary folder is the test's, not the installer's.
    std::erase_if(found, [](const std::string& p) { return p.rfind("$TMPDIR/vensar-", 0) == 0 && p.find("readme") == std::string::npos; });
    EXPECT_EQ(found, expected);

    const std::vector<std::string> named = ReadmeStaysNames();
    ASSERT_FALSE(named.empty()) << "README.md's list of what stays was not found below " << TestSupport::SourceDir();
    for (auto& e : fs::recursive_directory_iterator(Installed())) {
        if (e.is_directory() && !fs::is_empty(e.path()))
            continue;
        const std::string relative = fs::relative(e.path(), Installed()).string() + (e.is_directory() ? "/" : "");
        EXPECT_TRUE(NamesWhatStays(named, relative)) << relative << " stays, and README.md does not say so";
    }
}

// Install, install again over it, uninstall: nothing is left but the uninstall data and the
// empty install folder itself. (An entry that names no uninstaller is installed over in place.)
TEST_F(EndToEnd, InstallAgainThenUninstallLeavesNoFolders)
{
    const auto before = Tree();
    Run(package, "", [](SetupWizard& w) { Install(w); });
    WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(Guid()), "UnInstallLocation", "");
    Run(package, "", [](SetupWizard& w) { Install(w); });
    EXPECT_EQ(boxes.Boxes().size(), 0u) << LastBox();
    ASSERT_TRUE(fs::exists(Installed() + "/Karvel"));
    Run(Data() + "/vnuninst", "-UnInstall/" + Guid(), [](SetupWizard& w) {
        w.NextButton()->click();
        w.NextButton()->click();
    });
    EXPECT_EQ(boxes.Boxes().size(), 0u) << LastBox();

    auto after = Tree();
    const auto extra = Added(before, after);
    const auto expected = LeftByUninstall();
    EXPECT_EQ(extra, expected);
    for (const auto& [k, v] : before)
        EXPECT_EQ(after[k], v) << k;
}

// A folder the uninstall must write cannot be written (read-only): the store's folder, or a
// folder of installed files. The uninstall removes what it can, then says that it did not finish,
// naming that folder and the system's reason, and keeps the entry. With the store stuck, setting
// up meanwhile finds the entry's installation gone and goes on to its wizard (it starts no
// uninstaller). Once the folder can be written again, the uninstaller run again finishes: the
// entry goes, and what stays is what any uninstall leaves.
TEST_F(EndToEnd, AnUninstallThatCannotWriteAFolderSaysSoAndALaterRunFinishesIt)
{
    const auto before = Tree();
    const struct Case {
        const char* name;
        std::string folder;
        bool installationGone;  // every installed file went: a setup meanwhile installs anew
    } cases[] = {
        {"the store", home + "/.config/LW-Vensar/registry", true},
        {"installed files", Installed() + "/Skins/Default", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.Script({});
        const std::size_t shown = boxes.Boxes().size();
        Run(package, "", [](SetupWizard& w) { Install(w); });
        ASSERT_EQ(boxes.Boxes().size(), shown) << LastBox();
        auto locked = std::make_unique<TestSupport::Unwritable>(c.folder);
        if (!locked->Ok())
            GTEST_SKIP() << locked->Reason();

        Run(Data() + "/vnuninst", "-UnInstall/" + Guid(), [](SetupWizard& w) {
            w.NextButton()->click();
            EXPECT_EQ(w.NextButton()->text(), QStringLiteral("閉じる"));
            EXPECT_EQ(Find<QLabel>(w.Page(SetupWizard::Finish), 1051)->text(), QStringLiteral("アンインストールを中止"));
            w.NextButton()->click();
        });
        ASSERT_EQ(boxes.Boxes().size(), shown + 1);
        // Root is stopped by the folder's immutable flag, anyone else by its missing write bit.
        const int why = ::geteuid() == 0 ? EPERM : EACCES;
        EXPECT_EQ(LastBox(), LoadText(2514) + "\r\n" + FormatText(2513, {c.folder, Platform::Cp932::SystemErrorText(why)}));
        EXPECT_FALSE(fs::exists(Installed() + "/Karvel"));
        EXPECT_EQ(fs::exists(Installed() + "/Skins/Default/Index.txt"), !c.installationGone);
        EXPECT_TRUE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(Guid()), "UninstallString"));

        if (c.installationGone) {
            // Setting up meanwhile: the wizard opens (here cancelled at once); no uninstaller starts.
            bool wizardShown = false;
            boxes.Script({BoxAnswer::Yes});
            Run(package, "", [&](SetupWizard& w) {
                wizardShown = true;
                w.CancelButton()->click();
            });
            EXPECT_TRUE(wizardShown);
            ASSERT_EQ(boxes.Boxes().size(), shown + 2);
            EXPECT_EQ(LastBox(), LoadText(2331));
        }

        // The folder can be written again: the uninstaller finishes.
        locked.reset();
        boxes.Script({});
        const std::size_t told = boxes.Boxes().size();
        Run(Data() + "/vnuninst", "-UnInstall/" + Guid(), [](SetupWizard& w) {
            w.NextButton()->click();
            EXPECT_EQ(w.NextButton()->text(), QStringLiteral(" 完了 "));
            w.NextButton()->click();
        });
        EXPECT_EQ(boxes.Boxes().size(), told) << LastBox();
        EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(Guid()), "UninstallString"));
        EXPECT_EQ(Added(before, Tree()), LeftByUninstall());
    }
}

// The same road from a desktop without a settings folder, with the setup meanwhile installing
// anew: the first install's store made ~/.config, and the uninstall of the installation that
// replaced it takes that folder back as any uninstall does.
TEST_F(EndToEnd, TheSettingsFolderTheFirstInstallMadeGoesAfterAnInstallAnew)
{
    fs::remove_all(home + "/.config");
    const auto before = Tree();
    Run(package, "", [](SetupWizard& w) { Install(w); });
    ASSERT_EQ(boxes.Boxes().size(), 0u) << LastBox();
    auto locked = std::make_unique<TestSupport::Unwritable>(home + "/.config/LW-Vensar/registry");
    if (!locked->Ok())
        GTEST_SKIP() << locked->Reason();
    auto uninstall = [&](const char* last) {
        Run(Data() + "/vnuninst", "-UnInstall/" + Guid(), [last](SetupWizard& w) {
            w.NextButton()->click();
            EXPECT_EQ(w.NextButton()->text(), QString::fromUtf8(last));
            w.NextButton()->click();
        });
    };
    uninstall("閉じる");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    ASSERT_FALSE(fs::exists(Installed() + "/Karvel"));
    locked.reset();

    Run(package, "", [](SetupWizard& w) { Install(w); });
    ASSERT_EQ(boxes.Boxes().size(), 1u) << LastBox();
    ASSERT_TRUE(fs::exists(Installed() + "/Karvel"));
    uninstall(" 完了 ");
    EXPECT_EQ(boxes.Boxes().size(), 1u) << LastBox();
    EXPECT_EQ(Added(before, Tree()), LeftByUninstall());
    EXPECT_FALSE(fs::exists(home + "/.config"));
}

// KarvelSetup killed at its wizard (the package's files written, the README copied) leaves its
// private folder and its README's folder in the temporary folder. A later run removes them once
// they have been left for a while, and nothing that only looks like them: a user's folders under
// such names, what a run still running holds, what a run left only just now, another user's.
TEST_F(EndToEnd, WhatKilledRunsLeftInTheTemporaryFolderGoesWithALaterRun)
{
    const std::string tmp = std::string(std::getenv("TMPDIR")) + "/";
    auto names = [&] {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp))
            out.insert(e.path().filename().string());
        return out;
    };
    // Starts the package and answers once its wizard is up, with the names it added.
    auto start = [&](pid_t& pid) {
        const auto known = names();
        std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            if (std::string_view(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.push_back(*e);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = package;
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        std::vector<std::string> added;
        for (int i = 0; i < 3000 && added.size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            added.clear();
            for (const std::string& n : names())
                if (!known.count(n) && (n.rfind("vensar-readme-", 0) != 0 || fs::exists(tmp + n + "/README.txt")))
                    added.push_back(n);
        }
        EXPECT_EQ(added.size(), 2u) << "the package's wizard did not come up";
        return added;
    };
    auto kill = [](pid_t pid) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    };
    constexpr std::time_t longAgo = Platform::AbandonedAfterSeconds + 60;

    std::vector<std::string> killed, stay;
    for (int run = 0; run < 3; ++run) {
        pid_t pid = -1;
        const auto left = start(pid);
        kill(pid);
        killed.insert(killed.end(), left.begin(), left.end());
    }
    ASSERT_EQ(killed.size(), 6u);
    pid_t freshPid = -1, livePid = -1;
    const auto fresh = start(freshPid);
    kill(freshPid);
    const auto live = start(livePid);
    struct Ender {
        pid_t pid;
        ~Ender()
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } ender{livePid};
    stay.insert(stay.end(), fresh.begin(), fresh.end());
    stay.insert(stay.end(), live.begin(), live.end());
    for (const std::string& n : live)
        TestSupport::MakeOld(tmp + n, longAgo);
    for (const std::string& n : killed)
        TestSupport::MakeOld(tmp + n, longAgo);
    // Another user's, as only root can make it.
    if (TestSupport::GiveToOtherUser(tmp + killed.back())) {
        stay.push_back(killed.back());
        killed.pop_back();
    }
    // A user's own folders under such names.
    for (const char* own : {"vensar-backup/notes.txt", "vensar-readme-mynote/README.txt"}) {
        fs::create_directories(fs::path(tmp + own).parent_path());
        WriteFile(tmp + own, "the user's");
        TestSupport::MakeOld(fs::path(tmp + own).parent_path().string(), longAgo);
        stay.push_back(fs::path(own).parent_path().string());
    }
    const auto before = names();

    Run(package, "", [](SetupWizard& w) { Install(w); });
    EXPECT_EQ(boxes.Boxes().size(), 0u) << LastBox();
    auto expected = before;
    for (const std::string& n : killed)
        expected.erase(n);
    EXPECT_EQ(names(), expected);
    for (const std::string& n : stay)
        EXPECT_TRUE(expected.count(n)) << n;
    EXPECT_EQ(ReadFile(tmp + "vensar-backup/notes.txt"), "the user's");
}

// A cancel, a termination signal, a failed step or a package failing its check: the install is
// rolled back and what the run made goes with it (the install folder the wizard made and the
// uninstall data the start-up made); everything else is as before.
TEST_F(EndToEnd, ACancelDuringTheCopyLeavesNothing)
{
    const auto before = Tree();
    ProgressDialog::SetOpenObserver([](ProgressDialog& d) {
        d.SetDetailObserver([&d](const std::string&) {
            if (d.CancelButton()->isEnabled())
                d.CancelButton()->click();
        });
    });
    Run(package, "", [](SetupWizard& w) {
        Install(w);
    });
    EXPECT_EQ(Tree(), before);
}

// SIGTERM or SIGINT while the files are copied is a Cancel: the install is rolled back and the
// run ends by itself, with no question left open.
TEST_F(EndToEnd, ATerminationSignalDuringTheCopyRollsBackAndEndsTheRun)
{
    const auto before = Tree();
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        int details = 0;
        ProgressDialog::SetOpenObserver([signal, &details](ProgressDialog& d) {
            d.SetDetailObserver([signal, &details](const std::string&) {
                if (++details == 3)
                    ::raise(signal);
            });
        });
        bool endedByItself = false;
        Run(package, "", [&](SetupWizard& w) {
            w.NextButton()->click();
            Find<QRadioButton>(w.Page(SetupWizard::Licence), 1102)->click();
            for (int page = 0; page < 4; ++page)   // folder, group, summary, install
                w.NextButton()->click();
            endedByItself = !w.isVisible();
            if (w.isVisible())
                w.CancelButton()->click();
        });
        ProgressDialog::SetOpenObserver(nullptr);
        EXPECT_GE(details, 3);
        EXPECT_TRUE(endedByItself);
        EXPECT_EQ(boxes.Boxes().size(), 0u) << LastBox();
        EXPECT_EQ(Tree(), before);
    }
}

// SIGTERM (a log-out) the moment the installation is being recorded: as the store is written, as
// the first launcher is written (every other moment: the kill-point test). It is a Cancel: the
// run ends by itself and takes back everything it made (the entry, the uninstall data, the
// launchers, the install folder); nothing is left pointing at a removed installation.
TEST_F(EndToEnd, ATerminationSignalWhileTheInstallationIsRecordedTakesAllOfItBack)
{
    const auto before = Tree();
    const struct {
        const char* name;
        std::string prefix;
    } aims[] = {
        {"the store written", home + "/.config/LW-Vensar/registry"},
        {"a launcher written", home + "/Desktop/"},
    };
    for (const auto& aim : aims) {
        SCOPED_TRACE(aim.name);
        auto raised = std::make_shared<std::atomic<bool>>(false);
        Sys::SetInjector([raised, prefix = aim.prefix](Sys::Op op, const std::string& p) {
            const bool changes = op == Sys::Op::Write || op == Sys::Op::Mkdir || op == Sys::Op::Rename;
            if (changes && p.starts_with(prefix) && !raised->exchange(true))
                ::raise(SIGTERM);
            return 0;
        });
        bool endedByItself = false;
        Run(package, "", [&](SetupWizard& w) {
            w.NextButton()->click();
            Find<QRadioButton>(w.Page(SetupWizard::Licence), 1102)->click();
            for (int page = 0; page < 4; ++page)  // folder, group, summary, install
                w.NextButton()->click();
            endedByItself = !w.isVisible();
            if (w.isVisible())
                w.CancelButton()->click();
        });
        Sys::SetInjector({});
        EXPECT_TRUE(raised->load());
        EXPECT_TRUE(endedByItself);
        EXPECT_EQ(boxes.Boxes().size(), 0u) << LastBox();
        EXPECT_FALSE(ReadRegistryValue(RegRoot::LocalMachine, UninstallKeyFor(Guid()), "DisplayName"));
        const auto after = Tree();
        EXPECT_EQ(Added(before, after), std::set<std::string>{});
        EXPECT_TRUE(after == before);
    }
}

// The settings folder is a link to a folder that is not there (or a folder the user may not
// write): the store cannot take the uninstall entry, so the installation fails, says which
// folder it could not write, and takes back what it copied. Nothing is reported done.
TEST_F(EndToEnd, AnInstallWhoseUninstallEntryCannotBeWrittenFailsAndRollsBack)
{
    fs::remove_all(home + "/.config");
    fs::create_directory_symlink(home + "/gone", home + "/.config");
    const auto before = Tree();
    Run(package, "", [](SetupWizard& w) {
        Install(w);
        EXPECT_EQ(w.CancelButton()->text(), QStringLiteral("終了"));
        EXPECT_EQ(Find<QLabel>(w.Page(SetupWizard::Finish), 1052)->text(), QStringLiteral("インストールは中断されました。"));
    });
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    const std::string store = home + "/.config/LW-Vensar/registry";
    EXPECT_EQ(boxes.Boxes().back().text,
              LoadText(2511) + "\r\n" + FormatText(2513, {store, std::string(std::strerror(ENOENT))})
                  + Platform::Cp932::FromUtf8OrThrow("\r\n ステータスコード ( 10 : ") + std::to_string(ENOENT) + " )");
    // As after any failed step: nothing the run made stays.
    EXPECT_EQ(Tree(), before);
}

TEST_F(EndToEnd, APackageFailingItsCheckLeavesNothing)
{
    ASSERT_EQ(WriteStampSlot(package, 1, 2, 12345), 0);
    const auto before = Tree();
    Run(package, "", [](SetupWizard& w) {
        Install(w);
        EXPECT_EQ(w.CancelButton()->text(), QStringLiteral("終了"));
    });
    ASSERT_FALSE(boxes.Boxes().empty());
    // The failure's text with the worker's status codes.
    EXPECT_EQ(boxes.Boxes().back().text,
              LoadText(2502) + Platform::Cp932::FromUtf8OrThrow("\r\n ステータスコード ( 0 : 0 )"));
    EXPECT_EQ(Tree(), before);
}

TEST_F(EndToEnd, ChangedUninstallDataAreRefusedAndNothingIsRemoved)
{
    Run(package, "", [](SetupWizard& w) { Install(w); });
    for (int what = 0; what < 3; ++what) {
        const std::string ini = ReadFile(Data() + "/setup.ini");
        const std::string list = ReadFile(Data() + "/instcopy.list");
        if (what == 0)
            WriteFile(Data() + "/setup.ini", ini + "\r\n");
        if (what == 1)
            WriteFile(Data() + "/instcopy.list", list + std::string(552, '\0'));
        if (what == 2)
            WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(Guid()), "InstallLocation", Installed() + "/");
        const auto before = Tree();
        boxes.Script({});
        Run(Data() + "/vnuninst", "-UnInstall/" + Guid(), [](SetupWizard& w) {
            w.NextButton()->click();
            EXPECT_EQ(w.NextButton()->text(), QStringLiteral("閉じる"));
            EXPECT_FALSE(w.CancelButton()->isEnabled());
            EXPECT_EQ(Find<QLabel>(w.Page(SetupWizard::Finish), 1051)->text(), QStringLiteral("アンインストールを中止"));
            w.NextButton()->click();
        });
        EXPECT_EQ(LastBox(), LoadText(2217)) << what;
        EXPECT_EQ(Tree(), before) << what;
        WriteFile(Data() + "/setup.ini", ini);
        WriteFile(Data() + "/instcopy.list", list);
        WriteRegistryString(RegRoot::LocalMachine, UninstallKeyFor(Guid()), "InstallLocation", Installed());
    }
    // Cancel asks; No stays, Yes leaves with nothing removed.
    const auto before = Tree();
    boxes.Script({BoxAnswer::No, BoxAnswer::Yes});
    bool stayed = false;
    Run(Data() + "/vnuninst", "-UnInstall/" + Guid(), [&](SetupWizard& w) {
        w.CancelButton()->click();
        stayed = w.isVisible();
        w.CancelButton()->click();
    });
    EXPECT_TRUE(stayed);
    EXPECT_EQ(LastBox(), LoadText(2336));
    EXPECT_EQ(boxes.Boxes().back().caption, Caption::UnInstallWizard);
    EXPECT_EQ(Tree(), before);
}

TEST_F(EndToEnd, AnyOtherCommandLineRunsTheChecksWithoutAWizard)
{
    bool shown = false;
    Run(package, "test-layout", [&](SetupWizard& w) {
        shown = true;
        w.reject();
    });
    EXPECT_FALSE(shown);
    EXPECT_TRUE(boxes.Boxes().empty()) << LastBox();
    // The start-up's uninstall data are there; nothing was installed.
    std::set<std::string> names;
    for (const auto& [k, v] : TreeHash(Data()))
        names.insert(k);
    EXPECT_EQ(names, (std::set<std::string>{"/MoveFile", "/vnuninst.ico", "/vnuninst1.bin", "/vnuninst2.bin"}));
    EXPECT_FALSE(fs::exists(Installed()));
}

TEST_F(EndToEnd, ThePreviewShowsOnlyTheWelcomePageAndLeavesNothing)
{
    const auto before = TreeHash(home);
    Run(package, "TEST-LAYOUT", [](SetupWizard& w) {
        EXPECT_FALSE(w.NextButton()->isEnabled());
        EXPECT_EQ(w.CancelButton()->text(), QStringLiteral("閉じる"));
        for (int i = 1; i < SetupWizard::PageCount; ++i)
            EXPECT_EQ(w.Page(i), nullptr);
        w.CancelButton()->click();
    });
    EXPECT_EQ(TreeHash(home), before);
}

} // namespace
