#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace Platform;
using TestSupport::Sjis;
using TestSupport::TempDir;

TEST(Fs, NativePathTurnsBackslashesAndFindsFoldersByCase)
{
    TempDir dir;
    dir.Write("chip/Sheet.bmp", "x");
    const std::string base = Fs::FromNative(dir.Path());
    EXPECT_EQ(Fs::Native(base + "Chip\\sheet.BMP"), dir.Path() + "chip/Sheet.bmp");
    // What does not exist yet is kept as written.
    EXPECT_EQ(Fs::Native(base + "CHIP\\new\\File.txt"), dir.Path() + "chip/new/File.txt");
    // A trail byte 0x5C is part of its character, not a separator.
    EXPECT_EQ(Fs::Native(base + Sjis("表\\ソ.txt")), dir.Path() + "表/ソ.txt");
}

// A path in a message: separators "/", names as on disk, a 0x5C trail byte left alone; bytes
// without a UTF-8 form still lose their backslash separators.
TEST(Fs, ShownPathsUseSlashes)
{
    TempDir dir;
    dir.Write("chip/Sheet.bmp", "x");
    const std::string base = Fs::FromNative(dir.Path());
    const struct {
        std::string path, shown;
    } cases[] = {
        {base + "Chip\\sheet.BMP", base + "chip/Sheet.bmp"},
        {base + Sjis("ソ.chara\\ScreenShot\\Map\\"), base + Sjis("ソ.chara/ScreenShot/Map/")},
        {"Config\\Karvel.ini", "Config/Karvel.ini"},
        {"bad\\\x81\\\xFF\\x.txt", "bad/\x81\\\xFF/x.txt"},  // 0x81 0x5C is one character
    };
    for (const auto& c : cases)
        EXPECT_EQ(Fs::Shown(c.path), c.shown) << c.path;
}

TEST(Fs, AtomicWriteReplacesTheFileWhole)
{
    TempDir dir;
    const std::string file = Fs::FromNative(dir.Path()) + Sjis("設定.ini");
    ASSERT_TRUE(Fs::WriteFileAtomic(file, "first"));
    ASSERT_TRUE(Fs::WriteFileAtomic(file, "second", 0600));
    EXPECT_EQ(Fs::ReadFile(file).value(), "second");
    struct stat st;
    ASSERT_EQ(stat(Fs::Native(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Fs::ListDirectory(Fs::FromNative(dir.Path())), std::vector<std::string>{Sjis("設定.ini")});
    // A folder that does not exist: the write fails and leaves nothing behind.
    EXPECT_FALSE(Fs::WriteFileAtomic(Fs::FromNative(dir.Path()) + "missing\\a.ini", "x"));
    EXPECT_FALSE(Fs::ReadFile(Fs::FromNative(dir.Path()) + "missing\\a.ini").has_value());
}

TEST(Fs, ProgramFolderAndProgramNames)
{
    EXPECT_EQ(Fs::ProgramFileName("KarvelUpdate.exe"), "KarvelUpdate");
    EXPECT_EQ(Fs::ProgramFileName("Datrova.EXE"), "Datrova");
    EXPECT_EQ(Fs::ProgramFileName("notes.txt"), "notes.txt");
    TempDir dir;
    Fs::SetProgramFolder(dir.Path().substr(0, dir.Path().size() - 1));
    EXPECT_EQ(Fs::ProgramFolder(), dir.Path());
    Fs::SetProgramFolder("");
    EXPECT_FALSE(Fs::ProgramFolder().empty());
    EXPECT_TRUE(Fs::MakeDirectories(Fs::FromNative(dir.Path()) + "a\\b\\c\\"));
    EXPECT_TRUE(Fs::IsDirectory(Fs::FromNative(dir.Path()) + "A\\B\\c"));
}

// The companions (updater, wizard, data viewer) and the client find their folders from
// KARVEL_ROOT the same way: set and not empty, it wins; its separator is added when missing.
TEST(Fs, KarvelRootAndTheCompanionFolder)
{
    const char* saved = std::getenv("KARVEL_ROOT");
    const std::string previous = saved ? saved : "";
    const std::string executable = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";

    struct {
        const char* root; // nullptr: unset
        std::optional<std::string> karvelRoot;
    } cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"/opt/karvel", "/opt/karvel/"},
        {"/opt/karvel/", "/opt/karvel/"},
        {"/opt/表", "/opt/" + Sjis("表") + "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root ? c.root : "(unset)");
        if (c.root)
            ::setenv("KARVEL_ROOT", c.root, 1);
        else
            ::unsetenv("KARVEL_ROOT");
        EXPECT_EQ(Fs::KarvelRoot(), c.karvelRoot);
        EXPECT_EQ(Fs::CompanionFolder(), c.karvelRoot ? *c.karvelRoot + "bin/" : Fs::FromNative(executable));
        EXPECT_EQ(Fs::ProgramFolder(), c.karvelRoot ? *c.karvelRoot : Fs::FromNative(executable));
    }

    // A folder chosen for the client does not move the companions' own folder.
    ::setenv("KARVEL_ROOT", "/opt/karvel", 1);
    Fs::SetProgramFolder("/elsewhere/");
    EXPECT_EQ(Fs::ProgramFolder(), "/elsewhere/");
    EXPECT_EQ(Fs::CompanionFolder(), "/opt/karvel/bin/");
    Fs::SetProgramFolder("");

    if (saved)
        ::setenv("KARVEL_ROOT", previous.c_str(), 1);
    else
        ::unsetenv("KARVEL_ROOT");
}
