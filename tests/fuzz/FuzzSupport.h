// What the fuzz targets share: a program folder of their own (made once per process, removed
// at exit), the pattern library kept loaded, quiet message boxes, and the settings object.
// Every target is one LLVMFuzzerTestOneInput; a broken rule of the code under test ends the
// process with Violated, which libFuzzer and the replay test both count as a failure.
#pragma once

#include "client/config/ConfigEx.h"
#include "foundation/BRegexp.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Fuzz {

class Environment {
public:
    static Environment& Get()
    {
        static Environment* environment = new Environment;  // lives as long as the process
        return *environment;
    }

    Qor::classConfigEx& Config() { return *config_; }
    const std::string& Folder() const { return folder_; }

private:
    Environment()
    {
        keeper_ = std::make_unique<classBRegexp>();  // found beside the program before the folder moves
        std::string folder = (std::filesystem::temp_directory_path() / "karvel-fuzz-XXXXXX").string();
        if (!mkdtemp(folder.data()))
            std::abort();
        folder_ = folder + "/";
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(Get().folder_, ec);
        });
        Platform::Fs::SetProgramFolder(Platform::Fs::FromNative(folder_));
        auto hooks = std::make_unique<Platform::HeadlessUiHooks>();
        hooks->quiet = true;
        Platform::InstallUiHooks(std::move(hooks));
        config_ = std::make_unique<Qor::classConfigEx>();
        config_->SaveOnDestroy = false;
    }

    std::unique_ptr<classBRegexp> keeper_;
    std::string folder_;
    std::unique_ptr<Qor::classConfigEx> config_;
};

// A rule of the code under test does not hold for this input.
[[noreturn]] inline void Violated(const char* rule, std::string_view detail = {})
{
    std::fprintf(stderr, "fuzz: %s\n%.*s\n", rule, static_cast<int>(std::min<std::size_t>(detail.size(), 2000)),
                 detail.data());
    std::abort();
}

// The input cut into parts at a separator byte (lines, or fields of a target).
inline std::vector<std::string> Split(std::string_view data, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = data.find(separator, start);
        parts.emplace_back(data.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace Fuzz
