// The main window snaps to the screen's edges and to the client's other windows.
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/SharedMemory.h"
#include "client/mainwindow/Singletons.h"
#include "controls/widgets/WindowDockVcl.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/support/TestSupport.h"
#include "tools/skingen/SkinGen.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace Qor;

namespace {

// Starts the client under a fresh root and checks only the defaults of the main window's dock
// control: snapping on, to the screen's edges and to other windows, and dock-away off.
TEST(FormMainSnapping, TheMainWindowSnapsToOtherWindowsToo)
{
    TestSupport::TempDir root;
    // The third argument overwrites any value left in the variable, so the client's folder is the
    // temporary root.
    setenv("KARVEL_ROOT", root.Path().c_str(), 1);
    // The test executable's own folder, found through /proc/self/exe on Linux.
    const std::string own = std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    std::filesystem::copy_file(own + "libbregexp.so", root.Path() + "libbregexp.so");
    SkinGen::WriteSkin(root.Path() + "Skins/Default");
    Platform::QtDispatcher dispatcher;
    Platform::Dispatcher::Install(&dispatcher);
    // The process id in the name keeps test runs going at once from sharing memory.
    SharedMemory.reset(new classSharedMemory("Karvel test snapping " + std::to_string(::getpid())));
    // A launcher that answers false, so no outside program is started.
    TFormMain::SetProgramLauncher([](const std::string&, const std::vector<std::string>&) { return false; });

    TFormMain* form = ClientStartUp::Start();
    ASSERT_TRUE(form);
    auto* dock = form->findChild<TWindowDockVcl*>(QStringLiteral("WindowDockVcl"));
    ASSERT_TRUE(dock);
    EXPECT_TRUE(dock->GetDockEnabled());
    EXPECT_TRUE(dock->GetDockMonitorEdge());
    EXPECT_TRUE(dock->GetDockOtherWindow());
    EXPECT_FALSE(dock->GetDockAwayWindow());

    // Undone in reverse order of the set-up, so later tests find none of it left over.
    ClientStartUp::Finish();
    TFormMain::SetProgramLauncher(nullptr);
    SharedMemory.reset();
    Platform::Dispatcher::Install(nullptr);
    unsetenv("KARVEL_ROOT");
}

} // namespace
