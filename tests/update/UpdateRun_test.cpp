/*
 * Runs classUpdateRun end to end against a local web fixture, a temporary program folder and an
 * IPC listener at the client's socket path. Each fixture test writes unew.ini in CP932, builds a
 * run from switches and limits, and drives it through StartLogic, or FindFolders and single steps,
 * then CloseReport. The test then checks the installed files, the unew.ini keys, the calls the
 * recording view saw, the macros the listener received, and that TMPDIR holds no work folder. The
 * fixture installs a manual clock and sets XDG_RUNTIME_DIR and TMPDIR for each test, and undoes
 * all of this in its destructor.
 */
#include "update/UpdateRun.h"

#include "foundation/CommentIniFile.h"
#include "foundation/MacroSocket.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/IpcListener.h"
#include "tests/support/TestSupport.h"
#include "tools/webfixture/WebFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

using namespace KarvelUpdate;
using TestSupport::ArchiveFormat;
using TestSupport::ArchiveItem;
using TestSupport::Sjis;
using WebFixture::TReply;
namespace fs = std::filesystem;

namespace {

constexpr std::time_t kOld = 1'700'000'000;
// Used as a Last-Modified time in the fixture's replies, so the date recorded in unew.ini can be
// compared with DateToInternetText of a known value.
constexpr std::time_t kNew = 1'760'000'000;

// The window, played by the test: every call is recorded.
class TRecordingView final : public TUpdateView {
public:
    void SetStatus(const std::string& text) override { statuses.push_back(text); }
    void ShowForm() override { shown = true; }
    void AddSource(const std::string& title) override { lines.push_back({title, true}); }
    // Every line is added checked, so the run sees every listed source as selected and updates all
    // of them.
    std::vector<bool> CheckedLines() override
    {
        std::vector<bool> c;
        for (const auto& l : lines)
            c.push_back(l.second);
        return c;
    }
    void EnableUpdate(bool enabled) override { updateEnabled = enabled; }
    void ShowMessage(const std::string& text, Platform::MessageIcon) override { messages.push_back(text); }
    void RequestClose() override { ++closeRequests; }

