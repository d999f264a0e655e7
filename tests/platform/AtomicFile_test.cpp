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
