/*
 * Exercises the CRC routines, folder snapshots and the fixed-size record lists they write, path
 * keys, the reading of cut or damaged lists, link handling, backup copies and the folder tree for
 * the browser. The fixture's Snap writes a snapshot list into the work folder and reads it
 * straight back into a RecordTable, so each test inspects what a later reader would see. Paths
 * reduces a table to its set of paths where only membership matters, and tests that need order
 * check it record by record. Failures are faked through Sys::SetInjector before the call under
 * test.
 */
#include "installer/core/Crc32.h"
#include "installer/core/FileLists.h"
#include "installer/core/Paths.h"
#include "installer/core/Workers.h"

#include "tests/installer/Sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <unistd.h>

using namespace Installer;
using TestSupport::Sjis;

namespace {

class FileListsTest : public InstallerTest::Sandbox {
protected:
    // Snapshot of `folder` (native, '/'-ended) into a list in `work`, read back.
    RecordTable Snap(const std::string& folder, std::optional<std::string> backup = std::nullopt, bool crc = true)
    {
        int err = 0;
        const std::string list = work + "snap.list";
        // SnapshotFolder takes an optional string_view, so the optional string is turned into one
        // here; the view points into backup, which lives until the call returns.
        std::optional<std::string_view> b;
        if (backup)
            b = *backup;
        // EXPECT rather than ASSERT lets the list still be read after a failed snapshot; err is
        // streamed so a failure shows the system error number.
        EXPECT_EQ(SnapshotFolder(list, folder, b, crc, err), 0) << err;
        RecordTable table;
        // The reader cuts the file into records of the given size, so the size must be
        // sizeof(ListRecord) for fields to line up.
        EXPECT_EQ(ReadRecordFile(list, sizeof(ListRecord), table, err), 0);
        return table;
    }