    std::vector<std::string> statuses;
    // Each source line's title and its checked flag; AddSource always sets the flag to true.
    std::vector<std::pair<std::string, bool>> lines;
    std::vector<std::string> messages;
    bool shown = false;
    bool updateEnabled = false;
    // Counts RequestClose calls, so a test can check that a hidden run asks to close exactly once.
    int closeRequests = 0;
};

// A program folder with bin/, unew.ini, Config/, a private runtime folder with the client's
// listener, a private TMPDIR, and a manual clock.
class UpdateRunTest : public ::testing::Test {
protected:
    // XDG_RUNTIME_DIR must be set before the listener is made: the listener takes the path
    // run/karvel/ plus SocketName(Root()), and the run under test finds it from the same root.
    UpdateRunTest()
    {
        fs::create_directories(Root() + "bin");
        fs::create_directories(Root() + "Config");
        fs::create_directories(dir_.Path() + "tmp");
        fs::create_directories(dir_.Path() + "run");
        ::setenv("XDG_RUNTIME_DIR", (dir_.Path() + "run").c_str(), 1);
        ::setenv("TMPDIR", (dir_.Path() + "tmp").c_str(), 1);
        // The wall clock reads 2026-03-10 12:00, which is why a finished run writes
        // LastUpdate=2026/03/10.
        clock_.SetWall(TestSupport::LocalTime(2026, 3, 10, 12, 0, 0));
        Platform::Clock::Install(&clock_);
        listener_ = std::make_unique<TestSupport::IpcListener>(dir_.Path() + "run/karvel/" + MacroSocket::SocketName(Root()));
    }
    // The clock is uninstalled here, before the members are destroyed, so no installed pointer
    // outlives clock_. The program folder is reset because FindFolders sets it.
    ~UpdateRunTest() override
    {
        Platform::Clock::Install(nullptr);
        Platform::Fs::SetProgramFolder("");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("TMPDIR");
    }
    std::string Root() const { return dir_.Path() + "root/"; }
    // Each run is given bin/ as its own folder, and FindFolders looks for unew.ini from there.
    // Limits default to TUpdateLimits{} unless a test passes caps.
    std::unique_ptr<classUpdateRun> Make(TSwitches switches, TUpdateLimits limits = {})
    {
        return std::make_unique<classUpdateRun>(switches, Root() + "bin/", view_, limits);
    }
    // The text is converted to CP932 before it is written, so the run reads Japanese titles in the
    // encoding it expects.
    void WriteUnew(const std::string& text) { dir_.Write("root/unew.ini", Sjis(text)); }
    std::string Unew(const std::string& section, const std::string& key)
    {
        return TMemIniFile(Root() + "unew.ini").ReadString(section, key, "<none>");
    }
    // One source served by the fixture at /chip.zip.
    void OneSource(const std::string& exOption = "chip\\", const std::string& date = "")
    {
        // LastUpdate 2026/01/01 lies before the clock's date. Values are quoted, and a Date key is
        // only written when a date is given.
        WriteUnew("[Config]\r\nLastUpdate=2026/01/01\r\n\r\n[Schedule1]\r\nURL=\"" + web_.Url("/chip.zip") +
                  "\"\r\nTitle=\"マップチップ\"\r\nexOption=\"" + exOption + "\"\r\n" +
                  (date.empty() ? "" : "Date=\"" + date + "\"\r\n"));
    }
    // Every call overwrites the same made.bin and returns its bytes, so the result must be kept
    // before Zip is called again.
    std::string Zip(const std::vector<ArchiveItem>& items, ArchiveFormat format = ArchiveFormat::ZipCp932)
    {
        WriteArchive(dir_.Path() + "made.bin", format, items);
        return dir_.Read("made.bin");
    }
    // Lists the entries left in the private TMPDIR; an empty result means the run removed every
    // work folder it made.
    std::vector<std::string> WorkFolders() const
    {
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(dir_.Path() + "tmp"))
            left.push_back(e.path().filename().string());
        return left;
    }
    // Paths are relative to the root, use '/' and are sorted, so two trees compare equal with ==.
    std::vector<std::string> RootTree() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(Root()))
            names.push_back(fs::relative(e.path(), Root()).string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TestSupport::TempDir dir_;
    // Installed as the global clock in the constructor, so it must stay alive until the destructor
    // uninstalls it.
    Platform::ManualClock clock_;
    WebFixture::TWebServer web_;
    std::unique_ptr<TestSupport::IpcListener> listener_;
    TRecordingView view_;
};

TEST_F(UpdateRunTest, RootFolderIsBinWhenUnewIniLiesThereElseTheFolderAbove)
{
    WriteUnew("[Config]\r\n");
    auto run = Make({});
    ASSERT_TRUE(run->FindFolders());
    // With unew.ini only in the folder above bin/, that folder becomes the root and the program
    // folder.
    EXPECT_EQ(run->RootFolder(), Root());
    // The settings folder is the root's Config folder, and the expected value ends in a backslash.
    EXPECT_EQ(run->SettingsFolder(), Root() + "Config\\");
    EXPECT_EQ(Platform::Fs::ProgramFolder(), Root());

    dir_.Write("root/bin/unew.ini", "[Config]\r\n");
    // Without a Config folder in bin/, the settings folder falls back to the root itself, as
    // checked below.
    fs::remove_all(Root() + "bin/Config");
    ASSERT_TRUE(run->FindFolders());
    EXPECT_EQ(run->RootFolder(), Root() + "bin/");
    EXPECT_EQ(run->SettingsFolder(), Root() + "bin/");  // no Config folder there

    fs::remove(Root() + "bin/unew.ini");
    fs::remove(Root() + "unew.ini");
    // With no unew.ini in bin/ or above it, FindFolders fails.
    EXPECT_FALSE(run->FindFolders());
}

