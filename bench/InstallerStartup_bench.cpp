// The installer's start-up checks on a package of Karvel's size (a 40 MB archive resource),
// as the setup and the preview run them, and the launchers of one program group.
#include "installer/core/Crc32.h"
#include "installer/core/InstallerState.h"
#include "installer/core/Launchers.h"
#include "installer/core/Package.h"
#include "installer/core/StampSlot.h"
#include "installer/core/Startup.h"
#include "installer/core/SystemInfo.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>

namespace fs = std::filesystem;

namespace {

// Each benchmark builds its own sandbox, with the environment redirected as in the other installer
// benchmarks, and a package whose archive and setup text carry their checksums.
struct Sandbox {
    Sandbox()
    {
        // The sandbox replaces TMPDIR: the next one starts from the first one's folder.
        static const fs::path root = fs::temp_directory_path();
        std::string pattern = (root / "karvel-startup-bench-XXXXXX").string();
        base = mkdtemp(pattern.data());
        home = base + "/home";
        fs::create_directories(home);
        fs::create_directories(base + "/tmp");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("TMPDIR", (base + "/tmp").c_str(), 1);
        // 40u << 20 is 41,943,040 bytes. Seed 7 makes the same bytes on every run.
        std::string archive(40u << 20, '\0');
        std::mt19937 rng(7);
        for (auto& c : archive)
            c = static_cast<char>(rng());
        const std::string ini = "[Vensar-Init]\r\nInstPgmName=Karvel\r\nInstallGUID={BENCH}\r\nInstVerMajor=1\r\n"
                                "[Vensar-Copy-Base]\r\nInstFolderBase=4\r\nInstFolderNext=Karvel\r\n"
                                "[Vensar-StartMenu]\r\nInstStartGroupName=Karvel\r\nInstStartItemCount=20\r\n";
        package = base + "/KarvelSetup";
        int err = 0;
        // The archive and the setup text become entries 501 and 502 of the package.
        Installer::WritePackage(INSTALLER_PROGRAM, package, {{501, archive}, {502, ini}}, err);
        Installer::WriteStampSlot(package, 1, 2, Installer::Crc32(archive));
        Installer::WriteStampSlot(package, 1, 3, 40);
        // The CRC-32 of the setup text goes into slot (2, 2), next to the archive's CRC-32 in slot
        // (1, 2).
        Installer::WriteStampSlot(package, 2, 2, Installer::Crc32(ini));
    }
    ~Sandbox()
    {
        Installer::RemoveTempFolder();
        // With an error code the removal cannot throw from the destructor.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
    std::string base, home, package;
};

void BM_StartupChecks(benchmark::State& st)
{
    Sandbox sb;
    const bool preview = st.range(0) != 0;
    // Each iteration starts from reset state and ends with StartupCleanUp, so no run sees
    // temporary files left by the one before.
    for (auto _ : st) {
        Installer::State().Reset();
        Installer::State().ProgramPath = sb.package;
        benchmark::DoNotOptimize(Installer::RunInstallChecks(preview));
        Installer::StartupCleanUp();
    }
}
BENCHMARK(BM_StartupChecks)->Arg(0)->Arg(1)->ArgNames({"preview"})->Unit(benchmark::kMicrosecond);

void BM_GroupLaunchers(benchmark::State& st)
{
    Sandbox sb;
    std::string ini = "[Vensar-StartMenu]\r\nInstStartItemCount=20\r\n";
    for (int i = 1; i <= 20; ++i) {
        const std::string n = std::to_string(i);
        // Item numbers are padded to two digits. For i = 7 this writes InstStartItem07_Name=Item
        // 7, followed by an object path with backslashes and a command with a quoted space and a
        // percent sign.
        ini += "InstStartItem" + std::string(i < 10 ? "0" : "") + n + "_Name=Item " + n + "\r\n";
        ini += "InstStartItem" + std::string(i < 10 ? "0" : "") + n + "_Obj=bin\\prog" + n + "\r\n";
        ini += "InstStartItem" + std::string(i < 10 ? "0" : "") + n + "_Cmd=--opt \"a b\" 50%\r\n";
    }
    const std::string iniPath = Installer::TempFolder() + "Setup.ini";
    {
        std::FILE* f = std::fopen(iniPath.c_str(), "wb");
        std::fwrite(ini.data(), 1, ini.size(), f);
        std::fclose(f);
    }
    // The state is set once; every iteration creates the same 20 launchers from it, hence 20 items
    // per iteration.
    auto& s = Installer::State();
    s.Reset();
    s.SetupIniPath = iniPath;
    s.GroupName = "Karvel";
    s.InstallFolder = sb.home + "/.local/share/Karvel";
    Installer::DesktopLaunchers launchers;
    for (auto _ : st)
        launchers.CreateGroupShortcuts();
    st.SetItemsProcessed(st.iterations() * 20);
}
BENCHMARK(BM_GroupLaunchers)->Unit(benchmark::kMicrosecond);

} // namespace
