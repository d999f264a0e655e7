/*
 * Tests the low-level file operations: opening with retries and its error codes, folder chains,
 * copies that keep times, tree deletion, folder removal, read-only flags, seeking and truncation,
 * and empty files. SetUp installs a manual clock, so retry waits move simulated time and can be
 * measured exactly. TearDown removes that clock before the sandbox goes, and umask 022 fixes the
 * modes new files and folders get. Failures are faked through Sys::SetInjector, whose callback
 * gets the operation and path and returns an errno to report, or 0 otherwise. Tests clear it by
 * passing an empty function.
 */
#include "installer/core/FileOps.h"

#include "platform/Clock.h"
#include "tests/installer/Sandbox.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using namespace Installer;

namespace {

class FileOpsTest : public InstallerTest::Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // Retry waits in OpenFileRetry are read from this clock; the retry test measures them with
        // clock.NowMs().
        Platform::Clock::Install(&clock);
        // Fixes the umask, so expected modes such as 0755 and 0644 hold whatever umask the test
        // runner has.
        umask(022);
    }
    void TearDown() override
    {
        // The clock is a member of the fixture, so it is removed before the fixture goes away.
        Platform::Clock::Install(nullptr);
        Sandbox::TearDown();
    }
    static void SetMtime(const std::string& p, time_t t)
    {
        // Sets both access and modification time to t; AT_SYMLINK_NOFOLLOW sets a link's own times
        // rather than its target's.
        const struct timespec times[2] = {{t, 0}, {t, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
    static time_t MtimeOf(const std::string& p)
    {
        // lstat reports a link's own time; if it fails, the zeroed stat gives 0.
        struct stat st{};
        lstat(p.c_str(), &st);
        return st.st_mtime;
    }
    Platform::ManualClock clock;
};

TEST_F(FileOpsTest, OpenMapsEachErrnoToItsCode)
{
    struct Case {
        int injected;
        Disposition disposition;
        int expected;
    } cases[] = {
        {ENOENT, Disposition::OpenExisting, Code::FileNotFound},
        {ENOTDIR, Disposition::OpenExisting, Code::PathNotFound},
        {EACCES, Disposition::OpenExisting, Code::AccessDenied},
        {EPERM, Disposition::CreateAlways, Code::AccessDenied},
        {EROFS, Disposition::CreateAlways, Code::AccessDenied},
        {EEXIST, Disposition::CreateNew, Code::FileExists},
        {EINVAL, Disposition::OpenExisting, Code::InvalidParameter},
        {ENAMETOOLONG, Disposition::OpenExisting, Code::InvalidName},
        {EIO, Disposition::CreateAlways, Code::CreateFailed},
        {EIO, Disposition::OpenExisting, Code::OpenFailed},
        {EIO, Disposition::TruncateExisting, Code::OpenFailed},
    };
    // The file exists, so only the injected errno decides each result.
    Write("f", "x");
    // EIO maps to CreateFailed under CreateAlways but to OpenFailed under OpenExisting and
    // TruncateExisting, so the disposition takes part in the mapping.
    for (const auto& c : cases) {
        // The lambda holds c by reference and fails only Open, with the case's errno.
        Sys::SetInjector([&](Sys::Op op, const std::string&) { return op == Sys::Op::Open ? c.injected : 0; });
        // fd starts at 7 so the check below proves a failure resets it to -1.
        int fd = 7, err = 0;
        EXPECT_EQ(OpenFileRetry(work + "f", fd, Access::ReadWrite, c.disposition, err), c.expected) << c.injected;
        // err carries the raw errno next to the mapped code.
        EXPECT_EQ(err, c.injected);
        EXPECT_EQ(fd, -1);
    }
    // Clears the injector so the following calls reach the real file system.
    Sys::SetInjector({});

    // Without injection: a missing file, a missing folder on the way, a path too long, a
    // path with no UTF-8 form.
    int fd = -1, err = 0;
    EXPECT_EQ(OpenFileRetry(work + "none", fd, Access::Read, Disposition::OpenExisting, err), Code::FileNotFound);
    EXPECT_EQ(OpenFileRetry(work + "no/none", fd, Access::Read, Disposition::OpenExisting, err), Code::PathNotFound);
    // Past the path length limit the code is OpenBadPath rather than a not-found code.
    EXPECT_EQ(OpenFileRetry(work + std::string(200, 'x'), fd, Access::Read, Disposition::OpenExisting, err),
              Code::OpenBadPath);
    EXPECT_EQ(OpenFileRetry(work + "\x81", fd, Access::Read, Disposition::OpenExisting, err), Code::InvalidName);
    // Create-always on an existing file answers 1.
    ASSERT_EQ(OpenFileRetry(work + "f", fd, Access::Write, Disposition::CreateAlways, err), Code::Existed);
    close(fd);
    // A new file made with CreateAlways answers 0, not Existed.
    ASSERT_EQ(OpenFileRetry(work + "g", fd, Access::Write, Disposition::CreateAlways, err), 0);
    close(fd);
}

TEST_F(FileOpsTest, BusyAndTooManyFilesRetryEvery200Milliseconds)
{
    Write("f", "x");
    int calls = 0;
    // The first three opens fail with EMFILE and the fourth succeeds: four calls with three waits
    // of 200 ms between them, 600 ms.
    Sys::SetInjector([&](Sys::Op op, const std::string&) { return op == Sys::Op::Open && ++calls <= 3 ? EMFILE : 0; });
    int fd = -1, err = 0;
    long long start = clock.NowMs();
    ASSERT_EQ(OpenFileRetry(work + "f", fd, Access::Read, Disposition::OpenExisting, err), 0);
    close(fd);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(clock.NowMs() - start, 600);

    calls = 0;
    // EBUSY on every open, so the retries run out.
    Sys::SetInjector([&](Sys::Op op, const std::string&) { return op == Sys::Op::Open ? (++calls, EBUSY) : 0; });
    start = clock.NowMs();
    // A last argument of 5 allows 25 attempts; 24 waits of 200 ms lie between them, 4800 ms.
    EXPECT_EQ(OpenFileRetry(work + "f", fd, Access::Read, Disposition::OpenExisting, err, 5), Code::StillBusy);
    EXPECT_EQ(calls, 25);
    EXPECT_EQ(clock.NowMs() - start, 24 * 200);

    calls = 0;
    // NoRetry makes a single attempt, which still fails as StillBusy.
    EXPECT_EQ(OpenFileRetry(work + "f", fd, Access::Read, Disposition::OpenExisting, err, NoRetry), Code::StillBusy);
    EXPECT_EQ(calls, 1);
    // Five attempts per unit: 44 gives 220 and 45 gives 225, and 0 gives 5, the same as 1.
    EXPECT_EQ(AttemptsFor(0), 5u);
    EXPECT_EQ(AttemptsFor(44), 220u);
    EXPECT_EQ(AttemptsFor(45), 225u);
}

TEST_F(FileOpsTest, FolderChainCreatesOnlyWhatIsMissingAndLeavesParentsAlone)
{
    std::filesystem::create_directories(work + "private");
    // The parent is made 0700 so the test can show it is left alone.
    chmod((work + "private").c_str(), 0700);
    std::vector<std::string> created;
    int err = 0;
    // With the chain switch on, each missing folder is made and logged, outermost first.
    ASSERT_EQ(CreateFolderChainLogged(work + "private/a/b/c", true, created, err), 0);
    EXPECT_EQ(created, (std::vector<std::string>{work + "private/a", work + "private/a/b", work + "private/a/b/c"}));
    // The parent keeps 0700; new folders get 0755 from the umask of 022.
    EXPECT_EQ(ModeOf(work + "private"), 0700u);
    EXPECT_EQ(ModeOf(work + "private/a/b/c"), 0755u);
    // A trailing '/' is accepted, and a chain that already exists answers FolderExists.
    EXPECT_EQ(CreateFolderChain(work + "private/a/b/c/", true, err), Code::FolderExists);

    // Without the chain switch a missing parent fails; a file in the way stops the chain.
    EXPECT_EQ(CreateFolderChain(work + "x/y", false, err), Code::ChainPathNotFound);
    Write("file", "x");
    // A regular file where a folder is needed answers ChainPathNotFound.
    EXPECT_EQ(CreateFolderChain(work + "file/y/z", true, err), Code::ChainPathNotFound);

    struct Case {
        int injected, expected;
    } cases[] = {{EACCES, Code::ChainAccessDenied}, {EROFS, Code::ChainAccessDenied}, {EEXIST, Code::FolderExists},
                 {EIO, Code::ChainFailed}, {ENOENT, Code::ChainPathNotFound}};
    // Each errno from mkdir maps to its chain code; EEXIST counts as FolderExists.
    for (const auto& c : cases) {
        Sys::SetInjector([&](Sys::Op op, const std::string&) { return op == Sys::Op::Mkdir ? c.injected : 0; });
        EXPECT_EQ(CreateFolderChain(work + "new", true, err), c.expected) << c.injected;
    }
    // A path of work plus 190 bytes answers BadPath.
    EXPECT_EQ(CreateFolderChain(work + std::string(190, 'd'), true, err), Code::BadPath);
}

TEST_F(FileOpsTest, CopyInstallsSafeModesWithTheSourcesTimes)
{
    struct Case {
        unsigned sourceMode;
        bool sourceAttributes;
        unsigned expected;
    } cases[] = {
        {0777, true, 0755},  {0666, true, 0644},  {04755, true, 0755}, {0444, true, 0444},
        {0555, true, 0555},  {0444, false, 0644}, {02775, false, 0755}, {01777, true, 0755},
    };
    // i gives each case its own source and target.
    int i = 0;
    for (const auto& c : cases) {
        const std::string src = work + "src" + std::to_string(i);
        const std::string dst = work + "dst" + std::to_string(i++);
        WriteFile(src, "payload");
        ASSERT_EQ(chmod(src.c_str(), c.sourceMode), 0);
        SetMtime(src, 1111111111);
        int err = 0;
        // The mode is streamed in octal so a failure shows it as written in the table.
        ASSERT_EQ(CopyFileKeepTimes(src, dst, c.sourceAttributes, err), 0) << std::oct << c.sourceMode;
        EXPECT_EQ(ModeOf(dst), c.expected) << std::oct << c.sourceMode;
        // The source's modification time is carried over.
        EXPECT_EQ(MtimeOf(dst), 1111111111);
        EXPECT_EQ(ReadFile(dst), "payload");
    }
}

TEST_F(FileOpsTest, CopyReplacesTheTargetAtomicallyAndNeverWritesThroughALink)
{
    Write("src", "new");
    Write("outside", "keep me");
    // The target is a link to a file outside.
    ASSERT_EQ(symlink((work + "outside").c_str(), (work + "target").c_str()), 0);
    int err = 0;
    // The link itself is replaced by a regular file; its target keeps its content.
    ASSERT_EQ(CopyFileKeepTimes(work + "src", work + "target", true, err), 0);
    EXPECT_EQ(ReadFile(work + "outside"), "keep me");
    EXPECT_EQ(ReadFile(work + "target"), "new");
    EXPECT_FALSE(std::filesystem::is_symlink(work + "target"));

    // An existing read-only target stays read-only without the attribute switch.
    Write("ro", "old");
    chmod((work + "ro").c_str(), 0444);
    // An existing read-only target keeps 0444, whereas the 0444 source copied without the switch
    // to a new target above gave 0644.
    ASSERT_EQ(CopyFileKeepTimes(work + "src", work + "ro", false, err), 0);
    EXPECT_EQ(ModeOf(work + "ro"), 0444u);

    // A failure at the last step leaves the old file and no temporary file.
    Write("old", "old");
    // The final rename fails, so the new content is never moved into place.
    Sys::SetInjector([](Sys::Op op, const std::string&) { return op == Sys::Op::Rename ? EXDEV : 0; });
    EXPECT_EQ(CopyFileKeepTimes(work + "src", work + "old", true, err), Code::CopyFailed);
    EXPECT_EQ(err, EXDEV);
    EXPECT_EQ(ReadFile(work + "old"), "old");
    Sys::SetInjector({});
    // Five entries, the files made in this test, show no temporary copy was left behind.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(work))
        ++entries;
    EXPECT_EQ(entries, 5u);  // src, outside, target, ro, old
    // A source that is a link or missing is refused.
    EXPECT_EQ(CopyFileKeepTimes(work + "target2", work + "x", true, err), Code::FileNotFound);
    ASSERT_EQ(symlink((work + "outside").c_str(), (work + "lnk").c_str()), 0);
    // A source that is a link is refused with CopyFailed.
    EXPECT_EQ(CopyFileKeepTimes(work + "lnk", work + "x", true, err), Code::CopyFailed);
}

TEST_F(FileOpsTest, DeleteTreeKeepsNewerFilesAndNeverFollowsLinks)
{
    Write("t/old.txt", "o");
    Write("t/new.txt", "n");
    Write("t/edge.txt", "e");
    Write("t/sub/old2.txt", "o");
    Write("t/.dot/inside.txt", "kept: dot folders are passed over");
    Write("outside/precious.txt", "p");
    ASSERT_EQ(symlink((work + "outside").c_str(), (work + "t/sub/link").c_str()), 0);
    SetMtime(work + "t/old.txt", 1000);
    SetMtime(work + "t/new.txt", 3000);
    SetMtime(work + "t/edge.txt", 2000);
    SetMtime(work + "t/sub/old2.txt", 1000);
    // The link's own time is set, to 1000, so it counts as old without its target being touched.
    SetMtime(work + "t/sub/link", 1000);

    int err = 0;
    // With a limit of 2000, only entries older than 2000 go; a folder emptied this way is removed
    // too, and dot folders are passed over.
    EXPECT_EQ(DeleteTree(work + "t/*", true, time_t{2000}, err), 0);
    EXPECT_FALSE(std::filesystem::exists(work + "t/old.txt"));
    EXPECT_TRUE(std::filesystem::exists(work + "t/new.txt"));
    EXPECT_TRUE(std::filesystem::exists(work + "t/edge.txt"));  // at the limit: kept
    EXPECT_FALSE(std::filesystem::exists(work + "t/sub"));       // emptied, then removed
    EXPECT_TRUE(std::filesystem::exists(work + "t/.dot/inside.txt"));
    // The link was removed as itself; what it pointed to is intact.
    EXPECT_EQ(ReadFile(work + "outside/precious.txt"), "p");

    // With no limit everything goes, whatever its time.
    EXPECT_EQ(DeleteTree(work + "t", true, std::nullopt, err), 0);
    EXPECT_FALSE(std::filesystem::exists(work + "t/new.txt"));
    // A missing tree still answers 0 and leaves ENOENT in err.
    EXPECT_EQ(DeleteTree(work + "missing", true, std::nullopt, err), 0);
    EXPECT_EQ(err, ENOENT);
}

TEST_F(FileOpsTest, RemoveFolderTakesALinkAsAFile)
{
    Write("outside/x", "x");
    ASSERT_EQ(symlink((work + "outside").c_str(), (work + "link").c_str()), 0);
    int err = 0;
    // With a trailing '/' the link itself is removed and its target stays.
    EXPECT_EQ(RemoveFolder(work + "link/", err), 0);
    EXPECT_TRUE(std::filesystem::exists(work + "outside/x"));
    // A folder that still holds a file answers FolderNotEmpty.
    EXPECT_EQ(RemoveFolder(work + "outside", err), Code::FolderNotEmpty);
    // A missing folder answers ChainPathNotFound.
    EXPECT_EQ(RemoveFolder(work + "nothing", err), Code::ChainPathNotFound);
    std::filesystem::create_directories(work + "empty");
    EXPECT_EQ(RemoveFolder(work + "empty", err), 0);
}

TEST_F(FileOpsTest, ReadOnlyIsTheOwnerWriteBit)
{
    Write("f", "x");
    int err = 0;
    // 0 means writable, 1 read-only, -1 missing.
    EXPECT_EQ(IsReadOnlyFile(work + "f"), 0);
    // Flag 1 takes the write bits away, 0644 becomes 0444; ClearReadOnly gives 0644 back.
    ASSERT_EQ(SetFileFlags(work + "f", 1, err), 0);
    EXPECT_EQ(ModeOf(work + "f"), 0444u);
    EXPECT_EQ(IsReadOnlyFile(work + "f"), 1);
    ClearReadOnly(work + "f");
    EXPECT_EQ(ModeOf(work + "f"), 0644u);
    EXPECT_EQ(IsReadOnlyFile(work + "none"), -1);
    // A missing file answers FileNotFound, and a missing folder on the way answers PathNotFound.
    EXPECT_EQ(SetFileFlags(work + "none", -1, err), Code::FileNotFound);
    EXPECT_EQ(SetFileFlags(work + "no/none", -1, err), Code::PathNotFound);
    Sys::SetInjector([](Sys::Op op, const std::string&) { return op == Sys::Op::Chmod ? EPERM : 0; });
    // A chmod that fails with EPERM answers AttributesNotSet.
    EXPECT_EQ(SetFileFlags(work + "f", 1, err), Code::AttributesNotSet);

    int kind = 0;
    // ListFolder stores kind 2 for a file and 1 for a folder; the pointer may be left out, and a
    // missing path returns -2.
    EXPECT_EQ(ListFolder(work + "f", &kind), 0);
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(ListFolder(work, &kind), 0);
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(ListFolder(work + "none"), -2);
}

} // namespace

// Seek, position, size and the end of a file, with the code of every failure.
TEST_F(FileOpsTest, SeekTellSizeAndTruncateAnswerTheirCodes)
{
    const std::string path = work + "f.bin";
    int err = 0, fd = -1;
    ASSERT_EQ(OpenFileRetry(path, fd, Access::ReadWrite, Disposition::CreateNew, err), 0);
    // The file holds ten bytes, so its end is at 10.
    ASSERT_EQ(FileWrite(fd, "0123456789", 10, err), 0);
    std::int64_t at = -1, size = -1, end = -1;

    const struct {
        const char* name;
        std::int64_t distance;
        int method;
        int code;
        std::int64_t position;   // afterwards
    } seeks[] = {
        {"from_start", 4, 0, 0, 4},           {"from_current", 2, 1, 0, 6},     {"from_end", -3, 2, 0, 7},
        {"past_the_end", 5, 2, 0, 15},        {"before_start", -1, 0, Code::SeekBeforeStart, 15},
        {"current_before_start", -16, 1, Code::SeekBeforeStart, 15},
        {"end_before_start", -11, 2, Code::SeekBeforeStart, 15}, {"bad_method", 0, 3, Code::SeekInvalid, 15},
    };
    for (const auto& c : seeks) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileSeek(fd, c.distance, c.method, err), c.code);
        ASSERT_EQ(FileTell(fd, at, err), 0);
        EXPECT_EQ(at, c.position);
    }
    // Seeking past the end does not grow the file; it stays at 10 bytes.
    ASSERT_EQ(FileSize(fd, size, err), 0);
    EXPECT_EQ(size, 10);

    const struct {
        const char* name;
        std::int64_t distance;
        int mode;
        int code;
        std::int64_t size;   // afterwards
    } truncations[] = {
        {"from_start", 8, 1, 0, 8},          {"negative_from_start", -1, 1, Code::NegativeEnd, 8},
        {"from_end", -2, 3, 0, 6},           {"from_current", 1, 2, 0, 7},   // the position is the last end, 6
        {"before_start", -8, 3, Code::EndBeforeStart, 7}, {"bad_mode", 0, 4, Code::BadArgument, 7},
    };
    for (const auto& c : truncations) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FileTruncate(fd, c.distance, c.mode, end, err), c.code);
        ASSERT_EQ(FileSize(fd, size, err), 0);
        EXPECT_EQ(size, c.size);
        // On success the new end is reported and the position moves to it.
        if (c.code == 0) {
            EXPECT_EQ(end, c.size);
            ASSERT_EQ(FileTell(fd, at, err), 0);
            EXPECT_EQ(at, c.size);
        }
    }
    // Failures of the system calls, through the seam.
    Sys::SetInjector([](Sys::Op op, const std::string&) { return op == Sys::Op::Seek ? EIO : op == Sys::Op::Stat ? EIO : op == Sys::Op::Truncate ? EIO : 0; });
    EXPECT_EQ(FileTell(fd, at, err), Code::PositionNotRead);
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(FileSize(fd, size, err), Code::SizeNotRead);
    EXPECT_EQ(FileSeek(fd, 1, 0, err), Code::SeekFailed);
    EXPECT_EQ(FileTruncate(fd, 1, 1, end, err), Code::CreateFailed);
    // The same truncation failing with EPERM answers InvalidParameter instead.
    Sys::SetInjector([](Sys::Op op, const std::string&) { return op == Sys::Op::Truncate ? EPERM : 0; });
    EXPECT_EQ(FileTruncate(fd, 1, 1, end, err), Code::InvalidParameter);
    Sys::SetInjector({});
    ::close(fd);

    // A handle open only for reading may not be truncated; a closed one is no handle.
    ASSERT_EQ(OpenFileRetry(path, fd, Access::Read, Disposition::OpenExisting, err), 0);
    // A handle open only for reading cannot be truncated and answers InvalidParameter.
    EXPECT_EQ(FileTruncate(fd, 0, 1, end, err), Code::InvalidParameter);
    ::close(fd);
    // Once the descriptor is closed, all four calls answer InvalidHandle.
    for (const int code : {FileSeek(fd, 0, 0, err), FileTell(fd, at, err), FileSize(fd, size, err),
                           FileTruncate(fd, 0, 1, end, err)})
        EXPECT_EQ(code, Code::InvalidHandle);
}

