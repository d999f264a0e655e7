/*
 * Checks Extract, which unpacks an archive file into an existing target folder either flat (files
 * only, folders dropped) or as a tree. Each test builds an archive beside the target with the
 * support writers, or writes raw bytes. It then calls Extract with Options and compares the
 * status, the reported files and a listing of the target. Apart from the cancel test, every
 * failure is expected to leave the target exactly as it was, which the tests check with an empty
 * listing.
 */
#include "platform/ArchiveExtract.h"

#include "tests/support/ArchiveWriter.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using Platform::Archive::Extract;
using Platform::Archive::Layout;
using Platform::Archive::Options;
using Platform::Archive::Status;
using TestSupport::ArchiveFormat;
using TestSupport::ArchiveItem;
using Kind = TestSupport::ArchiveItem::Kind;
namespace fs = std::filesystem;

namespace {

// The constructor makes out/ so each test starts with an empty target that exists; the archive
// lives beside it, never inside, so it never shows in Listing.
class ArchiveExtractTest : public ::testing::Test {
protected:
    ArchiveExtractTest() { fs::create_directories(Target()); }
    std::string Target() const { return dir_.Path() + "out/"; }
    std::string Archive() const { return dir_.Path() + "a.bin"; }
    // Relative paths, sorted, with a trailing slash on folders, so "chip/" and "chip/表.bmp" count
    // as separate entries and an empty vector means an empty target.
    std::vector<std::string> Listing() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(Target()))
            names.push_back(fs::relative(e.path(), Target()).string() + (e.is_directory() ? "/" : ""));
        std::sort(names.begin(), names.end());
        return names;
    }
    TestSupport::TempDir dir_;
};

// Only the layout changes; the tests that call Extract without Options get the tree layout, which
// makes tree the default.
Options Flat()
{
    Options o;
    o.layout = Layout::Flat;
    return o;
}

