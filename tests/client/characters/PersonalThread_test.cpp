// The connection thread against the demo world: log-in, the receive loop and its silence
// timers, the control tags, the text rules and the analysis-error report. The map, status,
// private messages, editor, music and windows are recording fakes; the log, the trace and the
// notifications are the real ones. This thread plays the main thread (a headless dispatcher)
// and moves a manual clock by hand.
#include "client/characters/CharacterSite.h"
#include "client/characters/CommonData.h"
#include "client/characters/KeyState.h"
#include "client/characters/MainWindowHooks.h"
#include "client/characters/PersonalThread.h"
#include "client/characters/SafeName.h"
#include "client/characters/SharedMemory.h"
#include "client/config/ConfigEx.h"
#include "client/log/Debug.h"
#include "client/log/HtmlLog.h"
#include "client/log/HtmlText.h"
#include "foundation/CommaText.h"
#include "platform/Clock.h"
#include "platform/Dispatcher.h"
#include "platform/Fs.h"
#include "tests/client/ClientTestFixture.h"
#include "tests/client/StubMainWindow.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"
#include "tools/demoworld/Transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <stop_token>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Qor;
using TestSupport::Sjis;
using Tag = classPersonalThread::TTag;

namespace {

constexpr std::chrono::milliseconds Patience{5000};

// ---- the rules on their own --------------------------------------------------------------------

struct TagCase {
    const char* line;
    bool control;
    Tag tag;
};

const TagCase kTagCases[] = {
    {"#", false, Tag::None},
    {"##name Bob", false, Tag::None},
    {"# name", false, Tag::None},
    {"", false, Tag::None},
    {"#x", true, Tag::CloseX},
    {"#xyz", true, Tag::CloseX},
    {"#close", true, Tag::Close},
    {"#name Bob", true, Tag::Name},
    {"#lag", true, Tag::Lag},
    {"#map", true, Tag::None},  // neither a blank nor a dot after the tag
    {"#map .", true, Tag::MapSize40},
    {"#map M0123", true, Tag::MapLine},
    {"#map-iv 10", true, Tag::None},
    {"#mapset-define 1 cave", true, Tag::MapsetDefine},
    {"#mapset town", true, Tag::Mapset},
    {"#m57 .", true, Tag::MapSize57},
    {"#m57 M0123", true, Tag::Map57Line},
    {"#m57", true, Tag::Map57Line},
    {"#status1 2 3", true, Tag::Status},
    {"#cond", true, Tag::None},
    {"#cond poison", true, Tag::Cond},
    {"#s-edit", true, Tag::SEdit},
    {"#m-edit", true, Tag::MEdit},
    {"#.", true, Tag::MEditEnd},
    {"#more", true, Tag::More},
    {"#end-more", true, Tag::None},  // more mode takes it before the tags
    {"#attack", true, Tag::Attack},
    {"#end-at", true, Tag::EndAttack},
    {"#magic", true, Tag::Magic},
    {"#end-mg", true, Tag::EndMagic},
    {"#list", true, Tag::List},
    {"#end-list", true, Tag::EndList},
    {"#user Bob", true, Tag::User},
    {"#priv Bob > hi", true, Tag::Priv},
    {"#remap", true, Tag::Remap},
    {"#bgm town", true, Tag::Bgm},
    {"#ex-chr-conflict", true, Tag::CharacterConflict},
    {"#ex-notice land=x", true, Tag::Notice},
    {"#ex-map size=57", true, Tag::ExMap},
    {"#ex-switch ex-move-recv=true", true, Tag::ExSwitch},
    {"#ex-eagleeye end", true, Tag::EagleEyeEnd},
    {"#ex-eagleeye 1 2", true, Tag::EagleEye},
    {"#ex-obj 1 2 S 32 32 tree", true, Tag::Object},
    {"#ex-move-recv f -0", true, Tag::MoveReceived},
    {"#ex-list-mode-end", true, Tag::ListModeEnd},
    {"#ex-bgm-speed 80", true, Tag::BgmSpeed},
    {"#ex-disp-magic 1 2", true, Tag::DispMagic},
    {"#ex-unknown", true, Tag::None},
    {"#ch-srv host", true, Tag::None},  // a transfer, taken before the tags
};

TEST(ThreadRules, ControlLinesAndTheOrderOfTheTags)
{
    for (const TagCase& c : kTagCases) {
        EXPECT_EQ(classPersonalThread::IsControlLine(c.line), c.control) << '"' << c.line << '"';
        if (c.control) {
            EXPECT_EQ(classPersonalThread::ClassifyTag(c.line), c.tag) << '"' << c.line << '"';
        }
    }
}

TEST(ThreadRules, MarkupIsRemovedTagByTag)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a/*c=red*/b/*.*/c", "abc"},
        {"/*b*//*i*/", ""},
        {"x/*a*/y/*open", "xy/*open"},
        {"no tags", "no tags"},
        {Sjis("赤/*c=red*/字/*.*/です"), Sjis("赤字です")},
        {"a */ b /* c", "a */ b /* c"},
    };
    for (const auto& [line, plain] : cases)
        EXPECT_EQ(classPersonalThread::RemoveMarkup(line), plain) << line;
}

