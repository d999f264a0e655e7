// The registered characters: the scan of the character folders and the list's operations.
#include "client/characters/ListCharacters.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

using Qor::classListCharacters;
using TestSupport::Sjis;

namespace {

// A history whose newest record is in `land`, `area`.
std::string History(const std::string& land, const std::string& area)
{
    // Pads land and area to fixed 32-byte fields; longer text is kept whole.
    auto pad = [](std::string s) {
        if (s.size() < 32)
            s.append(32 - s.size(), ' ');
        return s;
    };
    // The first line is the ID line, then the newest record, then an older one.
    return "id note\r\n2024/01/02 03:04:05 " + pad(land) + pad(area) + "h 1 x\r\n"
        + "2024/01/01 03:04:05 " + pad("older") + pad("place") + "h 1 x\r\n";
}

class ListCharactersTest : public ::testing::Test {
protected:
    // Resets the program folder so later tests do not see this fixture's temp folder.
    void TearDown() override { Platform::Fs::SetProgramFolder(""); }

    void UseProgramFolder(const std::string& relative)
    {
        std::filesystem::create_directories(dir_.Path() + relative);
        // The relative part may be "bin/" to act as a subfolder of the temp root.
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(dir_.Path() + relative));
    }
    void Folder(const std::string& name) const { std::filesystem::create_directories(dir_.Path() + name); }

    // Maps names to locations for the first `count` slots, so the comparison ignores listing
    // order.
    static std::map<std::string, std::string> Listed(const classListCharacters& list)
    {
        std::map<std::string, std::string> out;
        for (int i = 0; i < list.count; ++i)
            out[list.names[i]] = list.locations[i];
        return out;
    }

    TestSupport::TempDir dir_;
};

TEST_F(ListCharactersTest, ScanListsCharacterFoldersWithTheirLastLocation)
{
    dir_.Write("Alice.chara/Trans.log", History(Sjis("草原"), Sjis("入口")));
    dir_.Write("Bob.CHARA/Trans.log", History("Desert", "Town"));
    dir_.Write("Carol.chara/Trans.log", "carol-id note\r\n");  // only the ID line
    // Only the final ".chara" is removed, giving "Dave.chara".
    Folder("Dave.chara.chara");                              // no history at all
    dir_.Write("Eve.chara/Trans.log", "x\r\n  ");             // a line 1 too short for a land
    // Skipped: a file with the suffix, folders without it, and "Config".
    dir_.Write("plain.chara", "a file, not a folder");
    Folder("other");
    Folder("Config");

    UseProgramFolder("");
    classListCharacters list(32, "");
    EXPECT_EQ(list.capacity, 32);
    const std::map<std::string, std::string> expected{
        {"Alice", Sjis("草原 ： 入口")},
        {"Bob", "Desert" + Sjis(" ： ") + "Town"},
        {"Carol", "???"},
        {"Dave.chara", "???"},
        {"Eve", Sjis(" ： ")},
    };
    EXPECT_EQ(Listed(list), expected);
    EXPECT_EQ(list.count, 5);

    // The wizard runs in bin\ and looks one folder up.
    UseProgramFolder("bin/");
    // The "..\\" prefix makes the scan from bin/ reach the same folders.
    classListCharacters wizard(20, "..\\");
    EXPECT_EQ(Listed(wizard), expected);
}

TEST_F(ListCharactersTest, AtMostCapacityCharactersAreListed)
{
    for (const char* name : {"A.chara", "B.chara", "C.chara"})
        Folder(name);
    UseProgramFolder("");
    // Which two of the three are listed is not fixed, so the test checks only that they are
    // distinct and known. Add fails with -1 once capacity is reached.
    classListCharacters list(2, "");
    EXPECT_EQ(list.count, 2);
    ASSERT_EQ(list.names.size(), 2u);
    EXPECT_NE(list.names[0], list.names[1]);
    for (const std::string& name : list.names)
        EXPECT_TRUE(name == "A" || name == "B" || name == "C") << name;
    EXPECT_EQ(list.Add("D"), -1);
    EXPECT_EQ(list.count, 2);
}

TEST_F(ListCharactersTest, EmptyFolderAddAndExactIndexOf)
{
    UseProgramFolder("");
    classListCharacters list(3, "");
    EXPECT_EQ(list.count, 0);

    EXPECT_EQ(list.Add("Alice"), 0);
    EXPECT_EQ(list.Add(Sjis("ソフィア")), 1);
    EXPECT_EQ(list.locations[0], "???");
    EXPECT_EQ(list.IndexOf("Alice"), 0);
    EXPECT_EQ(list.IndexOf(Sjis("ソフィア")), 1);
    EXPECT_EQ(list.IndexOf("alice"), -1);  // letter case counts
    EXPECT_EQ(list.IndexOf(""), -1);       // the empty slots are not searched
    EXPECT_EQ(list.Add("Bob"), 2);
    EXPECT_EQ(list.Add("Carol"), -1);
    EXPECT_EQ(list.count, 3);
}

TEST_F(ListCharactersTest, FreeNumberIsTheSmallestNumberNoNameBeginsWith)
{
    struct Case {
        const char* label;
        std::vector<std::string> names;
        int expected;
    };
    std::vector<std::string> all;
    // Builds "01_x" to "99_x". In allBut42, index 41 holds "42_x", which is replaced.
    for (int n = 1; n <= 99; ++n)
        all.push_back((n < 10 ? "0" : "") + std::to_string(n) + "_x");
    std::vector<std::string> allBut42 = all;
    allBut42[41] = "no number";

    // A number is taken only by two ASCII digits from 01 to 99 at the start of a name. "123_x"
    // takes 12 and "1_x" takes nothing, so with 01 taken the answer is 2. All 99 taken gives -1.
    const Case cases[] = {
        {"none", {}, 1},
        {"01 and 02 taken", {"01_Alice", "02_Bob"}, 3},
        {"gap", {"01_a", "03_c"}, 2},
        {"00 takes nothing", {"00_zero", "01_a"}, 2},
        {"not numbers", {"a1_x", "1a_x", Sjis("１２_全角"), Sjis("1あ")}, 1},
        {"first two characters only", {"123_x", "1_x", "01_a"}, 2},
        {"all taken", all, -1},
        {"one left", allBut42, 42},
    };
    UseProgramFolder("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Capacity is one more than the names, so every Add fits.
        classListCharacters list(static_cast<int>(c.names.size()) + 1, "");
        for (const std::string& name : c.names)
            list.Add(name);
        EXPECT_EQ(list.FreeNumber(), c.expected);
    }
}

} // namespace
