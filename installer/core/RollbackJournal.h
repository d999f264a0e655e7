// The roll-back of a failed install, kept on disk with the installation's data in
// `<data>/.rollback/`: the copies it puts back from (`back/`: the install folder's files the
// run replaced; `data/`: the earlier uninstall data; `launchers/`: the launchers it replaced) and, once it begins, its `journal` of what
// to do. Every action can be done again, so a run killed while it rolls back leaves a journal
// that the next run carries out before anything else. A folder without a journal is what a run
// killed before any roll-back left: it goes.
#pragma once

#include "installer/core/InstallerState.h"
#include "installer/core/Registry.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Installer {

class RollbackJournal {
public:
    explicit RollbackJournal(std::string dataFolder);

    std::string Folder() const { return dataFolder_ + "/.rollback"; }
    std::string BackupFolder() const { return Folder() + "/back/"; }
    std::string DataCopyFolder() const { return Folder() + "/data/"; }
    std::string LauncherCopyFolder() const { return Folder() + "/launchers/"; }

    // The actions, in the order they run.
    void PutBackValue(RegRoot root, const std::string& subkey, const std::string& name,
                      const std::optional<RegValue>& before);
    // The earlier uninstall data from DataCopyFolder(), or none (setup.ini, vnuninst, instcopy.list).
    void PutBackUninstallData(const std::array<bool, 3>& had);
    void RemoveFile(const std::string& path);
    void RestoreFile(const std::string& copy, const std::string& original);
    void RemoveTree(const std::string& folder);
    void RemoveEmptyFolder(const std::string& folder);
    // The same, and a folder that holds anything else stays without a failure.
    void RemoveFolderIfEmpty(const std::string& folder);

    // Writes the journal, after syncing the copies it names; 0 or the system error.
    int Commit();
    // Reads the journal a killed run left; false when there is none.
    bool Load();
    // Carries out every action; what cannot be done is noted in `failure`. When everything was
    // done the folder goes; else it stays, with the copies, for a later run.
    void Run(StepFailure& failure);

private:
    std::string dataFolder_;
    std::vector<std::vector<std::string>> actions_;
};

// At the start of a run: carries out a roll-back a killed run left, or removes what a run
// killed before its roll-back left. A roll-back that still cannot be finished is set aside to
// `<data>.kept-XXXXXX` (its copies kept, its journal no longer carried out) and named in
// `keptAside`, so that nothing of it is done over a later installation.
void FinishRollback(const std::string& dataFolder, std::string* keptAside = nullptr);

// Removes the roll-back folder of a run that needs it no more.
void DiscardRollback(const std::string& dataFolder);

} // namespace Installer
