// Launchers as desktop entries, and the moving bar's arithmetic.
#include "installer/core/FolderCodes.h"
#include "installer/core/Launchers.h"
#include "installer/core/Paths.h"
#include "installer/core/ProgressBar.h"
#include "tests/installer/EngineFixture.h"

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

using namespace Installer;
using namespace InstallerTest;

namespace {

// The Exec key as a launcher reads it: the string escapes, then the quoting rules, then "%%".
std::vector<std::string> ParseExec(const std::string& value)
{
    // String escapes come first. Backslash with n, t or r becomes the control character, and any
    // other escaped character stands for itself, so "back\\\\slash" becomes "back\\slash". A
    // backslash at the very end is kept.
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char n = value[++i];
            unescaped += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> args;
    std::string cur;
    bool in = false, any = false;
    // Spaces outside double quotes split arguments. Inside quotes, a backslash takes the next
    // character as is and a quote closes. `any` marks that an argument has begun, so runs of
    // spaces make no empty argument, while a bare "" still gives one.
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        if (in) {
            if (c == '\\' && i + 1 < unescaped.size())
                cur += unescaped[++i];
            else if (c == '"')
                in = false;
            else
                cur += c;
        } else if (c == ' ') {
            if (any)
                args.push_back(cur);
            cur.clear();
            any = false;
        } else if (c == '"') {
            in = any = true;
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            cur += '%';
            ++i;
            any = true;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any)
        args.push_back(cur);
    // A second pass collapses each "%%" still present, including those that came from quoted text.
    for (auto& a : args) {
        std::string out;
        for (std::size_t i = 0; i < a.size(); ++i) {
            out += a[i];
            if (a[i] == '%' && i + 1 < a.size() && a[i + 1] == '%')
                ++i;
        }
        a = out;
    }
    return args;
}

// Only matches a key at the start of a line after the first, by searching for "\nKey=". For
// "\nName=Karvel\n" with p at the newline, b = p + 4 + 2 skips the newline and the '='. Returns
// the value up to the next newline, or to the end; returns empty when the key is absent.
std::string Key(const std::string& entry, const std::string& key)
{
    const auto p = entry.find("\n" + key + "=");
    if (p == std::string::npos)
        return {};
    const auto b = p + key.size() + 2;
    return entry.substr(b, entry.find('\n', b) - b);
}

// Merges stderr into the pipe and expects no output at all, so warnings fail too. Returns the
// tool's exit code, or -1 when popen failed or the tool did not exit normally.
int Validate(const std::string& path)
{
    const std::string cmd = "desktop-file-validate '" + path + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && std::fgets(buf, sizeof buf, p))
        out += buf;
    const int status = p ? ::pclose(p) : -1;
    EXPECT_EQ(out, "") << path;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Launchers, WindowsCommandLines)
{
    // Runs of spaces separate, and quotes group. A backslash not before a quote stays literal.
    // "\\\\\"" yields one backslash and then closes the quote, while "\\\"" outside quotes is a
    // literal quote. Inside quotes, "\"\"" gives one quote, and an empty line gives no arguments.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"a b  c", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\\b \"c\\\\\" d", {"a\\b", "c\\", "d"}},
        {"\\\"x\\\"", {"\"x\""}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"", {}},
    };
    for (const auto& [line, args] : cases)
        EXPECT_EQ(SplitWindowsCommandLine(line), args) << line;
}

TEST(Launchers, WorkingFolders)
{
    // An empty folder stays empty, and a one-character folder code resolves through
    // ResolveFolderCode. "code,rest" appends the rest to that folder. "1," is not taken as a code
    // but as a path under the install folder, and backslashes become slashes.
    const std::string install = "/inst/K";
    EXPECT_EQ(WorkingFolder("", install), "");
    EXPECT_EQ(WorkingFolder("4", install), ResolveFolderCode('4'));
    EXPECT_EQ(WorkingFolder("1", install), ResolveFolderCode('1'));
    EXPECT_EQ(WorkingFolder("5,Data", install), ResolveFolderCode('5') + "/Data");
    EXPECT_EQ(WorkingFolder("1,", install), "/inst/K/1,");
    EXPECT_EQ(WorkingFolder("bin\\x", install), "/inst/K/bin/x");
}

class LaunchersTest : public EngineFixture {};

