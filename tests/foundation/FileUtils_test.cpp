#include "foundation/FileFind.h"

#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

using TestSupport::Sjis;

namespace {

// A folder of character folders, files and a hidden folder.
class FileFindTest : public ::testing::Test {
protected:
    FileFindTest()
    {
        for (const char* folder : {"A.chara", "b.CHARA", "ソ表.chara", ".hidden.chara", "plain"})
            std::filesystem::create_directories(dir.Path() + folder);
        dir.Write("c.chara", "file");
        dir.Write("x.txt", "text");
        dir.Write(".qorrc", "id");
        base = Platform::Fs::FromNative(dir.Path());
    }

    // The names found, sorted (the file system's order is its own).
    static std::vector<std::string> Names(const classFileFind& find)
    {
        std::vector<std::string> names;
        for (int i = 0; i < find.Count(); ++i)
            names.push_back(find.Name(i));
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSupport::TempDir dir;
    std::string base;  // code page 932, ends with a separator
};

} // namespace

TEST_F(FileFindTest, MasksAndAttributesChooseTheEntries)
{
    struct Case {
        std::string mask;
        int attributes;
        int result;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"*.chara", faDirectory, 3, {"A.chara", "b.CHARA", Sjis("ソ表.chara")}},
        {"*.chara", faAnyFile, 5, {".hidden.chara", "A.chara", "b.CHARA", "c.chara", Sjis("ソ表.chara")}},
        {"*.CHARA", faArchive, 1, {"c.chara"}},
        {"?.TXT", faAnyFile, 1, {"x.txt"}},
        {Sjis("?表.*"), faDirectory, 1, {Sjis("ソ表.chara")}},
        {"*.*", faArchive, 2, {"c.chara", "x.txt"}},
        {"*", faAnyFile, 8, {".hidden.chara", ".qorrc", "A.chara", "b.CHARA", "c.chara", "plain", "x.txt", Sjis("ソ表.chara")}},
        {"*.txt", faDirectory, 0, {}},  // found, but no folder among it
        {"*.none", faAnyFile, -1, {}},
    };
    classFileFind find;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask + " / " + std::to_string(c.attributes));
        EXPECT_EQ(find.Find(base + c.mask, c.attributes), c.result);
        EXPECT_EQ(Names(find), c.names);
        EXPECT_EQ(find.LastResult, c.result < 0 ? ENOENT : 0);
        EXPECT_EQ(find.Path, base);
        EXPECT_EQ(find.Mask, c.mask);
    }
}

TEST_F(FileFindTest, FullNameMarksFoldersAndPathSplitsOnlyAtRealSeparators)
{
    dir.Write("ソ表.chara/Trans.log", "x");
    classFileFind find;
    // The mask's name part ends in ソ's 0x5C trail byte, which separates nothing.
    ASSERT_EQ(find.Find(base + Sjis("ソ*"), faAnyFile), 1);
    EXPECT_EQ(find.Path, base);
    EXPECT_EQ(find.Mask, Sjis("ソ*"));
    EXPECT_EQ(find.FullName(0), base + Sjis("ソ表.chara") + "\\");
    EXPECT_EQ(find.Attributes(0), faDirectory);

    // A backslash folder path below it, with the wrong case.
    ASSERT_EQ(find.Find(base + Sjis("ソ表.CHARA") + "\\trans.*", faAnyFile), 1);
    EXPECT_EQ(find.Path, base + Sjis("ソ表.CHARA") + "\\");
    EXPECT_EQ(find.FullName(0), base + Sjis("ソ表.CHARA") + "\\Trans.log");
    EXPECT_EQ(find.Attributes(0), faArchive);

    // Outside the entries, and a folder that does not exist.
    EXPECT_EQ(find.Name(1), "");
    EXPECT_EQ(find.FullName(-1), "");
    EXPECT_EQ(find.Find(base + "missing\\*", faAnyFile), -1);
    EXPECT_EQ(find.LastResult, ENOENT);
    EXPECT_EQ(find.Count(), 0);
}
