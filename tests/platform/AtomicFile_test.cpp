#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>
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

// The temporaries of one target (a table's saves): only a free regular file of this user under
// the target's name, the tag and six letters or digits goes; never one a live run holds.
TEST(AtomicFile, ASweepOfATargetsTemporariesTakesOnlyFreeOnesOfOurs)
{
    TempDir dir;
    const std::string tag = ".karvel-test-";
    const std::string target = dir.Path() + "a.bmp";
    fs::create_directories(dir.Path() + "outside");
    std::ofstream(dir.Path() + "outside/keep") << "keep";
    std::ofstream(target + tag + "AbC123") << "left by a killed run";
    std::ofstream(target + tag + "AbC12") << "five letters only";
    std::ofstream(target + ".tmpAbC123") << "another tag";
    std::ofstream(dir.Path() + "b.bmp" + tag + "AbC123") << "another target";
    fs::create_directory(target + tag + "Folder");
    fs::create_symlink(dir.Path() + "outside/keep", target + tag + "Link01");
    std::ofstream(target + tag + "Other1") << "another user's";
    const bool other = TestSupport::GiveToOtherUser(target + tag + "Other1");
    TAtomicFile live(target, tag);
    ASSERT_TRUE(live.Create());
    const std::string liveName = fs::path(live.Temporary()).filename().string();

    EXPECT_EQ(RemoveAbandonedTemporaries(target, tag), other ? 1u : 2u);
    std::vector<std::string> kept{"a.bmp" + tag + "AbC12", "a.bmp" + tag + "Folder", "a.bmp" + tag + "Link01",
                                  "a.bmp.tmpAbC123", "b.bmp" + tag + "AbC123", liveName, "outside"};
    if (other)
        kept.push_back("a.bmp" + tag + "Other1");
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(Names(dir.Path()), kept);
    EXPECT_EQ(Read(dir.Path() + "outside/keep"), "keep");
}

