// The character folder: the server address text, the ID file, the transfer history.
#include "client/characters/CommonData.h"
#include "client/characters/SaveData.h"
#include "client/config/ConfigEx.h"
#include "platform/Clock.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

using Qor::classCommonData;
using Qor::classConfigEx;
using Qor::classSaveData;
using TestSupport::Sjis;

void PrintTo(const TIpPort& ip, std::ostream* out)
{
    *out << '"' << ip.host << "\" " << ip.port;
}

namespace {

struct IpCase {
    const char* text;
    const char* host;
    int port;
};

const IpCase kIpCases[] = {
    {"", "", 20017},
    {" ", "", 20017},
    {"world.example 20017", "world.example", 20017},
    {"world.example:20017", "world.example", 20017},
    {"world.example\t8000", "world.example", 8000},
    {"world.example : \t 8000", "world.example", 8000},
    {"world.example", "world.example", 20017},
    {"world.example abc", "world.example", 20017},
    {"world.example 8000x", "world.example", 20017},
    {"world.example 80 90", "world.example", 20017},
    {"127.0.0.1:65000", "127.0.0.1", 65000},
    {" world.example 8000", "", 20017},  // a leading separator leaves the host empty
};

TEST(IpPort, ReadsTheTextForms)
{
    for (const IpCase& c : kIpCases) {
        TIpPort ip("old", 1);
        ip.FromText(c.text);
        EXPECT_EQ(ip.host, c.host) << '"' << c.text << '"';
        EXPECT_EQ(ip.port, c.port) << '"' << c.text << '"';
    }
}

TEST(IpPort, WritesHostBlankPortAndAnEmptyHostAsOneBlank)
{
    EXPECT_EQ(TIpPort("world.example", 8000).ToText(), "world.example 8000");
    EXPECT_EQ(TIpPort("", 8000).ToText(), " ");
    TIpPort back;
    back.FromText(TIpPort("", 8000).ToText());
    EXPECT_EQ(back, TIpPort());
}

unsigned ModeOf(const std::string& nativePath)
{
    struct stat st {};
    if (::stat(nativePath.c_str(), &st) != 0)
        return 0;
    return st.st_mode & 07777;
}

// Lets writes beyond `bytes` fail with EFBIG for the length of a scope.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// A program folder of its own with the settings in it, a fixed clock and the local time zone
// set to UTC, so that history records are known to the byte.
class SaveDataTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }

    void SetUp() override
    {
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(dir_.Path()));
        config_ = std::make_unique<classConfigEx>();
        config_->SaveOnDestroy = false;
        Platform::Clock::Install(&clock_);
    }

    void TearDown() override
    {
        Platform::Clock::Install(nullptr);
        config_.reset();
        Platform::Fs::SetProgramFolder("");
    }

    std::unique_ptr<classCommonData> Open(const std::string& name)
    {
        return std::make_unique<classCommonData>(name, *config_);
    }

    std::string Folder(const std::string& name) const { return dir_.Path() + name + ".chara/"; }
    std::string Read(const std::string& relative) const { return dir_.Read(relative); }
    void Write(const std::string& relative, const std::string& bytes) const { dir_.Write(relative, bytes); }
    bool Exists(const std::string& relative) const
    {
        struct stat st {};
        return ::stat((dir_.Path() + relative).c_str(), &st) == 0;
    }
    std::vector<std::string> Lines(const std::string& relative) const
    {
        return Qor::SplitTextLines(Read(relative));
    }

    // "2023/11/14 22:13:20 " + land + area + server + " " + event, as written at the clock's time.
    static std::string RecordOf(const std::string& land, const std::string& area,
                                const std::string& server, const std::string& event)
    {
        auto pad = [](std::string s) {
            if (s.size() < 32)
                s.append(32 - s.size(), ' ');
            return s;
        };
        return "2023/11/14 22:13:20 " + pad(land) + pad(area) + server + " " + event;
    }

    TestSupport::TempDir dir_;
    std::unique_ptr<classConfigEx> config_;
    Platform::ManualClock clock_{1'000'000, 1'700'000'000};  // 2023-11-14 22:13:20 UTC
};

