// The installer's registry: a small store of keys and values in place of the system
// registry, kept per user in $XDG_CONFIG_HOME/LW-Vensar/registry/ (mode 0700) as one ini file
// per root: HKLM.ini, HKCU.ini and HKU.ini (0600). A section holds one key path (matched
// without regard to ASCII case; '\' separates subkeys); each line is `name=sz:<text>` or
// `name=bin:<hex>`, texts in UTF-8 with '\' escapes for '\', '=', ';', '[', ']' and control
// characters. Every change rereads and rewrites the file atomically under an exclusive lock.
// Names and texts are code page 932 at this interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Installer {

enum class RegRoot { LocalMachine = 1, CurrentUser = 2, Users = 3 };

// The root of a one-character code of the install description: '1' HKLM, '2' HKCU, else HKU.
RegRoot RootOfCode(char code);

// The store's folder (native).
std::string RegistryFolder();

// Sets one value; false when the store cannot be written (a key that cannot be opened is
// passed over by the callers).
bool WriteRegistryString(RegRoot root, std::string_view subkey, std::string_view name, std::string_view data);
bool WriteRegistryBinary(RegRoot root, std::string_view subkey, std::string_view name, std::string_view data);

struct RegValue {
    bool binary = false;
    std::string data;
};
// The value, or none when the key or the value is missing.
std::optional<RegValue> ReadRegistryValue(RegRoot root, std::string_view subkey, std::string_view name);

enum class RegWrite {
    Written,
    Skipped,      // a key that cannot be opened: an empty key, or a key, name or text without a UTF-8 form
    StoreFailed,  // the store's folder or file cannot be written (errno says why)
};
RegWrite SetRegistryValue(RegRoot root, std::string_view subkey, std::string_view name, const RegValue& value);
// Removes one value (and a key left without values); false when the store cannot be written.
bool DeleteRegistryValue(RegRoot root, std::string_view subkey, std::string_view name);

// The values an installation writes, each remembered with what it replaced, so that a step
// that fails later puts the store back as it was.
class RegistryJournal {
public:
    RegWrite Write(RegRoot root, std::string_view subkey, std::string_view name, const RegValue& value);
    // Puts back every value written, newest first (a value that was not there goes again).
    // False (errno set to the first failure's) when the store did not take every one back.
    bool Undo();

    struct Change {
        RegRoot root;
        std::string subkey, name;
        std::optional<RegValue> before;
    };
    // The values written, oldest first, with what each replaced (for a roll-back kept on disk).
    const std::vector<Change>& Changes() const { return changes_; }

private:
    std::vector<Change> changes_;
};

// Deletes the key with all its subkeys. An empty subkey deletes nothing. False (errno set) when
// the store holds the key and cannot be written; a missing store or key is no failure.
bool DeleteRegistryTree(RegRoot root, std::string_view subkey);

// The key paths below `subkey` that hold values (tests, the uninstall check).
std::vector<std::string> RegistryKeys(RegRoot root);

} // namespace Installer
