// The fixture of the engine tests: a package made here from the installer program, our own
// archive and install description, an install folder in the sandbox HOME, a manual clock,
// scripted message boxes and a recording progress sink.
#pragma once

#include "installer/core/Crc32.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Messages.h"
#include "installer/core/Package.h"
#include "installer/core/StampSlot.h"
#include "installer/core/Workers.h"
#include "platform/Clock.h"
#include "tests/installer/Sandbox.h"
#include "tests/support/ArchiveWriter.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <vector>

namespace InstallerTest {

namespace fs = std::filesystem;
using TestSupport::ArchiveItem;

class RecordingSink : public Installer::ProgressSink {
public:
    void Status(int id) override { Add("status " + std::to_string(id)); }
    void DetailId(int id) override { Add("detail " + std::to_string(id)); }
    void DetailText(const std::string& text) override
    {
        Add("text " + text);
        if (onText)
            onText(text);
    }
    void End(int code) override
    {
        std::lock_guard lock(mutex_);
        ends.push_back(code);
    }
    std::vector<std::string> Events() const
    {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool Saw(const std::string& e) const
    {
        const auto ev = Events();
        return std::find(ev.begin(), ev.end(), e) != ev.end();
    }
    std::vector<int> ends;
    std::function<void(const std::string&)> onText;

private:
    void Add(std::string e)
    {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

class EngineFixture : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        Platform::Clock::Install(&clock);
        Installer::InstallBoxes(&boxes);
        install = home + "/Apps/Karvel";
        guid = "{5A1D-TEST}";
        ResetState();
        Installer::State().UserName = "tester";
        moduleLog = work + "module.log";
        Set("VN_MODULE_LOG", moduleLog);
    }
    void TearDown() override
    {
        Installer::InstallBoxes(nullptr);
        Platform::Clock::Install(nullptr);
        Installer::State().Reset();
        Sandbox::TearDown();
    }

    // The state of a fresh run with the package, the description and the install folder of the
    // fixture.
    void ResetState()
    {
        auto& s = Installer::State();
        s.Reset();
        s.ProgramPath = work + "package";
        s.SetupIniPath = Installer::TempFolder() + "Setup.ini";
        s.ArchivePath = Installer::TempFolder() + "InsPm.dat";
        s.InstallFolder = install;
        s.InstallGuid = guid;
    }

    static std::string BaseIni(const std::string& copyBase = "InstFileCopyGo=1\r\nInstFileWriteNg=3\r\n",
                               const std::string& more = "")
    {
        return "[Vensar-Init]\r\nInstPgmName=Karvel\r\nInstallGUID={5A1D-TEST}\r\nInstVerMajor=2\r\nInstVerMinor=10\r\n"
               "[Vensar-Copy-Base]\r\nInstFolderNext=Apps\\Karvel\r\n"
               + copyBase + "[Vensar-UnInstall]\r\nUnInstallSetup=1\r\nUnInstallDspName=Karvel\r\n" + more;
    }

    static std::vector<ArchiveItem> DefaultFiles()
    {
        return {{"bin/karvel", "program"},       {"data/a.txt", "a-new"}, {"data/b.txt", "b-new"},
                {"data/sub/c.txt", "c-new"},     {"readme.txt", "readme-new"}, {"zz-last.txt", "last-new"}};
    }

    // Builds the package: the installer program, the archive (with the program again as
    // instAbYzk), the install description and `extra` resources; slot 1 stamped.
    void BuildPackage(const std::string& ini, std::vector<ArchiveItem> files = DefaultFiles(),
                      std::map<std::uint32_t, std::string> extra = {}, bool with501 = true)
    {
        files.push_back({"instAbYzk", ReadFile(INSTALLER_PROGRAM)});
        TestSupport::WriteArchive(work + "payload.tgz", TestSupport::ArchiveFormat::TarGz, files);
        BuildPackageWith(ini, ReadFile(work + "payload.tgz"), std::move(extra), with501);
    }

    // The same with an archive made by the test.
    void BuildPackageWith(const std::string& ini, const std::string& archive,
                          std::map<std::uint32_t, std::string> extra = {}, bool with501 = true)
    {
        if (with501)
            extra[501] = archive;
        extra[502] = ini;
        int err = 0;
        ASSERT_EQ(Installer::WritePackage(packageHost, Installer::State().ProgramPath, extra, err), 0);
        ASSERT_EQ(Installer::WriteStampSlot(Installer::State().ProgramPath, 1, 2, Installer::Crc32(archive)), 0);
        WriteFile(Installer::State().SetupIniPath, ini);
        Installer::State().ProgramPath = Installer::State().ProgramPath;
    }

    int RunInstall(Installer::ShortcutMaker* shortcuts = nullptr)
    {
        sink = std::make_unique<RecordingSink>();
        if (onText)
            sink->onText = onText;
        {
            auto t = Installer::StartInstallWorker(*sink, shortcuts);
        }
        EXPECT_EQ(sink->ends.size(), 1u);
        return sink->ends.empty() ? 0 : sink->ends.back();
    }

    int RunUninstall()
    {
        sink = std::make_unique<RecordingSink>();
        Installer::State().ClearAbort();
        {
            auto t = Installer::StartUninstallWorker(*sink);
        }
        EXPECT_EQ(sink->ends.size(), 1u);
        return sink->ends.empty() ? 0 : sink->ends.back();
    }

    // Names, types, modes, mtimes and contents of everything below `root` (a folder's mtime
    // changes whenever an entry is added or removed, so folders count by name and mode).
    static std::map<std::string, std::string> TreeHash(const std::string& root)
    {
        std::map<std::string, std::string> out;
        if (!fs::exists(root))
            return out;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            struct stat st{};
            lstat(it->path().c_str(), &st);
            std::ostringstream d;
            d << std::oct << st.st_mode << std::dec;
            if (!S_ISDIR(st.st_mode))
                d << " " << st.st_mtime;
            if (S_ISREG(st.st_mode))
                d << " " << ReadFile(it->path());
            out[it->path().string().substr(root.size())] = d.str();
        }
        return out;
    }

    std::vector<std::string> ModuleCalls() const
    {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(moduleLog));
        for (std::string l; std::getline(in, l);)
            lines.push_back(l.substr(l.find(' ') + 1));  // without the pid
        return lines;
    }

    std::string DataFolder() const { return home + "/.local/share/LW-Vensar/" + guid; }

    Platform::ManualClock clock;
    Installer::HeadlessBoxes boxes;
    std::unique_ptr<RecordingSink> sink;
    std::function<void(const std::string&)> onText;
    std::string install, guid, moduleLog;
    // The program a package is built on: the installer itself, or any program that carries the
    // stamp slots (a run reads the package's resources and slots, never runs its program).
    std::string packageHost = INSTALLER_PROGRAM;
};

} // namespace InstallerTest
