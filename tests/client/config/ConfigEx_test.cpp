/*
 * Tests classConfigEx inside a temporary program folder from ProgramFolderTest, from the first
 * start through AfterLoad's corrections, clamping and pattern checks to Save, Reload and
 * ResetToDefaults. Most tests reach a setting through classConfig::FindKey, set a raw value, run
 * AfterLoad and read back the value and the warnings collected in ui_'s shown list. Two fakes
 * record the calls into the windows and the process priority values set, so the order and number
 * of those calls can be checked.
 */
#include "client/config/ConfigEx.h"
#include "tests/client/config/ConfigTestSupport.h"
#include "platform/Fs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>

using namespace ConfigTest;
using Qor::classConfig;
using Qor::classConfigEx;

namespace {

// Records the calls into the windows, with a setting read at the time of each.
class RecordingWindows : public Qor::ConfigWindowHooks {
public:
    explicit RecordingWindows(classConfigEx& config) : config_(config) {}
    // LogBufferLine is read at call time, so the record shows whether ApplyConfig saw the new
    // values: 77 after Reload, 500 after ResetToDefaults.
    void MainApplyConfig() override { calls.push_back("Main.ApplyConfig " + std::to_string(config_.Log->LogBufferLine)); }
    void MainRemoveConfigMenus() override { calls.push_back("Main.RemoveConfigMenus"); }
    void MapApplyConfig() override { calls.push_back("Map.ApplyConfig"); }
    std::vector<std::string> calls;

private:
    classConfigEx& config_;
};

class FakePriority : public Qor::ProcessPriority {
public:
    int Get() override { return nice; }
    // Every value set is recorded, so the test sees whether AfterLoad set the priority and how
    // often.
    void Set(int value) override
    {
        nice = value;
        sets.push_back(value);
    }
    int nice = 0;
    std::vector<int> sets;
};

std::vector<std::string> ListLines(classConfig::ConfigList& list)
{
    // The lines are copied while the read lock is held.
    classMultiLockReadKey<classConfig::TStringList> key(list);
    return *key;
}

bool EndsWith(const std::string& text, const std::string& tail)
{
    // The size check comes first, so compare never gets an offset below zero.
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::vector<std::string> Shown(const Platform::HeadlessUiHooks& ui)
{
    std::vector<std::string> texts;
    for (const auto& m : ui.shown)
        texts.push_back(m.text);
    return texts;
}

class ConfigExTest : public ProgramFolderTest {};

TEST_F(ConfigExTest, FirstStartWritesTheDefaultsAndKnowsItsVersion)
{
    {
        classConfigEx config;
        EXPECT_EQ(Read("Config/Karvel.ini"), Golden("Karvel.ini"));
        EXPECT_EQ(config.VersionText, KARVEL_EXPECTED_VERSION);
        EXPECT_EQ(config.GetSkinFolder(), config.ProgramFolder + "Skins\\Default\\");
        EXPECT_EQ(config.TagMenuParser.Document.Children.Count, 0);
        config.AfterLoad();
        EXPECT_EQ(config.BaseColorValue, Qor::clBtnFace);
        EXPECT_EQ(config.EditLoudColorValue, Qor::clYellow);
    }
    EXPECT_TRUE(ui_->shown.empty());
    // The exit writes the fixed-up end mark: two blanks in place of the empty one.
    EXPECT_EQ(LineOf(Read("Config/Karvel.ini"), "DispEOFMark").substr(0, 17), "DispEOFMark=\"  \" ");
}

struct FixUp {
    const char* key;        // a key of section Shortcut or Edit
    std::string before;     // the value as read
    std::string after;      // the value after the fix-ups
};

TEST_F(ConfigExTest, FixUpsAfterLoad)
{
    const std::string so = Sjis("ソ");  // 0x83 0x5C: its trail byte is a backslash
    // Magic keys are cut to 31 bytes without splitting a double-byte character (30 'a' plus "ソ" is
    // 32, so "ソ" goes); Shortcut keys turn "\n" into a break and are cut to 48 bytes;
    // ListModeShortcut keys keep "\n" as text; a DispEOFMark shorter than two bytes gets two
    // blanks appended.
    const std::vector<FixUp> cases = {
        {"MagicF01", std::string(40, 'a'), std::string(31, 'a')},
        {"MagicF07", std::string(31, 'a'), std::string(31, 'a')},
        {"MagicF02", std::string(30, 'a') + so + "bb", std::string(30, 'a')},  // no half character
        {"MagicF03", std::string(29, 'a') + so + "bb", std::string(29, 'a') + so},
        {"ShortcutF08", "a\\nb", "a\nb"},
        {"ShortcutF12", "\\\\n", "\\\n"},
        {"ShortcutF09", so + "n", so + "n"},  // not a backslash of its own
        {"ShortcutF10", "\\n\\n\\n\\n\\n" + std::string(50, 'x'), "\n\n\n\n\n" + std::string(43, 'x')},
        {"ShortcutF11", std::string(47, 'a') + so, std::string(47, 'a')},
        {"ListModeShortcutF08", "a\\nb" + std::string(60, 'x'), "a\\nb" + std::string(44, 'x')},
        {"ListModeShortcutF12", ".", "."},
        {"DispEOFMark", "", "  "},
        {"DispEOFMark", "x", "x  "},
        {"DispEOFMark", "ab", "ab"},
        {"DispEOFMark", Sjis("□"), Sjis("□")},
    };
    classConfigEx config;
    for (const FixUp& c : cases) {
        SCOPED_TRACE(c.key);
        // Only DispEOFMark starts with 'D' here, and it lives in Edit; the other keys are in
        // Shortcut.
        const auto& info = classConfig::FindKey(c.key[0] == 'D' ? "Edit" : "Shortcut", c.key);
        info.stringField(config) = c.before;
        config.AfterLoad();
        EXPECT_EQ(info.stringField(config), c.after);
    }
}

TEST_F(ConfigExTest, FixUpsOfIntegers)
{
    const struct {
        const char* key;
        int before, after;
    } cases[] = {
        {"EditMaxUndo", 5, 10}, {"EditMaxUndo", 0, 10}, {"EditMaxUndo", -1, 10},
        {"EditMaxUndo", 10, 10}, {"EditMaxUndo", 100, 100},
        {"WrapPos", 30, 50}, {"WrapPos", 250, 200}, {"WrapPos", 120, 120},
        {"WrapPos", 50, 50}, {"WrapPos", 200, 200},
    };
    classConfigEx config;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.before));
        auto& field = classConfig::FindKey("Edit", c.key).intField(config);
        field = c.before;
        config.AfterLoad();
        EXPECT_EQ(field, c.after);
    }
}

