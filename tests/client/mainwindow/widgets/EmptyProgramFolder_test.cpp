// The client started on a new, empty program folder (KARVEL_ROOT): the pattern library and the
// skin are not there, and those installed beside the running program serve.
// Its own test program, so that no earlier test of the process has loaded the library already.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/SharedMemory.h"
#include "client/mainwindow/Singletons.h"
#include "foundation/BRegexp.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"
#include "tools/skingen/SkinGen.h"

#include <QAction>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

using namespace Qor;

TEST(EmptyProgramFolder, TheClientStartsWithTheLibraryBesideItsProgram)
{
    // The installed program: the library and the skin beside the executable.
    TestSupport::TempDir installed, root;
    std::filesystem::copy_file(TestSupport::ExecutableFolder() + "libbregexp.so", installed.Path() + "libbregexp.so");
    SkinGen::WriteSkin(installed.Path() + "Skins/Default");
    Platform::Fs::SetExecutableFolder(installed.Path());
    ASSERT_TRUE(std::filesystem::is_empty(root.Path()));
    setenv("KARVEL_ROOT", root.Path().c_str(), 1);
    Platform::QtDispatcher dispatcher;
    Platform::Dispatcher::Install(&dispatcher);
    SharedMemory.reset(new classSharedMemory("Karvel test empty folder " + std::to_string(::getpid())));
    std::vector<std::string> launched;
    TFormMain::SetProgramLauncher([&](const std::string& path, const std::vector<std::string>&) {
        launched.push_back(path);
        return false;
    });
    auto previous = Platform::InstallUiHooks(std::make_unique<Platform::HeadlessUiHooks>());
    auto& ui = static_cast<Platform::HeadlessUiHooks&>(Platform::Ui());
    ui.quiet = true;

    // Without the library the start-up would end the process here.
    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->isVisible());
    for (const auto& message : ui.shown)
        EXPECT_EQ(message.text.find("BREGEXP"), std::string::npos) << message.text;
    // The patterns work, and the settings were written into the new folder.
    classBRegexp regexp;
    EXPECT_TRUE(regexp.IsMatch("id=42", "/id=(\\d+)/", 1));
    EXPECT_EQ(regexp.FirstGroup(), "42");
    EXPECT_TRUE(std::filesystem::exists(root.Path() + "Config/Karvel.ini"));
    EXPECT_FALSE(std::filesystem::exists(root.Path() + "libbregexp.so"));
    EXPECT_FALSE(std::filesystem::exists(root.Path() + "Skins"));
    // The installed skin: its tab icons and menu captions.
    EXPECT_EQ(form->TabIconCount(), 4);
    EXPECT_EQ(form->TopMenus()[1]->text(), QString::fromUtf8("キャラクター(&C)"));
    // No character yet: the wizard of the program folder is asked for.
    ASSERT_FALSE(launched.empty());
    EXPECT_EQ(Platform::Fs::Native(launched.front()), root.Path() + "bin/KarvelNewCharacter");

    ClientStartUp::Finish();
    Platform::InstallUiHooks(std::move(previous));
    TFormMain::SetProgramLauncher(nullptr);
    SharedMemory.reset();
    Platform::Dispatcher::Install(nullptr);
    unsetenv("KARVEL_ROOT");
    Platform::Fs::SetExecutableFolder("");
}
