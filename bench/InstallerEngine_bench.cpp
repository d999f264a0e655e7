// The install run end to end (archive check and expansion, snapshots with backup, the copy,
// the uninstall data) of a package of 5,000 files and 50 MB, into an empty and into a full
// install folder, and the uninstall that follows. The clock is a manual one, so the run's own
// pauses (1 s before the expansion, 1 s after the copy, 2 s before the uninstall) cost nothing.
#include "installer/core/Crc32.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Package.h"
#include "installer/core/StampSlot.h"
#include "installer/core/SystemInfo.h"
#include "installer/core/Workers.h"
#include "platform/Clock.h"
#include "tests/support/ArchiveWriter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Discards status and detail reports and keeps only the code passed to End. The benchmarks treat 1
// as success.
class NullSink : public Installer::ProgressSink {
public:
    void Status(int) override {}
    void DetailId(int) override {}
    void DetailText(const std::string&) override {}
    // Stays 0 if the worker never calls End, so such a run also counts as a failure.
    void End(int code) override { end = code; }
    int end = 0;
};

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Built once and shared by the three benchmarks. It creates a temporary base folder and points
// HOME, the XDG folders and TMPDIR into it, so that the installer writes only there. It installs
// the manual clock and writes the package that every run installs from.
struct Setup {
    Setup()
    {
        // TMPDIR is read here before it is replaced with the sandbox's own tmp folder below. When
        // it is unset or empty, /tmp is used.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/karvel-engine-bench-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, which is why the pattern is passed as writable
        // data.
        base = mkdtemp(pattern.data());
        home = base + "/home";
        fs::create_directories(home);
        fs::create_directories(base + "/tmp");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("TMPDIR", (base + "/tmp").c_str(), 1);
        // The clock stays installed until the destructor removes it, before the folders are
        // deleted.
        Platform::Clock::Install(&clock);

        // 5,000 files of 10,000 bytes in 100 folders.
        std::vector<TestSupport::ArchiveItem> items;
        // The index modulo 100 picks the folder, so each of the 100 folders gets 50 files. 5,000
        // files of 10,000 bytes make 50,000,000 bytes.
        for (int i = 0; i < 5000; ++i) {
            std::string body(10000, '\0');
            for (std::size_t k = 0; k < body.size(); ++k)
                body[k] = static_cast<char>((k * 31 + static_cast<std::size_t>(i) * 7) & 0xFF);
            items.push_back({"part" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".dat", body});
        }
        items.push_back({"instAbYzk", ReadAll(INSTALLER_PROGRAM)});
        TestSupport::WriteArchive(base + "/payload.tgz", TestSupport::ArchiveFormat::TarGz, items);
        const std::string archive = ReadAll(base + "/payload.tgz");
        // Kept in iniText so that Prepare can write the same setup text again before every
        // install.
        const std::string ini = "[Vensar-Init]\r\nInstallGUID={BENCH}\r\n[Vensar-Copy-Base]\r\nInstFileCopyGo=1\r\n"
                                "InstFileWriteNg=3\r\n[Vensar-UnInstall]\r\nUnInstallSetup=1\r\nUnInstallDelAll=\r\n";
        package = base + "/package";
        int err = 0;
        Installer::WritePackage(INSTALLER_PROGRAM, package, {{501, archive}, {502, ini}}, err);
        // The CRC-32 of the archive bytes, exactly as embedded in the package, goes into stamp
        // slot (1, 2).
        Installer::WriteStampSlot(package, 1, 2, Installer::Crc32(archive));
        iniText = ini;
        install = home + "/Apps/Bench";
    }
    ~Setup()
    {
        Platform::Clock::Install(nullptr);
        Installer::RemoveTempFolder();
        fs::remove_all(base);
    }
    // Resets the shared installer state and points it at the package, the temporary setup and
    // archive paths, and the install folder. It then writes Setup.ini again, so every install
    // starts from the same inputs.
    void Prepare()
    {
        auto& s = Installer::State();
        s.Reset();
        s.ProgramPath = package;
        s.SetupIniPath = Installer::TempFolder() + "Setup.ini";
        s.ArchivePath = Installer::TempFolder() + "InsPm.dat";
        s.InstallFolder = install;
        s.InstallGuid = "{BENCH}";
        std::ofstream(s.SetupIniPath, std::ios::binary) << iniText;
    }
    int Install()
    {
        Prepare();
        NullSink sink;
        Installer::InstallWorker(sink, nullptr);
        return sink.end;
    }
    // Relies on the state left by a preceding Install. It clears the aborted flag and looks up the
    // uninstall data folder by the same GUID.
    int Uninstall()
    {
        auto& s = Installer::State();
        s.InstallAborted = false;
        s.UninstallDataFolder = Installer::UninstallDataFolderFor("{BENCH}");
        NullSink sink;
        Installer::UninstallWorker(sink);
        return sink.end;
    }
    // Also removes the LW-Vensar data and config folders, so that the next install finds neither
    // files nor uninstall data from an earlier run.
    void Clear()
    {
        fs::remove_all(install);
        fs::remove_all(home + "/.local/share/LW-Vensar");
        fs::remove_all(home + "/.config/LW-Vensar");
    }

    Platform::ManualClock clock;
    std::string base, home, package, iniText, install;
};

// A function-local static, built by whichever benchmark runs first and destroyed at program exit.
Setup& TheSetup()
{
    static Setup s;
    return s;
}

void BM_InstallIntoEmpty(benchmark::State& state)
{
    Setup& s = TheSetup();
    for (auto _ : state) {
        state.PauseTiming();
        s.Clear();
        state.ResumeTiming();
        if (s.Install() != 1)
            state.SkipWithError("install failed");
    }
}

// The install before the loop is not measured; every timed install then copies over the files of
// the previous one.
void BM_InstallOverFull(benchmark::State& state)
{
    Setup& s = TheSetup();
    s.Clear();
    s.Install();
    for (auto _ : state) {
        if (s.Install() != 1)
            state.SkipWithError("install failed");
    }
}

// Only the uninstall is timed. The clear and the fresh install it needs happen with the clock
// paused.
void BM_Uninstall(benchmark::State& state)
{
    Setup& s = TheSetup();
    for (auto _ : state) {
        state.PauseTiming();
        s.Clear();
        s.Install();
        state.ResumeTiming();
        if (s.Uninstall() != 1)
            state.SkipWithError("uninstall failed");
    }
}

} // namespace

BENCHMARK(BM_InstallIntoEmpty)->Name("Install/5000files_50MB/emptyFolder")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_InstallOverFull)->Name("Install/5000files_50MB/fullFolder")->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Uninstall)->Name("Uninstall/5000files_50MB")->Unit(benchmark::kMillisecond)->Iterations(2);