TEST_F(UpdateRunTest, TheDefaultPermitIniIsWrittenByteForByte)
{
    WriteUnew("[Config]\r\n");
    // With no Schedule section there is nothing to download, yet StartLogic still writes the
    // default permit file and the two Config keys.
    Make({})->StartLogic();
    // The default text uses CRLF line ends, and each key is a target folder with a backslash; "\\"
    // alone names the root.
    EXPECT_EQ(dir_.Read("root/Config/KarvelUpdate.ini"),
              "[Permit Ext]\r\n\\=resist.ini\r\nchip\\=*.txt,*.bmp\r\nchara\\=*.txt,*.bmp,*.ali\r\n"
              "sound\\bgm\\=*.txt,*.mid,*.midi,*.mp3\r\nsound\\s.e\\=*.txt,*.wav,*.mp3\r\n");
    EXPECT_EQ(Unew("Config", "UpdateExists"), "0");
    EXPECT_EQ(Unew("Config", "LastUpdate"), "2026/03/10");
}

TEST_F(UpdateRunTest, InstallServesEverySecondTargetWithItsPermittedPatterns)
{
    WriteUnew("[Config]\r\n");
    // Adds a key whose pattern list is empty, next to the default keys.
    dir_.Write("root/Config/KarvelUpdate.ini", DefaultPermitIni() + "nokey-here\\=\r\n");
    struct Case {
        const char* options;
        std::vector<std::string> expected;  // below the root
    };
    const Case cases[] = {
        {"chip\\", {"chip", "chip/A.BMP", "chip/note.txt"}},
        {"chip\\ chara\\", {"chip", "chip/A.BMP", "chip/note.txt"}},  // the second entry is not served
        {"chip\\,-x,chara\\", {"chip", "chip/A.BMP", "chip/note.txt"}},
        {"-x chara\\", {"chara", "chara/A.BMP", "chara/c.ali", "chara/note.txt"}},
        {"", {"resist.ini"}},
        {"-a -b", {"resist.ini"}},
        {"unknown\\", {}},
        {"sound\\bgm\\", {"sound", "sound/bgm", "sound/bgm/note.txt", "sound/bgm/tune.mid"}},
    };
    auto run = Make({});
    ASSERT_TRUE(run->FindFolders());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // run.exe matches no pattern in any case, so it must still lie in src/ afterwards.
        for (const char* f : {"A.BMP", "note.txt", "c.ali", "resist.ini", "tune.mid", "run.exe"})
            dir_.Write(std::string("src/") + f, f);
        const TMemIniFile permit(Root() + "Config/KarvelUpdate.ini");
        EXPECT_TRUE(run->InstallFiles(dir_.Path() + "src/", c.options, permit));
        std::vector<std::string> tree = RootTree();
        // Drops the fixture's own entries, so the comparison sees only what InstallFiles placed.
        std::erase_if(tree, [](const std::string& n) { return n == "Config" || n.rfind("Config/", 0) == 0 ||
                                                             n == "bin" || n == "unew.ini"; });
        EXPECT_EQ(tree, c.expected);
        for (const std::string& n : c.expected) {
            if (fs::is_regular_file(Root() + n)) {
                // Installed files are expected to get mode 0644.
                EXPECT_EQ(fs::status(Root() + n).permissions(), static_cast<fs::perms>(0644)) << n;
            }
        }
        EXPECT_TRUE(fs::exists(dir_.Path() + "src/run.exe"));  // never permitted
        for (const char* folder : {"chip", "chara", "sound", "resist.ini"})
            fs::remove_all(Root() + folder);
        fs::remove_all(dir_.Path() + "src");
    }
}

