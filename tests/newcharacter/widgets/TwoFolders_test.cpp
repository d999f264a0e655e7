// Two installations of the client side by side, as a player has them (the build's stage and the
// installed copy): each client runs in its own program folder, and the wizard of each folder
// hands its new character to the client of that folder and to no other. The clients are the
// real program, each a process of its own on the offscreen platform; the world is the demo
// world on loopback.
#include "newcharacter/widgets/Form1.h"

#include "foundation/MacroSocket.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tools/demoworld/NewCharacterDialog.h"
#include "tools/demoworld/Server.h"
#include "tools/skingen/SkinGen.h"

#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

using namespace KarvelNewCharacter;
using TestSupport::TempDir;

namespace {

namespace fs = std::filesystem;

// One installation: its program folder with a registered character, and its client running.
class Installation {
public:
    explicit Installation(int worldPort)
    {
        fs::copy_file(KARVEL_BREGEXP, dir_.Path() + "libbregexp.so");
        SkinGen::WriteSkin(dir_.Path() + "Skins/Default");
        fs::create_directories(dir_.Path() + "bin");
        dir_.Write("01_old.chara/.qorrc", "ID-old\r\n127.0.0.1 " + std::to_string(worldPort) + "\r\n");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("KARVEL_ROOT"), QString::fromStdString(dir_.Path()));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        client_.setProcessEnvironment(environment);
        client_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client_.start(QStringLiteral(KARVEL_PROGRAM), {});
    }
    ~Installation()
    {
        client_.terminate();
        if (!client_.waitForFinished(10000)) {
            client_.kill();
            client_.waitForFinished(5000);
        }
    }

    std::string Root() const { return Platform::Fs::FromNative(dir_.Path()); }
    // Whether the client serves its folder's macros.
    bool Serving() const { return fs::exists(MacroSocket::SocketPath(Root())); }
    bool Running() const { return client_.state() == QProcess::Running; }
    bool HasCharacter(const std::string& displayName) const
    {
        return fs::exists(dir_.Path() + displayName + ".chara/.qorrc");
    }

private:
    TempDir dir_;
    QProcess client_;
};

TEST(TwoProgramFolders, EachWizardReachesTheClientOfItsOwnFolder)
{
    ASSERT_TRUE(fs::exists(KARVEL_PROGRAM)) << KARVEL_PROGRAM;
    DemoWorld::Server world;
    DemoWorld::InstallNewCharacterDialog(world);
    world.Start(0);
    TestSupport::PrivateRuntimeDir runtime;

    Installation first(world.Port()), second(world.Port());
    ASSERT_TRUE(QtTestSupport::WaitQt([&] { return first.Serving() && second.Serving(); }, std::chrono::seconds(60)))
        << "first serving: " << first.Serving() << ", second serving: " << second.Serving();

    // The player makes a character with each folder's wizard, the second folder's first.
    auto makeCharacter = [&](const Installation& folder, const char* name) {
        Platform::Fs::SetProgramFolder(folder.Root());
        TForm1 form(folder.Root());
        EXPECT_TRUE(form.FormCreate());
        form.show();
        QSignalSpy finished(&form, &TForm1::SendFinished);
        form.CharacterName->setText(QString::fromLatin1(name));
        form.Address->setText(QString::fromStdString("127.0.0.1:" + std::to_string(world.Port())));
        QTest::mouseClick(form.MakeCharacter, Qt::LeftButton);
        EXPECT_TRUE(finished.wait(15000));
        Platform::Fs::SetProgramFolder("");
        return !finished.isEmpty() && finished.front().at(0).toBool();
    };

    ASSERT_TRUE(makeCharacter(second, "bob"));
    EXPECT_TRUE(QtTestSupport::WaitQt([&] { return second.HasCharacter("02_bob"); }, std::chrono::seconds(30)))
        << "the second folder's client made the character";
    EXPECT_FALSE(first.HasCharacter("02_bob")) << "the first folder's client got nothing";

    ASSERT_TRUE(makeCharacter(first, "cid"));
    EXPECT_TRUE(QtTestSupport::WaitQt([&] { return first.HasCharacter("02_cid"); }, std::chrono::seconds(30)));
    EXPECT_FALSE(second.HasCharacter("02_cid"));
    EXPECT_FALSE(second.HasCharacter("03_cid"));
    EXPECT_TRUE(first.Running() && second.Running());
}

} // namespace