// Values nothing can work with are set to the nearest end of their range, each with a warning;
// values inside it are kept without a word.
TEST_F(ConfigExTest, IntegersOutOfTheirRangeAreClampedWithAWarning)
{
    const struct {
        const char* section;
        const char* key;
        int before, after;
    } cases[] = {
        {"Log", "LogBufferLine", 0, 1},          {"Log", "LogBufferLine", 200000, 100000},
        {"Log", "LogMaxLine", -1, 500},          // never below LogBufferLine (500)
        {"Log", "LogMaxLine", 2000000, 1000000}, {"Log", "TabWidth", -3, 1},
        {"Log", "TabWidth", 1000, 64},           {"Status", "StatusUpdateTime", -5, 1},
        {"Status", "StatusUpdateTime", 0, 1},    {"Map", "MapUpdateTime", 100000, 600},
    };
    classConfigEx config;
    config.AfterLoad();
    ASSERT_TRUE(Shown(*ui_).empty()) << "the defaults are in range";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.before));
        // Back to defaults each time, so only this key is out of range and the first warning must
        // name it.
        config.SetDefaults();
        ui_->shown.clear();
        auto& field = classConfig::FindKey(c.section, c.key).intField(config);
        field = c.before;
        config.AfterLoad();
        EXPECT_EQ(field, c.after);
        const auto shown = Shown(*ui_);
        ASSERT_FALSE(shown.empty());
        EXPECT_NE(shown[0].find(c.key), std::string::npos) << shown[0];
        EXPECT_EQ(ui_->shown[0].icon, Platform::MessageIcon::Warning);
    }
    // Read from the file as well: "#status-iv -5" never reaches a server.
    Write("Config/Karvel.ini", "[Status]\r\nStatusUpdateTime=-5\r\n[Log]\r\nLogMaxLine=-1\r\nLogBufferLine=0\r\n");
    classConfigEx fromFile;
    fromFile.AfterLoad();
    EXPECT_EQ(fromFile.Status->StatusUpdateTime, 1);
    EXPECT_EQ(fromFile.Log->LogBufferLine, 1);
    EXPECT_EQ(fromFile.Log->LogMaxLine, 1);
}