// --- the ID file ------------------------------------------------------------------------

struct IdCase {
    const char* name;
    const char* file;  // nullptr: no ID file
    bool loads;
    const char* id;
    TIpPort current;
    TIpPort previous;
};

const IdCase kIdCases[] = {
    {"missing", nullptr, false, "", {}, {}},
    {"empty", "", false, "", {}, {}},
    {"one line", "abc123\r\n", false, "", {}, {}},
    {"two lines", "abc123\r\nworld.example 20017\r\n", true, "abc123", {"world.example", 20017}, {}},
    {"three lines", "abc123\r\nnew.example 8000\r\nold.example 9000\r\n", true, "abc123",
     {"new.example", 8000}, {"old.example", 9000}},
    {"no previous server", "abc123\r\nworld.example 8000\r\n \r\n", true, "abc123",
     {"world.example", 8000}, {}},
    {"colon, LF only, no final break", "abc123\nworld.example:8000\nold.example:9000", true, "abc123",
     {"world.example", 8000}, {"old.example", 9000}},
    {"host alone, CR only", "abc123\rworld.example\r", true, "abc123", {"world.example", 20017}, {}},
};

TEST_F(SaveDataTest, LoadsTheIdFileWhenTheCharacterOpens)
{
    for (const IdCase& c : kIdCases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("c") + std::to_string(&c - kIdCases);
        if (c.file)
            Write(name + ".chara/.qorrc", c.file);
        auto common = Open(name);
        classLockObjectKey<classSaveData> data(common->saveData);
        EXPECT_EQ(data->id, c.id);
        EXPECT_EQ(data->server[0], c.current);
        EXPECT_EQ(data->server[1], c.previous);
        // A loaded file also reads the newest location ("???" without a history).
        EXPECT_EQ(data->lastLand, c.loads ? "???" : "");
        EXPECT_EQ(data->Load(), c.loads);
    }
}

TEST_F(SaveDataTest, ANamelessCharacterReadsAndWritesNothing)
{
    Write(".chara/.qorrc", "abc123\r\nworld.example 8000\r\n");
    auto common = Open("");
    classLockObjectKey<classSaveData> data(common->saveData);
    EXPECT_EQ(data->id, "");
    EXPECT_EQ(data->charFolder, "");
    EXPECT_FALSE(data->Load());
    EXPECT_FALSE(data->Save());
    EXPECT_FALSE(data->AppendTransLog(classSaveData::EventLoggedIn));
}

TEST_F(SaveDataTest, AFailedLoadLeavesWhatWasThereAndTellsTheCallerWithoutTheId)
{
    Write("Alice.chara/.qorrc", "secret-id\r\nworld.example 8000\r\n");
    auto common = Open("Alice");
    classLockObjectKey<classSaveData> data(common->saveData);
    ASSERT_EQ(data->id, "secret-id");

    // An ID file that exists but cannot be read: no exception reaches the caller.
    std::filesystem::remove(Folder("Alice") + ".qorrc");
    std::filesystem::create_directory(Folder("Alice") + ".qorrc");
    std::string failure;
    EXPECT_FALSE(data->Load(&failure));
    EXPECT_NE(failure.find(".qorrc"), std::string::npos) << failure;
    EXPECT_EQ(failure.find("secret-id"), std::string::npos);
    EXPECT_EQ(data->id, "secret-id");
    EXPECT_EQ(data->server[0], TIpPort("world.example", 8000));

    // A missing file is no failure to report.
    std::filesystem::remove(Folder("Alice") + ".qorrc");
    failure.clear();
    EXPECT_FALSE(data->Load(&failure));
    EXPECT_EQ(failure, "");
}

