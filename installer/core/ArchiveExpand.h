// Expanding the install archive into the work folder.
//
// The archive is a pax tar with gzip and UTF-8 names. The expansion itself is the shared safe
// extractor of the platform layer, reached through an ArchiveExtractor that the program
// installs at start-up (tests install their own): regular files and folders only, nothing
// outside the target, every name with a code page 932 form, modes masked to 0755; a refused
// archive leaves nothing behind.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace Installer {

struct ExtractOutcome {
    int status = 0;      // 0 expanded, otherwise the extractor's error number
    std::string detail;  // what went wrong (for logs)
};

// archive and target are native paths; the target folder exists.
using ArchiveExtractor = std::function<ExtractOutcome(const std::string& archive, const std::string& target)>;

// Installs the extractor for the process (an empty one removes it).
void SetArchiveExtractor(ArchiveExtractor extractor);

// Expands `archivePath` into `targetFolder` (made with its parents when missing): 0, or -492
// with the extractor's error number in `error` (also when no extractor is installed, or a
// path has no native form).
int ExpandArchive(std::string_view archivePath, std::string_view targetFolder, int& error,
                  std::string* detail = nullptr);

} // namespace Installer
