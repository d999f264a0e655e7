/*
 * Drives TFormMain, the update window, in process against a local web fixture and a listener on
 * the client's macro socket. A table of rows sets switches, the clock's date, unew.ini and how
 * downloads are answered. Each row then checks request counts, the macros sent, the installed
 * file, unew.ini's values and any box shown. A second test drags the window near the screen's top
 * edge and expects it to snap there. A third stops a 60,000-file update while its files move in,
 * then runs a check that must offer the update again. Each test points the runtime and temporary
 * folders at its own temp folder and puts the process's settings back when it ends.
 */
#include "update/widgets/FormMain.h"

#include "controls/widgets/WindowDockVcl.h"

#include "foundation/CommentIniFile.h"
#include "foundation/MacroSocket.h"
#include "platform/Clock.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/support/ArchiveWriter.h"
#include "tests/support/IpcListener.h"
#include "tests/support/TestSupport.h"
#include "tools/webfixture/WebFixture.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace KarvelUpdate;
using TestSupport::Sjis;
using WebFixture::TReply;
namespace fs = std::filesystem;

namespace {

// Seconds-since-epoch dates: kInstalled goes into unew.ini's Date as the installed one, and the
// fixture answers with kNewer, which is later, so every check sees a newer archive.
constexpr std::time_t kInstalled = 1'700'000'000;
constexpr std::time_t kNewer = 1'760'000'000;

// Polls `done`, letting Qt deliver events for up to 10 ms and then sleeping 2 ms each pass, so the
// dispatcher's queued work reaches the form. It answers false once `timeoutMs` has passed. With a
// predicate that is always false it serves as a pause that keeps events flowing.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 30000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// How the fixture answers requests after the first one: the whole archive, a 404 page, or the
// archive dripped in chunks.
enum class Download { Archive, NotFound, Slow };
// What the test does to the form once it is built; None leaves the start logic to finish on its
// own.
enum class Act { None, CloseWhenListed, CancelInDownload, StaysOpen, UpdateWhenListed };

// One table case. The fields after `act` are expectations checked once the form is gone.
struct Row {
    const char* label;
    std::vector<std::string> switches;
    bool unewIni = true;
    const char* lastUpdate = "2026/03/03";  // 7 days before "today"
    const char* storedExists = "0";
    Download download = Download::Archive;
    Act act = Act::None;
    std::size_t requests = 0;
    std::vector<std::string> macros;
    bool installed = false;
    const char* lastUpdateAfter = nullptr;  // nullptr: as it was
    const char* existsAfter = nullptr;
    bool programFolderUnwritable = false;  // the program folder and its Config/, for the run
    const char* box = nullptr;             // the beginning of the one box the run shows
};

// Makes gtest name a failing case by its label instead of dumping the struct.
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.label;
}

// Bytes that do not compress, so that a slow stream of the archive takes its time.
std::string Noise(std::size_t size)
{
    // A fixed seed, so every run writes the same archive. Only the top byte of each step is kept.
    std::string s(size, '\0');
    std::uint32_t x = 12345;
    for (char& c : s) {
        x = x * 1664525u + 1013904223u;
        c = static_cast<char>(x >> 24);
    }
    return s;
}

class FormMainTest : public ::testing::TestWithParam<Row> {};