TEST(ThreadRules, ServerNamesStayInsideTheirFolder)
{
    const auto Repeat = [](const std::string& text, int times) {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += text;
        return out;
    };
    const std::pair<std::string, bool> cases[] = {
        {"town", true},
        {"town.ogg", true},
        {"night..2", false},
        {"..", false},
        {"../etc/passwd", false},
        {"a/b", false},
        {"a\\b", false},
        {"/abs", false},
        {"C:town", false},
        {std::string("to\x01wn"), false},
        {std::string("to\x7Fwn"), false},
        {Sjis("ソナタ"), true},           // 0x5C as the second byte of "ソ" is no separator
        {std::string("\x83"), false},  // not a whole character
        {"", false},
        {"..\\x", false},
        {Sjis("表示"), true},           // 0x5C as the second byte of "表"
        {std::string(255, 'a'), true},
        {std::string(256, 'a'), false},
        {std::string(300, 'a'), false},
        {Repeat(Sjis("表"), 60), true},   // 120 bytes here, 180 in its native form
        {"a" + Repeat(Sjis("表"), 85), false},  // 171 bytes here, 256 in its native form
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(IsSafeServerName(name), safe) << name;
}

TEST(ThreadRules, BatchDumpLines)
{
    const std::pair<std::string, std::string> cases[] = {
        {"#map .", " #map ."},
        {"a /*c=red*/b", "a " + Sjis("／") + "*c=red*/b"},
        {"a  b   c", "a" + Sjis("　") + "b" + Sjis("　") + " c"},
        {"  #x", Sjis("　") + "#x"},
        {"plain", "plain"},
    };
    for (const auto& [line, shown] : cases)
        EXPECT_EQ(classPersonalThread::DumpLine(line), shown) << line;
    // A 7x7 grid record is shown with its grid, as the trace shows it.
    const std::string grid = "#m57 M" + std::string(110, 'a');
    EXPECT_EQ(classPersonalThread::DumpLine(grid), " " + classDebug::FormatMap57Line(grid));
}

TEST(ThreadRules, SpellRecordsWriteEveryValueAsOneQuotedField)
{
    EXPECT_EQ(classPersonalThread::SpellRecord({"Fire", "12", "3", "hot", "L", "A", "2023/11/14", ""}),
              "\"Fire\",\"12\",\"3\",\"hot\",\"L\",\"A\",\"2023/11/14\",\r\n");
    EXPECT_EQ(classPersonalThread::SpellRecord({"Fire Ball", "a,b", "say \"hi\"", std::string("t\tab"), ""}),
              "\"Fire Ball\",\"a,b\",\"say \"\"hi\"\"\",\"t\tab\",\r\n");

    // Whatever bytes a value holds, the table's reader gets it back as one field. A value made
    // of lead bytes, quotes, commas, blanks and backslashes (found seeds kept as fixed cases);
    // a lead byte before the closing quote is kept as it is.
    const std::string alphabet = std::string("\x81\x9f\xe0\"\",, \\a@\x7f\t") + "\x5c";
    auto check = [&](const std::vector<std::string>& values, const std::vector<std::string>& expected) {
        std::vector<std::string> fields = values;
        fields.push_back("");
        const std::string record = classPersonalThread::SpellRecord(fields);
        ASSERT_EQ(record.substr(record.size() - 3), ",\r\n");
        EXPECT_EQ(CommaText::Split(std::string_view(record).substr(0, record.size() - 2)), expected) << record;
    };
    check({"\x81\",x,x,x", "12"}, {"\x81\",x,x,x", "12"});
    check({"abc\x81", "\x81"}, {"abc\x81", "\x81"});
    check({"\x81\x81\x81", "\"\x81"}, {"\x81\x81\x81", "\"\x81"});
    check({"\x81\"", "\x81,"}, {"\x81\"", "\x81,"});
    for (unsigned seed = 1; seed <= 200; ++seed) {
        std::mt19937 random(seed);
        std::vector<std::string> values;
        for (int k = 0; k < 7; ++k) {
            std::string value;
            const std::size_t length = random() % 12;
            for (std::size_t i = 0; i < length; ++i)
                value += alphabet[random() % alphabet.size()];
            values.push_back(value);
        }
        SCOPED_TRACE(seed);
        check(values, values);
    }
}

// ---- recording fakes --------------------------------------------------------------------------

class Recorder {
public:
    void Add(std::string event)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int Count(const std::string& event) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(events_.begin(), events_.end(), event));
    }
    int CountPrefix(const std::string& prefix) const
    {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(events_.begin(), events_.end(),
                                              [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }
    // What a fake is told to do; read under the same lock.
    std::string throwOn;
    int progress = 0;
    int fifthStatus = 0;
    mutable std::mutex mutex_;

private:
    std::vector<std::string> events_;
};

class FakeMap : public classMakeMapLink {
public:
    explicit FakeMap(Recorder& r) : r_(r) {}
    bool ParseOldMapLine(const std::string& line) override { return Note("old:" + line); }
    bool ParseMapLine(const std::string& line) override { return Note("m57:" + line); }
    bool SetMapSet(const std::string& name) override { return Note("SetMapSet:" + name); }
    bool DefineMapSet(int index, const std::string& name) override
    {
        return Note("DefineMapSet:" + std::to_string(index) + ":" + name);
    }
    void ParseExObj(const std::string& line) override { Note("ExObj:" + line); }
    void ClearObjectSizes() override { Note("ClearObjectSizes"); }
    void ClearObjects() override { Note("ClearObjects"); }
    void EndBlock() override { Note("EndBlock"); }
    void Render() override { Note("Render"); }
    void SetClearPending() override { Note("SetClearPending"); }
    int Progress() const override
    {
        std::lock_guard lock(r_.mutex_);
        return r_.progress;
    }
    void AddMagic(const std::string& line) override { Note("AddMagic:" + line); }
    std::unique_ptr<classMagicFramesLink> PlayMagic() override
    {
        Note("PlayMagic");
        return nullptr;
    }
    void PaintToWindow() override { Note("PaintToWindow"); }
    void PaintSidePanel(bool clearFirst) override { Note(std::string("PaintSidePanel:") + (clearFirst ? "1" : "0")); }

private:
    bool Note(const std::string& event)
    {
        {
            std::lock_guard lock(r_.mutex_);
            if (!r_.throwOn.empty() && event == r_.throwOn)
                throw Exception("broken " + event);
        }
        r_.Add(event);
        return true;
    }
    Recorder& r_;
};

class FakeStatus : public classStatusLink {
public:
    explicit FakeStatus(Recorder& r) : r_(r) {}
    void ParseStatus(const std::string& line) override { r_.Add("ParseStatus:" + line); }
    void ParseStates(const std::string& line) override { r_.Add("ParseStates:" + line); }
    void DrawStatusPanel() override { r_.Add("DrawStatusPanel"); }
    void DrawConditionIcons() override { r_.Add("DrawConditionIcons"); }
    int CurrentValue(int index) const override
    {
        std::lock_guard lock(r_.mutex_);
        return index == 4 ? r_.fifthStatus : 0;
    }

private:
    Recorder& r_;
};

class FakePriv : public classPrivMessageLink {
public:
    explicit FakePriv(Recorder& r) : r_(r) {}
    void AddUser(const std::string& line) override { r_.Add("AddUser:" + line); }
    void UserListDone() override { r_.Add("UserListDone"); }
    void AddPrivLog(const std::string& line, const std::string& name) override
    {
        r_.Add("AddPrivLog:" + name + ":" + line);
    }
    void RecvSendLog(const std::string& plainText, const std::string& name) override
    {
        r_.Add("RecvSendLog:" + name + ":" + plainText);
    }

private:
    Recorder& r_;
};

class FakeEditor : public classMEditLink {
public:
    explicit FakeEditor(Recorder& r) : r_(r) {}
    void Open() override { r_.Add("MEditOpen"); }
    void Close() override { r_.Add("MEditClose"); }

private:
    Recorder& r_;
};

class FakeWindows : public classThreadWindowLink {
public:
    explicit FakeWindows(Recorder& r) : r_(r) {}
    void SetCaption(const std::string& text) override { r_.Add("Caption:" + text); }
    void SetCharacterMenuHint(const std::string& name, const std::string& hint) override
    {
        r_.Add("Hint:" + name + ":" + hint);
    }
    void AddInputLine(const std::string& text) override { r_.Add("Input:" + text); }
    void SetMasterMagicMenuVisible(bool visible) override { r_.Add(std::string("MasterMagic:") + (visible ? "1" : "0")); }
    void ShowPicture(const std::string& source, int width, int height) override
    {
        r_.Add("Picture:" + source + ":" + std::to_string(width) + ":" + std::to_string(height));
    }

private:
    Recorder& r_;
};

class FakeMusic : public classBgmPlayerLink {
public:
    explicit FakeMusic(Recorder& r) : r_(r) {}
    void Play(const std::string& fileName, int startPosition, bool loop, int speedPercent) override
    {
        r_.Add("Play:" + fileName + ":" + std::to_string(startPosition) + ":" + (loop ? "loop" : "once") + ":" +
               std::to_string(speedPercent));
    }
    int Stop() override
    {
        r_.Add("StopMusic");
        return 0;
    }
    int GetSpeed() override { return 100; }
    void SetSpeed(int percent) override { r_.Add("Speed:" + std::to_string(percent)); }

private:
    Recorder& r_;
};

class FakeMainWindow : public TestSupport::StubMainWindow {
public:
    explicit FakeMainWindow(Recorder& r) : r_(r) {}
    int TabCount() const override { return 1; }
    std::string TabText(int) const override { return "Alice"; }
    void RedrawTab(int index) override { r_.Add("RedrawTab:" + std::to_string(index)); }
    void SetMapStatusText(const std::string& text) override { r_.Add("MapStatus:" + text); }
    void SetMainStatusTextTimed(const std::string& text, int ms) override
    {
        r_.Add("MainStatus:" + text + ":" + std::to_string(ms));
    }
    void FlashTaskBar() override { r_.Add("Flash"); }

private:
    Recorder& r_;
};

class FakeSounds : public classSoundEffectLink {
public:
    explicit FakeSounds(Recorder& r) : r_(r) {}
    void PlayFile(const std::string& fileName) override { r_.Add("Sound:" + fileName); }

private:
    Recorder& r_;
};

class FakeEagleEye : public classEagleEyeLink {
public:
    explicit FakeEagleEye(Recorder& r) : r_(r) {}
    void Parse(const std::string& line) override { r_.Add("EagleEye:" + line); }
    void Draw(classLockObject<classMakeMapLink>&) override { r_.Add("EagleEyeDraw"); }

private:
    Recorder& r_;
};

// ---- the fixture ------------------------------------------------------------------------------

class ThreadTest : public TestSupport::ClientTestFixture {
protected:
    ThreadTest() : ClientTestFixture({.clock = true}) {}

    void SetUp() override
    {
        ClientTestFixture::SetUp();
        Platform::Dispatcher::Install(&ui_);
        SharedMemory.reset(new classSharedMemory("Karvel thread test " + std::to_string(getpid())));
        ThreadNeighbours::InstallWindows(&windows_);
        ThreadNeighbours::InstallBgmPlayer(&music_);
        ThreadNeighbours::InstallSoundEffects(&sounds_);
        ThreadNeighbours::SetEagleEyeMaker([this] { return std::make_unique<FakeEagleEye>(rec_); });
        MainWindowHooks::Install(&main_);

        DemoWorld::InstallPlay(world_);
        world_.Start();
        land_ = Guest().land;
        area_ = Guest().area;
        WriteIdFile(world_.Port());

        common_ = std::make_unique<classCommonData>("Alice", *config_);
        common_->privMessage.reset(new FakePriv(rec_));
        common_->medit.reset(new FakeEditor(rec_));
        common_->makeMap.Reset(new FakeMap(rec_));
        common_->status.Reset(new FakeStatus(rec_));
        common_->ConnectParts();
    }

    void TearDown() override
    {
        thread_.reset();
        common_.reset();
        world_.Stop();
        second_.reset();
        MainWindowHooks::Install(nullptr);
        ThreadNeighbours::SetEagleEyeMaker(nullptr);
        ThreadNeighbours::InstallSoundEffects(nullptr);
        ThreadNeighbours::InstallBgmPlayer(nullptr);
        ThreadNeighbours::InstallWindows(nullptr);
        SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
        ClientTestFixture::TearDown();
    }

    // Who the demo world logs every ID in as.
    static const DemoWorld::Character& Guest()
    {
        static const DemoWorld::Scenario scenario = DemoWorld::Scenario::Default();
        return scenario.guest;
    }

    void WriteIdFile(int port)
    {
        dir_.Write("Alice.chara/.qorrc", "alice-id\r\n127.0.0.1 " + std::to_string(port) + "\r\n");
    }

    // Serves the main thread's queue until `done`.
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds patience = Patience)
    {
        return ui_.ServeWhileWaitingFor(done, patience);
    }

    void Start() { thread_ = std::make_unique<classPersonalThread>(common_.get()); }

    // The lines of the world's latest client (each log-in is a new one).
    int ClientOf(DemoWorld::Server& world) const { return &world == &world_ ? client_ : 1; }
    std::vector<std::string> Sent(DemoWorld::Server& world) const { return world.LinesOf(ClientOf(world)); }
    int SentCount(DemoWorld::Server& world, const std::string& line) const
    {
        const auto lines = Sent(world);
        return static_cast<int>(std::count(lines.begin(), lines.end(), line));
    }

    // Every line of one batch goes out in one write.
    void Push(const std::vector<std::string>& lines, DemoWorld::Server* world = nullptr)
    {
        std::string bytes;
        for (const std::string& line : lines)
            bytes += line + "\n";
        DemoWorld::Server& w = world ? *world : world_;
        ASSERT_TRUE(w.SendRaw(ClientOf(w), bytes));
    }

    // Everything pushed before has been processed, the after-batch steps included: two rounds
    // of "#lag" (the second is read only once the batch of the first is through).
    void Barrier(DemoWorld::Server* world = nullptr, std::chrono::milliseconds patience = Patience)
    {
        DemoWorld::Server& w = world ? *world : world_;
        for (int round = 0; round < 2; ++round) {
            const int before = SentCount(w, "#end-lag");
            Push({"#lag"}, &w);
            ASSERT_TRUE(Until([&] { return SentCount(w, "#end-lag") > before; }, patience));
        }
    }

    void LogIn()
    {
        common_->flags->SetArea("?");
        Start();
        ++client_;
        ASSERT_TRUE(Until([&] { return common_->flags->GetArea() == area_; }));
        Barrier();
    }

    std::string Log() const
    {
        std::string all;
        for (const std::string& line : common_->htmlLog->BufferedLines())
            all += line + "\n";
        return all;
    }
    bool Logged(const std::string& text) const { return Log().find(text) != std::string::npos; }
    int LoggedCount(const std::string& text) const
    {
        const std::string log = Log();
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    }

    std::vector<std::string> TransLog() const
    {
        const auto bytes = Platform::Fs::ReadFile(Platform::Fs::FromNative(dir_.Path() + "Alice.chara/Trans.log"));
        return bytes ? SplitTextLines(*bytes) : std::vector<std::string>{};
    }

    // Moves the clock on until the thread has run `ticks` idle ticks since `base`, one slice
    // at a time while the thread may still be finishing its last batch.
    void TicksTo(unsigned long long base, unsigned long long ticks)
    {
        while (thread_->IdleTickCount() == base && ticks > 0) {
            clock_.Advance(100);
            ui_.ServeWhileWaitingFor([&] { return thread_->IdleTickCount() > base; }, std::chrono::milliseconds(500));
        }
        const unsigned long long done = thread_->IdleTickCount() - base;
        ASSERT_LE(done, ticks);
        clock_.Advance(static_cast<long long>(ticks - done) * 100);
        ASSERT_TRUE(Until([&] { return thread_->IdleTickCount() == base + ticks; }));
    }

    Platform::HeadlessDispatcher ui_;  // this thread plays the main thread
    Recorder rec_;
    FakeWindows windows_{rec_};
    FakeMusic music_{rec_};
    FakeMainWindow main_{rec_};
    FakeSounds sounds_{rec_};
    DemoWorld::Server world_;
    std::unique_ptr<DemoWorld::Server> second_;
    std::string land_;
    std::string area_;
    int client_ = 0;
    std::unique_ptr<classCommonData> common_;
    std::unique_ptr<classPersonalThread> thread_;
};