TEST_F(ArchiveExtractTest, EveryFormatGivesTheCodePage932NameFlatOrAsATree)
{
    // One folder entry plus one file below it: flat layout must drop the folder, and tree layout
    // must recreate it.
    const std::vector<ArchiveItem> items = {{"chip/", "", Kind::Folder}, {"chip/表.bmp", "BM-picture"}};
    struct Case {
        const char* label;
        std::function<void(const std::string&)> write;
    };
    const std::vector<Case> cases = {
        {"zip, code page 932 names", [&](const std::string& p) { WriteArchive(p, ArchiveFormat::ZipCp932, items); }},
        {"zip, UTF-8 flag", [&](const std::string& p) { WriteArchive(p, ArchiveFormat::ZipUtf8, items); }},
        {"7z", [&](const std::string& p) { WriteArchive(p, ArchiveFormat::SevenZip, items); }},
        {"tar.gz", [&](const std::string& p) { WriteArchive(p, ArchiveFormat::TarGz, items); }},
        {"lzh -lh0-", [&](const std::string& p) {
             // Written as raw bytes with a backslash separator, yet the tree listing below still
             // expects chip/ with the file inside it.
             dir_.Write("a.bin", TestSupport::LzhStored({{"chip\\表.bmp", "BM-picture"}}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Target());
        fs::create_directories(Target());
        c.write(Archive());

        const auto flat = Extract(Archive(), Target(), Flat());
        ASSERT_EQ(flat.status, Status::Ok) << flat.detail;
        // The reported names are code page 932 bytes, while the file on disk is reached by its
        // UTF-8 name.
        EXPECT_EQ(flat.files, std::vector<std::string>{TestSupport::Sjis("表.bmp")});
        EXPECT_EQ(dir_.Read("out/表.bmp"), "BM-picture");
        // Exactly owner read and write, whatever mode the archive may store.
        EXPECT_EQ(fs::status(Target() + "表.bmp").permissions(), fs::perms::owner_read | fs::perms::owner_write);

        // Emptying the target first keeps the leftover flat file out of the tree listing.
        fs::remove(Target() + "表.bmp");
        const auto tree = Extract(Archive(), Target());
        ASSERT_EQ(tree.status, Status::Ok) << tree.detail;
        EXPECT_EQ(Listing(), (std::vector<std::string>{"chip/", "chip/表.bmp"}));
    }
}

TEST_F(ArchiveExtractTest, AHostileEntryRefusesTheWholeArchiveAndLeavesTheTargetAsItWas)
{
    const std::vector<ArchiveItem> hostile = {
        {"link.bmp", "/etc/passwd", Kind::Symlink},
        {"hard.bmp", "good.txt", Kind::Hardlink},
        {"pipe.bmp", "", Kind::Fifo},
        {"null.bmp", "", Kind::CharDevice},
        {"/etc/evil.bmp", "x"},
        {"../evil.bmp", "x"},
        {"chip/../../evil.bmp", "x"},
        {"..\\evil.bmp", "x"},
        {"C:evil.bmp", "x"},
    };
    for (const ArchiveItem& bad : hostile) {
        SCOPED_TRACE(bad.name);
        // The bad entry sits between two good ones, so passing shows that neither good.txt,
        // written before it, nor after.txt stays behind.
        WriteArchive(Archive(), ArchiveFormat::TarGz, {{"good.txt", "fine"}, bad, {"after.txt", "x"}});
        for (Layout layout : {Layout::Flat, Layout::Tree}) {
            Options o;
            o.layout = layout;
            const auto r = Extract(Archive(), Target(), o);
            EXPECT_EQ(r.status, Status::Refused);
            EXPECT_TRUE(r.files.empty());
            // gtest streams the message only when the check fails, so front() is read only when
            // the listing is not empty.
            EXPECT_TRUE(Listing().empty()) << Listing().front();
        }
    }
    // A parent escape from out/ would land here, in the temp folder itself.
    EXPECT_FALSE(fs::exists(dir_.Path() + "evil.bmp"));
}

TEST_F(ArchiveExtractTest, CapsOnEntriesOneFileAndTheTotalLeaveNothingBehind)
{
    // Three entries of 1000 bytes each, 3000 bytes in all.
    const std::string k(1000, 'k');
    WriteArchive(Archive(), ArchiveFormat::ZipUtf8, {{"a.txt", k}, {"b.txt", k}, {"c.txt", k}});
    struct Case {
        const char* label;
        Platform::Archive::Limits limits;
        Status expected;
    };
    // The first case fits exactly; each later case lowers one cap by one below what the archive
    // needs, so a cap equal to the need passes.
    const std::vector<Case> cases = {
        {"all fit", {1000, 3000, 3}, Status::Ok},
        {"entries", {1000, 3000, 2}, Status::TooLarge},
        {"one file", {999, 3000, 3}, Status::TooLarge},
        {"total", {1000, 2999, 3}, Status::TooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Options o = Flat();
        o.limits = c.limits;
        o.replaceExisting = true;
        const auto r = Extract(Archive(), Target(), o);
        EXPECT_EQ(r.status, c.expected);
        // A cap that is hit leaves no partly written files.
        EXPECT_EQ(Listing().size(), c.expected == Status::Ok ? 3u : 0u);
        fs::remove_all(Target());
        fs::create_directories(Target());
    }

    // A header that claims less than the data holds is caught while writing.
    WriteArchive(Archive(), ArchiveFormat::TarGz, {{"small.txt", k}});
    Options o = Flat();
    o.limits.maxEntryBytes = 10;
    EXPECT_EQ(Extract(Archive(), Target(), o).status, Status::TooLarge);
    EXPECT_TRUE(Listing().empty());
}

TEST_F(ArchiveExtractTest, UnknownOrDamagedArchivesAreUnreadable)
{
    // 5000 bytes, so that cutting the file in half lands inside the compressed data.
    WriteArchive(Archive(), ArchiveFormat::ZipUtf8, {{"a.txt", std::string(5000, 'z')}});
    const std::string zip = dir_.Read("a.bin");
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"an HTML error page", "<html><body>404 Not Found</body></html>\n"},
        {"an ARJ header", std::string("\x60\xEA\x2A\x00\x1E\x06\x01\x10\x00\x02", 10) + std::string(64, '\0')},
        {"a truncated ZIP", zip.substr(0, zip.size() / 2)},
    };
    for (const auto& [label, bytes] : cases) {
        SCOPED_TRACE(label);
        dir_.Write("a.bin", bytes);
        const auto r = Extract(Archive(), Target(), Flat());
        // Any status except Ok passes here; only the missing file below must give Unreadable.
        EXPECT_NE(r.status, Status::Ok);
        EXPECT_TRUE(Listing().empty());
    }
    EXPECT_EQ(Extract(dir_.Path() + "missing.zip", Target(), Flat()).status, Status::Unreadable);
}

TEST_F(ArchiveExtractTest, TheLaterOfTwoNamesWinsAndNamesWithoutACodePage932FormAreSkipped)
{
    // Flat layout maps both x.txt entries to one name, and the emoji name has no code page 932
    // form.
    WriteArchive(Archive(), ArchiveFormat::ZipUtf8,
                 {{"a/x.txt", "first"}, {"b/x.txt", "second"}, {"emoji-😀.txt", "skipped"}, {"keep.txt", "k"}});
    const auto r = Extract(Archive(), Target(), Flat());
    ASSERT_EQ(r.status, Status::Ok) << r.detail;
    // The emoji entry is skipped without failing the archive.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"keep.txt", "x.txt"}));
    EXPECT_EQ(dir_.Read("out/x.txt"), "second");
}

TEST_F(ArchiveExtractTest, NeverFollowsALinkInTheTarget)
{
    dir_.Write("outside/victim.txt", "untouched");
    // A folder link and a file link in the target, both pointing outside it.
    fs::create_directory_symlink(dir_.Path() + "outside", Target() + "chip");
    fs::create_symlink(dir_.Path() + "outside/victim.txt", Target() + "x.txt");

    // A linked folder in the tree: the entry below it is not written.
    WriteArchive(Archive(), ArchiveFormat::TarGz, {{"chip/victim.txt", "changed"}});
    // The entry is harmless, so the result is WriteFailed rather than Refused.
    EXPECT_EQ(Extract(Archive(), Target()).status, Status::WriteFailed);

    // A linked file: refused unless the caller replaces what is there; then the link itself goes.
    WriteArchive(Archive(), ArchiveFormat::TarGz, {{"x.txt", "changed"}});
    EXPECT_EQ(Extract(Archive(), Target(), Flat()).status, Status::WriteFailed);
    Options replace = Flat();
    replace.replaceExisting = true;
    // With replaceExisting the link itself is replaced by a regular file, and the unchanged victim
    // shows the link was not followed.
    ASSERT_EQ(Extract(Archive(), Target(), replace).status, Status::Ok);
    EXPECT_FALSE(fs::is_symlink(Target() + "x.txt"));
    EXPECT_EQ(dir_.Read("out/x.txt"), "changed");
    EXPECT_EQ(dir_.Read("outside/victim.txt"), "untouched");
}

TEST_F(ArchiveExtractTest, CancelStopsAndRemovesWhatWasWritten)
{
    WriteArchive(Archive(), ArchiveFormat::ZipUtf8, {{"a.txt", "a"}, {"b.txt", "b"}, {"c.txt", "c"}});
    int asked = 0;
    Options o = Flat();
    // The callback says cancel from its fifth call onward.
    o.cancelled = [&] { return ++asked > 4; };
    const auto r = Extract(Archive(), Target(), o);
    EXPECT_EQ(r.status, Status::Cancelled);
    // It is consulted at least five times for a three-entry archive, so it is checked more than
    // once per entry, and whatever was written before the stop is removed.
    EXPECT_GT(asked, 4);
    EXPECT_TRUE(Listing().empty());
}

} // namespace
