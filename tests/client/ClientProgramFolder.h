// A program folder the real client starts in: KARVEL_ROOT names it, the pattern library built
// beside the test program is copied in, and the default skin is written there.
//
// ClientTestEnvironment is the rest of what a test of the real client's windows sets up around
// ClientStartUp::Start, and puts back after ClientStartUp::Finish.
#pragma once

#include "client/characters/SharedMemory.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "platform/Dispatcher.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "tests/support/TestSupport.h"
#include "tools/skingen/SkinGen.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace TestSupport {

inline void MakeClientProgramFolder(const std::string& root)
{
    setenv("KARVEL_ROOT", root.c_str(), 1);
    std::filesystem::copy_file(ExecutableFolder() + "libbregexp.so", root + "libbregexp.so");
    SkinGen::WriteSkin(root + "Skins/Default");
}

// Registers the character `name` in the program folder at `root`: its folder and the
// registration file naming the world on 127.0.0.1 at `port`.
inline void RegisterCharacter(const TempDir& root, const std::string& name, int port, const std::string& id = "ID")
{
    root.Write(name + ".chara/.qorrc", id + "\r\n127.0.0.1 " + std::to_string(port) + "\r\n");
}

// The program folder at `root`, a Qt dispatcher, a connection count of the test's own (a
// shared memory named `name` and the process id, so that other client processes do not
// count), a program launcher that starts nothing (a test may install its own), and, with
// `quietBoxes`, message boxes that are only recorded. The destructor finishes the client
// first, then puts everything back.
class ClientTestEnvironment {
public:
    ClientTestEnvironment(const std::string& root, const std::string& name, bool quietBoxes = true)
    {
        MakeClientProgramFolder(root);
        Platform::Dispatcher::Install(&dispatcher_);
        Qor::SharedMemory.reset(new Qor::classSharedMemory(name + " " + std::to_string(::getpid())));
        Qor::TFormMain::SetProgramLauncher([](const std::string&, const std::vector<std::string>&) { return false; });
        if (quietBoxes) {
            auto hooks = std::make_unique<Platform::HeadlessUiHooks>();
            hooks->quiet = true;
            boxes_ = hooks.get();
            previousUi_ = Platform::InstallUiHooks(std::move(hooks));
        }
    }
    ~ClientTestEnvironment()
    {
        Qor::ClientStartUp::Finish();
        if (boxes_)
            Platform::InstallUiHooks(std::move(previousUi_));
        Qor::TFormMain::SetProgramLauncher(nullptr);
        Qor::SharedMemory.reset();
        Platform::Dispatcher::Install(nullptr);
        unsetenv("KARVEL_ROOT");
    }
    ClientTestEnvironment(const ClientTestEnvironment&) = delete;
    ClientTestEnvironment& operator=(const ClientTestEnvironment&) = delete;

    Platform::QtDispatcher& Dispatcher() { return dispatcher_; }
    // The recording message boxes; null without quietBoxes.
    Platform::HeadlessUiHooks* Boxes() const { return boxes_; }

private:
    Platform::QtDispatcher dispatcher_;
    Platform::HeadlessUiHooks* boxes_ = nullptr;
    std::unique_ptr<Platform::UiHooks> previousUi_;
};

}  // namespace TestSupport