// ---- log-in and log-out -----------------------------------------------------------------------

TEST_F(ThreadTest, LogsInWithOpenAndTheSwitchBlockAndCountsTheConnection)
{
    const int count = SharedMemory->Count();
    LogIn();

    const std::vector<std::string> expected = {
        "#open alice-id", "#version-cli 05107100", "#map-iv 2", "#status-iv 2", "#ex-switch eagleeye=form",
        "#ex-map size=57", "#ex-map style=solid", "#ex-switch ex-move-recv=true", "#ex-switch ex-list-mode-end=true",
        "#ex-switch ex-disp-magic=false", "",
    };
    const std::vector<std::string> sent = Sent(world_);
    ASSERT_GE(sent.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(sent.begin(), sent.begin() + expected.size()), expected);

    EXPECT_EQ(SharedMemory->Count(), count + 1);
    EXPECT_TRUE(Logged(Sjis("サーバーに接続します...")));
    EXPECT_FALSE(Logged("class_system_ng"));
    // "#ex-notice land=" completes the log-in: the land, the menu hint and the history.
    EXPECT_EQ(common_->flags->GetLand(), land_);
    EXPECT_EQ(common_->flags->GetDisplayName(), Guest().name);
    EXPECT_EQ(rec_.Count("Hint:Alice:" + Sjis("現在地 ： ") + land_ + Sjis(" ： ログイン中")), 1);
    const auto history = TransLog();
    ASSERT_GE(history.size(), 2u);
    EXPECT_NE(history[1].find(land_), std::string::npos);
    EXPECT_EQ(history[1].substr(history[1].size() - classSaveData::EventLoggedIn.size()), classSaveData::EventLoggedIn);
    // The switches the world echoed are in force; the log-in cleared the object sizes first.
    EXPECT_TRUE(common_->moveCommand->ExMoveRecv());
    EXPECT_EQ(rec_.Events().front(), "ClearObjectSizes");
}

TEST_F(ThreadTest, XEndsTheThreadWithTheLogOutRecordAndTheCountBack)
{
    const int count = SharedMemory->Count();
    common_->flags->active = true;
    LogIn();
    Push({"#bgm town"});
    Barrier();

    Push({"#xyz", "#lag"});  // any line that begins with "#x" closes
    ASSERT_TRUE(Until([&] { return thread_->Finished(); }));

    EXPECT_EQ(SharedMemory->Count(), count);
    EXPECT_EQ(SentCount(world_, "#end-lag"), 4);  // the two barriers only: the batch ended at "#x"
    EXPECT_TRUE(Logged(Sjis("--- 切断しました ---")));
    // The land's record now tells of the log-out (one record per land).
    const auto history = TransLog();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].substr(history[1].size() - classSaveData::EventLoggedOut.size()),
              classSaveData::EventLoggedOut);
    EXPECT_EQ(rec_.Count("Hint:Alice:" + Sjis("現在地 ： ") + land_ + Sjis(" ： ") + area_), 1);
    EXPECT_EQ(common_->flags->GetBgmName(), "");
    EXPECT_EQ(rec_.Count("StopMusic"), 1);
    EXPECT_EQ(rec_.Events().back(), "ClearObjects");
}