    // A set drops order and duplicates, so a record listed twice would go unnoticed here.
    static std::set<std::string> Paths(const RecordTable& t)
    {
        std::set<std::string> out;
        for (std::size_t i = 0; i < t.Count(); ++i)
            out.emplace(t[i].Path());
        return out;
    }
};

TEST(Crc32, IsZlibsTableWithoutTheFinalComplement)
{
    EXPECT_EQ(Crc32("abc"), 0xCA6598D0u);
    // A null buffer returns the running value unchanged even when a length of 3 is given.
    EXPECT_EQ(Crc32Update(nullptr, 3, 0x1234u), 0x1234u);
    // A zero length also returns the running value unchanged.
    EXPECT_EQ(Crc32Update("abc", 0, 0x1234u), 0x1234u);
    // Feeding in pieces gives the same value as feeding the whole.
    EXPECT_EQ(Crc32("c", Crc32("ab")), Crc32("abc"));
}

TEST_F(FileListsTest, FileCrcCoversEveryByteAcrossBlocks)
{
    // 8192 * 2 + 17 = 16401 bytes: two whole blocks of 8192 and a 17-byte tail.
    std::string bytes(8192 * 2 + 17, '\0');
    // Multiplying by 7 gives bytes that vary along the file, so a skipped or repeated block
    // changes the CRC.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    Write("big.bin", bytes);
    // Exactly one block, the case with no tail to read after the whole blocks.
    Write("exact.bin", bytes.substr(0, 8192));
    // crc starts at a value the first check does not expect, so a call that left it untouched
    // would fail.
    std::uint32_t crc = 1;
    int err = 0;
    ASSERT_EQ(FileCrc32(work + "big.bin", crc, err), 0);
    EXPECT_EQ(crc, Crc32(bytes));
    ASSERT_EQ(FileCrc32(work + "exact.bin", crc, err), 0);
    EXPECT_EQ(crc, Crc32(bytes.substr(0, 8192)));
    EXPECT_EQ(FileCrc32(work + "missing.bin", crc, err), Code::FileNotFound);
}

TEST_F(FileListsTest, SnapshotListsTheTreeDepthFirstWithTheRootFirst)
{
    const std::string root = work + "app/";
    Write("app/a.txt", "a");
    Write("app/.hidden-file", "h");
    // The .git folder and everything in it are left out, while the dot file beside it is listed;
    // that leaves the seven records checked below.
    Write("app/.git/config", "skipped with its folder");
    Write("app/sub/b.txt", "b");
    Write("app/sub/deeper/c.txt", "c");
    const RecordTable t = Snap(root);

    ASSERT_EQ(t.Count(), 7u);
    EXPECT_EQ(t[0].Path(), root);
    // '1' marks a folder record and '2' a file record, as the loop below checks from the trailing
    // '/'.
    EXPECT_EQ(t[0].kind, '1');
    EXPECT_EQ(Paths(t), (std::set<std::string>{root, root + "a.txt", root + ".hidden-file", root + "sub/",
                                               root + "sub/b.txt", root + "sub/deeper/", root + "sub/deeper/c.txt"}));
    // Each folder's own record comes before everything inside it.
    for (std::size_t i = 0; i < t.Count(); ++i) {
        const std::string p(t[i].Path());
        // Searching from p.size() - 2 skips a folder's own trailing '/'; root + "sub/deeper/"
        // gives root + "sub/", and root + "sub/b.txt" gives root + "sub/".
        const std::string parent = p.substr(0, p.find_last_of('/', p.size() - 2) + 1);
        // The root has no parent in the list, so it is skipped.
        if (i == 0)
            continue;
        // The first record naming the parent must sit at a lower index than the entry itself.
        const auto* first = std::find_if(t.Records(), t.Records() + t.Count(),
                                         [&](const ListRecord& r) { return r.Path() == parent; });
        EXPECT_LT(first - t.Records(), static_cast<std::ptrdiff_t>(i)) << p;
        EXPECT_EQ(t[i].kind, p.back() == '/' ? '1' : '2');
        EXPECT_EQ(t[i].state, '0');
        // Every record ends in CR LF, so a list also reads as lines of text.
        EXPECT_EQ(std::string(t[i].crlf, 2), "\r\n");
        if (t[i].kind == '2') {
            EXPECT_EQ(t[i].hasCrc, '1');
            // A file's key is the CRC of its path relative to the root, not of its content.
            EXPECT_EQ(t[i].Crc(), PathCrc(p.substr(root.size())));
        } else {
            // Folders carry a key of 0.
            EXPECT_EQ(t[i].Crc(), 0u);
        }
    }
}

TEST_F(FileListsTest, EmptyFolderGivesOneRecordAndAMissingOneAnswers45)
{
    std::filesystem::create_directories(work + "empty");
    EXPECT_EQ(Snap(work + "empty/*").Count(), 1u);  // the pattern form is taken too

    int err = 0;
    // A missing folder answers PathNotFound even without a backup folder.
    EXPECT_EQ(SnapshotFolder(work + "l2", work + "missing/", std::nullopt, true, err), Code::PathNotFound);
}

TEST_F(FileListsTest, PathKeysFoldOnlyAsciiLetters)
{
    // ASCII-case twins share a key; "ツ" is 0x83 0x63, whose trail byte is a 'c' that must
    // not be upper-cased: "ツ" and the bytes 0x83 0x43 keep different keys.
    EXPECT_EQ(PathCrc("Data/Readme.TXT"), PathCrc("data/README.txt"));
    const std::string tsu = Sjis("ツ");
    ASSERT_EQ(tsu, "\x83\x63");
    // Only the ASCII letters change; both bytes of the double-byte character stay as they were.
    EXPECT_EQ(UpperAscii("a" + tsu + "b"), "A" + tsu + "B");
    EXPECT_NE(PathCrc(tsu), PathCrc("\x83\x43"));

    Write("k/Readme.txt", "1");
    // The name is written in UTF-8, yet the expected key below is taken from its Shift JIS form
    // with ".txt" folded to ".TXT".
    Write("k/sub/" + std::string("\xe3\x83\x84") + ".txt", "2");  // ツ.txt in UTF-8
    const RecordTable t = Snap(work + "k/");
    // Folder records are left out, since their key is 0.
    std::set<std::uint32_t> keys;
    for (std::size_t i = 0; i < t.Count(); ++i)
        if (t[i].kind == '2')
            keys.insert(t[i].Crc());
    EXPECT_EQ(keys, (std::set<std::uint32_t>{PathCrc("README.TXT"), PathCrc("sub/" + tsu + ".TXT")}));
}

TEST_F(FileListsTest, APartialTrailingRecordIsDropped)
{
    Write("t/x", "x");
    Snap(work + "t/");
    std::string bytes = ReadFile(work + "snap.list");
    // One folder record and one file record.
    ASSERT_EQ(bytes.size(), 2 * sizeof(ListRecord));
    // One whole record plus 300 bytes of the second; the incomplete record must not appear in the
    // table.
    WriteFile(work + "cut.list", bytes.substr(0, sizeof(ListRecord) + 300));
    RecordTable table;
    int err = 0;
    ASSERT_EQ(ReadRecordFile(work + "cut.list", sizeof(ListRecord), table, err), 0);
    EXPECT_EQ(table.Count(), 1u);
    // A record size of 0 is refused as BadArgument.
    EXPECT_EQ(ReadRecordFile(work + "cut.list", 0, table, err), Code::BadArgument);
    WriteFile(work + "empty.list", "");
    // An empty file reads as zero records and still succeeds.
    ASSERT_EQ(ReadRecordFile(work + "empty.list", sizeof(ListRecord), table, err), 0);
    EXPECT_EQ(table.Count(), 0u);
}

// A path field filled to its end has lost its terminator (a damaged or forged list): it names
// nothing. Its first 263 bytes name a real file here, which the uninstaller must not take for it.
TEST_F(FileListsTest, AFieldWithoutItsTerminatorHoldsNoPath)
{
    // Padding with 'k' makes the path one byte shorter than installedPath, 263 characters, so a
    // terminator would just fit.
    const std::string kept = work + std::string(sizeof(ListRecord::installedPath) - 1 - work.size(), 'k');
    ASSERT_EQ(kept.size(), 263u);
    WriteFile(kept, "kept");
    Write("t/x", "x");
    Snap(work + "t/");
    std::string bytes = ReadFile(work + "snap.list");
    ASSERT_EQ(bytes.size(), 2 * sizeof(ListRecord));
    ListRecord file;
    // Takes the file record, the second one, out of the list bytes.
    std::memcpy(&file, bytes.data() + sizeof(ListRecord), sizeof file);
    file.state = 'N';
    // path is filled to its end with no terminator.
    std::memset(file.path, 'p', sizeof file.path);
    // installedPath gets kept plus one more 'k', filling the field with no terminator; its first
    // 263 bytes spell the real file.
    std::memcpy(file.installedPath, (kept + "k").data(), sizeof file.installedPath);
    std::memcpy(bytes.data() + sizeof(ListRecord), &file, sizeof file);
    WriteFile(work + "instcopy.list", bytes);

    RecordTable table;
    int err = 0;
    ASSERT_EQ(ReadRecordFile(work + "instcopy.list", sizeof(ListRecord), table, err), 0);
    ASSERT_EQ(table.Count(), 2u);
    EXPECT_EQ(table[0].Path(), work + "t/");
    // Both fields without a terminator read as empty.
    EXPECT_EQ(table[1].Path(), "");
    EXPECT_EQ(table[1].InstalledPath(), "");
    // Removing what the list names succeeds and leaves the real file in place.
    EXPECT_EQ(RemoveInstalledFiles(work + "instcopy.list"), 0);
    EXPECT_EQ(ReadFile(kept), "kept");
}

TEST_F(FileListsTest, LinksAreListedAsFilesNeverFollowedNorCopied)
{
    Write("outside/secret.txt", "not ours");
    Write("tree/file.txt", "ours");
    // tree/link points at the outside folder.
    ASSERT_EQ(symlink((work + "outside").c_str(), (work + "tree/link").c_str()), 0);
    const RecordTable t = Snap(work + "tree/", work + "backup/");

    // The link is a single entry with no trailing '/', and nothing from outside is listed.
    EXPECT_EQ(Paths(t), (std::set<std::string>{work + "tree/", work + "tree/file.txt", work + "tree/link"}));
    EXPECT_EQ(ReadFile(work + "backup/file.txt"), "ours");
    struct stat st;
    // lstat fails, so not even the link itself is copied into the backup.
    EXPECT_NE(lstat((work + "backup/link").c_str(), &st), 0);
    EXPECT_FALSE(std::filesystem::exists(work + "backup/secret.txt"));
}

TEST_F(FileListsTest, BackupCopiesKeepTimesAndAFailedCopyAnswers136)
{
    Write("src/d/f.txt", "content");
    const std::string f = work + "src/d/f.txt";
    // Access time 1000000000, modification time 1200000000.
    const struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), times, 0), 0);
    Snap(work + "src/", work + "bk/");
    struct stat st;
    ASSERT_EQ(stat((work + "bk/d/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1200000000);

    // Only renames into bk2/ fail, so the backup step fails while the rest of the snapshot runs.
    Sys::SetInjector([](Sys::Op op, const std::string& p) {
        return op == Sys::Op::Rename && p.find("bk2/") != std::string::npos ? EIO : 0;
    });
    int err = 0;
    // The failed backup answers BackupFailed and passes on the injected errno.
    EXPECT_EQ(SnapshotFolder(work + "l3", work + "src/", std::string_view(work + "bk2/"), true, err),
              Code::BackupFailed);
    EXPECT_EQ(err, EIO);
}

TEST_F(FileListsTest, FolderTreeForTheBrowserKeepsFoldersByDepth)
{
    Write("menu/Games/Karvel/run.desktop", "x");
    Write("menu/Tools/t.desktop", "x");
    Write("menu/top.desktop", "x");
    std::vector<TreeEntry> entries;
    int err = 0;
    ASSERT_EQ(ListFolderTree(work + "menu/", 1 | 2, entries, err), 0);
    std::vector<std::string> rel;
    // Entry 0 is skipped; only the entries after it are checked.
    for (std::size_t i = 1; i < entries.size(); ++i)
        rel.push_back(entries[i].relative);
    // Three entries follow the first one, and Games/Karvel/ is among them exactly once.
    ASSERT_EQ(rel.size(), 3u);
    EXPECT_EQ(std::count(rel.begin(), rel.end(), "Games/Karvel/"), 1);
    EXPECT_EQ(rel.back(), "Games/Karvel/");  // the deepest comes last
    EXPECT_EQ(entries.back().depth, 2);
    // The temporary list lies in the private folder and is gone afterwards.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(TempFolder()) / "LWT-SRH-TEMP-XXX.LST"));
}

} // namespace