TEST_P(FormMainTest, StartLogicAsTheFixtureAndTheListenerSawIt)
{
    const Row& row = GetParam();
    TestSupport::TempDir dir;
    const std::string root = dir.Path() + "root/";
    fs::create_directories(root + "bin");
    fs::create_directories(root + "Config");
    fs::create_directories(dir.Path() + "tmp");
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    ::setenv("TMPDIR", (dir.Path() + "tmp").c_str(), 1);
    // Built before the form so that no macro is missed. Its path sits under XDG_RUNTIME_DIR, which
    // now points at the temp folder.
    TestSupport::IpcListener listener(dir.Path() + "karvel/" + MacroSocket::SocketName(root));
    Platform::ManualClock clock;
    // Today is 2026/03/10 at noon. A LastUpdate of 2026/03/04 is therefore six days old and
    // 2026/03/03 seven, which is the boundary the first two rows probe.
    clock.SetWall(TestSupport::LocalTime(2026, 3, 10, 12, 0, 0));
    // Whatever way the test ends, the process gets its clock, folder and environment back.
    struct Restore {
        ~Restore()
        {
            Platform::Clock::Install(nullptr);
            Platform::Fs::SetProgramFolder("");
            ::unsetenv("XDG_RUNTIME_DIR");
            ::unsetenv("TMPDIR");
        }
    } restore;
    Platform::Clock::Install(&clock);
    // The cast throws if the UI hooks are not the headless ones. `shown` is cleared because the
    // hooks outlive each test.
    auto& ui = dynamic_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
    ui.shown.clear();

    WebFixture::TWebServer web;
    TestSupport::WriteArchive(dir.Path() + "chip.zip", TestSupport::ArchiveFormat::ZipCp932,
                              {{"chip/表.bmp", Noise(200'000)}});
    const std::string zip = dir.Read("chip.zip");
    int served = 0;
    web.SetHandler([&](const WebFixture::TRequest&) -> std::optional<TReply> {
        // The first request, the check, always gets the archive dated kNewer. Only later requests,
        // the download, follow the row's Download.
        if (++served == 1 || row.download == Download::Archive)
            return TReply::Ok(zip, kNewer);
        if (row.download == Download::NotFound)
            return TReply::Status(404, "<html>gone</html>");
        TReply slow = TReply::Ok(zip, kNewer);
        // 1000 bytes every 100 ms stretches the 200,000-byte archive to about 20 s, leaving room
        // for a cancel mid-download.
        slow.chunkBytes = 1000;
        slow.chunkPauseMs = 100;
        return slow;
    });
    const std::string date = WebFixture::HttpDate(kInstalled);
    // CRLF lines and a Shift-JIS title. The Date is quoted, and the checks after the run compare
    // it with the quotes included.
    if (row.unewIni)
        dir.Write("root/unew.ini", "[Config]\r\nLastUpdate=" + std::string(row.lastUpdate) + "\r\nUpdateExists=" +
                                       row.storedExists + "\r\n\r\n[Schedule1]\r\nURL=" + web.Url("/chip.zip") +
                                       "\r\nTitle=" + Sjis("マップチップ") + "\r\nDate=\"" + date +
                                       "\"\r\nexOption=chip\\\r\n");

    // Config/ and the program folder are made unwritable for the run. The case is skipped where
    // that cannot be done.
    std::vector<std::unique_ptr<TestSupport::Unwritable>> locks;
    if (row.programFolderUnwritable)
        for (const std::string& path : {root + "Config", root}) {
            locks.push_back(std::make_unique<TestSupport::Unwritable>(path));
            if (!locks.back()->Ok())
                GTEST_SKIP() << locks.back()->Reason();
        }

    Platform::QtDispatcher dispatcher;
    {
        // The form lives only in this block, so it is destroyed before the macros, files and
        // unew.ini are checked.
        TFormMain form(TSwitches::Parse(row.switches), root + "bin/", dispatcher, {}, 0);
        switch (row.act) {
        case Act::None:
            break;
        case Act::CloseWhenListed:
            // The Update button turns enabled once the check has listed its sources.
            ASSERT_TRUE(WaitUntil([&] { return form.ButtonUpdate->isEnabled(); }));
            EXPECT_TRUE(form.isVisible());
            EXPECT_EQ(form.windowTitle(), QStringLiteral("Karvel データ自動更新"));
            ASSERT_EQ(form.UpdeteCheckListBox->count(), 1);
            EXPECT_EQ(form.UpdeteCheckListBox->item(0)->text(), QStringLiteral("マップチップ"));
            EXPECT_EQ(form.UpdeteCheckListBox->item(0)->checkState(), Qt::Checked);
            EXPECT_EQ(form.StatusBar->currentMessage(), QStringLiteral("新しい更新があります。"));
            form.ButtonCancel->click();
            break;
        case Act::UpdateWhenListed:
            ASSERT_TRUE(WaitUntil([&] { return form.ButtonUpdate->isEnabled(); }));
            form.ButtonUpdate->click();
            break;
        case Act::CancelInDownload:
            ASSERT_TRUE(WaitUntil([&] { return form.ButtonUpdate->isEnabled(); }));
            form.ButtonUpdate->click();
            // A second request means the download has begun. The 300 ms pause lets some of it
            // arrive before the cancel.
            ASSERT_TRUE(WaitUntil([&] { return web.RequestCount() >= 2; }));
            WaitUntil([] { return false; }, 300);  // the download is under way
            form.ButtonCancel->click();
            break;
        case Act::StaysOpen:
            // Waits past the empty message and the "checking" one, until the missing unew.ini is
            // reported.
            ASSERT_TRUE(WaitUntil([&] { return form.isVisible() && !form.StatusBar->currentMessage().isEmpty() &&
                                               form.StatusBar->currentMessage() != QStringLiteral("更新チェック中です。"); }));
            EXPECT_EQ(form.StatusBar->currentMessage(), QStringLiteral("unew.ini が見つかりません。"));
            WaitUntil([] { return false; }, 200);
            EXPECT_FALSE(form.IsFinished());
            EXPECT_TRUE(ui.shown.empty());  // no box with -c
            form.close();
            break;
        }
        // Every act ends here. The run must finish and leave the window hidden.
        ASSERT_TRUE(WaitUntil([&] { return form.IsFinished(); }));
        EXPECT_TRUE(form.isHidden());
    }
    // Writability comes back before the checks read unew.ini and before TempDir removes the
    // folder.
    locks.clear();
    if (row.box) {
        ASSERT_EQ(ui.shown.size(), 1u);
        // %s: what the system said of the folder it could not write (the immutable flag stops
        // root, the missing write bit anyone else).
        std::string box = Sjis(row.box);
        // The row's text holds %s where the system's error words go.
        if (const auto at = box.find("%s"); at != std::string::npos)
            box.replace(at, 2, std::strerror(::geteuid() == 0 ? EPERM : EACCES));
        // A position of 0 from rfind(box, 0) means the shown text begins with the expected text;
        // anything after it is not compared.
        EXPECT_EQ(ui.shown[0].text.rfind(box, 0), 0u) << ui.shown[0].text;
        EXPECT_EQ(ui.shown[0].caption, "Karvel Update");
    } else if (row.act != Act::StaysOpen) {
        EXPECT_TRUE(ui.shown.empty());
    }

    EXPECT_EQ(web.RequestCount(), row.requests);
    if (!row.macros.empty())
        listener.WaitForMacros(row.macros.size(), 2000);
    EXPECT_EQ(listener.Macros(), row.macros);
    EXPECT_EQ(fs::exists(root + "chip/" + std::string("表.bmp")), row.installed);
    if (row.unewIni) {
        const TMemIniFile unew(root + "unew.ini");
        EXPECT_EQ(unew.ReadString("Config", "LastUpdate", ""), row.lastUpdateAfter ? row.lastUpdateAfter : row.lastUpdate);
        EXPECT_EQ(unew.ReadString("Config", "UpdateExists", ""), row.existsAfter ? row.existsAfter : row.storedExists);
        EXPECT_EQ(unew.ReadString("Schedule1", "Date", ""),
                  "\"" + (row.installed ? WebFixture::HttpDate(kNewer) : date) + "\"");
    }
    // Both a finished and a stopped run must remove their work folder from TMPDIR.
    EXPECT_TRUE(fs::is_empty(dir.Path() + "tmp")) << "a work folder was left";
}

// The exact CRLF-terminated macro texts the listener records.
const std::string kExists = "Command=UpdateExists\r\n";
const std::string kComplete = "Command=UpdateComplete\r\n";
const std::string kCancel = "Command=UpdateCancel\r\n";

// For example, cw_seven_days_old_newer makes one request, the check. It reports UpdateExists, sets
// LastUpdate to 2026/03/10 and UpdateExists to 1. cwau_newer also downloads, making two requests,
// installs the file and stores UpdateExists=0.
INSTANTIATE_TEST_SUITE_P(
    Table, FormMainTest,
    ::testing::Values(
        Row{"cw_six_days_old", {"-c", "-w"}, true, "2026/03/04", "0", Download::Archive, Act::None, 0, {}},
        Row{"cw_seven_days_old_newer", {"-c", "-w"}, true, "2026/03/03", "0", Download::Archive, Act::None, 1,
            {kExists}, false, "2026/03/10", "1"},
        Row{"cw_last_update_tomorrow", {"-c", "-w"}, true, "2026/03/11", "0", Download::Archive, Act::None, 1,
            {kExists}, false, "2026/03/10", "1"},
        Row{"cw_stored_exists", {"-c", "-w"}, true, "2026/03/09", "1", Download::Archive, Act::None, 0, {kExists}},
        Row{"cwau_newer", {"-c", "-w", "-a", "-u"}, true, "2026/03/03", "0", Download::Archive, Act::None, 2,
            {kComplete}, true, "2026/03/10", "0"},
        Row{"cwau_download_404", {"-c", "-w", "-a", "-u"}, true, "2026/03/03", "0", Download::NotFound, Act::None,
            2, {kCancel}, false, "2026/03/10", "1"},
        Row{"u_update_into_unwritable_folder", {"-u"}, true, "2026/03/03", "0", Download::Archive,
            Act::UpdateWhenListed, 2, {kCancel}, false, nullptr, nullptr, true,
            "更新できなかったデータがあります。\nマップチップ（%s）\n\n更新の結果を unew.ini に記録できませんでした。"},
        Row{"u_closed_without_updating", {"-u"}, true, "2026/03/03", "0", Download::Archive, Act::CloseWhenListed,
            1, {kCancel}, false, "2026/03/10", "1"},
        Row{"u_cancel_in_slow_download", {"-u"}, true, "2026/03/03", "0", Download::Slow, Act::CancelInDownload, 2,
            {kCancel}, false, "2026/03/10", "1"},
        Row{"cw_no_unew_ini", {"-c", "-w"}, false, "", "0", Download::Archive, Act::StaysOpen, 0, {}}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.label); });

} // namespace

namespace {

TEST(FormMainWindow, SnapsToTheScreenAndOtherWindowsWhenDragged)
{
    TestSupport::TempDir dir;
    Platform::QtDispatcher dispatcher;
    // The window is built only so that its docking component can be inspected.
    TFormMain form({}, dir.Path(), dispatcher, {}, 3'600'000);  // the start logic never runs here
    auto* dock = form.findChild<TWindowDockVcl*>(QStringLiteral("WindowDockVcl1"));
    ASSERT_TRUE(dock);
    EXPECT_TRUE(dock->GetDockEnabled());
    EXPECT_TRUE(dock->GetDockOtherWindow());
    // The window is expected to open at 400 by 400.
    EXPECT_EQ(form.size(), QSize(400, 400));

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    form.setGeometry(screen.left() + 200, screen.top() + 200, 400, 400);
    form.show();
    WaitUntil([&] { return form.isVisible(); }, 1000);
    QRect frame = form.frameGeometry();
    // A drag that leaves the frame 12 px below the screen's top must pull it flush with that edge.
    frame.moveTop(screen.top() + 12);
    dock->GeometryChanged(frame, TWindowDockVcl::TChange::Dragging, QPoint(screen.left() + 300, screen.top() + 20));
    QCoreApplication::processEvents();
    EXPECT_EQ(form.frameGeometry().top(), screen.top());
    // Ends the run so the destructor does not meet a live form.
    form.CancelAndClose();
    EXPECT_TRUE(WaitUntil([&] { return form.IsFinished(); }, 5000));
}

} // namespace

namespace {

// An update of 60,000 one-byte files, stopped by 閉じる while its files are being moved in:
// the run ends, the client hears that the update did not complete, unew.ini still says that an
// update exists and keeps the installed date, nothing is left in the work folder, and the next
// check offers that update again.
TEST(FormMainManyFiles, AStopWhileTheFilesMoveInEndsWithTheCancelReportAndTheNextCheckOffersItAgain)
{
    // Enough one-byte files that moving them in takes long enough to stop partway.
    constexpr int kFiles = 60'000;
    TestSupport::TempDir dir;
    const std::string root = dir.Path() + "root/";
    fs::create_directories(root + "bin");
    fs::create_directories(root + "Config");
    fs::create_directories(dir.Path() + "tmp");
    ::setenv("XDG_RUNTIME_DIR", dir.Path().c_str(), 1);
    ::setenv("TMPDIR", (dir.Path() + "tmp").c_str(), 1);
    struct Restore {
        ~Restore()
        {
            Platform::Fs::SetProgramFolder("");
            ::unsetenv("XDG_RUNTIME_DIR");
            ::unsetenv("TMPDIR");
        }
    } restore;
    TestSupport::IpcListener listener(dir.Path() + "karvel/" + MacroSocket::SocketName(root));

    std::vector<TestSupport::ArchiveItem> items;
    items.reserve(kFiles);
    // Names run from f100000 to f159999, all of one width, and contents cycle through a to z.
    for (int i = 0; i < kFiles; ++i)
        items.push_back({"chip/f" + std::to_string(100000 + i) + ".txt", std::string(1, static_cast<char>('a' + i % 26))});
    TestSupport::WriteArchive(dir.Path() + "many.zip", TestSupport::ArchiveFormat::ZipStored, items);
    WebFixture::TWebServer web;
    web.Script("/many.zip", TReply::Ok(dir.Read("many.zip"), kNewer));
    const std::string installedDate = "\"" + WebFixture::HttpDate(kInstalled) + "\"";
    // This unew.ini has no [Config] section; the checks afterwards still expect UpdateExists=1 to
    // be written.
    dir.Write("root/unew.ini", "[Schedule1]\r\nURL=" + web.Url("/many.zip") + "\r\nTitle=many\r\nDate=" + installedDate +
                                   "\r\nexOption=chip\\\r\n");

    Platform::QtDispatcher dispatcher;
    {
        TFormMain form(TSwitches::Parse({"-u"}), root + "bin/", dispatcher, {}, 0);
        ASSERT_TRUE(WaitUntil([&] { return form.ButtonUpdate->isEnabled(); }));
        // Latches on the first status message ending in "moving", connected before the click so
        // that message cannot be missed.
        bool moving = false;
        QObject::connect(form.StatusBar, &QStatusBar::messageChanged, [&](const QString& text) {
            moving = moving || text.endsWith(QStringLiteral("を移動中です。"));
        });
        form.ButtonUpdate->click();
        ASSERT_TRUE(WaitUntil([&] { return moving; }, 120000));
        // Waits until at least one file is in place, so the stop falls mid-move and not before it.
        WaitUntil([&] { return fs::exists(root + "chip") && !fs::is_empty(root + "chip"); }, 10000);
        form.ButtonCancel->click();
        // Before it ends, the run removes the files it unpacked and did not move: as many as the
        // unpacking wrote, so the end is given the unpacking's time (a busy disk takes minutes).
        ASSERT_TRUE(WaitUntil([&] { return form.IsFinished(); }, 120000));
    }
    std::size_t installed = 0;
    if (fs::exists(root + "chip"))
        for ([[maybe_unused]] const auto& e : fs::directory_iterator(root + "chip"))
            ++installed;
    // If every file arrived, the stop landed after the move and the test proves nothing.
    EXPECT_LT(installed, static_cast<std::size_t>(kFiles)) << "the stop came too late to test anything";
    ASSERT_TRUE(listener.WaitForMacros(1, 5000));
    EXPECT_EQ(listener.Macros(), std::vector<std::string>{"Command=UpdateCancel\r\n"});
    {
        const TMemIniFile unew(root + "unew.ini");
        EXPECT_EQ(unew.ReadString("Config", "UpdateExists", ""), "1");
        EXPECT_EQ(unew.ReadString("Schedule1", "Date", ""), installedDate);
    }
    EXPECT_TRUE(fs::is_empty(dir.Path() + "tmp")) << "a work folder was left";
    // The next check (the client's update-check action) finds that update again.
    {
        // A check-only run. It must report UpdateExists again, because the stopped run kept the
        // installed Date.
        TFormMain form(TSwitches::Parse({"-c"}), root + "bin/", dispatcher, {}, 0);
        ASSERT_TRUE(WaitUntil([&] { return form.IsFinished(); }));
    }
    ASSERT_TRUE(listener.WaitForMacros(2, 5000));
    EXPECT_EQ(listener.Macros().back(), "Command=UpdateExists\r\n");
}

} // namespace