TEST_F(UpdateRunTest, AnInstalledFileReplacesALinkPlantedAtItsPlaceAndAnExistingCase)
{
    WriteUnew("[Config]\r\n");
    dir_.Write("root/Config/KarvelUpdate.ini", DefaultPermitIni());
    dir_.Write("outside/secret.bmp", "keep");
    fs::create_directories(Root() + "Chip");
    // A link in the target folder points outside the root. Installing must replace the link itself
    // and never write through it to secret.bmp.
    fs::create_symlink(dir_.Path() + "outside/secret.bmp", Root() + "Chip/a.bmp");
    dir_.Write("root/Chip/B.bmp", "old");
    dir_.Write("src/a.bmp", "new-a");
    dir_.Write("src/b.BMP", "new-b");
    dir_.Write("src/c.bmp", "one");  // two cases of one name in one archive: the later replaces
    dir_.Write("src/C.BMP", "two");
    auto run = Make({});
    ASSERT_TRUE(run->FindFolders());
    EXPECT_TRUE(run->InstallFiles(dir_.Path() + "src/", "chip\\", TMemIniFile(Root() + "Config/KarvelUpdate.ini")));
    EXPECT_FALSE(fs::is_symlink(Root() + "Chip/a.bmp"));
    EXPECT_EQ(dir_.Read("root/Chip/a.bmp"), "new-a");
    EXPECT_EQ(dir_.Read("outside/secret.bmp"), "keep");
    EXPECT_EQ(dir_.Read("root/Chip/B.bmp"), "new-b");  // the folder's file of the other case is replaced
    EXPECT_FALSE(fs::exists(Root() + "chip"));
    // Of c.bmp and C.BMP from the source, exactly one file of either case may remain in Chip.
    int cFiles = 0;
    for (const auto& e : fs::directory_iterator(Root() + "Chip"))
        cFiles += e.path().filename() == "c.bmp" || e.path().filename() == "C.BMP";
    EXPECT_EQ(cFiles, 1);
}

TEST_F(UpdateRunTest, AHiddenRunInstallsRecordsTheDownloadsDateAndReportsOnce)
{
    OneSource("chip\\", "Tue, 14 Nov 2023 22:13:20 GMT");
    // The archive changes between the check and the download: the download's date is kept.
    int served = 0;
    const std::string zip = Zip({{"data/表.bmp", "BM-new"}, {"data/readme.txt", "hello"}});
    // The first request is the date check and gets kNew; the second is the download and gets kNew
    // + 3600. So the recorded Date shows which reply was kept.
    web_.SetHandler([&](const WebFixture::TRequest&) -> std::optional<TReply> {
        return TReply::Ok(zip, ++served == 1 ? kNew : kNew + 3600);
    });
    auto run = Make(TSwitches::Parse({"-c", "-w", "-a", "-u"}));
    run->StartLogic();
    run->CloseReport();

    EXPECT_EQ(web_.RequestCount(), 2u);  // the check and the download; no third request
    // The archive's data/ folder does not reach the target: data/表.bmp lands as chip/表.bmp.
    EXPECT_EQ(dir_.Read("root/chip/表.bmp"), "BM-new");
    EXPECT_EQ(dir_.Read("root/chip/readme.txt"), "hello");
    EXPECT_EQ(Unew("Schedule1", "Date"), "\"" + DateToInternetText(kNew + 3600) + "\"");
    EXPECT_EQ(Unew("Config", "UpdateExists"), "0");
    EXPECT_EQ(Unew("Config", "LastUpdate"), "2026/03/10");
    // The macro is sent without blocking the test, so the test waits for it before reading Macros.
    ASSERT_TRUE(listener_->WaitForMacros(1));
    EXPECT_EQ(listener_->Macros(), std::vector<std::string>{"Command=UpdateComplete\r\n"});
    EXPECT_FALSE(view_.shown);
    EXPECT_TRUE(view_.messages.empty());
    EXPECT_TRUE(WorkFolders().empty());
    // A hidden run shows no form and no message box, and asks the window to close once.
    EXPECT_EQ(view_.closeRequests, 1);
}

