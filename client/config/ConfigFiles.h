// What the settings stores of the Config folder (Karvel.ini with its list files, and
// PosMemory.ini) share: the folder itself, the words their booleans are written with, a
// broken file set aside, and the last write when a store goes.
#pragma once

#include "foundation/CommentIniFile.h"
#include "foundation/Constants.h"
#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <cstdio>
#include <exception>
#include <string>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Qor::ConfigFiles {

// The program folder and its Config folder (each ending with a backslash). The Config folder
// is created when missing; a failure shows at the first write into it.
inline void OpenConfigFolder(std::string& programFolder, std::string& configFolder)
{
    programFolder = Platform::Fs::ProgramFolder();
    configFolder = programFolder + ::ConfigFolder;
    if (!Platform::Fs::IsDirectory(configFolder))
        Platform::Fs::MakeDirectories(configFolder);
}

// A settings file larger than any of ours could be, or holding a byte no text holds (NUL and
// the control characters but TAB, CR, LF and the end-of-file mark), or one that exists and
// cannot be read (a folder in its place is left to the reader, which fails): it is renamed to <file>.broken (replacing an older one) and the player is
// told, so that the defaults take its place and nothing is overwritten unseen. Throws
// Exception when it cannot be moved aside.
inline void SetAsideIfBroken(const std::string& path)
{
    constexpr std::size_t kMaxBytes = 1u << 20;
    const std::string native = Platform::Fs::Native(path);
    const int fd = ::open(native.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT)
        return;
    bool broken = fd < 0;
    if (!broken) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd);
            return;  // a folder is no settings file: reading it fails as it should
        }
        if (!S_ISREG(st.st_mode) || static_cast<unsigned long long>(st.st_size) > kMaxBytes) {
            broken = true;
        } else {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0)
                    broken = true;
                if (n <= 0)
                    break;
                for (ssize_t i = 0; i < n && !broken; ++i) {
                    const auto c = static_cast<unsigned char>(buffer[i]);
                    broken = c < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != 0x1A;
                }
                if (broken)
                    break;
            }
        }
        ::close(fd);
    }
    if (!broken)
        return;
    const std::string aside = path + ".broken";
    auto text = [](const char* utf8) { return Platform::Cp932::FromUtf8OrThrow(utf8); };
    if (std::rename(native.c_str(), Platform::Fs::Native(aside).c_str()) != 0)
        throw Exception(text("設定ファイル ") + Platform::Fs::Shown(path) + text(" は壊れているか読み込めず、") + Platform::Fs::Shown(aside)
                        + text(" へ移すこともできませんでした。"));
    Platform::Ui().ShowMessage(text("設定ファイル\n") + Platform::Fs::Shown(path) + text("\nは壊れているか読み込めないため、\n") + Platform::Fs::Shown(aside)
                                   + text("\nとして残し、初期設定で始めます。"),
                               "Karvel", Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
}

// Our settings files write their booleans as "on" and "off".
inline void UseOnOffWords(classCommentIniFile& ini)
{
    ini.TrueWord = "on";
    ini.FalseWord = "off";
}

// The write of a store that goes. Nobody is left to tell of a failure at exit but the
// console.
template <class Write>
void WriteAtExit(Write&& write)
{
    try {
        write();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", Platform::Cp932::ToDisplay(e.what()).c_str());
    }
}

} // namespace Qor::ConfigFiles