// A folder goes only when a run of ours provably left it: our name with its random part, our
// mark inside, this user's and private, held by nobody, and unchanged for a while; with it go the
// files it noted down outside, where they are still free files of ours. Look-alikes stay.
TEST(AtomicFile, AFolderGoesOnlyWhenARunOfOursProvablyLeftIt)
{
    TempDir base, outside;
    const std::string prefix = "KarvelTestTmp.";
    const std::string tag = ".karvel-test-";
    constexpr std::time_t Old = AbandonedAfterSeconds + 60;
    std::ofstream(outside.Path() + "keep") << "keep";

    // What killed runs of ours left: a folder let go without removing it.
    auto killed = [&](const std::function<void(THeldFolder&)>& fill) {
        THeldFolder run;
        EXPECT_TRUE(run.Create(base.Path(), prefix));
        const std::string name = fs::path(run.Path()).parent_path().filename().string();
        fill(run);
        run.Release();
        return name;
    };
    // An old one with a tree, a link out, and a temporary it made beside a target outside.
    std::string tempBeside;
    const std::string gone = killed([&](THeldFolder& run) {
        fs::create_directories(run.Path() + "Now-0");
        std::ofstream(run.Path() + "Now-0/big.bmp") << "half";
        fs::create_symlink(outside.Path(), run.Path() + "link");
        TAtomicFile copy(outside.Path() + "x.bmp", tag);
        ASSERT_TRUE(copy.Create(&run));
        tempBeside = copy.Temporary();
        ASSERT_TRUE(copy.Write("half-copied"));
        // A kill leaves the temporary where the object would discard it: a second name keeps it.
        ASSERT_EQ(::link(tempBeside.c_str(), (tempBeside + ".kept").c_str()), 0);
    });
    fs::rename(tempBeside + ".kept", tempBeside);
    TestSupport::MakeOld(base.Path() + gone, Old);
    TestSupport::MakeOld(tempBeside, Old);
    // One the run noted down but whose name was taken meanwhile by the user's own file.
    std::string takenBack;
    const std::string gone2 = killed([&](THeldFolder& run) {
        takenBack = outside.Path() + "y.bmp" + tag + "Users1";
        ASSERT_TRUE(run.NoteOutside(takenBack));
        run.NoteNotMade(takenBack);
    });
    std::ofstream(takenBack) << "the user's";
    TestSupport::MakeOld(base.Path() + gone2, Old);
    TestSupport::MakeOld(takenBack, Old);

    // What stays.
    const std::string fresh = killed([&](THeldFolder& run) { std::ofstream(run.Path() + "part") << "x"; });
    std::string freshTemp;
    const std::string waitsForItsTemporary = killed([&](THeldFolder& run) {
        freshTemp = outside.Path() + "z.bmp" + tag + "Fresh1";
        ASSERT_TRUE(run.NoteOutside(freshTemp));
        std::ofstream(freshTemp) << "still being written by a run on another machine";
    });
    TestSupport::MakeOld(base.Path() + waitsForItsTemporary, Old);
    const std::string open = killed([](THeldFolder&) {});
    ASSERT_EQ(::chmod((base.Path() + open).c_str(), 0755), 0);
    TestSupport::MakeOld(base.Path() + open, Old);
    const std::string otherUsers = killed([](THeldFolder&) {});
    const bool other = TestSupport::GiveToOtherUser(base.Path() + otherUsers);
    TestSupport::MakeOld(base.Path() + otherUsers, Old);
    const std::string wrongMark = killed([&](THeldFolder& run) {
        std::ofstream(run.Path() + std::string(THeldFolder::MarkName), std::ios::trunc) << "karvel-held-folder " << prefix
                                                                                       << "AAAAAA\n";
    });
    TestSupport::MakeOld(base.Path() + wrongMark, Old);
    THeldFolder live;
    ASSERT_TRUE(live.Create(base.Path(), prefix));
    const std::string liveName = fs::path(live.Path()).parent_path().filename().string();
    TestSupport::MakeOld(live.Path(), Old);
    // Look-alikes: a user's folder, an older updater's without the mark, a file and a link.
    fs::create_directories(base.Path() + prefix + "backup");
    std::ofstream(base.Path() + prefix + "backup/notes.txt") << "the user's notes";
    fs::create_directories(base.Path() + prefix + "old123");
    std::ofstream(base.Path() + prefix + "old123/download-0") << "an older updater's";
    std::ofstream(base.Path() + prefix + "File01") << "a file";
    fs::create_symlink(outside.Path(), base.Path() + prefix + "Link01");
    for (const char* lookAlike : {"backup", "old123", "File01", "Link01"})
        TestSupport::MakeOld(base.Path() + prefix + lookAlike, Old);

    const std::vector<std::string> before = Names(base.Path());
    EXPECT_EQ(RemoveAbandonedFolders(base.Path(), prefix), other ? 2u : 3u);
    std::vector<std::string> stay = before;
    std::erase(stay, gone);
    std::erase(stay, gone2);
    if (!other)
        std::erase(stay, otherUsers);  // not root: the folder stands for one of this user's
    EXPECT_EQ(Names(base.Path()), stay);
    for (const std::string& kept : {fresh, waitsForItsTemporary, open, wrongMark, liveName})
        EXPECT_NE(std::find(stay.begin(), stay.end(), kept), stay.end()) << kept;
    EXPECT_FALSE(fs::exists(tempBeside));
    EXPECT_EQ(Read(takenBack), "the user's");
    EXPECT_EQ(Read(freshTemp), "still being written by a run on another machine");
    EXPECT_EQ(Read(outside.Path() + "keep"), "keep");  // links were removed, not followed

    // Once that temporary is old too, its folder goes with it.
    TestSupport::MakeOld(freshTemp, Old);
    EXPECT_EQ(RemoveAbandonedFolders(base.Path(), prefix), 1u);
    EXPECT_FALSE(fs::exists(freshTemp));

    // A folder that is let go by Remove is gone with everything in it.
    std::ofstream(live.Path() + "x") << "x";
    live.Remove();
    EXPECT_FALSE(fs::exists(base.Path() + liveName));
    EXPECT_TRUE(live.Path().empty());
}
