// The display goes away while a character is connected: Qt then calls exit() on the UI
// thread, and the process must end cleanly (no use of a freed object, which a build under
// AddressSanitizer reports, and no race with what exit() destroys, which ThreadSanitizer
// reports) with the character's Trans.log intact. The client runs in a child process (this
// test program again, running the disabled child test) in a program folder of its own, against
// a demo world in this process that keeps talking, and naming pictures of the program folder,
// while the child exits.
#include "client/characters/Character.h"
#include "client/characters/SelectCharacters.h"
#include "client/mainwindow/FormMainRules.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "tests/support/TestSupport.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QImage>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

using namespace Qor;
using TestSupport::Sjis;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kChildVariable = "KARVEL_DISPLAY_LOSS_CHILD";

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

// The child: the client program's run, with a timer that connects the reopened tab and, once
// the world has let the character in, ends the process as Qt does when the display is gone.
TEST(DisplayLossChild, DISABLED_ConnectsThenLosesTheDisplay)
{
    if (!std::getenv(kChildVariable))
        GTEST_SKIP() << "run by DisplayLoss.AnExitWhileConnectedEndsCleanly";
    auto* poll = new QTimer;
    bool clicked = false;
    QObject::connect(poll, &QTimer::timeout, [&clicked, poll] {
        if (!FormMain)
            return;
        if (!clicked) {
            for (QAction* item : FormMain->MenuCharacter()->actions())
                if (FormMainRules::CaptionName(item->property("cp932Caption").toByteArray().toStdString()) == "Traveller") {
                    item->trigger();
                    clicked = true;
                }
            return;
        }
        classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
        if (active && active->Connected() && fs::exists(fs::path(std::getenv("KARVEL_ROOT")) / "Traveller.chara/Trans.log")) {
            poll->stop();
            QTimer::singleShot(300, [] { std::exit(1); });  // lines keep arriving meanwhile
        }
    });
    poll->start(20);
    ClientStartUp::Run(*qApp);
    ADD_FAILURE() << "the message loop ended without the exit";
}

TEST(DisplayLoss, AnExitWhileConnectedEndsCleanlyAndKeepsTransLog)
{
    TestSupport::TempDir root;
    const fs::path own = fs::read_symlink("/proc/self/exe");
    fs::copy_file(own.parent_path() / "libbregexp.so", fs::path(root.Path()) / "libbregexp.so");
    SkinGen::WriteSkin(root.Path() + "Skins/Default");

    DemoWorld::Server world;
    world.Start(0);
    root.Write("Traveller.chara/.qorrc", "ID0001\r\n127.0.0.1 " + std::to_string(world.Port()) + "\r\n");

    // Pictures of the program folder, each named once: the log's picture loads and decodes are
    // under way while the child exits.
    constexpr int kPictures = 2000;
    fs::create_directories(fs::path(root.Path()) / "pics");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 200));
    for (int i = 0; i < kPictures; ++i)
        ASSERT_TRUE(picture.save(QString::fromStdString(root.Path() + "pics/p" + std::to_string(i) + ".png"), "PNG"));

    // The world talks without a pause: the connection thread is busy while the child exits.
    std::atomic<bool> talking{true};
    std::thread talker([&] {
        int n = 0;
        while (talking) {
            const std::string count = std::to_string(++n);
            for (int client = 1; client <= 2; ++client) {
                world.Send(client, Sjis("DM > /*c=red*/ようこそ/*.*/ ") + count);
                world.Send(client, "Bob > /*img=pics/p" + std::to_string(n % kPictures) + ".png*/ " + count);
            }
            std::this_thread::sleep_for(2ms);
        }
    });

    const std::string errors = root.Path() + "child-stderr.txt";
    // An end by exit() keeps the objects that reach windows on purpose, and Qt's font cache is
    // never freed then: leaks are no finding here, a use of a freed object is.
    const pid_t pid = TestSupport::StartSelf("DisplayLossChild.*", root.Path(), errors, {{kChildVariable, "1"}});
    ASSERT_GT(pid, 0);

    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
        if (std::chrono::steady_clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "the child did not end";
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    talking = false;
    talker.join();
    world.Stop();

    const std::string stderrText = ReadAll(errors);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "\n"
                                   << stderrText;
    EXPECT_EQ(WEXITSTATUS(status), 1) << stderrText;
    EXPECT_EQ(stderrText.find("ERROR: AddressSanitizer"), std::string::npos) << stderrText;
    EXPECT_EQ(stderrText.find("runtime error"), std::string::npos) << stderrText;
    EXPECT_EQ(stderrText.find("ThreadSanitizer"), std::string::npos) << stderrText;

    // Line 0 is the ID with its note, exactly; the last record is the log-out the exit wrote.
    const std::string transLog = ReadAll(fs::path(root.Path()) / "Traveller.chara/Trans.log");
    const std::string idLine =
        "ID0001" + Sjis(" ←非常時に参照するためのIDのバックアップです。他人には内緒です（キャラを乗っ取られます）。");
    EXPECT_EQ(transLog.rfind(idLine + "\r\n", 0), 0u) << transLog;
    const std::size_t last = transLog.rfind("\r\n", transLog.size() - 3);
    ASSERT_NE(last, std::string::npos) << transLog;
    EXPECT_NE(transLog.find(Sjis("ログアウト"), last), std::string::npos) << transLog;
}
