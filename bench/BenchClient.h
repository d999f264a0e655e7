// The program folder of the benchmarks that start the whole client.
#pragma once

#include "bench/BenchQt.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "tools/skingen/SkinGen.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace BenchQt {

// Copies the pattern library (beside the benchmark, or in the build's stage folder) into
// `folder`.
inline void CopyPatternLibrary(const std::string& folder)
{
    for (const auto& place : {Self() / "libbregexp.so", Self().parent_path() / "stage" / "libbregexp.so"})
        if (std::filesystem::exists(place)) {
            std::filesystem::copy_file(place, folder + "libbregexp.so");
            break;
        }
}

// A fresh temporary program folder that KARVEL_ROOT names while it lives: the skin, the pattern
// library and `characters` registered ones (c0.chara/, c1.chara/...) at 127.0.0.1:port. No
// updater or wizard is started meanwhile.
class TClientFolder {
public:
    TClientFolder(const std::string& prefix, int characters, int port)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        path_ = std::string(mkdtemp(pattern.data())) + "/";
        setenv("KARVEL_ROOT", path_.c_str(), 1);
        CopyPatternLibrary(path_);
        SkinGen::WriteSkin(path_ + "Skins/Default");
        for (int i = 0; i < characters; ++i) {
            const std::string folder = path_ + "c" + std::to_string(i) + ".chara/";
            std::filesystem::create_directories(folder);
            std::ofstream(folder + ".qorrc") << "ID\r\n127.0.0.1 " << port << "\r\n";
        }
        Qor::TFormMain::SetProgramLauncher([](const std::string&, const std::vector<std::string>&) { return true; });
    }
    ~TClientFolder()
    {
        Qor::TFormMain::SetProgramLauncher(nullptr);
        unsetenv("KARVEL_ROOT");
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TClientFolder(const TClientFolder&) = delete;
    TClientFolder& operator=(const TClientFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace BenchQt
