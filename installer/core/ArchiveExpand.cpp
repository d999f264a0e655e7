#include "installer/core/ArchiveExpand.h"

#include "installer/core/FileOps.h"
#include "installer/core/Paths.h"

#include <cerrno>
#include <mutex>

namespace Installer {

namespace {
std::mutex g_mutex;
ArchiveExtractor g_extractor;
} // namespace

void SetArchiveExtractor(ArchiveExtractor extractor)
{
    std::lock_guard lock(g_mutex);
    g_extractor = std::move(extractor);
}

int ExpandArchive(std::string_view archivePath, std::string_view targetFolder, int& error, std::string* detail)
{
    constexpr int Failed = -492;
    error = 0;
    ArchiveExtractor extractor;
    {
        std::lock_guard lock(g_mutex);
        extractor = g_extractor;
    }
    if (!extractor) {
        error = ENOSYS;
        if (detail)
            *detail = "no archive extractor";
        return Failed;
    }
    int err = 0;
    const int made = CreateFolderChain(targetFolder, true, err);
    if (made != 0 && made != Code::FolderExists) {
        error = err;
        return Failed;
    }
    const auto archive = NativePath(archivePath);
    const auto target = NativePath(WithoutTrailingSeparator(targetFolder));
    if (!archive || !target) {
        error = EILSEQ;
        return Failed;
    }
    const ExtractOutcome outcome = extractor(*archive, *target);
    if (detail)
        *detail = outcome.detail;
    if (outcome.status != 0) {
        error = outcome.status;
        return Failed;
    }
    return 0;
}

} // namespace Installer
