/*
 * Tests that ExpandArchive unpacks a gzip pax tar into a nested target, keeping each file's UTF-8
 * name and its archive mode masked to 0755. It also refuses the whole archive, writing nothing,
 * when any name has no code page 932 form or the input is not an archive.
 */
#include "installer/core/ArchiveExpand.h"

#include "tests/installer/Sandbox.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <filesystem>
#include <locale.h>

using namespace Installer;

namespace {

// Archives are written here with libarchive, so each test controls the exact names, modes and
// bodies the expander reads.
class ArchiveExpandTest : public InstallerTest::Sandbox {
protected:
    struct Entry {
        std::string name;  // UTF-8
        unsigned mode;
        std::string body;
    };
    // A pax tar with gzip, as the package builder writes it, with each entry's mode.
    void WriteTar(const std::string& path, const std::vector<Entry>& entries)
    {
        // libarchive's pax writer converts names through the thread's locale.
        const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        // uselocale changes only the calling thread's locale; afterwards the previous locale is
        // restored and the new one freed.
        const locale_t previous = ::uselocale(utf8);
        WriteTarIn(path, entries);
        ::uselocale(previous);
        ::freelocale(utf8);
    }
    // An ASSERT failure here returns only from this helper, not from the calling test.
    void WriteTarIn(const std::string& path, const std::vector<Entry>& entries)
    {
        archive* a = archive_write_new();
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
        ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
        for (const auto& e : entries) {
            archive_entry* en = archive_entry_new();
            archive_entry_update_pathname_utf8(en, e.name.c_str());
            archive_entry_set_filetype(en, AE_IFREG);
            // set_perm keeps the special bits, so the setuid entry reaches the reader as 04755.
            archive_entry_set_perm(en, e.mode);
            archive_entry_set_size(en, static_cast<la_int64_t>(e.body.size()));
            ASSERT_EQ(archive_write_header(a, en), ARCHIVE_OK);
            archive_write_data(a, e.body.data(), e.body.size());
            archive_entry_free(en);
        }
        archive_write_close(a);
        archive_write_free(a);
    }
};

TEST_F(ArchiveExpandTest, FilesGetTheirArchiveModesMaskedTo0755)
{
    // Worked modes: 0777 & 0755 gives 0755, and 04755 loses its setuid bit to become 0755. 0444
    // and 0600 have no bits outside 0755, so they stay unchanged.
    WriteTar(work + "a.tgz", {{"bin/run", 0777, "#!/bin/sh\n"},
                              {"ro.txt", 0444, "read only"},
                              {"setuid", 04755, "x"},
                              {"private", 0600, "p"},
                              {"\xe8\xa1\xa8.txt", 0644, "named in code page 932"}});  // 表.txt
    int err = 0;
    std::string detail;
    ASSERT_EQ(ExpandArchive(work + "a.tgz", work + "out/deep", err, &detail), 0) << err << " " << detail;
    EXPECT_EQ(ModeOf(work + "out/deep/bin/run"), 0755u);
    EXPECT_EQ(ModeOf(work + "out/deep/ro.txt"), 0444u);
    EXPECT_EQ(ModeOf(work + "out/deep/setuid"), 0755u);
    EXPECT_EQ(ModeOf(work + "out/deep/private"), 0600u);
    EXPECT_EQ(ReadFile(work + "out/deep/\xe8\xa1\xa8.txt"), "named in code page 932");
}

TEST_F(ArchiveExpandTest, ANameWithoutACodePage932FormRefusesTheArchive)
{
    // fine.txt comes first and is valid, yet the output folder must stay empty, so no file may be
    // written before the failing name is found.
    WriteTar(work + "b.tgz", {{"fine.txt", 0644, "x"}, {"\xf0\x9f\x98\x80.txt", 0644, "emoji"}});
    int err = 0;
    std::string detail;
    EXPECT_EQ(ExpandArchive(work + "b.tgz", work + "out", err, &detail), -492);
    EXPECT_EQ(err, 6);
    EXPECT_FALSE(detail.empty());
    EXPECT_TRUE(std::filesystem::is_empty(work + "out"));

    WriteFile(work + "junk.tgz", "this is not an archive");
    // detail is optional; input that is not an archive gives the same return but a different err.
    EXPECT_EQ(ExpandArchive(work + "junk.tgz", work + "out", err), -492);
    EXPECT_EQ(err, 1);
}

} // namespace