TEST_F(SaveDataTest, SaveKeepsThePreviousFileAsBackupAndBothPrivate)
{
    auto common = Open("Alice");
    classLockObjectKey<classSaveData> data(common->saveData);
    data->id = "first";
    data->server[0] = {"a.example", 8000};
    ASSERT_TRUE(data->Save());
    EXPECT_EQ(Read("Alice.chara/.qorrc"), "first\r\na.example 8000\r\n \r\n");
    EXPECT_FALSE(Exists("Alice.chara/.qorrc.bak"));
    EXPECT_EQ(ModeOf(Folder("Alice")), 0700u);
    EXPECT_EQ(ModeOf(Folder("Alice") + ".qorrc"), 0600u);

    data->id = "second";
    ASSERT_TRUE(data->SetServer("b.example", 9000));
    EXPECT_EQ(Read("Alice.chara/.qorrc"), "second\r\nb.example 9000\r\na.example 8000\r\n");
    EXPECT_EQ(Read("Alice.chara/.qorrc.bak"), "first\r\na.example 8000\r\n \r\n");

    // An older backup is replaced, also one that was readable by others.
    chmod((Folder("Alice") + ".qorrc.bak").c_str(), 0644);
    data->id = "third";
    ASSERT_TRUE(data->Save());
    EXPECT_EQ(Read("Alice.chara/.qorrc.bak"), "second\r\nb.example 9000\r\na.example 8000\r\n");
    EXPECT_EQ(ModeOf(Folder("Alice") + ".qorrc.bak"), 0600u);
    EXPECT_EQ(ModeOf(Folder("Alice") + ".qorrc"), 0600u);

    // What was saved loads back.
    data->id.clear();
    ASSERT_TRUE(data->Load());
    EXPECT_EQ(data->id, "third");
    EXPECT_EQ(data->server[0], TIpPort("b.example", 9000));
    EXPECT_EQ(data->server[1], TIpPort("a.example", 8000));
}

TEST_F(SaveDataTest, AFailedSaveLeavesTheCredentialWhole)
{
    auto common = Open("Alice");
    classLockObjectKey<classSaveData> data(common->saveData);
    data->id = "short";
    ASSERT_TRUE(data->Save());
    const std::string before = Read("Alice.chara/.qorrc");

    data->id = std::string(4000, 'x');
    {
        FileSizeLimit limit(1024);  // the old file fits, the new one does not
        EXPECT_FALSE(data->Save());
    }
    EXPECT_EQ(Read("Alice.chara/.qorrc"), before);
    EXPECT_EQ(Read("Alice.chara/.qorrc.bak"), before);
    for (const auto& entry : std::filesystem::directory_iterator(Folder("Alice")))
        EXPECT_TRUE(entry.path().filename() == ".qorrc" || entry.path().filename() == ".qorrc.bak")
            << "left behind: " << entry.path();
}

// --- the transfer history ---------------------------------------------------------------

TEST_F(SaveDataTest, CreateWritesFolderIdFileAndCreationRecord)
{
    auto common = Open("Alice");
    common->flags->SetLocation("?", "?");
    classLockObjectKey<classSaveData> data(common->saveData);
    ASSERT_TRUE(data->Create("new-id", "world.example", 8000));

    EXPECT_EQ(Read("Alice.chara/.qorrc"), "new-id\r\nworld.example 8000\r\n \r\n");
    const auto lines = Lines("Alice.chara/Trans.log");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "new-id" + Sjis(" ←非常時に参照するためのIDのバックアップです。他人には内緒です（キャラを乗っ取られます）。"));
    EXPECT_EQ(lines[1], RecordOf("?", "?", "world.example 8000", Sjis("キャラクター作成")));
    EXPECT_EQ(Read("Alice.chara/Trans.log").substr(Read("Alice.chara/Trans.log").size() - 2), "\r\n");
    EXPECT_EQ(ModeOf(Folder("Alice")), 0700u);
    EXPECT_EQ(ModeOf(Folder("Alice") + "Trans.log"), 0600u);
    EXPECT_EQ(data->lastLand, "?");
}

