// Launchers: the shortcut items of the install description as desktop entries
// (Desktop Entry 1.5), one file per item, link folder + "/" + Name + ".desktop".
#pragma once

#include "installer/core/InstallerState.h"
#include "installer/core/SetupIni.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Installer {

// A command line split as Windows splits one: blanks separate, double quotes group, and
// backslashes are literal unless they precede a double quote.
std::vector<std::string> SplitWindowsCommandLine(std::string_view text);

// One argument of an Exec line, quoted by the desktop entry rules ('"', '`', '$' and '\'
// escaped inside the quotes, '%' doubled), before the string escaping of the file.
std::string QuoteExecArgument(std::string_view utf8);

// A value of a desktop entry with '\', line breaks and tabs escaped.
std::string EscapeEntryValue(std::string_view utf8);

// The working folder of an item's Work value (empty: none).
std::string WorkingFolder(std::string_view work, std::string_view installFolder);

// The text of the entry of one item (UTF-8), or none when the item cannot be written: an empty
// name, one holding '/', a backslash of its own or a line break, or a text without a UTF-8 form.
std::optional<std::string> DesktopEntryText(const SetupIni::ShortcutItem& item, std::string_view installFolder);

// Writes the entry of one item into `folder` (code page 932) with `mode`; false when skipped.
bool WriteLauncher(const SetupIni::ShortcutItem& item, const std::string& folder, std::string_view installFolder,
                   unsigned mode);

// The launchers of the description at State().SetupIniPath, for State()'s choices. It notes
// the files and folders it made, and before it replaces a launcher (an earlier installation's,
// perhaps edited by the user) it keeps a copy of it as it is (bytes, mode and times) with the
// roll-back of the installation's data, for NoteRollBack.
class DesktopLaunchers final : public ShortcutMaker {
public:
    bool CreateDesktopShortcuts() override;
    bool CreateGroupShortcuts() override;
    bool CreateStartUpShortcuts() override;
    void NoteRollBack(RollbackJournal& journal) override;

private:
    bool MakeFamily(SetupIni::Family family, const std::string& folder, unsigned mode);
    bool Fail(const std::string& folder, int error);
    // Copies the launcher as it is now to `copy`; errno set when it cannot.
    static bool KeepAsItIs(const std::string& file, const std::string& copy);

    struct Replaced {
        std::string file, copy;  // code page 932
    };
    std::vector<std::string> madeFiles_, madeFolders_;
    std::vector<Replaced> replaced_;
};

} // namespace Installer