TEST_F(ThreadTest, AFailedLogInEndsTheThreadWithoutCounting)
{
    // A port that nobody listens on: one that was just given up.
    DemoWorld::Server gone;
    gone.Start();
    const int port = gone.Port();
    gone.Stop();
    const std::string idFile = dir_.Path() + "Alice.chara/.qorrc";

    struct Case {
        const char* what;
        std::function<void()> prepare;
        std::vector<std::string> logged;
        std::vector<std::string> notLogged;
    };
    const Case cases[] = {
        {"no server", [&] { WriteIdFile(port); },
         {Sjis("サーバーに接続します..."), Sjis("サーバーからの応答がありません。")},
         {Sjis("--- 切断しました ---")}},
        {"unreadable ID file",
         [&] {
             std::filesystem::remove(idFile);
             std::filesystem::create_directory(idFile);
         },
         {Sjis("を読み込めませんでした。")},
         {Sjis("サーバーに接続します..."), "alice-id"}},
    };
    for (const Case& c : cases) {
        c.prepare();
        const int count = SharedMemory->Count();
        thread_.reset();
        common_->htmlLog.reset(new classHtmlLog(common_.get()));  // a log of this case only
        common_->ConnectParts();
        Start();
        ASSERT_TRUE(Until([&] { return thread_->Finished(); })) << c.what;
        for (const std::string& text : c.logged)
            EXPECT_TRUE(Logged(text)) << c.what;
        for (const std::string& text : c.notLogged)
            EXPECT_FALSE(Logged(text)) << c.what;
        EXPECT_EQ(SharedMemory->Count(), count) << c.what;
        EXPECT_TRUE(TransLog().empty()) << c.what;
        EXPECT_TRUE(world_.Lines().empty()) << c.what;  // the ID went nowhere
    }
}

TEST_F(ThreadTest, StopEndsAWaitingThreadInOrder)
{
    const int count = SharedMemory->Count();
    LogIn();
    thread_->StopAndWait();
    EXPECT_TRUE(thread_->Finished());
    EXPECT_EQ(SharedMemory->Count(), count);
    EXPECT_TRUE(Logged(Sjis("--- 切断しました ---")));
    EXPECT_NE(TransLog().at(1).find(classSaveData::EventLoggedOut), std::string::npos);
    ASSERT_TRUE(world_.WaitForDisconnect(client_, Patience));
}

// ---- the receive loop -------------------------------------------------------------------------

TEST_F(ThreadTest, LagIsAnsweredAtOnceAndRemapAfterTheBatch)
{
    common_->flags->active = true;
    LogIn();
    const std::size_t from = Sent(world_).size();
    const int blocks = rec_.Count("EndBlock");

    Push({"#remap", "#lag", "DM > after"});
    ASSERT_TRUE(Until([&] { return rec_.Count("EndBlock") > blocks; }));  // the world's answer to "#map"
    const std::vector<std::string> sent = Sent(world_);
    EXPECT_EQ(std::vector<std::string>(sent.begin() + from, sent.end()),
              (std::vector<std::string>{"#end-lag", "#map"}));
}

TEST_F(ThreadTest, SilenceSendsOneCodeLineAndOneWarningPair)
{
    common_->flags->active = true;
    LogIn();
    const std::string warning = Sjis("DM から一定時間送信がありませんでした。");
    const std::string maybeCut = Sjis("切断されている可能性があります。");
    const unsigned long long base = thread_->IdleTickCount();

    TicksTo(base, 1199);
    EXPECT_EQ(SentCount(world_, "#code-sjis"), 0);
    TicksTo(base, 1200);
    ASSERT_TRUE(Until([&] { return SentCount(world_, "#code-sjis") == 1; }));
    TicksTo(base, 1799);
    EXPECT_FALSE(Logged(warning));
    TicksTo(base, 1800);
    EXPECT_EQ(LoggedCount(warning), 1);
    EXPECT_EQ(LoggedCount(maybeCut), 1);
    TicksTo(base, 4000);
    EXPECT_EQ(SentCount(world_, "#code-sjis"), 1);
    EXPECT_EQ(LoggedCount(warning), 1);
    // Every fifth tick redraws the map of the active tab.
    EXPECT_GE(rec_.Count("Render"), 4000 / 5);

    // Data restarts both.
    Push({"DM > still here"});
    ASSERT_TRUE(Until([&] { return Logged("still here"); }));
    const unsigned long long again = thread_->IdleTickCount();
    TicksTo(again, 1200);
    ASSERT_TRUE(Until([&] { return SentCount(world_, "#code-sjis") == 2; }));
}

TEST_F(ThreadTest, AConflictIsWarnedAtTheNextIdleTick)
{
    LogIn();
    const std::string warning = Sjis("キャラクターが３重状態で消えています。");
    Push({"#ex-chr-conflict"});
    Barrier();
    EXPECT_FALSE(Logged(warning));
    TicksTo(thread_->IdleTickCount(), 1);

    EXPECT_EQ(LoggedCount(warning), 1);
    EXPECT_EQ(rec_.Count("MapStatus:" + warning + Sjis("移動してください。")), 1);
}

// ---- control tags -----------------------------------------------------------------------------

TEST_F(ThreadTest, MapAndStatusTagsReachTheMapBuilderAndTheStatus)
{
    common_->flags->active = true;
    LogIn();
    {
        std::lock_guard lock(rec_.mutex_);
        rec_.fifthStatus = 99999999;
    }
    const std::string grid = "#map M" + std::string(112, 'g');
    Push({"#name Bob", grid, "#mapset-define 2 forest", "#mapset-define 3", "#mapset-define x cave",
          "#mapset town  east", "#ex-obj 1 2 S 32 32 tree", "#status 1 2 3 4 99999999", "#cond poison",
          "#ex-map size=40 ", "#ex-map style=turn"});
    Barrier();

    EXPECT_EQ(common_->flags->GetDisplayName(), "Bob");
    EXPECT_EQ(rec_.Count("Caption:Bob"), 1);
    // The 5x5 grid record, then the character itself in the middle under its display name.
    EXPECT_EQ(rec_.Count("old:" + grid), 1);
    EXPECT_EQ(rec_.Count("old:#map 000:2 3 B Bob" + std::string(28, ' ') + " 00 Bob" + std::string(12, ' ') + " # 00 "),
              1);
    // A grid record's last byte is an attribute, even one that looks like a lead byte.
    const std::string grid57 = "#m57 M N 0000ABCD " + std::string(97, ':') + "\x81";
    const std::string eagle = "#ex-eagleeye M 00 00 :\x81";
    Push({grid57, eagle});
    Barrier();
    EXPECT_EQ(rec_.Count("m57:" + grid57), 1);
    EXPECT_EQ(rec_.Count("EagleEye:" + eagle), 1);
    // A long name is cut at a character boundary to its fields, so the fields after it stay.
    const std::string longName = "ab" + Sjis("表示名前の長い旅の人の名前です");  // 2 + 30 bytes
    Push({"#name " + longName, grid});
    Barrier();
    EXPECT_EQ(rec_.Count("old:#map 000:2 3 B ab" + Sjis("表示名前の長い旅の人の名前で") + "  00 ab" +
                         Sjis("表示名前の長") + "  # 00 "),
              1);
    EXPECT_EQ(rec_.Count("DefineMapSet:2:forest"), 1);
    EXPECT_EQ(rec_.Count("DefineMapSet:0:cave"), 1);
    EXPECT_EQ(rec_.CountPrefix("DefineMapSet:3"), 0);
    EXPECT_EQ(rec_.Count("SetMapSet:town  east"), 1);
    EXPECT_EQ(rec_.Count("ExObj:#ex-obj 1 2 S 32 32 tree"), 1);
    EXPECT_EQ(rec_.Count("ParseStatus:#status 1 2 3 4 99999999"), 1);
    EXPECT_EQ(rec_.Count("ParseStates:#cond poison"), 1);
    // Status drawings are posted: the main thread may draw between the two lines or once.
    const int drawings = rec_.Count("DrawStatusPanel");
    EXPECT_GE(drawings, 1);
    EXPECT_LE(drawings, 2);
    EXPECT_EQ(rec_.Count("DrawConditionIcons"), 1);
    EXPECT_EQ(rec_.Count("MasterMagic:1"), drawings);
    // "#ex-map size=40 " differs by a blank: the 57 map stays; the style follows.
    EXPECT_TRUE(common_->flags->exMapSize57);
    EXPECT_TRUE(common_->flags->exMapStyleTurn);

    // "#map ." ends a 5x5 block: the map and its side panel are drawn, and the next block
    // starts with empty object lists.
    Push({"#map ."});
    Barrier();
    EXPECT_FALSE(common_->flags->exMapSize57);
    std::vector<std::string> tail;
    for (const std::string& event : rec_.Events())
        if (event == "EndBlock" || event.rfind("Paint", 0) == 0 || event == "SetClearPending")
            tail.push_back(event);
    ASSERT_GE(tail.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(tail.end() - 4, tail.end()),
              (std::vector<std::string>{"EndBlock", "PaintToWindow", "PaintSidePanel:0", "SetClearPending"}));
}