TEST_F(SaveDataTest, RecordsAreReplacedWithinALandAndInsertedWhenTheLandChanges)
{
    auto common = Open("Alice");
    classLockObjectKey<classSaveData> data(common->saveData);
    ASSERT_TRUE(data->Create("id1", "world.example", 8000));
    const std::string login = Sjis("ログイン中");
    const std::string created = Sjis("キャラクター作成");

    // Right after creation the creation record takes the current land and area and the new
    // record goes above it.
    common->flags->SetLocation(Sjis("草原"), Sjis("入口"));
    clock_.Advance(61'000);
    ASSERT_TRUE(data->AppendTransLog(classSaveData::EventLoggedIn));
    auto lines = Lines("Alice.chara/Trans.log");
    ASSERT_EQ(lines.size(), 3u);
    auto at = [](std::string record, const char* time) { return record.replace(0, 19, time); };
    EXPECT_EQ(lines[1], at(RecordOf(Sjis("草原"), Sjis("入口"), "world.example 8000", login), "2023/11/14 22:14:21"));
    EXPECT_EQ(lines[2], RecordOf(Sjis("草原"), Sjis("入口"), "world.example 8000", created));

    // Same land: the newest record is refreshed (time, area, event), not added.
    common->flags->SetArea(Sjis("奥"));
    data->id = "id2";
    clock_.Advance(60'000);
    ASSERT_TRUE(data->AppendTransLog(classSaveData::EventLoggedOut));
    lines = Lines("Alice.chara/Trans.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].substr(0, 4), "id2 ");  // line 0 always shows the current ID
    EXPECT_EQ(lines[1], at(RecordOf(Sjis("草原"), Sjis("奥"), "world.example 8000", Sjis("ログアウト")),
                           "2023/11/14 22:15:21"));

    // Another land: a new record on top.
    common->flags->SetLocation(Sjis("砂漠"), Sjis("町"));
    ASSERT_TRUE(data->AppendTransLog(classSaveData::EventTransfer));
    lines = Lines("Alice.chara/Trans.log");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find(Sjis("砂漠")), std::string::npos);
    EXPECT_NE(lines[2].find(Sjis("草原")), std::string::npos);
    EXPECT_NE(lines[3].find(created), std::string::npos);
    EXPECT_EQ(data->lastLand, Sjis("砂漠"));
    EXPECT_EQ(data->lastArea, Sjis("町"));

    // The newest location reads back with the filler removed.
    data->lastLand.clear();
    data->ReadLastLocation();
    EXPECT_EQ(data->lastLand, Sjis("砂漠"));
    EXPECT_EQ(data->lastArea, Sjis("町"));
}

TEST_F(SaveDataTest, TheHistoryIsCutBackButKeepsItsCreationRecords)
{
    struct Case {
        int keep;
        std::size_t linesAfter;   // including line 0 and the creation records
    };
    // The history holds: ID line, 6 records, the creation record, 2 older records (10 lines).
    const Case cases[] = {
        {50, 11},  // nothing to cut: one record added
        {5, 6},    // cut to keep + 1, the creation record among them
        {1, 3},    // line 0, line 1 and the creation record cannot go
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        config_->SaveData->TransportLogCount = c.keep;
        std::vector<std::string> lines{"old-id note"};
        for (int i = 0; i < 6; ++i)
            lines.push_back(RecordOf("land" + std::to_string(i), "a", "h 1", "x"));
        lines.push_back(RecordOf("first", "a", "h 1", Sjis("キャラクター作成")));
        lines.push_back(RecordOf("older1", "a", "h 1", "x"));
        lines.push_back(RecordOf("older2", "a", "h 1", "x"));
        Write("Alice.chara/Trans.log", Qor::JoinTextLines(lines));

        auto common = Open("Alice");
        common->flags->SetLocation("newland", "b");
        classLockObjectKey<classSaveData> data(common->saveData);
        ASSERT_TRUE(data->AppendTransLog(classSaveData::EventLoggedIn));
        const auto after = Lines("Alice.chara/Trans.log");
        EXPECT_EQ(after.size(), c.linesAfter);
        EXPECT_NE(after[1].find("newland"), std::string::npos);
        int creation = 0;
        for (const auto& line : after)
            creation += line.find(Sjis("キャラクター作成")) != std::string::npos;
        EXPECT_EQ(creation, 1);
        // Records go from the oldest end.
        if (c.keep == 5) {
            EXPECT_NE(after[2].find("land0"), std::string::npos);
            EXPECT_NE(after[5].find("first"), std::string::npos);
        }
    }
}

TEST_F(SaveDataTest, HistoryEdgeCases)
{
    // TransportLogCount 0: no history is made and that counts as success.
    {
        config_->SaveData->TransportLogCount = 0;
        auto common = Open("Zero");
        classLockObjectKey<classSaveData> data(common->saveData);
        EXPECT_TRUE(data->AppendTransLog(classSaveData::EventLoggedIn));
        EXPECT_FALSE(Exists("Zero.chara/Trans.log"));
        config_->SaveData->TransportLogCount = 50;
    }
    // A missing history becomes the ID line and the record; the folder is made private.
    {
        auto common = Open("Fresh");
        common->flags->SetLocation("L", "A");
        classLockObjectKey<classSaveData> data(common->saveData);
        data->id = "fresh-id";
        EXPECT_TRUE(data->AppendTransLog(classSaveData::EventLoggedIn));
        const auto lines = Lines("Fresh.chara/Trans.log");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind("fresh-id" + Sjis(" ←"), 0), 0u);
        EXPECT_EQ(lines[1], RecordOf("L", "A", " ", Sjis("ログイン中")));
        EXPECT_EQ(ModeOf(Folder("Fresh")), 0700u);
    }
    // An empty history is left alone and reported.
    {
        Write("Empty.chara/Trans.log", "");
        auto common = Open("Empty");
        classLockObjectKey<classSaveData> data(common->saveData);
        EXPECT_FALSE(data->AppendTransLog(classSaveData::EventLoggedIn));
        EXPECT_EQ(Read("Empty.chara/Trans.log"), "");
    }
    // A land of 40 bytes is written whole and shifts the area; readers take the columns as
    // they stand.
    {
        const std::string land(40, 'L');
        auto common = Open("Long");
        common->flags->SetLocation(land, "area");
        classLockObjectKey<classSaveData> data(common->saveData);
        ASSERT_TRUE(data->AppendTransLog(classSaveData::EventLoggedIn));
        const auto lines = Lines("Long.chara/Trans.log");
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[1].substr(20, 40 + 32), land + "area" + std::string(28, ' '));
        data->ReadLastLocation();
        EXPECT_EQ(data->lastLand, std::string(31, 'L'));
        EXPECT_EQ(data->lastArea, std::string(8, 'L') + "area");
    }
    // A history with only its ID line gives "???".
    {
        Write("Idonly.chara/.qorrc", "x\r\nh 1\r\n");
        Write("Idonly.chara/Trans.log", "x note\r\n");
        auto common = Open("Idonly");
        classLockObjectKey<classSaveData> data(common->saveData);
        EXPECT_EQ(data->lastLand, "???");
        EXPECT_EQ(data->lastArea, "???");
    }
}