// A settings file that is no text, or too large for one, or unreadable, is set aside as
// Karvel.ini.broken with a warning; the defaults take its place and the rest of the start goes on.
TEST_F(ConfigExTest, ABrokenSettingsFileIsKeptAsideAndReported)
{
    // 3 MiB of bytes computed from their index, starting with a zero byte.
    std::string noise(3u << 20, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 7919u) >> 3);
    const struct {
        const char* what;
        std::string bytes;
        bool readable;
    } cases[] = {
        {"noise", noise, true},
        {"a NUL in text", std::string("[Log]\r\nLogMaxLine=5\0\r\n", 22), true},
        {"too large", "[Log]\r\n" + std::string(2u << 20, ';') + "\r\n", true},
        {"unreadable", "[Log]\r\nLogMaxLine=5\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ui_->shown.clear();
        Write("Config/Karvel.ini", c.bytes);
        const std::string path = dir_.Path() + "Config/Karvel.ini";
        if (!c.readable)
            ::chmod(path.c_str(), 0);
        if (!c.readable && ::access(path.c_str(), R_OK) == 0)
            continue;  // root reads everything
        {
            classConfigEx config;
            config.AfterLoad();
            // 1000 is LogMaxLine's default, so no value from the broken file was used.
            EXPECT_EQ(config.Log->LogMaxLine, 1000) << "the defaults";
        }
        EXPECT_EQ(Read("Config/Karvel.ini.broken"), c.bytes) << "kept as it was";
        const auto shown = Shown(*ui_);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_NE(shown[0].find("Karvel.ini.broken"), std::string::npos);
        EXPECT_NE(Read("Config/Karvel.ini").find("[Log]"), std::string::npos) << "a fresh file";
    }
    // A good file is read as it is and left alone.
    ui_->shown.clear();
    // No AfterLoad is needed for the value read to show.
    Write("Config/Karvel.ini", "[Log]\r\nLogMaxLine=5000\r\n");
    classConfigEx good;
    EXPECT_EQ(good.Log->LogMaxLine, 5000);
    EXPECT_TRUE(Shown(*ui_).empty());
}

TEST_F(ConfigExTest, ShortcutLineBreaksAreStoredAsBackslashN)
{
    // A quoted value followed by a comment after the blanks.
    Write("Config/Karvel.ini", "[Shortcut]\r\nShortcutF08=\"a\\nb\"   ; c\r\n");
    {
        classConfigEx config;
        config.AfterLoad();
        // AfterLoad turns the stored "\n" into a real line break.
        EXPECT_EQ(config.Shortcut->GetShortcutF08(), "a\nb");
        config.Save();
        // Save puts the stored form back in memory as well as in the file, so the value is "\n"
        // text until the next AfterLoad.
        EXPECT_EQ(config.Shortcut->GetShortcutF08(), "a\\nb");
        EXPECT_EQ(LineOf(Read("Config/Karvel.ini"), "ShortcutF08").substr(0, 19), "ShortcutF08=\"a\\nb\" ");
        config.AfterLoad();
    }
    // The exit writes the stored form too.
    EXPECT_EQ(LineOf(Read("Config/Karvel.ini"), "ShortcutF08").substr(0, 19), "ShortcutF08=\"a\\nb\" ");
}

TEST_F(ConfigExTest, ProcessPriorityFollowsTheSetting)
{
    const struct {
        int setting;
        int startNice;
        std::vector<int> sets;
    } cases[] = {
        {-2, 0, {19}}, {-1, 0, {10}}, {0, 10, {0}}, {1, 0, {-5}}, {2, 0, {-10}},
        {0, 0, {}}, {3, 4, {}}, {-5, 4, {}},
    };
    classConfigEx config;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        FakePriority priority;
        priority.nice = c.startNice;
        config.SetProcessPriority(&priority);
        config.Advanced->ProcessPriorityClass = c.setting;
        config.AfterLoad();
        config.AfterLoad();  // unchanged: no second call
        EXPECT_EQ(priority.sets, c.sets);
        // Cleared so the config holds no pointer to the local priority once it is destroyed.
        config.SetProcessPriority(nullptr);
    }
}