TEST_F(ThreadTest, MusicFromTheServerPlaysOnceAndOnlyFromTheMusicFolder)
{
    common_->flags->active = true;
    LogIn();
    const std::string folder = config_->ProgramFolder + "sound\\bgm\\";
    Push({"#bgm town", "#bgm town", "#bgm ../../home/secret", "#bgm ..", "#ex-bgm-speed 80", "#ex-bgm-speed x",
          "#bgm theme.ogg"});
    Barrier();
    EXPECT_EQ(rec_.CountPrefix("Play:"), 2);
    EXPECT_EQ(rec_.Count("Play:" + folder + "town.mid:0:loop:100"), 1);
    EXPECT_EQ(rec_.Count("Play:" + folder + "theme.ogg:0:loop:100"), 1);
    EXPECT_EQ(rec_.CountPrefix("Speed:"), 1);  // only the line with a number
    EXPECT_EQ(rec_.Count("Speed:80"), 1);
    EXPECT_EQ(common_->flags->GetBgmName(), folder + "theme.ogg");

    // Behind another tab the name is kept but nothing plays.
    common_->flags->active = false;
    Push({"#bgm night"});
    Barrier();
    EXPECT_EQ(common_->flags->GetBgmName(), folder + "night.mid");
    EXPECT_EQ(rec_.CountPrefix("Play:"), 2);
}

TEST_F(ThreadTest, StateTagsEditorAndUserList)
{
    LogIn();
    Push({"#attack", "#magic", "#m-edit", "#user Bob 1", "#ex-switch EX-MOVE-RECV=false",
          "#ex-switch ex-list-mode-end=false"});
    Barrier();
    EXPECT_TRUE(common_->flags->attacking);
    EXPECT_TRUE(common_->flags->casting);
    EXPECT_EQ(rec_.Count("MEditOpen"), 1);
    EXPECT_EQ(rec_.Count("AddUser:#user Bob 1"), 1);
    EXPECT_GE(rec_.Count("UserListDone"), 1);
    EXPECT_TRUE(common_->moveCommand->ExMoveRecv());  // upper case is another line

    Push({"#end-at", "#end-mg", "#.", "#ex-switch ex-move-recv=false"});
    Barrier();
    EXPECT_FALSE(common_->flags->attacking);
    EXPECT_FALSE(common_->flags->casting);
    EXPECT_EQ(rec_.Count("MEditClose"), 1);
    EXPECT_FALSE(common_->moveCommand->ExMoveRecv());
}

TEST_F(ThreadTest, SpellEffectsEagleEyeAndKeysAtTheEndOfAnAttackOrASpell)
{
    common_->flags->active = true;
    config_->Map->DispMagicClientSide = true;
    LogIn();
    // A queued effect plays before the 7x7 block is finished.
    Push({"#ex-disp-magic 1 2 3", "#ex-eagleeye 4 5", "#ex-eagleeye end", "#m57 ."});
    Barrier();
    const auto events = rec_.Events();
    const auto at = [&](const std::string& e) { return std::find(events.rbegin(), events.rend(), e); };
    ASSERT_NE(at("PlayMagic"), events.rend());
    EXPECT_GT(at("PlayMagic") - events.rbegin(), at("EndBlock") - events.rbegin());
    EXPECT_EQ(rec_.Count("AddMagic:#ex-disp-magic 1 2 3"), 1);
    EXPECT_EQ(rec_.Count("EagleEye:#ex-eagleeye 4 5"), 1);
    EXPECT_EQ(rec_.Count("EagleEyeDraw"), 1);

    struct Case {
        bool fix;
        std::vector<TKey> keys;
        std::vector<std::string> sent;
    };
    config_->Shortcut->SetMagicF01("fire");
    config_->Shortcut->SetMagicF03("");
    // The world keeps silent on "cast" (it would answer with its spell list, which takes the
    // mark), so the mark each automatic cast leaves stays to be seen.
    world_.On("cast", [](DemoWorld::Session&, const std::string&) {});
    config_->FullAutoMagicByFnKey = true;
    config_->FullAutoAttackBySpace = true;
    const Case cases[] = {
        {false, {TKey::F2}, {"cast", "2"}},
        {true, {TKey::F3, TKey::F1}, {"cast", "fire"}},  // F1 is tested first
        {true, {TKey::F3}, {}},                          // no spell on F3: nothing
        {false, {}, {}},
    };
    for (const Case& c : cases) {
        config_->Shortcut->FuncKeyMagicFix = c.fix;
        for (TKey key : c.keys)
            classKeyState::Global().Press(key);
        common_->listMode->SetCancelCount(0);
        const std::size_t from = Sent(world_).size();
        Push({"#end-mg"});
        Barrier();
        classKeyState::Global().ReleaseAll();
        const auto sent = Sent(world_);
        std::vector<std::string> now(sent.begin() + static_cast<std::ptrdiff_t>(from), sent.end());
        now.erase(std::remove(now.begin(), now.end(), "#end-lag"), now.end());  // the barrier's
        EXPECT_EQ(now, c.sent) << c.fix;
        EXPECT_EQ(common_->listMode->CancelCount(), c.sent.empty() ? 0 : 1);
    }
    classKeyState::Global().Press(TKey::Space);
    Push({"#end-at"});
    Barrier();
    classKeyState::Global().ReleaseAll();
    EXPECT_EQ(SentCount(world_, "hit"), 1);
}