TEST_F(LaunchersTest, EntriesValidateAndTheirExecComesBack)
{
    // args are what the Exec key must give back after its first argument, the target. The third
    // case puts a quote in the name and shell-special characters in the object.
    struct Case {
        std::string name, obj, cmd;
        std::vector<std::string> args;
    } cases[] = {
        {"Karvel", "Karvel", "", {}},
        {"My Game 100%", "bin\\My Game", "--opt \"two words\" 50%", {"--opt", "two words", "50%"}},
        {"Quote\"s", "a$b`c", "\"x\\\"y\" back\\slash", {"x\"y", "back\\slash"}},
    };
    for (const Case& c : cases) {
        SetupIni::ShortcutItem item;
        item.name = c.name;
        item.obj = c.obj;
        item.cmd = c.cmd;
        item.msg = "A line";
        item.ico = "icon.png";
        item.work = "bin";
        const std::string folder = home + "/.local/share/applications";
        fs::create_directories(folder);
        // The launcher is written as "<name>.desktop" in the folder, with the requested mode.
        ASSERT_TRUE(WriteLauncher(item, folder, "/inst dir/K", 0644)) << c.name;
        const std::string path = folder + "/" + c.name + ".desktop";
        EXPECT_EQ(ModeOf(path), 0644u) << path;
        EXPECT_EQ(Validate(path), 0);
        const std::string entry = ReadFile(path);
        // The first Exec argument is the install folder joined with the object as SetupPath
        // converts it, even when that holds a space.
        std::vector<std::string> expected{"/inst dir/K/" + SetupPath(c.obj)};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(ParseExec(Key(entry, "Exec")), expected) << entry;
        EXPECT_EQ(Key(entry, "Name"), c.name);
        // The work folder and icon are both resolved under the install folder.
        EXPECT_EQ(Key(entry, "Path"), "/inst dir/K/bin");
        EXPECT_EQ(Key(entry, "Icon"), "/inst dir/K/icon.png");
    }
}

TEST_F(LaunchersTest, ALeftoverFromAKilledRunNeverBlocksTheLauncher)
{
    // A run killed while writing leaves its temporary beside the launcher, under any of the
    // names a temporary may have had; the next run still replaces the launcher.
    const std::string folder = work + "left";
    fs::create_directories(folder);
    SetupIni::ShortcutItem item;
    item.name = "Karvel";
    item.obj = "Karvel";
    // Each pass leaves one more half-written file beside the launcher, so the leftovers accumulate
    // across the loop before each rewrite.
    for (const std::string suffix : {".vn-tmp", ".tmp", ".part", ".tmpXXXXXX"}) {
        std::ofstream(folder + "/Karvel.desktop" + suffix) << "half";
        ASSERT_TRUE(WriteLauncher(item, folder, "/i", 0644)) << suffix;
    }
    EXPECT_EQ(Key(ReadFile(folder + "/Karvel.desktop"), "Name"), "Karvel");
    // Nothing of this run is left beside it.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder))
        ++entries;
    // Four leftovers plus the launcher; a count above five means this run left its own temporary.
    EXPECT_EQ(entries, 5u) << "the launcher and the four leftovers";
}

TEST_F(LaunchersTest, ItemsThatCannotBeWrittenAreSkipped)
{
    fs::create_directories(work + "l");
    // A backslash separates folders in the description's paths, so a name holding one would
    // put the launcher into another folder.
    for (const std::string& name : {std::string(), std::string("a/b"), std::string("a\nb"), std::string("\x81", 1),
                                    std::string("..\\..\\evil"), std::string("a\\b")}) {
        SetupIni::ShortcutItem item;
        item.name = name;
        item.obj = "x";
        EXPECT_FALSE(WriteLauncher(item, work + "l", "/i", 0644)) << name;
    }
    EXPECT_TRUE(fs::is_empty(work + "l"));
    // The traversal name must not have landed two levels above the work folder.
    EXPECT_FALSE(fs::exists(fs::path(work).parent_path().parent_path() / "evil.desktop"));
    // A 0x5C trail byte is part of its character ("\x83\x5C" is a katakana so).
    SetupIni::ShortcutItem trail;
    trail.name = "\x83\x5C\x83\x74\x83\x67";
    trail.obj = "x";
    // The launcher's file name is the converted form of the name, as the expected bytes on the
    // next line show.
    EXPECT_TRUE(WriteLauncher(trail, work + "l", "/i", 0644));
    EXPECT_TRUE(fs::exists(fs::path(work + "l") / "\xE3\x82\xBD\xE3\x83\x95\xE3\x83\x88.desktop"));
    // A file that cannot be written: the folder is read-only.
    SetupIni::ShortcutItem item;
    item.name = "ok";
    item.obj = "x";
    // The folder work + "missing" is never created, so the write has nowhere to go and returns
    // false.
    EXPECT_FALSE(WriteLauncher(item, work + "missing", "/i", 0644));
}