TEST_F(UpdateRunTest, AFailingSourceChangesNoDataAndNoDateAndIsReported)
{
    const std::string good = Zip({{"a.bmp", "BM"}});
    std::string hostile;
    {
        const std::string path = dir_.Path() + "hostile.tgz";
        WriteArchive(path, ArchiveFormat::TarGz, {{"b.bmp", "BM"}, {"../../escape.bmp", "x"}});
        hostile = dir_.Read("hostile.tgz");
    }
    const std::string big = Zip({{"big.bmp", std::string(5000, 'b')}});
    struct Case {
        const char* label;
        std::optional<TReply> download;  // nullopt: the same 200 as the check
        std::string body;
        std::vector<std::string> placed = {};  // files that stay installed although the source failed
    };
    TReply notFound = TReply::Status(404, "<html>missing</html>");
    dir_.Write("root/Config/KarvelUpdate.ini", DefaultPermitIni());
    const Case cases[] = {
        {"download answers 404", notFound, good},
        {"broken archive", std::nullopt, "PK\x03\x04 this is not a zip"},
        {"hostile entry", std::nullopt, hostile},
        {"over the unpacked cap", std::nullopt, big},
        {"a file that cannot be placed", std::nullopt, Zip({{"a.bmp", "BM"}, {"blocked.bmp", "BM"}}), {"chip/a.bmp"}},
    };
    // This folder stays for every case, so placing blocked.bmp fails, while the a.bmp before it in
    // the last case stays placed.
    fs::create_directories(Root() + "chip/blocked.bmp");  // a folder stands where a file should go
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
        OneSource("chip\\", date);
        int n = 0;
        // n counts this case's requests: the first is the date check, which always gets the body
        // dated kNew; the second is the download, which gets the case's own reply if it has one.
        web_.SetHandler([&](const WebFixture::TRequest&) -> std::optional<TReply> {
            if (++n == 2 && c.download)
                return *c.download;
            return TReply::Ok(c.body, kNew);
        });
        TRecordingView view;
        TUpdateLimits limits;
        limits.archive.maxTotalBytes = 4096;
        classUpdateRun run(TSwitches::Parse({"-c", "-w", "-a", "-u"}), Root() + "bin/", view, limits);
        // Taken after OneSource, so the comparison covers only what the run adds.
        const auto before = RootTree();
        run.StartLogic();
        run.CloseReport();

        std::vector<std::string> expected = before;
        expected.insert(expected.end(), c.placed.begin(), c.placed.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(RootTree(), expected);  // nothing else installed anywhere
        EXPECT_FALSE(fs::exists(dir_.Path() + "escape.bmp"));
        // The Date key keeps the value written before the run, and UpdateExists stays 1, so the
        // next check offers the update again.
        EXPECT_EQ(Unew("Schedule1", "Date"), "\"" + date + "\"");
        EXPECT_EQ(Unew("Config", "UpdateExists"), "1");
        EXPECT_EQ(run.FailedTitles(), std::vector<std::string>{Sjis("マップチップ")});
        EXPECT_NE(std::find(view.statuses.begin(), view.statuses.end(), Sjis("chip.zip の更新に失敗しました。")),
                  view.statuses.end());
        EXPECT_TRUE(WorkFolders().empty());
        // A hidden run still reports once that it did not complete, although -a keeps back
        // the report of a run that never started.
        EXPECT_FALSE(run.UpdateDone());
        ASSERT_TRUE(listener_->WaitForMacros(1));
        EXPECT_EQ(listener_->Macros(), std::vector<std::string>{"Command=UpdateCancel\r\n"});
        // A new listener starts with no recorded macros, so the next case's WaitForMacros(1)
        // counts only its own report.
        listener_.reset();
        listener_ = std::make_unique<TestSupport::IpcListener>(dir_.Path() + "run/karvel/" + MacroSocket::SocketName(Root()));
    }
}

TEST_F(UpdateRunTest, AShownRunEndsWithOneWarningNamingTheFailedTitles)
{
    // Only the two Schedule sections are sources; [Other] is never requested.
    WriteUnew("[Schedule1]\r\nURL=" + web_.Url("/good.zip") + "\r\nTitle=Good\r\nexOption=chip\\\r\n\r\n"
              "[Schedule2]\r\nURL=" + web_.Url("/bad.zip") + "\r\nTitle=Bad\r\nexOption=chip\\\r\n\r\n"
              "[Other]\r\nURL=" + web_.Url("/never.zip") + "\r\n");
    web_.Script("/good.zip", TReply::Ok(Zip({{"g.bmp", "G"}}), kNew));
    web_.Script("/bad.zip", TReply::Ok("garbage", kNew));
    // Without -a the form is shown, and the update runs only when RunUpdate is called.
    auto run = Make(TSwitches::Parse({"-u"}));
    run->StartLogic();
    EXPECT_TRUE(view_.shown);
    EXPECT_TRUE(view_.updateEnabled);
    ASSERT_EQ(view_.lines.size(), 2u);
    run->RunUpdate();
    run->CloseReport();

    EXPECT_EQ(dir_.Read("root/chip/g.bmp"), "G");
    EXPECT_EQ(Unew("Schedule1", "Date"), "\"" + DateToInternetText(kNew) + "\"");
    // The failed source gets no Date key at all, while the good one gets the download's date.
    EXPECT_EQ(Unew("Schedule2", "Date"), "<none>");
    EXPECT_EQ(Unew("Config", "UpdateExists"), "1");
    // One warning: a fixed first line, then each failed title on its own line.
    EXPECT_EQ(view_.messages, std::vector<std::string>{Sjis("更新できなかったデータがあります。\nBad")});
    ASSERT_TRUE(listener_->WaitForMacros(1));
    EXPECT_EQ(listener_->Macros(), std::vector<std::string>{"Command=UpdateCancel\r\n"});
    for (const auto& r : web_.Requests())
        EXPECT_NE(r.target, "/never.zip");  // only "Schedule" sections are sources
}