// A server that repeats its land notice does not rewrite the history: the same record is
// written once (the file is not replaced again); a new land, area or event writes.
TEST_F(SaveDataTest, ARepeatedRecordDoesNotRewriteTheHistory)
{
    auto common = Open("Alice");
    common->flags->SetLocation("L1", "A");
    classLockObjectKey<classSaveData> data(common->saveData);
    data->id = "id";
    const auto inode = [&] {
        struct stat st{};
        return stat((Folder("Alice") + "Trans.log").c_str(), &st) == 0 ? st.st_ino : 0;
    };
    ASSERT_TRUE(data->AppendTransLog(classSaveData::EventLoggedIn));
    const auto first = inode();
    const std::string before = Read("Alice.chara/Trans.log");
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(data->AppendTransLog(classSaveData::EventLoggedIn));
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(Read("Alice.chara/Trans.log"), before);

    struct Change {
        std::string land, area, event;
    };
    const Change changes[] = {
        {"L2", "A", classSaveData::EventLoggedIn},
        {"L2", "B", classSaveData::EventLoggedIn},
        {"L2", "B", classSaveData::EventLoggedOut},
    };
    for (const Change& c : changes) {
        const auto was = inode();
        common->flags->SetLocation(c.land, c.area);
        ASSERT_TRUE(data->AppendTransLog(c.event));
        EXPECT_NE(inode(), was) << c.land << c.area;
    }
}