TEST_F(LaunchersTest, FamiliesGoWhereTheChoicesSay)
{
    // Start item 02 has Type=d, so it is a folder, not a launcher. Startup item 02 has AllUser=1.
    const std::string ini =
        "[Vensar-StartMenu]\r\nInstStartItemCount=2\r\nInstStartItem01_Name=Karvel\r\nInstStartItem01_Obj=Karvel\r\n"
        "InstStartItem02_Name=Tools\r\nInstStartItem02_dest=Tools\r\nInstStartItem02_Type=d\r\n"
        "InstDeskTopItemCount=1\r\nInstDeskTopItemName01=Karvel\r\nInstDeskTopItemObj01=Karvel\r\n"
        "InstStartUpItemCount=2\r\nInstStartUpItemName01=Mine\r\nInstStartUpItemObj01=K\r\n"
        "InstStartUpItemName02=Common\r\nInstStartUpItemObj02=K\r\nInstStartUpItemAllUser02=1\r\n";
    WriteFile(State().SetupIniPath, ini);
    // Backslashes in the group name become nested folders, here Games/Karvel under the
    // applications folder.
    State().GroupName = "Games\\Karvel";
    State().InstallFolder = home + "/K";
    DesktopLaunchers l;
    // No desktop folder: no launcher, and no folder made for one.
    l.CreateDesktopShortcuts();
    EXPECT_FALSE(fs::exists(home + "/Desktop"));
    fs::create_directories(home + "/Desktop");
    l.CreateGroupShortcuts();
    l.CreateDesktopShortcuts();
    l.CreateStartUpShortcuts();
    const std::string apps = home + "/.local/share/applications/Games/Karvel";
    EXPECT_TRUE(fs::exists(apps + "/Karvel.desktop"));
    EXPECT_TRUE(fs::is_directory(apps + "/Tools"));
    EXPECT_FALSE(fs::exists(apps + "/Tools.desktop"));
    // Desktop launchers get mode 0755, where the other tests ask for 0644.
    EXPECT_EQ(ModeOf(home + "/Desktop/Karvel.desktop"), 0755u);
    EXPECT_TRUE(fs::exists(home + "/.config/autostart/Mine.desktop"));
    // The all-user startup item still lands in this user's autostart folder.
    EXPECT_TRUE(fs::exists(home + "/.config/autostart/Common.desktop"));
    // A group that would leave the launcher folder makes nothing.
    State().GroupName = "..\\..\\x";
    l.CreateGroupShortcuts();
    EXPECT_FALSE(fs::exists(home + "/.local/x"));
}

TEST(ProgressBar, ClampsAndTheTickSequence)
{
    // Interval 5 is raised to 10 and 5000 lowered to 2000. Step 80 is cut to 50, and block count 0
    // becomes 1.
    ProgressBarModel m;
    m.SetInterval(5);
    m.SetStep(80);
    m.SetBlockCount(0, {0, 0, 100, 14});
    EXPECT_EQ(m.Interval(), 10);
    EXPECT_EQ(m.Step(), 50);
    EXPECT_EQ(m.BlockCount(), 1);
    m.SetInterval(5000);
    EXPECT_EQ(m.Interval(), 2000);

    // Block count 9, step 2 on a 100 × 14 bar: blocks of 7, a bar of 63.
    m.SetBlockCount(9, {0, 0, 100, 14});
    m.SetStep(2);
    m.SetInterval(100);
    m.SetRunning(true);
    EXPECT_EQ(m.BlockSize(), 7);
    // Bar length is blocks × block size: 9 × 7 = 63.
    EXPECT_EQ(m.BarLength(), 63);
    std::vector<int> lefts, rights;
    bool turned = false, back = false;
    // Edges are recorded only on ticks where a bar is drawn. It must stay vertically inset by 2 on
    // the 14-high bar, and its right edge must not pass 98.
    for (int i = 0; i < 200; ++i) {
        m.Tick();
        const auto bar = m.Bar();
        if (bar) {
            lefts.push_back(bar->left);
            rights.push_back(bar->right);
            EXPECT_LE(bar->right, 98);
            EXPECT_EQ(bar->top, 2);
            EXPECT_EQ(bar->bottom, 12);
        }
        // turned latches on the first reversed tick. back latches once Reverse is false again
        // after that, so both mean a full turn and return.
        turned = turned || m.Reverse();
        back = back || (turned && !m.Reverse());
    }
    // It grows from the left edge, slides right, turns and comes back to start over.
    ASSERT_GE(lefts.size(), 40u);
    EXPECT_EQ(lefts.front(), 1);
    EXPECT_EQ(rights.front(), 2);
    // While growing, the right edge is step × head: head 1 gives 2, and head 31 (index 30) gives
    // 62.
    EXPECT_EQ(rights[30], 62);
    EXPECT_EQ(lefts[30], 1);
    EXPECT_EQ(lefts[31], 2);  // head 32: step × head ≥ 63, the tail moves
    EXPECT_TRUE(turned);
    EXPECT_TRUE(back);
    // Stopping hides the bar and resets the head to 0.
    m.SetRunning(false);
    EXPECT_FALSE(m.Bar());
    EXPECT_EQ(m.Head(), 0);
}

} // namespace
