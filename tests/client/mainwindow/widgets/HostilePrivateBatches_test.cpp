// Hostile batches aimed at the private messages and the travel history, through the real
// client on Qt's offscreen platform: the world sends them to a logged-in character, its
// connection thread handles them as any other lines, and each row checks what the client
// keeps afterwards against its bound (client/characters/ServerBounds.h). How long each takes
// is measured in bench/Flood_bench, not here.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/SaveData.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/ServerBounds.h"
#include "client/config/ConfigEx.h"
#include "client/log/HtmlDocument.h"
#include "client/log/HtmlLog.h"
#include "client/log/IeView.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/FormPriv.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/mainwindow/Singletons.h"
#include "platform/Cp932.h"
#include "tests/client/ClientProgramFolder.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/Play.h"
#include "tools/demoworld/Server.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QEvent>
#include <QListView>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

using namespace Qor;
using QtTestSupport::WaitQt;

namespace {

constexpr auto Patience = std::chrono::seconds(120);

// Counts the title changes of the private-message windows.
struct TitleCounter : QObject {
    long changes = 0;
    bool eventFilter(QObject* object, QEvent* e) override
    {
        if (e->type() == QEvent::WindowTitleChange && dynamic_cast<TFormPriv*>(object))
            ++changes;
        return false;
    }
};

// Counts the files renamed into a folder under one name (an atomic replace ends so).
class ReplaceCounter {
public:
    ReplaceCounter(const std::string& folder, std::string name) : name_(std::move(name))
    {
        fd_ = inotify_init1(IN_NONBLOCK);
        if (fd_ >= 0)
            inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~ReplaceCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Watching() const { return fd_ >= 0; }
    long Count()
    {
        alignas(inotify_event) char buffer[65536];
        for (;;) {
            const ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && name_ == event->name)
                    ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

private:
    std::string name_;
    int fd_ = -1;
    long count_ = 0;
};

class HostilePrivateBatchesTest : public testing::Test {
protected:
    void SetUp() override
    {
        env_ = std::make_unique<TestSupport::ClientTestEnvironment>(root_.Path(), "Karvel test hostile private");
        DemoWorld::InstallPlay(server_);
        server_.Start(0);
        TestSupport::RegisterCharacter(root_, "a", server_.Port());
        form_ = ClientStartUp::Start();
        ASSERT_TRUE(form_);
        Config->Priv->PopupPrivForm = true;
        form_->CharacterMenuClick(0);
        ASSERT_TRUE(WaitQt([&] {
            auto state = server_.State(1);
            return state && state->connected && state->stage == DemoWorld::Stage::InWorld;
        }));
    }

    void TearDown() override
    {
        env_.reset();
        server_.Stop();
    }

    classCommonData& Common() { return *SelectCharacters->Get(0)->common; }
    classPrivMessage& Priv() { return static_cast<classPrivMessage&>(*Common().privMessage); }

    std::vector<TFormPriv*> Windows()
    {
        std::vector<TFormPriv*> out;
        for (classPrivWindow* window : Priv().Windows())
            out.push_back(static_cast<TFormPriv*>(window));
        return out;
    }

    // Waits until the newest line of a private window's view holds `text`.
    bool Shown(const std::string& text)
    {
        return WaitQt(
            [&] {
                for (TFormPriv* window : Windows()) {
                    const classHtmlDocument& doc = window->View()->View().Document();
                    const std::size_t n = doc.FragmentCount();
                    if (n > 0 && doc.FragmentHtml(n - 1).find(text) != std::string::npos)
                        return true;
                }
                return false;
            },
            Patience);
    }

    // Opens a window with these partners, as a player does, and waits for its user list.
    TFormPriv* Open(const std::vector<std::string>& partners)
    {
        auto* window = static_cast<TFormPriv*>(Priv().OpenPrivForm(&partners, false));
        EXPECT_TRUE(WaitQt([&] { return Priv().UserListComplete(); }));
        return window;
    }

    static std::size_t ViewBytes(TFormPriv* window)
    {
        const classHtmlDocument& doc = window->View()->View().Document();
        std::size_t total = 0;
        for (std::size_t i = 0; i < doc.FragmentCount(); ++i)
            total += doc.FragmentHtml(i).size();
        return total;
    }
    static std::size_t NewestFragmentBytes(TFormPriv* window)
    {
        const classHtmlDocument& doc = window->View()->View().Document();
        return doc.FragmentCount() == 0 ? 0 : doc.FragmentHtml(doc.FragmentCount() - 1).size();
    }

    // Each view keeps its budget of HTML, or its newest line alone when that is longer.
    void ViewsWithinTheirBudget()
    {
        for (TFormPriv* window : Windows())
            EXPECT_LE(ViewBytes(window), std::max(ServerBounds::kMaxPrivViewBytes, NewestFragmentBytes(window)));
    }

    TestSupport::TempDir root_;
    std::unique_ptr<TestSupport::ClientTestEnvironment> env_;
    DemoWorld::Server server_;
    TFormMain* form_ = nullptr;
};

std::string Tags(std::size_t count)
{
    std::string out;
    char tag[40];
    for (std::size_t i = count; i > 0; --i) {  // names falling: each would go first
        std::snprintf(tag, sizeof tag, "/*to=n%06zu*/", i);
        out += tag;
    }
    return out;
}

} // namespace

// Private lines: many "/*to=" tags, a name of 1 MiB, lines of 1 KiB and of 1 MiB from one
// sender. Each row: what the world sends, and the check of what the client keeps.
TEST_F(HostilePrivateBatchesTest, PrivateLinesKeepTheirBounds)
{
    TitleCounter titles;
    qApp->installEventFilter(&titles);
    // Just under the longest line a connection keeps (1 MiB), so that the line stays whole.
    const std::string mib((1u << 20) - 64, 'x');
    struct Row {
        const char* what;
        std::function<std::string()> bytes;
        const char* last;  // text of the last line, to wait for
        std::function<void()> check;
    };
    const Row rows[] = {
        {"20,000 to-tags (280 KB)", [] { return "[Pal] > tags " + Tags(20000) + "\n"; }, "tags",
         [&] {
             ASSERT_EQ(Windows().size(), 1u);
             const auto& partners = Windows()[0]->Conversation().Partners();
             EXPECT_LE(partners.size(), ServerBounds::kMaxPrivToTags + 1);  // the tags and the sender
             EXPECT_GE(partners.size(), 2u);
             EXPECT_LE(titles.changes, 2) << "one caption for the line, not one per partner";
         }},
        {"a to-tag of a 1 MiB name", [&] { return "[Pal] > long /*to=" + mib + "*/\n"; }, "long",
         [&] {
             for (TFormPriv* window : Windows())
                 for (const std::string& name : window->Conversation().Partners())
                     EXPECT_LE(name.size(), ServerBounds::kMaxPrivToTagBytes);
         }},
        {"2,000 lines of 1 KiB from one sender (2 MB)",
         [] {
             std::string out;
             for (int i = 0; i < 2000; ++i)
                 out += "[Bob] > kib" + std::to_string(i) + " " + std::string(1024, 'k') + "\n";
             return out;
         },
         "kib1999",
         [&] { ViewsWithinTheirBudget(); }},
        {"4 lines of 1 MiB from one sender",
         [&] {
             std::string out;
             for (int i = 0; i < 4; ++i)
                 out += "[Mib] > mib" + std::to_string(i) + " " + mib + "\n";
             return out;
         },
         "mib3",
         [&] { ViewsWithinTheirBudget(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(server_.SendRaw(1, row.bytes()));
        ASSERT_TRUE(Shown(row.last));
        std::cout << row.what << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
                  << " ms\n";
        row.check();
    }
    qApp->removeEventFilter(&titles);
}

// "#user" rows nobody asked for, with two private windows open: the user list and every
// window's recipients stay within the bound of names.
TEST_F(HostilePrivateBatchesTest, UnaskedUserRowsWithWindowsOpenKeepTheBoundOfNames)
{
    Open({"Pal"});
    Open({"Bob"});
    std::string rows;
    char row[40];
    for (int i = 0; i < 50000; ++i) {  // 20 bytes a row, 1 MB
        std::snprintf(row, sizeof row, "#user %04d u%07d\n", i % 10000, i);
        rows += row;
    }
    rows += "[Pal] > after the rows\n";
    ASSERT_TRUE(server_.SendRaw(1, rows));
    ASSERT_TRUE(Shown("after the rows"));
    EXPECT_LE(Priv().UserNames().size(), ServerBounds::kMaxUserListNames);
    EXPECT_GE(Priv().UserNames().size(), 1000u);
    for (TFormPriv* window : Windows())
        EXPECT_LE(static_cast<std::size_t>(window->ToBox()->model()->rowCount()), ServerBounds::kMaxUserListNames);
}

// 5,000 land notices alternating two lands, then a third: the history ends with a record per
// change of land, cut to TransportLogCount, and is written once per received batch, not once
// per line.
TEST_F(HostilePrivateBatchesTest, LandNoticesRewriteTheHistoryOncePerBatch)
{
    const std::string folder = root_.Path() + "a.chara/";
    ReplaceCounter writes(folder, "Trans.log");
    ASSERT_TRUE(writes.Watching());
    std::string notices;
    for (int i = 0; i < 5000; ++i)
        notices += i % 2 ? "#ex-notice land=North\n" : "#ex-notice land=South\n";
    notices += "#ex-notice land=Last\n";
    ASSERT_TRUE(server_.SendRaw(1, notices));
    const auto lines = [&] {
        return std::filesystem::exists(folder + "Trans.log") ? SplitTextLines(root_.Read("a.chara/Trans.log"))
                                                              : std::vector<std::string>();
    };
    ASSERT_TRUE(WaitQt(
        [&] {
            const auto now = lines();
            return now.size() > 1 && now[1].find("Last") != std::string::npos;
        },
        Patience));
    const auto history = lines();
    const long keep = Config->SaveData->TransportLogCount.load();
    ASSERT_EQ(static_cast<long>(history.size()), keep + 1);
    for (std::size_t i = 2; i < history.size(); ++i)
        EXPECT_NE(history[i].find(i % 2 == 0 ? "North" : "South"), std::string::npos) << i;
    // A batch is at most one read of the connection; 5,000 lines of some 22 bytes are a few.
    EXPECT_LE(writes.Count(), 40) << "written per batch";
}