// Land and area names are kept up to their bound, cut at a character boundary.
TEST_F(ThreadTest, LandAndAreaNamesAreCutToTheirBound)
{
    LogIn();
    const std::string wide = Sjis("国");
    std::string land = "x";
    while (land.size() < 100'000)
        land += wide;
    Push({"#ex-notice land=" + land, "#ex-notice area=" + std::string(100'000, 'a')});
    Barrier();
    const std::string kept = common_->flags->GetLand();
    EXPECT_EQ(kept.size(), 255u);  // "x" and 127 whole characters
    EXPECT_EQ(kept, land.substr(0, 255));
    EXPECT_EQ(common_->flags->GetArea(), std::string(256, 'a'));
}

// The server's "#." never puts the thread to sleep: a flood of editor lines is handled at
// once (the manual clock would have moved 100 ms for every sleep), and every editor opened is
// closed again.
TEST_F(ThreadTest, EditorCloseLinesDoNotSleepTheThread)
{
    LogIn();
    std::vector<std::string> flood;
    for (int i = 0; i < 200; ++i) {
        flood.push_back("#m-edit");
        flood.push_back("#.");
    }
    flood.push_back("#.");  // one without an editor open
    flood.push_back("#lag");
    const long long before = clock_.NowMs();
    const int answered = SentCount(world_, "#end-lag");
    Push(flood);
    ASSERT_TRUE(Until([&] { return SentCount(world_, "#end-lag") > answered; }));
    EXPECT_LT(clock_.NowMs() - before, 100);
    EXPECT_EQ(rec_.Count("MEditOpen"), 200);
    EXPECT_EQ(rec_.Count("MEditClose"), 201);
}

// The pause after a batch is taken with the activation lock released (a tab switch need not
// wait for it), and a stop cuts it: the thread ends without waiting it out.
TEST_F(ThreadTest, ThePauseAfterABatchHoldsNoLockAndAStopCutsIt)
{
    // A clock whose pauses after a batch last until a stop, and that says when one began.
    struct PauseClock : Platform::Clock {
        Platform::ManualClock& inner;
        std::mutex mutex;
        std::condition_variable_any changed;
        bool holding = false;  // pauses last until a stop
        int pausing = 0;       // pauses begun while holding
        explicit PauseClock(Platform::ManualClock& clock) : inner(clock) {}
        long long NowMs() const override { return inner.NowMs(); }
        std::time_t WallNow() const override { return inner.WallNow(); }
        void SleepMs(long long ms) override { inner.SleepMs(ms); }
        bool WaitMs(long long ms, std::stop_token stop) override
        {
            std::unique_lock lock(mutex);
            if (!holding)
                return inner.WaitMs(ms, stop);
            ++pausing;
            changed.notify_all();
            changed.wait(lock, stop, [] { return false; });
            return false;
        }
    } pauses(clock_);
    LogIn();
    Platform::Clock::Install(&pauses);
    {
        std::lock_guard lock(pauses.mutex);
        pauses.holding = true;
    }
    Push({"DM > hello"});
    {
        std::unique_lock lock(pauses.mutex);
        ASSERT_TRUE(pauses.changed.wait_for(lock, Patience, [&] { return pauses.pausing > 0; }));
    }
    TCriticalSection& activation = *common_->flags->activationLock;
    EXPECT_TRUE(activation.TryAcquire()) << "the pause holds the activation lock";
    activation.Release();
    thread_->StopAndWait();
    EXPECT_TRUE(thread_->Finished());
    Platform::Clock::Install(&clock_);
}

// Status lines post their drawing and go on: the thread does not wait for the main thread,
// and a run of them is drawn once, from the latest values.
TEST_F(ThreadTest, StatusLinesPostOneDrawingForARunAndDoNotWaitForTheMainThread)
{
    common_->flags->active = true;
    LogIn();
    const int panels = rec_.Count("DrawStatusPanel");
    const int conditions = rec_.Count("DrawConditionIcons");
    std::vector<std::string> run;
    for (int i = 0; i < 2000; ++i)
        run.push_back(i % 2 ? "#cond c" + std::to_string(i) : "#status " + std::to_string(i));
    run.push_back("#lag");
    const int answered = SentCount(world_, "#end-lag");
    Push(run);
    // The main thread is not served meanwhile: a thread that waited for it would never answer.
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (SentCount(world_, "#end-lag") == answered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(SentCount(world_, "#end-lag"), answered + 1);
    EXPECT_EQ(rec_.Count("ParseStates:#cond c1999"), 1);  // every line parsed
    EXPECT_EQ(rec_.Count("DrawStatusPanel"), panels);     // nothing drawn yet
    Barrier();
    EXPECT_EQ(rec_.Count("DrawStatusPanel"), panels + 1);
    EXPECT_EQ(rec_.Count("DrawConditionIcons"), conditions + 1);

    // A status line alone draws the panel only.
    Push({"#status 7"});
    Barrier();
    EXPECT_EQ(rec_.Count("DrawStatusPanel"), panels + 2);
    EXPECT_EQ(rec_.Count("DrawConditionIcons"), conditions + 1);
}

// ---- text lines -------------------------------------------------------------------------------

TEST_F(ThreadTest, TextLinesAndWhatIsNotAControlLine)
{
    common_->flags->active = true;
    config_->Log->LogCannotMove = false;
    LogIn();
    const int renders = rec_.Count("Render");
    Push({"#", "##hash", "# blank", std::string("tail\x82"), "#more", "#map lost", "#end-more", "[ 3] > item",
          "[ 10] > ten", "[Bob] > hi", Sjis("DM > 進めません."), Sjis("DM > 拾うアイテムを選択して下さい。")});
    Barrier();

    const std::string log = Log();
    for (const char* text : {"#<", "##hash", "# blank", "#map lost", "[ 3]"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
    EXPECT_NE(log.find("tail<"), std::string::npos);  // the lone lead byte is gone
    EXPECT_EQ(log.find("\x82<"), std::string::npos);
    EXPECT_EQ(log.find("end-more"), std::string::npos);
    EXPECT_EQ(rec_.Count("old:#map lost"), 0);
    // Private messages go to their window, not to the log; a list item is none.
    EXPECT_EQ(rec_.Count("AddPrivLog:Bob:[Bob] > hi"), 1);
    EXPECT_EQ(rec_.Count("AddPrivLog: 10:[ 10] > ten"), 1);
    EXPECT_EQ(rec_.CountPrefix("AddPrivLog: 3"), 0);
    EXPECT_EQ(log.find("[Bob]"), std::string::npos);
    // The refused step: the status bar and a redraw after the batch, but no log line; the
    // configured deletion keeps its line out of the log.
    EXPECT_EQ(log.find(Sjis("進めません")), std::string::npos);
    EXPECT_EQ(rec_.Count("MapStatus:" + Sjis("DM > 進めません.")), 1);
    EXPECT_GT(rec_.Count("Render"), renders);
    EXPECT_EQ(log.find(Sjis("拾うアイテム")), std::string::npos);
}

TEST_F(ThreadTest, OwnMessagesShowTheirRecipientsAndMarkedWordsReachTheInput)
{
    common_->flags->active = true;
    config_->Priv->DispPrivToLog = true;
    config_->Log->RedBlueWordCopyToInputEdit = true;
    LogIn();
    const std::string me = Guest().name;
    Push({"[" + me + "] > /*to=Bob*//*to=Carol*/hello", "/*c=red*/apple/*.*/ and /*cl=blue*/pear/*cl=.*/",
          "look /*img_wnd=pic.png width=99999999999 HEIGHT=50*/"});
    Barrier();
    EXPECT_TRUE(Logged("[" + me + Sjis(" →") + "Bob" + Sjis(" →") + "Carol]"));
    EXPECT_EQ(rec_.CountPrefix("AddPrivLog:" + me + ":"), 1);
    EXPECT_EQ(rec_.Count("Input:apple"), 1);
    EXPECT_EQ(rec_.Count("Input:pear"), 1);
    EXPECT_EQ(rec_.Count("Picture:pic.png:100:50"), 1);
}

TEST_F(ThreadTest, SoundsAndTheTaskBarNotices)
{
    {
        classMultiLockWriteKey<classConfig::TStringList> sounds(config_->Sound->SoundRegexp);
        *sounds = {"sounds", "/bell/", "/gong/"};
        classMultiLockWriteKey<classConfig::TStringList> files(config_->Sound->SoundFile);
        *files = {"files", "sound\\s.e\\bell.wav"};  // none for the gong: the task bar flashes
        classMultiLockWriteKey<classConfig::TStringList> deleted(config_->Log->LogDeleteRegexp);
        deleted->push_back("/bell/");
    }
    config_->TaskBarFlash->Loud = false;
    main_.foreground = false;  // every notice flashes
    LogIn();
    const int flashes = rec_.Count("Flash");

    struct Case {
        std::string line;
        int flashes;  // notices and sounds without a file
        bool logged;
    };
    const Case cases[] = {
        {"Bob > greets", 1, true},
        {"(Bob) > shouts", 0, true},   // Loud off
        {"/*act*/ waves", 1, true},    // an action line is noticed before GtOnly
        {"plain words", 0, true},       // GtOnly: no "> "
        {"DM > news", 0, true},         // the default NotFlashRegexp
        {"bell tolls", 0, false},       // its sound plays; deleted from the log, no notice
        {"gong > booms", 2, true},      // a sound without a file flashes, then the notice
    };
    for (const Case& c : cases) {
        const int before = rec_.Count("Flash");
        Push({c.line});
        Barrier();
        EXPECT_EQ(rec_.Count("Flash") - before, c.flashes) << c.line;
        EXPECT_EQ(Logged(c.line.substr(c.line.rfind(' ') + 1) + "<"), c.logged) << c.line;
    }
    EXPECT_EQ(rec_.Count("Sound:sound\\s.e\\bell.wav"), 1);
    EXPECT_GT(rec_.Count("Flash"), flashes);
}

// A player's patterns with counted quantifiers and escapes fire on every line they match: the
// digits of "{1,3}" and the argument of "\x41" are no text that a line must contain, and a brace
// that is no count is text, after which "|" still parts alternatives.
TEST_F(ThreadTest, PatternsWithCountsAndEscapesFireOnEveryLineTheyMatch)
{
    {
        classMultiLockWriteKey<classConfig::TStringList> sounds(config_->Sound->SoundRegexp);
        *sounds = {"sounds", "/\\x41BC/", "/\\d{25}/"};
        classMultiLockWriteKey<classConfig::TStringList> files(config_->Sound->SoundFile);
        *files = {"files", "abc.wav", "digits.wav"};
        classMultiLockWriteKey<classConfig::TStringList> deleted(config_->Log->LogDeleteRegexp);
        deleted->insert(deleted->end(), {"/^\\d{1,3}$/", "/a{1|b}c/", "/HP{1|2}points/"});
        classMultiLockWriteKey<classConfig::TStringList> quiet(config_->TaskBarFlash->NotFlashRegexp);
        quiet->push_back("/[0-9]{4}/");
    }
    main_.foreground = false;  // every notice flashes
    LogIn();

    struct Case {
        std::string line;
        const char* sound;  // the file it plays, or none
        int flashes;
        bool logged;
    };
    const Case cases[] = {
        {"Bob > ABC", "abc.wav", 1, true},
        {"Bob > " + std::string(25, '7'), "digits.wav", 0, true},  // four digits: quiet
        {"42", nullptr, 0, false},                // deleted: no notice either
        {"Bob > year 2025", nullptr, 0, true},    // quiet
        {"Bob > year 25", nullptr, 1, true},
        {"a{1", nullptr, 0, false},
        {"HP{1", nullptr, 0, false},
        {"Bob > HP{3", nullptr, 1, true},
    };
    for (const Case& c : cases) {
        const int flashes = rec_.Count("Flash");
        const int sounds = c.sound ? rec_.Count(std::string("Sound:") + c.sound) : 0;
        Push({c.line});
        Barrier();
        EXPECT_EQ(rec_.Count("Flash") - flashes, c.flashes) << c.line;
        if (c.sound) {
            EXPECT_EQ(rec_.Count(std::string("Sound:") + c.sound) - sounds, 1) << c.line;
        }
        EXPECT_EQ(Logged(c.line.substr(c.line.rfind(' ') + 1) + "<"), c.logged) << c.line;
    }
}

// A pattern of the player's that cannot be applied to a line (a search past the match limit, a
// pattern the matcher refuses in a list that is not checked on load) counts as not matching:
// every line is handled, and the player is told once per pattern, with its file.
TEST_F(ThreadTest, APlayersPatternThatCannotBeAppliedNeverCostsALine)
{
    // Questions are left out of the log; the second pattern backtracks past the match limit on
    // the line (the JIT's and the interpreter's), the first one does not (the line lacks its "?").
    dir_.Write("Config/LogDeleteRegexp.ini", "desc\r\n/^(\\w+ ?)+\\?$/i\r\n/^(\\w+ ?)+$/i\r\n");
    dir_.Write("Config/NotFlashRegexp.ini", "desc\r\n/(/\r\n");
    config_->Reload();
    LogIn();
    const std::string line = "Announcement from the keeper of the northern gate, " + std::string(250, '=');
    ASSERT_EQ(line.size(), 301u);
    Push({line});
    Barrier();
    // Each line costs both searches that give up: the JIT's, then the interpreter's.
    Push(std::vector<std::string>(20, line));
    Barrier(nullptr, 12 * Patience);

    EXPECT_EQ(LoggedCount("Announcement from the keeper"), 21);
    EXPECT_EQ(LoggedCount(Sjis("テキストを分析中に例外が発生しました。")), 0);
    EXPECT_EQ(LoggedCount("Config\\LogDeleteRegexp.ini"), 1);
    EXPECT_EQ(LoggedCount(Sjis("Config\\LogDeleteRegexp.ini の正規表現「/^(\\w+ ?)+$/i」を受信した行に使えませんでした（match limit exceeded）。")), 1);
    EXPECT_EQ(LoggedCount("Config\\NotFlashRegexp.ini"), 1);
}

// A delete pattern that the matcher searches with PCRE2's interpreter, and a line of one long
// word that holds its text but no match: each start walks the rest of the word (minutes over a
// long line). The search ends at its bound as one past the match limit: the line stays (the
// pattern counts as not matching), the player is told once, and the next line of the world
// reaches the log within the barrier's patience.
TEST_F(ThreadTest, ALongWordDoesNotHoldTheLinesAfterIt)
{
    dir_.Write("Config/LogDeleteRegexp.ini", "desc\r\n/(?:The |)\\s*\\w+ hits/\r\n");
    config_->Reload();
    LogIn();
    const std::string word = "Bob " + std::string(256 << 10, 'x') + "! hits";
    Push({word, "Marker after the long word", "The orc hits"});
    Barrier();

    EXPECT_TRUE(Logged("Marker after the long word"));
    EXPECT_TRUE(Logged("Bob xxxxxxxx"));           // not deleted: the pattern did not apply
    EXPECT_FALSE(Logged("The orc hits"));          // deleted: the pattern applies to short lines
    EXPECT_EQ(LoggedCount(Sjis("Config\\LogDeleteRegexp.ini の正規表現「/(?:The |)\\s*\\w+ hits/」を受信した行に使えませんでした（match limit exceeded）。")), 1);
}

// A stop while the thread searches a long line with many such patterns (each would end only at
// its bound) ends the search under way and skips the rest: the thread ends long before the
// line's searches would, and tells nothing of the patterns (the stop is no fault of theirs).
// Uncut, the searches take 20 s; what the thread still does with the line after the stop (its
// conversion to the log) takes some seconds under ThreadSanitizer on a loaded machine.
TEST_F(ThreadTest, AStopEndsTheSearchUnderWay)
{
    constexpr int patterns = 200;
    std::string list = "desc\r\n";
    for (int i = 1; i <= patterns; ++i)
        list += "/(?:The{" + std::to_string(i) + "} |)\\s*\\w+ hits/\r\n";
    dir_.Write("Config/LogDeleteRegexp.ini", list);
    config_->Reload();
    LogIn();
    const unsigned long long batches = thread_->BatchCount();
    Push({"Bob " + std::string(256 << 10, 'x') + "! hits"});
    ASSERT_TRUE(Until([&] { return thread_->BatchCount() > batches; }));
    const auto asked = std::chrono::steady_clock::now();
    thread_->StopAndWait();
    const auto took = std::chrono::steady_clock::now() - asked;

    EXPECT_TRUE(thread_->Finished());
    // Uncut, the line's searches take `patterns` bounds (100 ms each).
    EXPECT_LT(took, std::chrono::milliseconds(patterns * 100 / 2));
    EXPECT_EQ(LoggedCount("Config\\LogDeleteRegexp.ini"), 0);
    EXPECT_EQ(LoggedCount(Sjis("テキストを分析中に例外が発生しました。")), 0);
}

// A delete pattern with an atomic group is applied as Perl would: "(?>.+?)[^,]" finds ",R" in
// "Q,R,S" (a character, then one that is not a comma), so the line goes; "Z,,," has no such
// pair and stays.
TEST_F(ThreadTest, ADeletePatternWithAnAtomicGroupRemovesTheLinesItNames)
{
    dir_.Write("Config/LogDeleteRegexp.ini", "desc\r\n/(?>.+?)[^,]/\r\n");
    config_->Reload();
    LogIn();
    Push({"Q,R,S", "Z,,,"});
    Barrier();

    EXPECT_EQ(LoggedCount("Q,R,S"), 0);
    EXPECT_EQ(LoggedCount("Z,,,"), 1);
    EXPECT_EQ(LoggedCount("Config\\LogDeleteRegexp.ini"), 0);  // the pattern applies: nothing to tell
}

// Delete patterns whose alternatives hold quoted text or an option setting, before a repeated
// item, are applied as Perl would: the quoted ")" closes no group, and "(?i)" is an empty
// alternative, so "a)x" and "The hits" go.
TEST_F(ThreadTest, DeletePatternsWithQuotedTextOrOptionSettingsRemoveTheLinesTheyName)
{
    dir_.Write("Config/LogDeleteRegexp.ini", "desc\r\n/(?:The |(?i))\\s*\\w+ hits/\r\n/(a\\Q)\\E|)b*a/\r\n");
    config_->Reload();
    LogIn();
    Push({"The hits", "a)x", "The hit", "b)x"});
    Barrier();

    EXPECT_EQ(LoggedCount("The hits"), 0);
    EXPECT_EQ(LoggedCount("a)x"), 0);
    EXPECT_EQ(LoggedCount("The hit<"), 1);
    EXPECT_EQ(LoggedCount("b)x<"), 1);
}

TEST_F(ThreadTest, ALinePassedOnByTheNewCharacterDialogueIsTheFirstBatch)
{
    // The dialogue opened the connection and kept its control lines for the thread.
    const std::shared_ptr<classConnection> connection = common_->connection.Get();
    ASSERT_TRUE(connection->Open("127.0.0.1", world_.Port()));
    connection->Lines() = {"#name Newbie", "#lag"};
    Start();
    ++client_;
    ASSERT_TRUE(Until([&] { return Sent(world_).size() >= 2; }));
    const auto sent = Sent(world_);
    EXPECT_EQ(sent[0], "#end-lag");  // the batch first, then the switch block; no "#open"
    EXPECT_EQ(sent[1], "#version-cli 05107100");
    EXPECT_EQ(common_->flags->GetDisplayName(), "Newbie");
}

TEST_F(ThreadTest, SpellRecordsAreAppendedForWholeDescriptions)
{
    config_->Database->AnalyzeMagicToDatabase = true;
    dir_.Write("bin/Data/.keep", "");
    LogIn();
    Push({"Spell : Fire Ball ", "Power : 12", "Fn : 3", "Effect : burns, all", "Spell : Late", "Power : 1"});
    Barrier();

    const auto file = Platform::Fs::ReadFile(config_->ProgramFolder + "bin\\Data\\" + Sjis("魔法リスト") + ".udt");
    ASSERT_TRUE(file);
    const std::string head = "\"Fire Ball\",\"12\",\"3\",\"burns, all\",\"" + land_ + "\",\"" + area_ + "\",";
    ASSERT_EQ(file->rfind(head, 0), 0u) << *file;
    EXPECT_EQ(std::count(file->begin(), file->end(), '\n'), 1);  // the spell near the end wrote none
    EXPECT_EQ(file->substr(file->size() - 4), "\",\r\n");
}

TEST_F(ThreadTest, ListLinesGoToListModeWhichEndsAfterTheBatchThatSaysSo)
{
    LogIn();
    const std::vector<std::string> bag = DemoWorld::DefaultItems();
    ASSERT_EQ(common_->site->Send("items\n"), 0);
    ASSERT_TRUE(Until([&] { return common_->listMode->Lines().size() == 9 && !common_->listMode->InList(); }));
    EXPECT_EQ(common_->listMode->Lines().front(), "[ 1] " + bag[0]);
    EXPECT_TRUE(common_->listMode->IsActive());
    EXPECT_FALSE(Logged(bag[0]));  // shown in the list window, not in the log

    ASSERT_EQ(common_->site->Send(".\n"), 0);
    ASSERT_TRUE(Until([&] { return !common_->listMode->IsActive(); }));  // "#ex-list-mode-end"
    EXPECT_TRUE(Logged(Sjis("キャンセルしました。")));
}

TEST_F(ThreadTest, AutoUnequipAnswersTheEquipmentListOutOfTheLog)
{
    struct Case {
        const char* kind;
        std::vector<std::string> answers;  // what the client sends after "unequip"
    };
    const Case cases[] = {
        {"Wpn", {"1", "cast", "wizard eye"}},
        {"Arm", {".", "cast", "wizard eye"}},
    };
    for (const Case& c : cases) {
        DemoWorld::PlayRules rules;
        rules.weapon = Sjis("鉄の盾");
        rules.weaponKind = c.kind;
        DemoWorld::InstallPlay(world_, rules);
        thread_.reset();
        LogIn();
        const std::size_t from = Sent(world_).size();
        common_->autoUnequip->Remember("cast\nwizard eye", false);
        ASSERT_EQ(common_->site->Send("unequip\n"), 0);
        ASSERT_TRUE(Until([&] { return Sent(world_).size() >= from + 4; })) << c.kind;
        const auto sent = Sent(world_);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + from + 1, sent.begin() + from + 4), c.answers) << c.kind;
        Barrier();
        EXPECT_FALSE(Logged(Sjis("鉄の盾") + " ")) << c.kind;  // the list line
        EXPECT_FALSE(Logged(Sjis("外す装備を選択して下さい"))) << c.kind;
    }
}

// ---- failures ---------------------------------------------------------------------------------

TEST_F(ThreadTest, AFailingLineIsReportedOncePerKindAndSkippedAndTheBatchGoesOn)
{
    struct Case {
        const char* failing;   // the fake's call that throws
        std::string line;      // the line that makes it
        bool mapRecovery;
        std::string shown;     // the line as the report shows it
        std::string neighbour = "a /*line*/  of text";  // another line of the batch
    };
    const Case cases[] = {
        {"EndBlock", "#map .", true, "#map ."},
        {"ExObj:#ex-obj x", "#ex-obj x", false, "#ex-obj x"},
        // What the report quotes is text: markup in the batch never becomes live.
        {"m57:#m57 <b onclick=x>", "#m57 <b onclick=x>", false, "#m57 &lt;b onclick=x&gt;",
         "<img src=x onerror=\"alert(1)\">"},
    };
    const std::string reportHead = Sjis("テキストを分析中に例外が発生しました。");
    common_->flags->active = true;
    LogIn();
    int recoveries = 0;
    int kinds = 0;
    for (const Case& c : cases) {
        {
            std::lock_guard lock(rec_.mutex_);
            rec_.throwOn = c.failing;
            rec_.progress = 4;
        }
        ++kinds;
        // The failing line twice in one batch and again in the next: one report for its kind,
        // and every other line of both batches is handled.
        for (int round = 0; round < 2; ++round) {
            const int answered = SentCount(world_, "#end-lag");
            const std::string after = "after-" + std::to_string(kinds) + "-" + std::to_string(round);
            Push({c.neighbour, c.line, "DM > " + after, c.line, "#lag"});
            ASSERT_TRUE(Until([&] { return SentCount(world_, "#end-lag") == answered + 1; })) << c.line;
            EXPECT_TRUE(Logged(after + "<")) << c.line;
        }
        ASSERT_TRUE(Until([&] { return Logged(Sjis("解析中の行：") + c.shown); })) << c.line;
        {
            std::lock_guard lock(rec_.mutex_);
            rec_.throwOn.clear();
        }
        Barrier();
        EXPECT_EQ(LoggedCount(reportHead), kinds) << c.line;
        EXPECT_TRUE(Logged(Sjis("例外メッセージ：broken ") + Qor::Html::Escape(c.failing)));
        EXPECT_TRUE(Logged(" " + c.shown + "<"));  // the dump
        EXPECT_FALSE(Logged("<img")) << c.line;
        EXPECT_FALSE(Logged("<b ")) << c.line;
        recoveries += c.mapRecovery;
        EXPECT_EQ(LoggedCount(Sjis("例外位置：4")), recoveries) << c.line;
    }

    // A new connection reports each kind again.
    thread_.reset();
    LogIn();
    {
        std::lock_guard lock(rec_.mutex_);
        rec_.throwOn = "ExObj:#ex-obj x";
    }
    Push({"#ex-obj x", "#lag"});
    Barrier();
    {
        std::lock_guard lock(rec_.mutex_);
        rec_.throwOn.clear();
    }
    EXPECT_EQ(LoggedCount(reportHead), kinds + 1);
}

// A map error with the cache reset configured: a reset that could not reload a skin default
// answers its text, which the thread writes as system lines and goes on.
TEST_F(ThreadTest, AMapErrorResetsThePicturesAndReportsWhatCouldNotBeReloaded)
{
    class FakePictures : public classPictureCachesLink {
    public:
        std::string Reset() override
        {
            ++resets;
            return "no default\nC:\\skin\\chip\\Default.bmp";
        }
        std::atomic<int> resets{0};
    } pictures;
    ThreadNeighbours::InstallPictureCaches(&pictures);
    config_->Advanced->GraCacheClearAtMapError.store(true);
    common_->flags->active = true;
    LogIn();
    {
        std::lock_guard lock(rec_.mutex_);
        rec_.throwOn = "EndBlock";
    }
    Push({"#m57 .", "#lag"});
    const bool reported = Until([&] { return Logged("C:\\skin\\chip\\Default.bmp"); });
    {
        std::lock_guard lock(rec_.mutex_);
        rec_.throwOn.clear();
    }
    ThreadNeighbours::InstallPictureCaches(nullptr);
    ASSERT_TRUE(reported);
    EXPECT_TRUE(Logged("no default"));
    EXPECT_EQ(pictures.resets.load(), 1);
    Barrier();  // the connection goes on
}

TEST_F(ThreadTest, ATransferWithoutHostFailsAndTheBatchGoesOn)
{
    LogIn();
    Push({"#ch-srv", "#lag"});
    ASSERT_TRUE(Until([&] { return SentCount(world_, "#end-lag") == 3; }));
    EXPECT_FALSE(common_->flags->blocked);
    EXPECT_EQ(thread_->Priority(), classPersonalThread::TPriority::Lower);
}

TEST_F(ThreadTest, AMovedCharacterDropsTheRestOfTheBatchAndGoesOnInTheNewWorld)
{
    second_ = std::make_unique<DemoWorld::Server>();
    DemoWorld::InstallTransferTarget(*second_);
    DemoWorld::InstallPlay(*second_);
    second_->Start();
    DemoWorld::InstallTransferSource(world_);
    LogIn();
    const std::shared_ptr<classConnection> before = common_->connection.Get();

    Push({DemoWorld::ChangeServerLine(second_->Port()), "#lag"});
    ASSERT_TRUE(Until([&] { return common_->connection.Get() != before; }));
    ASSERT_TRUE(Until([&] { return !common_->flags->blocked; }));
    EXPECT_EQ(SentCount(world_, "#end-lag"), 2);  // the log-in's only: "#lag" went with the old world
    Barrier(second_.get());
    EXPECT_EQ(SentCount(*second_, "#ex-switch ex-move-recv=true"), 1);
}

} // namespace
