// Paths inside the installer.
//
// A path is a code page 932 text with '/' as its separator; only the file layer turns it into
// a native (UTF-8) path, through Platform::Fs::Native. The install description separates
// folders with '\': SetupPath turns each single-byte '\' into '/' and leaves a
// 0x5C trail byte of a double-byte character alone. Every path must stay below MaxPath bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Installer {

// Paths of MaxPath bytes or more are refused.
constexpr std::size_t MaxPath = 192;

// The path with each single-byte '\' turned into '/'.
std::string SetupPath(std::string_view text);

// The text with the ASCII letters a-z upper-cased; both bytes of a double-byte character
// stay as they are.
std::string UpperAscii(std::string_view text);

// Position of the last '/' (or '\') that is followed by another character; npos when none.
std::size_t FindLastSeparator(std::string_view path);

// The text after the last separator; nullopt when the path is empty, holds no separator or
// ends with one.
std::optional<std::string> FileNamePart(std::string_view path);

// The path without a trailing separator (the root "/" stays).
std::string WithoutTrailingSeparator(std::string_view path);
// The path with exactly one trailing separator.
std::string WithTrailingSeparator(std::string_view path);

// 1 when the path may name a folder (or group) below its parent: '/' separates; ':' is refused
// everywhere (there are no drives), as are '"', '*', '<', '>', '?', '|', a doubled separator,
// "." and ".." components and bytes below 0x20. 0 otherwise.
int IsValidFolderPath(std::string_view path);

// The native form of a path; nullopt when it has no UTF-8 form.
std::optional<std::string> NativePath(std::string_view path);
// The code page 932 form of a native path; nullopt when it has none.
std::optional<std::string> Cp932Path(std::string_view native);

// Removes the file of a path, if there is one; a failure is not an error (nothing to clean up).
void RemoveFile(std::string_view path);
// The same where a file left behind matters: true when the file is gone (or was never there),
// false with errno set when it stays.
bool RemoveFileReporting(std::string_view path);

// The folder part of a path (before its last separator); the path itself when it has none.
std::string FolderOf(std::string_view path);
// Orders paths for removal: the deepest first, so that a folder comes after everything in it.
void SortDeepestFirst(std::vector<std::string>& paths);

} // namespace Installer
