#include "datrova/UpdateMerge.h"

#include "datrova/FileLayer.h"
#include "foundation/CommaText.h"
#include "foundation/LockedAppend.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

using namespace Datrova;
using TestSupport::TempDir;

namespace {

struct Folder {
    TempDir dir;
    std::string cp932 = Platform::Fs::FromNative(dir.Path());
    std::string Table() const { return cp932 + "t.csv"; }
    std::string Update() const { return cp932 + "t.udt"; }
    bool Has(const std::string& relative) const { return std::filesystem::exists(dir.Path() + relative); }
};

std::set<std::string> FirstFields(const std::string& text)
{
    std::set<std::string> out;
    for (const std::string& line : TextLines(text))
        if (const auto fields = CommaText::Split(line); !fields.empty())
            out.insert(fields[0]);
    return out;
}

class FailingWrites : public TFileLayer {
public:
    bool WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode) override
    {
        if (path.size() >= 5 && path.compare(path.size() - 5, 5, "t.csv") == 0 && path.find("backup") == std::string::npos) {
            errno = EIO;
            return false;
        }
        return TFileLayer::WriteAtomic(path, bytes, mode);
    }
};

}  // namespace

TEST(UpdateMerge, MergesSavesAndDeletesTheUpdateFile)
{
    Folder f;
    f.dir.Write("t.csv", "Datrova,compare\r\n1,0\r\na,1\r\n");
    f.dir.Write("t.udt", "a,9\r\nb,2\r\n");
    TCsvData csv;
    csv.LoadFromFile(f.Table());
    EXPECT_EQ(MergeUpdateFile(csv, f.Update()), 1);
    EXPECT_FALSE(f.Has("t.udt"));
    EXPECT_FALSE(f.Has("t.udt.merging"));
    EXPECT_EQ(f.dir.Read("t.csv"), "Datrova,compare\r\n1,0\r\na,1\r\nb,2\r\n");
    EXPECT_EQ(MergeUpdateFile(csv, f.Update()), std::nullopt);   // nothing left to merge
}

TEST(UpdateMerge, AFileLeftByACrashIsMergedFirst)
{
    Folder f;
    f.dir.Write("t.csv", "Datrova\r\na\r\n");
    f.dir.Write("t.udt.merging", "b\r\n");
    f.dir.Write("t.udt", "c\r\n");
    TCsvData csv;
    csv.LoadFromFile(f.Table());
    EXPECT_EQ(MergeUpdateFile(csv, f.Update()), 2);
    EXPECT_EQ(f.dir.Read("t.csv"), "Datrova\r\na\r\nb\r\nc\r\n");
    EXPECT_FALSE(f.Has("t.udt.merging"));
    EXPECT_FALSE(f.Has("t.udt"));
}

TEST(UpdateMerge, AnUpdateFileOpenedAsTheTableIsNotMergedIntoItself)
{
    Folder f;
    f.dir.Write("t.udt", "a\r\nb\r\n");
    TCsvData csv;
    csv.LoadFromFile(f.Update());
    EXPECT_EQ(MergeUpdateFile(csv, f.Update()), std::nullopt);
    EXPECT_EQ(f.dir.Read("t.udt"), "a\r\nb\r\n");
}

TEST(UpdateMerge, AFailedSaveLeavesEveryUpdateRowOnDisk)
{
    Folder f;
    f.dir.Write("t.csv", "Datrova\r\na\r\n");
    f.dir.Write("t.udt", "b\r\nc\r\n");
    TCsvData csv;
    csv.LoadFromFile(f.Table());
    FailingWrites failing;
    TFileLayer::Install(&failing);
    EXPECT_THROW(MergeUpdateFile(csv, f.Update()), Exception);
    TFileLayer::Install(nullptr);
    EXPECT_EQ(f.dir.Read("t.udt"), "b\r\nc\r\n");        // renamed back
    EXPECT_FALSE(f.Has("t.udt.merging"));
    EXPECT_EQ(f.dir.Read("t.csv"), "Datrova\r\na\r\n");
    EXPECT_EQ(csv.Rows.size(), 1u);                      // the table lost the rows it took

    // When the client has started a new update file meanwhile, the rows are appended to it.
    f.dir.Write("t.udt.merging", "d\r\n");
    f.dir.Write("t.udt", "e\r\n");
    TFileLayer::Install(&failing);
    EXPECT_THROW(MergeUpdateFile(csv, f.Update()), Exception);
    TFileLayer::Install(nullptr);
    EXPECT_EQ(FirstFields(f.dir.Read("t.udt")), (std::set<std::string>{"d", "e"}));
    EXPECT_FALSE(f.Has("t.udt.merging"));
}

TEST(UpdateMerge, AppendsWhileMergesRunLoseNoRecord)
{
    Folder f;
    f.dir.Write("t.csv", "Datrova\r\nr0000\r\n");
    const std::string udtNative = f.dir.Path() + "t.udt";
    constexpr int records = 400;
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int i = 1; i <= records; ++i) {
            char line[32];
            std::snprintf(line, sizeof line, "r%04d\r\n", i);
            ASSERT_TRUE(LockedAppend::Append(udtNative, line));
        }
        done = true;
    });
    TCsvData csv;
    csv.LoadFromFile(f.Table());
    int merged = 0;
    while (!done.load())
        merged += MergeUpdateFile(csv, f.Update()).value_or(0);
    client.join();
    merged += MergeUpdateFile(csv, f.Update()).value_or(0);
    EXPECT_EQ(merged, records);
    EXPECT_EQ(FirstFields(f.dir.Read("t.csv")).size(), static_cast<std::size_t>(records + 2));   // + header
    EXPECT_FALSE(f.Has("t.udt"));
}

