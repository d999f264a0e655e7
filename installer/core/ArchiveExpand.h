// Expanding the install archive (a pax tar with gzip and UTF-8 names) into the work folder.
//
// The expansion is the platform's shared safe extractor: regular files and folders only,
// relative names without "..", no links, devices or FIFOs, everything opened below the target
// without following links, files created exclusively; a refused archive leaves nothing. On
// top of it the installer refuses an archive with a name that has no code page 932 form, and
// gives each file its archive mode masked to 0755 (readable by its owner).
#pragma once

#include <string>
#include <string_view>

namespace Installer {

// Expands `archivePath` into `targetFolder` (made with its parents when missing): 0, or -492
// with the extractor's status number in `error` (1 unreadable, 2 refused, 3 too large, 4 not
// written, 6 a name without a code page 932 form); for 4, `systemError` gets the system's error
// (a full disk).
int ExpandArchive(std::string_view archivePath, std::string_view targetFolder, int& error,
                  std::string* detail = nullptr, int* systemError = nullptr);

} // namespace Installer
