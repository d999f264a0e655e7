#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace Platform;
using TestSupport::TempDir;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(AtomicFile, LeftoversOfAKilledRunNeverBlockAndNothingOfOursStays)
{
    TempDir dir;
    const std::string target = dir.Path() + "a.ini";
    // Whatever a killed run may have left beside the target, under a name it may have used.
    for (const char* leftover : {"a.ini.tmp", "a.ini.tmpXXXXXX", "a.ini.part", "a.ini.vn-tmp"})
        std::ofstream(dir.Path() + leftover) << "half";
    ASSERT_TRUE(ReplaceFile(target, "whole", 0600));
    EXPECT_EQ(Read(target), "whole");
    EXPECT_EQ(Names(dir.Path()),
              (std::vector<std::string>{"a.ini", "a.ini.part", "a.ini.tmp", "a.ini.tmpXXXXXX", "a.ini.vn-tmp"}));
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFile, AFailureOrAnAbandonedWriteKeepsTheOldFile)
{
    TempDir dir;
    const std::string target = dir.Path() + "keep.txt";
    ASSERT_TRUE(ReplaceFile(target, "old"));
    {
        TAtomicFile file(target);
        ASSERT_TRUE(file.Create());
        ASSERT_TRUE(file.Write("new, but never committed"));
    }
    EXPECT_EQ(Read(target), "old");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"keep.txt"});
    // The rename fails (a folder stands in the way): errno says why, no temporary stays.
    fs::create_directory(dir.Path() + "folder");
    TAtomicFile blocked(dir.Path() + "folder");
    ASSERT_TRUE(blocked.Create());
    ASSERT_TRUE(blocked.Write("x"));
    ASSERT_TRUE(blocked.Finish(0644));
    errno = 0;
    EXPECT_FALSE(blocked.Commit());
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"folder", "keep.txt"}));
    // No folder: nothing is made.
    EXPECT_FALSE(ReplaceFile(dir.Path() + "missing/a", "x"));
    EXPECT_EQ(errno, ENOENT);
}

// The sweeps take only what a killed run left under our names: free temporaries of the tag and
// free work folders of the prefix; never one a live run holds, nor anything else.
TEST(AtomicFile, SweepsTakeOnlyWhatAKilledRunLeftUnderOurNames)
{
    TempDir dir;
    const std::string tag = ".karvel-test-";
    fs::create_directories(dir.Path() + "outside");
    std::ofstream(dir.Path() + "outside/keep") << "keep";
    // Temporaries beside targets.
    std::ofstream(dir.Path() + "a.bmp" + tag + "AbC123") << "left by a killed run";
    std::ofstream(dir.Path() + "b.bmp" + tag + "AbC12") << "five letters only";
    std::ofstream(dir.Path() + "c.bmp.tmpAbC123") << "another tag";
    std::ofstream(dir.Path() + tag + "AbC123x") << "no name before the tag, and seven";
    fs::create_directory(dir.Path() + "d.bmp" + tag + "Folder");
    fs::create_symlink(dir.Path() + "outside/keep", dir.Path() + "e.bmp" + tag + "Link01");
    TAtomicFile live(dir.Path() + "f.bmp", tag);
    ASSERT_TRUE(live.Create());
    const std::string liveName = fs::path(live.Temporary()).filename().string();

    EXPECT_EQ(RemoveAbandonedTemporariesIn(dir.Path(), tag), 1u);
    EXPECT_FALSE(fs::exists(dir.Path() + "a.bmp" + tag + "AbC123"));
    std::vector<std::string> kept{tag + "AbC123x", "b.bmp" + tag + "AbC12", "c.bmp.tmpAbC123",
                                  "d.bmp" + tag + "Folder", "e.bmp" + tag + "Link01", liveName, "outside"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(dir.Path()), kept);

    // Work folders.
    TempDir base;
    const std::string prefix = "KarvelTestTmp.";
    fs::create_directories(base.Path() + prefix + "Left01/Now-0");
    std::ofstream(base.Path() + prefix + "Left01/Now-0/big.bmp") << "half";
    fs::create_symlink(dir.Path() + "outside", base.Path() + prefix + "Left01/link");
    fs::create_directory(base.Path() + prefix + "Short");
    std::ofstream(base.Path() + prefix + "File01") << "a file";
    fs::create_symlink(dir.Path() + "outside", base.Path() + prefix + "Link01");
    THeldFolder held;
    ASSERT_TRUE(held.Create(base.Path(), prefix));
    ASSERT_EQ(held.Path().back(), '/');
    const std::string heldName = fs::path(held.Path()).parent_path().filename().string();
    EXPECT_EQ(heldName.rfind(prefix, 0), 0u);
    EXPECT_EQ(fs::status(held.Path()).permissions() & fs::perms::all, fs::perms::owner_all);

    EXPECT_EQ(RemoveAbandonedFolders(base.Path(), prefix), 1u);
    std::vector<std::string> stay{prefix + "File01", prefix + "Link01", prefix + "Short", heldName};
    std::sort(stay.begin(), stay.end());
    EXPECT_EQ(Names(base.Path()), stay);
    EXPECT_EQ(Read(dir.Path() + "outside/keep"), "keep");  // links were removed, not followed

    // A folder that is let go is gone with everything in it.
    std::ofstream(held.Path() + "x") << "x";
    held.Remove();
    EXPECT_FALSE(fs::exists(base.Path() + heldName));
    EXPECT_TRUE(held.Path().empty());
}
