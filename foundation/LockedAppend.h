// Appending records to a file that another process may take away to merge.
//
// The writer opens the file for appending, takes an exclusive flock on it and then checks that
// the path still names the file it opened: a reader that merges the file renames it first and
// locks the renamed file, so a writer that opened it just before the rename waits for the lock,
// sees that the path moved on and appends to the new file instead. Nothing is lost either way.
#pragma once

#include <string>
#include <string_view>

namespace LockedAppend {

// Appends the bytes to the native path (created with mode 0644 when missing) under the lock,
// in one write. False (errno set) when the file cannot be opened or written.
bool Append(const std::string& nativePath, std::string_view bytes);

}  // namespace LockedAppend