// A run of land changes noted and then written once: the file is replaced once and ends as
// the records one by one would have left it (a record per change of land, cut to the count),
// and a record noted after the write reads the file again.
TEST_F(SaveDataTest, ARunOfNotedRecordsIsWrittenOnceAsOneByOneWould)
{
    config_->SaveData->TransportLogCount = 5;
    const auto run = [&](const std::string& name, bool oneByOne) {
        auto common = Open(name);
        classLockObjectKey<classSaveData> data(common->saveData);
        data->id = "id";
        for (int i = 0; i < 12; ++i) {
            common->flags->SetLocation(i % 2 ? "North" : "South", "a" + std::to_string(i / 4));
            ASSERT_TRUE(oneByOne ? data->AppendTransLog(classSaveData::EventLoggedIn)
                                 : data->NoteTransLog(classSaveData::EventLoggedIn));
        }
        if (!oneByOne) {
            EXPECT_FALSE(Exists(name + ".chara/Trans.log")) << "nothing written before the end of the run";
            ASSERT_TRUE(data->FlushTransLog());
        }
    };
    run("One", true);
    run("Run", false);
    const auto lines = Lines("Run.chara/Trans.log");
    EXPECT_EQ(lines, Lines("One.chara/Trans.log"));
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1], RecordOf("North", "a2", " ", Sjis("ログイン中")));
    EXPECT_EQ(lines[2], RecordOf("South", "a2", " ", Sjis("ログイン中")));

    // The next run starts from the file as it is now, hand edits included.
    Write("Run.chara/Trans.log", Qor::JoinTextLines({"old", RecordOf("Edited", "x", " ", "e")}));
    auto common = Open("Run");
    classLockObjectKey<classSaveData> data(common->saveData);
    data->id = "id";
    common->flags->SetLocation("East", "b");
    ASSERT_TRUE(data->NoteTransLog(classSaveData::EventLoggedIn));
    ASSERT_TRUE(data->FlushTransLog());
    const auto after = Lines("Run.chara/Trans.log");
    ASSERT_EQ(after.size(), 3u);
    EXPECT_NE(after[2].find("Edited"), std::string::npos);
}

TEST_F(SaveDataTest, AFailedHistoryWriteLeavesTheOldHistory)
{
    auto common = Open("Alice");
    common->flags->SetLocation("L1", "A");
    classLockObjectKey<classSaveData> data(common->saveData);
    data->id = "id";
    ASSERT_TRUE(data->AppendTransLog(classSaveData::EventLoggedIn));
    const std::string before = Read("Alice.chara/Trans.log");

    common->flags->SetLocation(std::string(3000, 'L'), "A");
    {
        FileSizeLimit limit(1024);
        EXPECT_FALSE(data->AppendTransLog(classSaveData::EventLoggedIn));
    }
    EXPECT_EQ(Read("Alice.chara/Trans.log"), before);
}

} // namespace