// What cannot be written stops the update from counting as done: a program folder the user
// cannot write (a fresh installation has no KarvelUpdate.ini, and none can be made there) places
// nothing and says so; an unew.ini that cannot be replaced keeps no record of what was placed,
// and the player hears that the next check will offer the same update again. Either way the
// client hears that the update did not complete.
TEST_F(UpdateRunTest, WhatCannotBeWrittenIsReportedAndTheUpdateDoesNotComplete)
{
    struct Case {
        const char* label;
        // Each path is made unwritable for the run and restored by locks.clear() after
        // CloseReport.
        std::vector<std::string> unwritable;  // below the test folder
        bool placed;
        // Each entry must begin the line with the same index. An empty entry stands for an empty
        // line, and an empty list means no box is expected.
        std::vector<const char*> told;  // beginnings of the lines of the one box, in order
    };
    const Case cases[] = {
        {"program folder", {"root/Config", "root"}, false,
         {"更新できなかったデータがあります。", "マップチップ", "", "更新の結果を unew.ini に記録できませんでした。"}},
        {"Config folder only", {"root/Config"}, true, {}},
        {"unew.ini only", {"root/unew.ini"}, true,
         {"更新の結果を unew.ini に記録できませんでした。次の更新チェックでも同じ更新が見つかります。", "ファイル "}},
    };
    web_.Script("/chip.zip", TReply::Ok(Zip({{"data/表.bmp", "BM-new"}}), kNew));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Root() + "chip");
        fs::remove(Root() + "Config/KarvelUpdate.ini");
        const std::string date = "Tue, 14 Nov 2023 22:13:20 GMT";
        OneSource("chip\\", date);
        const std::string unewBefore = dir_.Read("root/unew.ini");
        std::vector<std::unique_ptr<TestSupport::Unwritable>> locks;
        for (const std::string& path : c.unwritable) {
            locks.push_back(std::make_unique<TestSupport::Unwritable>(dir_.Path() + path));
            if (!locks.back()->Ok())
                GTEST_SKIP() << locks.back()->Reason();
        }
        TRecordingView view;
        classUpdateRun run(TSwitches::Parse({"-a", "-u"}), Root() + "bin/", view);
        run.StartLogic();
        run.CloseReport();
        locks.clear();

        // Files are placed unless the program folder itself is unwritable.
        EXPECT_EQ(fs::exists(Root() + "chip/表.bmp"), c.placed);
        EXPECT_TRUE(WorkFolders().empty());
        if (c.told.empty()) {
            // The built-in permit list serves when its file cannot be written.
            EXPECT_TRUE(view.messages.empty());
            EXPECT_TRUE(run.UpdateDone());
            ASSERT_TRUE(listener_->WaitForMacros(1));
            EXPECT_EQ(listener_->Macros(), std::vector<std::string>{"Command=UpdateComplete\r\n"});
        } else {
            // Either way unew.ini must be byte-for-byte as before the run.
            EXPECT_EQ(dir_.Read("root/unew.ini"), unewBefore);
            EXPECT_FALSE(run.UpdateDone());
            ASSERT_EQ(view.messages.size(), 1u);
            std::vector<std::string> lines;
            // Splits on '\n' and keeps a last piece even when empty. For "a\nb": end=1 gives "a",
            // at=2 and end=3 give "b", at=4 stops. For "a\n" the pieces are "a" and "".
            for (std::size_t at = 0; at <= view.messages[0].size();) {
                const std::size_t end = std::min(view.messages[0].find('\n', at), view.messages[0].size());
                lines.push_back(view.messages[0].substr(at, end - at));
                at = end + 1;
            }
            ASSERT_GE(lines.size(), c.told.size()) << view.messages[0];
            for (std::size_t i = 0; i < c.told.size(); ++i)
                EXPECT_EQ(lines[i].rfind(Sjis(c.told[i]), 0), 0u) << i << ": " << lines[i];
            ASSERT_TRUE(listener_->WaitForMacros(1));
            EXPECT_EQ(listener_->Macros(), std::vector<std::string>{"Command=UpdateCancel\r\n"});
        }
        listener_.reset();
        listener_ = std::make_unique<TestSupport::IpcListener>(dir_.Path() + "run/karvel/" + MacroSocket::SocketName(Root()));
    }
}

