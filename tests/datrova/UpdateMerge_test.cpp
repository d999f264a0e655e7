#include "datrova/UpdateMerge.h"

#include "datrova/FileLayer.h"
#include "foundation/CommaText.h"
#include "foundation/LockedAppend.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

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

// A record wider than a table with named columns is no record of it: the merge leaves it out
// and the table keeps its columns. A table without names widens (up to the column limit).
TEST(UpdateMerge, RecordsWiderThanANamedTableAreRefused)
{
    Folder f;
    const std::string named = TestSupport::Sjis("Datrova,項目名\r\n名前,威力,効果,\r\n火花,12,熱い,\r\n");
    const std::string hostile = "a,b,c,d,e\r\n";
    f.dir.Write("t.csv", named);
    f.dir.Write("t.udt", hostile + TestSupport::Sjis("水鏡,3,冷たい,\r\n"));
    TCsvData csv;
    csv.LoadFromFile(f.Table());
    EXPECT_EQ(MergeUpdateFile(csv, f.Update()), 1);
    EXPECT_EQ(csv.Columns.size(), 3u);
    EXPECT_EQ(FirstFields(f.dir.Read("t.csv")), (std::set<std::string>{"Datrova", TestSupport::Sjis("名前"),
                                                                      TestSupport::Sjis("火花"), TestSupport::Sjis("水鏡")}));
    EXPECT_FALSE(f.Has("t.udt"));

    f.dir.Write("u.csv", "Datrova\r\na,1\r\n");
    f.dir.Write("u.udt", "b,2,wider\r\n");
    TCsvData plain;
    plain.LoadFromFile(f.cp932 + "u.csv");
    EXPECT_EQ(MergeUpdateFile(plain, f.cp932 + "u.udt"), 1);
    EXPECT_EQ(plain.Columns.size(), 3u);
}