TEST_F(ConfigExTest, InvalidPatternsAreReportedAndDropped)
{
    // The description lines are never checked, even when they are no valid pattern.
    Write("Config/LogDeleteRegexp.ini", "/(/\r\n/ok/\r\n\r\n/bad(/\r\n/ok2/\r\n");
    Write("Config/SoundRegexp.ini", "desc\r\n/a/\r\n/bad(/\r\n/bad[/\r\n/c/\r\n/d/\r\n");
    Write("Config/SoundFile.ini", "desc\r\na.wav\r\nbad.wav\r\nbad2.wav\r\nc.wav\r\n");
    classConfigEx config;
    config.AfterLoad();

    // The empty line and "/bad(/" are dropped, each with its own warning; the first line is kept
    // as the description.
    EXPECT_EQ(ListLines(config.Log->LogDeleteRegexp), (std::vector<std::string>{"/(/", "/ok/", "/ok2/"}));
    // A bad sound pattern takes its file with it, so the later pairs stay together.
    EXPECT_EQ(ListLines(config.Sound->SoundRegexp), (std::vector<std::string>{"desc", "/a/", "/c/", "/d/"}));
    EXPECT_EQ(ListLines(config.Sound->SoundFile), (std::vector<std::string>{"desc", "a.wav", "c.wav"}));

    const auto shown = Shown(*ui_);
    // Two warnings for the log list (the empty pattern and "/bad(/") and two for the sound list.
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0], Sjis("ログ削除の正規表現に誤りがあります\n「正規表現が空です。」\n\n"));
    EXPECT_EQ(shown[1].rfind(Sjis("ログ削除の正規表現に誤りがあります\n「"), 0), 0u);
    EXPECT_TRUE(EndsWith(shown[1], Sjis("」\n\n/bad(/")));
    EXPECT_EQ(shown[2].rfind(Sjis("サウンドの正規表現に誤りがあります\n「"), 0), 0u);
    EXPECT_TRUE(EndsWith(shown[2], Sjis("」\n\n/bad(/")));
    EXPECT_TRUE(EndsWith(shown[3], Sjis("」\n\n/bad[/")));
    for (const auto& m : ui_->shown) {
        EXPECT_EQ(m.caption, "Karvel");
        EXPECT_EQ(m.icon, Platform::MessageIcon::Warning);
    }

    // The files lose them at the next write.
    config.Save();
    EXPECT_EQ(Read("Config/SoundFile.ini"), "desc\r\na.wav\r\nc.wav\r\n");
    EXPECT_EQ(Read("Config/LogDeleteRegexp.ini"), "/(/\r\n/ok/\r\n/ok2/\r\n");
}

// While the player reads a warning, a connection thread can still take the lists.
class ListTakingUi : public Platform::HeadlessUiHooks {
public:
    explicit ListTakingUi(classConfigEx& config) : config_(config) {}
    Platform::MessageResult ShowMessage(const std::string& text, const std::string& caption,
                                        Platform::MessageIcon icon, Platform::MessageButtons buttons) override
    {
        // Takes all three list write locks from another thread while the warning is up; this only
        // finishes if AfterLoad holds none of them.
        auto taken = std::async(std::launch::async, [this] {
            classMultiLockWriteKey<classConfig::TStringList> a(config_.Log->LogDeleteRegexp);
            classMultiLockWriteKey<classConfig::TStringList> b(config_.Sound->SoundRegexp);
            classMultiLockWriteKey<classConfig::TStringList> c(config_.Sound->SoundFile);
        });
        // A deadlock shows as a wait that does not end; the thread is collected afterwards.
        freeWhileShown.push_back(taken.wait_for(std::chrono::seconds(20)) == std::future_status::ready);
        pending.push_back(std::move(taken));
        quiet = true;
        return HeadlessUiHooks::ShowMessage(text, caption, icon, buttons);
    }
    std::vector<bool> freeWhileShown;
    std::vector<std::future<void>> pending;

private:
    classConfigEx& config_;
};

TEST_F(ConfigExTest, NoListIsLockedWhileAWarningIsShown)
{
    Write("Config/LogDeleteRegexp.ini", "desc\r\n/bad(/\r\n");
    Write("Config/SoundRegexp.ini", "desc\r\n/bad(/\r\n");
    classConfigEx config;
    auto ui = std::make_unique<ListTakingUi>(config);
    ListTakingUi* listTaking = ui.get();
    // InstallUiHooks hands back the hooks it replaced, which are restored at the end.
    auto previous = Platform::InstallUiHooks(std::move(ui));
    config.AfterLoad();
    for (auto& f : listTaking->pending)
        f.wait();
    // One warning each for the log and sound patterns, and no list was held during either.
    EXPECT_EQ(listTaking->freeWhileShown, (std::vector<bool>{true, true}));
    Platform::InstallUiHooks(std::move(previous));
}

