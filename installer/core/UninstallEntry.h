// What an installation leaves in the store and in its install description: the product's own
// values, the uninstall entry, and the rewritten Setup.ini that the uninstaller reads.
#pragma once

#include <string>

namespace Installer {

class RegistryJournal;

// The uninstall entry below HKLM\...\Uninstall\<GUID>. UninstallString is the command that
// uninstalls: "<uninstall-data>/vnuninst" -UnInstall/<GUID>, or the product's own program.
// 0, or the system error when the store could not be written (a value the store cannot take is
// passed over); the values written go through `journal` when given, so a caller can undo them.
int WriteUninstallEntry(const std::string& installFolder, RegistryJournal* journal = nullptr);

// The InstInfoReg values 01 to `count` of the install description, as binary values; answers
// as WriteUninstallEntry.
int WriteInfoRegValues(int count, RegistryJournal* journal = nullptr);

// Rewrites the keys of State().SetupIniPath with the wizard's choices: the item counts, the
// launcher folders used, the base folder and the bare file names of the uninstall modules.
int RewriteSetupIni();

// The DisplayVersion text of a version ("2-10", "2-10-5", "2"), empty without a major.
std::string DisplayVersion(const std::string& major, const std::string& minor, const std::string& build);

} // namespace Installer