// A record wider than the table widens it, named columns or not; a record beyond the column
// limit is no row of any table: it stays in the update file, byte for byte, and is counted.
TEST(UpdateMerge, WiderRecordsWidenTheTableAndOnesBeyondTheLimitStayInTheUpdateFile)
{
    Folder f;
    std::string tooWide = "\x81";   // a lone lead byte is kept too
    for (std::size_t i = 0; i < MaxColumns; ++i)
        tooWide += ",x";
    tooWide += "\r\n";
    f.dir.Write("t.csv", TestSupport::Sjis("Datrova,項目名\r\n名前,効果,値\r\n火の玉,燃やす,10\r\n"));
    f.dir.Write("t.udt", TestSupport::Sjis("水の玉,濡らす,20\r\n") + tooWide + TestSupport::Sjis("風の玉,飛ばす,30,新しい列\r\n"));
    TCsvData csv;
    csv.LoadFromFile(f.Table());
    std::size_t kept = 9;
    EXPECT_EQ(MergeUpdateFile(csv, f.Update(), &kept), 2);
    EXPECT_EQ(kept, 1u);
    ASSERT_EQ(csv.Columns.size(), 4u);
    EXPECT_FALSE(csv.Columns[3].Compare);
    const std::string saved = f.dir.Read("t.csv");
    EXPECT_EQ(FirstFields(saved), (std::set<std::string>{"Datrova", TestSupport::Sjis("名前"), TestSupport::Sjis("火の玉"),
                                                         TestSupport::Sjis("水の玉"), TestSupport::Sjis("風の玉")}));
    EXPECT_NE(saved.find(TestSupport::Sjis("\r\n名前,効果,値,\r\n")), std::string::npos);
    EXPECT_NE(saved.find(TestSupport::Sjis("\r\n風の玉,飛ばす,30,新しい列\r\n")), std::string::npos);
    EXPECT_NE(saved.find(TestSupport::Sjis("\r\n火の玉,燃やす,10\r\n")), std::string::npos);   // as it was read
    EXPECT_EQ(f.dir.Read("t.udt"), tooWide);
    EXPECT_FALSE(f.Has("t.udt.merging"));

    // The kept record is tried again at the next merge and stays again, once.
    EXPECT_EQ(MergeUpdateFile(csv, f.Update(), &kept), 0);
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(f.dir.Read("t.udt"), tooWide);

    // A file left by a crash holds it: it is counted once, and stays in the update file.
    ASSERT_EQ(std::rename((f.dir.Path() + "t.udt").c_str(), (f.dir.Path() + "t.udt.merging").c_str()), 0);
    f.dir.Write("t.udt", "x\r\n");
    EXPECT_EQ(MergeUpdateFile(csv, f.Update(), &kept), 1);
    EXPECT_EQ(kept, 1u);
    EXPECT_EQ(f.dir.Read("t.udt"), tooWide);
    EXPECT_FALSE(f.Has("t.udt.merging"));
}

// A merge changes no row of the table: each is written back as it was read, a line the format
// cannot read as written too. The update file is read whole: the records after a NUL byte are
// merged, and the record that holds it is written as it was read.
TEST(UpdateMerge, RowsTheMergeDoesNotChangeAreWrittenBackAsRead)
{
    using namespace std::string_literals;
    Folder f;
    const std::string table = TestSupport::Sjis("Datrova,項目名\r\n名前,効果,値\r\n") +
                              "a, padded ,1\r\nb,\"open quote abc\r\nc,\"ab\"cd,3\r\nd,x\0y,4\r\n"s;
    const std::string update = "e,\"tired\0rest\",5,\r\nf,plain,6,\r\n"s;
    f.dir.Write("t.csv", table);
    f.dir.Write("t.udt", update);
    TCsvData csv;
    csv.LoadFromFile(f.Table());
    EXPECT_EQ(MergeUpdateFile(csv, f.Update()), 2);
    std::vector<std::string> saved = TextLines(f.dir.Read("t.csv"));
    std::vector<std::string> expected = TextLines(table);
    expected.push_back("e,\"tired\0rest\",5,"s);
    expected.push_back("f,plain,6");
    std::sort(saved.begin(), saved.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(saved, expected);
    EXPECT_FALSE(f.Has("t.udt"));

    // A merge whose save fails takes back the columns it added, and no field of a row.
    const std::string before = f.dir.Read("t.csv");
    f.dir.Write("t.udt", "g,1,2,3,4,5,6\r\n");
    FailingWrites failing;
    TFileLayer::Install(&failing);
    EXPECT_THROW(MergeUpdateFile(csv, f.Update()), Exception);
    TFileLayer::Install(nullptr);
    EXPECT_EQ(csv.Columns.size(), 3u);
    ASSERT_EQ(MergeUpdateFile(csv, f.Update()), 1);
    saved = TextLines(f.dir.Read("t.csv"));
    expected = TextLines(before);
    expected[1] += ",,,,";   // the names line as wide as the table
    expected.push_back("g,1,2,3,4,5,6");
    std::sort(saved.begin(), saved.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(saved, expected);
}