TEST_F(ConfigExTest, ColoursAreNamesOrNumbersAndABadOneFallsBackToItsDefault)
{
    const struct {
        std::string text;
        Qor::TColor value;
        bool warned;
    } cases[] = {
        {"clYellow", 0x00FFFF, false},
        {"CLWINDOW", Qor::clWindow, false},
        {"clBtnFace", Qor::clBtnFace, false},
        {"$0000FF", 0x0000FF, false},
        {"0x80000005", Qor::clWindow, false},
        {"255", 255, false},
        {"-1", -1, false},
        {"nocolour", Qor::clYellow, true},  // the default of EditLoudColor
        {"", Qor::clYellow, true},
        {"12ab", Qor::clYellow, true},
    };
    classConfigEx config;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ui_->shown.clear();
        config.Color->SetEditLoudColor(c.text);
        config.AfterLoad();
        EXPECT_EQ(config.EditLoudColorValue, c.value);
        EXPECT_EQ(config.Color->GetEditLoudColor(), c.text);  // the text stays the player's
        ASSERT_EQ(ui_->shown.size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(ui_->shown[0].text, Sjis("色の設定に誤りがあります\n「EditLoudColor=") + c.text +
                                              Sjis("」\n\n初期値「clYellow」を使います。"));
        }
    }
}

TEST_F(ConfigExTest, ReloadAndResetCallTheWindowsInOrderAndWriteNothing)
{
    classConfigEx config;
    RecordingWindows windows(config);
    config.SetWindowHooks(&windows);

    Write("Config/Karvel.ini", "[Log]\r\nLogBufferLine=77\r\n");
    // Reload reads the file changed behind the config's back.
    config.Reload();
    // The menus are removed before the main window and then the map apply the new values.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"Main.RemoveConfigMenus", "Main.ApplyConfig 77", "Map.ApplyConfig"}));
    EXPECT_EQ(Read("Config/Karvel.ini"), "[Log]\r\nLogBufferLine=77\r\n");

    windows.calls.clear();
    config.ResetToDefaults();
    // 500 is the default LogBufferLine, applied without touching the file.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"Main.RemoveConfigMenus", "Main.ApplyConfig 500", "Map.ApplyConfig"}));
    EXPECT_EQ(Read("Config/Karvel.ini"), "[Log]\r\nLogBufferLine=77\r\n");

    windows.calls.clear();
    config.AfterLoad();
    // AfterLoad alone applies the values but removes no menus.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{"Main.ApplyConfig 500", "Map.ApplyConfig"}));
    config.SetWindowHooks(nullptr);
}

TEST_F(ConfigExTest, MenuDocuments)
{
    const std::string menu = "<menu caption=\"x\">\r\n<item caption=\"y\"/>\r\n</menu>\r\n";
    Write("Config/TagMenu.xml", menu);
    // The item is never closed, so this document cannot be parsed.
    Write("Config/MasterMagicMenu.xml", "<menu>\r\n<item>\r\n</menu>\r\n");
    classConfigEx config;
    ASSERT_EQ(config.TagMenuParser.Document.Children.Count, 1);
    EXPECT_EQ(config.TagMenuParser.Document.Children.Get(0)->Name, "menu");

    // The unclosed item: one message, naming the file; the program goes on.
    ASSERT_EQ(ui_->shown.size(), 1u);
    const std::string path = Platform::Fs::Shown(config.ConfigFolder + "MasterMagicMenu.xml");
    // The path in the message uses no backslashes.
    EXPECT_EQ(path.find('\\'), std::string::npos) << path;
    const std::string& text = ui_->shown[0].text;
    EXPECT_EQ(text.rfind(Sjis("マスター魔法メニュー設定ファイル\n") + path + Sjis("\nの記述に誤りがあります。\n\nXML 解析エラー："), 0), 0u);
    EXPECT_TRUE(EndsWith(text, Sjis("\n\nマスター魔法メニューは作成されませんでした。")));

    // A reset keeps the trees; a reload reads the files again (a missing one: no message).
    ui_->shown.clear();
    config.ResetToDefaults();
    // ResetToDefaults keeps the tree read at start.
    EXPECT_EQ(config.TagMenuParser.Document.Children.Count, 1);
    Platform::Fs::WriteFileAtomic(config.ConfigFolder + "MasterMagicMenu.xml", "<menu/>");
    // TagMenu.xml is removed, so the reload leaves its tree empty and, the file being missing,
    // shows no message.
    std::remove((dir_.Path() + "Config/TagMenu.xml").c_str());
    config.Reload();
    EXPECT_EQ(config.TagMenuParser.Document.Children.Count, 0);
    EXPECT_EQ(config.MasterMagicMenuParser.Document.Children.Count, 1);
    EXPECT_TRUE(ui_->shown.empty());
}

} // namespace