// An empty file made or emptied; a file tested for opening, and deleted when empty in mode 1.
TEST_F(FileOpsTest, CreateEmptyFileAndTestOpenFile)
{
    int err = 0;
    const std::string full = work + "full.txt", empty = work + "empty.txt";
    WriteFile(full, "text");
    // A new file is made with no content.
    EXPECT_EQ(CreateEmptyFile(empty, err), 0);
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);
    WriteFile(work + "emptied.txt", "was here");
    // An existing file is emptied, not refused.
    EXPECT_EQ(CreateEmptyFile(work + "emptied.txt", err), 0);
    EXPECT_EQ(std::filesystem::file_size(work + "emptied.txt"), 0u);
    // A missing folder on the way answers PathNotFound.
    EXPECT_EQ(CreateEmptyFile(work + "no/such/folder/x", err), Code::PathNotFound);

    EXPECT_EQ(TestOpenFile(full, 0, err), 0);
    EXPECT_EQ(TestOpenFile(empty, 0, err), 0);
    EXPECT_TRUE(std::filesystem::exists(empty));   // mode 0 deletes nothing
    EXPECT_EQ(TestOpenFile(work + "missing.txt", 0, err), Code::FileNotFound);
    // Mode 2 is refused as BadArgument.
    EXPECT_EQ(TestOpenFile(full, 2, err), Code::BadArgument);
    // Mode 1 deletes a file only when it is empty.
    EXPECT_EQ(TestOpenFile(full, 1, err), 0);
    EXPECT_TRUE(std::filesystem::exists(full));    // not empty: kept
    EXPECT_EQ(TestOpenFile(empty, 1, err), 0);
    EXPECT_FALSE(std::filesystem::exists(empty));

    const struct {
        int injected;
        int code;
    } deletes[] = {{EBUSY, Code::TestOpenBusy}, {EIO, Code::TestOpenFailed}};
    // The empty file is made again before each case, since mode 1 would delete it.
    for (const auto& c : deletes) {
        ASSERT_EQ(CreateEmptyFile(empty, err), 0);
        Sys::SetInjector([&](Sys::Op op, const std::string&) { return op == Sys::Op::Unlink ? c.injected : 0; });
        // A failed delete answers TestOpenBusy for EBUSY and TestOpenFailed for other errnos, and
        // the file stays.
        EXPECT_EQ(TestOpenFile(empty, 1, err), c.code);
        EXPECT_EQ(err, c.injected);
        Sys::SetInjector({});
        EXPECT_TRUE(std::filesystem::exists(empty));
    }
    // Open failing with EACCES answers AccessDenied in both the open test and the emptying.
    Sys::SetInjector([](Sys::Op op, const std::string&) { return op == Sys::Op::Open ? EACCES : 0; });
    EXPECT_EQ(TestOpenFile(full, 0, err), Code::AccessDenied);
    EXPECT_EQ(CreateEmptyFile(full, err), Code::AccessDenied);
    Sys::SetInjector({});
}