TEST_F(UpdateRunTest, EachChangeReachesTheFileAtOnceWithoutLosingAnotherWriters)
{
    WriteUnew("[Config]\r\nLastUpdate=2026/1/5\r\n");
    auto run = Make({});
    ASSERT_TRUE(run->FindFolders());
    // The value reaches the file at once, without any separate save call.
    run->SetUnewValue("Config", "UpdateExists", "1");
    EXPECT_EQ(Unew("Config", "UpdateExists"), "1");
    // Another run writes meanwhile; its key survives our next change, ours stay.
    TMemIniFile other(Root() + "unew.ini");
    other.WriteString("Schedule9", "Date", "\"x\"");
    other.UpdateFile();
    // The run must merge with the file as it is now, not write back the copy it read earlier:
    // Schedule9 survives, and the earlier UpdateExists stays.
    run->SetUnewValue("Schedule1", "Date", "\"y\"");
    EXPECT_EQ(Unew("Schedule9", "Date"), "\"x\"");
    EXPECT_EQ(Unew("Schedule1", "Date"), "\"y\"");
    EXPECT_EQ(Unew("Config", "UpdateExists"), "1");
    // An unpadded month and day written by someone else are kept as they were, not normalised.
    EXPECT_EQ(Unew("Config", "LastUpdate"), "2026/1/5");
}

TEST(UpdateDates, LastUpdateTextsAndSwitches)
{
    EXPECT_EQ(TextToDate("2026/03/10"), DayNumber(2026, 3, 10));
    EXPECT_EQ(TextToDate("2026/3/1"), DayNumber(2026, 3, 1));
    // Wrong separators, impossible days or months, trailing text and trailing spaces are all
    // rejected.
    for (const char* bad : {"", "2026-03-10", "2026/2/30", "2026/13/01", "10/03/2026x", "2026/03/10 "})
        EXPECT_FALSE(TextToDate(bad)) << bad;
    EXPECT_EQ(DateToText(DayNumber(2024, 2, 29)), "2024/02/29");
    // Day numbers count from 1970-01-01, which is day 0.
    EXPECT_EQ(DayNumber(1970, 1, 1), 0);

    // Switches may start with '-' or '/' and are matched without regard to case; "-x" is ignored,
    // and "-au" is not read as -a plus -u.
    const TSwitches s = TSwitches::Parse({"/C", "-w", "-x", "-au", "u", "-U"});
    EXPECT_TRUE(s.c);
    EXPECT_TRUE(s.w);
    EXPECT_FALSE(s.a);  // "-au" is no switch
    EXPECT_TRUE(s.u);

    EXPECT_EQ(StripQuotes("\"a b\""), "a b");
    // A single quote on its own becomes empty, and an unmatched quote at either end is removed.
    EXPECT_EQ(StripQuotes("\""), "");
    EXPECT_EQ(StripQuotes("a\""), "a");
    EXPECT_EQ(StripQuotes("\"a"), "a");
}

} // namespace

namespace {

TEST_F(UpdateRunTest, AReportThatCannotBeDeliveredShowsTheBox)
{
    WriteUnew("[Config]\r\n");
    auto run = Make({});
    ASSERT_TRUE(run->FindFolders());
    const std::string notFound = Sjis("Karvel.exeが見つかりません。");

    // The socket folder is open to the group: nothing is written.
    ::chmod((dir_.Path() + "run/karvel").c_str(), 0750);
    EXPECT_FALSE(run->NotifyClient("Command=UpdateCancel"));
    ::chmod((dir_.Path() + "run/karvel").c_str(), 0700);
    EXPECT_TRUE(listener_->Macros().empty());

    // The server closes without its "1".
    listener_->SetMode(TestSupport::IpcListener::Mode::Close);
    // The listener takes the macro but closes without its "1", so the send counts as failed
    // although one macro arrived.
    EXPECT_FALSE(run->NotifyClient("Command=UpdateCancel"));
    EXPECT_EQ(listener_->Macros().size(), 1u);

    // No server: the client program of the root is started once, then the sender gives up.
    listener_.reset();
    // The script appends a line with the value of KARVEL_STARTED_BY_UPDATER to root/starts, so the
    // file shows each start and what the child saw.
    dir_.Write("root/Karvel", "#!/bin/sh\necho \"started $KARVEL_STARTED_BY_UPDATER\" >> \"$(dirname \"$0\")/starts\"\n");
    ::chmod((Root() + "Karvel").c_str(), 0755);
    EXPECT_FALSE(run->NotifyClient("Command=UpdateCancel"));
    // The script's shell makes the file before it writes the line: wait for the whole line.
    const auto starts = [&] { return fs::exists(Root() + "starts") ? dir_.Read("root/starts") : std::string(); };
    // Polls at most 1000 times every 10 ms, about ten seconds, until a whole line has been
    // written.
    for (int i = 0; i < 1000 && starts().find('\n') == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(dir_.Read("root/starts"), "started 1\n");

    // An updater that a client started by an updater runs starts no further client.
    ::setenv("KARVEL_STARTED_BY_UPDATER", "1", 1);
    EXPECT_FALSE(run->NotifyClient("Command=UpdateCancel"));
    ::unsetenv("KARVEL_STARTED_BY_UPDATER");
    // Gives a start that should not happen time to write its line before the file is read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(dir_.Read("root/starts"), "started 1\n");

    // Each of the four failed sends shows the same "not found" box.
    EXPECT_EQ(view_.messages, std::vector<std::string>(4, notFound));
}

} // namespace

namespace {

// A move from another file system (the work folder on a RAM disk, say) copies beside the
// target and renames over it.
TEST(MoveFileReplacing, AcrossFileSystemsCopiesBesideTheTargetAndReplacesALink)
{
    struct stat shm {}, tmp {};
    TestSupport::TempDir target;
    // Skips unless /dev/shm exists and lies on another device than the target folder, because only
    // then is the move across file systems.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(target.Path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    std::string source = "/dev/shm/karvel-move-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so source then holds the real file name.
    const int fd = ::mkstemp(source.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new-data", 8), 8);
    ::close(fd);

    target.Write("outside.bmp", "keep");
    fs::create_symlink(target.Path() + "outside.bmp", target.Path() + "a.bmp");
    // The target is a link to outside.bmp. The move must replace the link itself and leave
    // outside.bmp untouched.
    EXPECT_TRUE(MoveFileReplacing(source, target.Path() + "a.bmp"));
    EXPECT_FALSE(fs::exists(source));
    EXPECT_FALSE(fs::is_symlink(target.Path() + "a.bmp"));
    EXPECT_EQ(target.Read("a.bmp"), "new-data");
    EXPECT_EQ(target.Read("outside.bmp"), "keep");
    EXPECT_EQ(fs::status(target.Path() + "a.bmp").permissions(), static_cast<fs::perms>(0644));
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(target.Path()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // Only the moved file and the link's old target remain.
    EXPECT_EQ(left, (std::vector<std::string>{"a.bmp", "outside.bmp"}));  // no temporary file stays
}

} // namespace
