// The roll-back of a failed install, kept on disk with the installation's data in
// `<data>/.rollback/`: the copies it puts back from (`back/`: the install folder's files the
// run replaced; `data/`: the earlier uninstall data; `launchers/`: the launchers it replaced) and, once it begins, its `journal` of what
// to do. Every action can be done again, so a run killed while it rolls back leaves a journal
// that the next run carries out before anything else. A folder without a journal is what a run
// killed before any roll-back left: it goes, unless it holds the note of a copy whose uninstall
// data were never recorded (that copy is taken back first).
#pragma once

#include "installer/core/InstallerState.h"
#include "installer/core/Registry.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace Installer {

// The key of [Vensar-UnInstall] in the uninstall data's setup.ini that holds the mark of the run
// that wrote them.
inline constexpr const char* RunMarkKey = "InstRunMark";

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
    // Writes the same as the note of what takes back a copy under way (`pending`), with the
    // run's mark, which the run also writes into the uninstall data's setup.ini. A run killed
    // before its uninstall data held that mark is taken back by the next run from this note;
    // once they hold it, the installation stands and the note goes. 0 or the system error.
    int CommitPending(const std::string& mark);
    // Reads the journal a killed run left; false when there is none.
    bool Load();
    // Reads the journal, or the note of a copy under way with its mark; false when there is none.
    bool LoadFile(bool pending, std::string* mark);
    // Carries out every action; what cannot be done is noted in `failure`. When everything was
    // done the folder goes; else it stays, with the copies, for a later run.
    void Run(StepFailure& failure);

private:
    int Write(const std::string& name, const std::string& firstLine);
    friend void FinishRollback(const std::string& dataFolder, std::string* keptAside);

    std::string dataFolder_;
    std::string held_;  // the private folder of the run that wrote the note
    std::vector<std::vector<std::string>> actions_;
};

// At the start of a run: carries out a roll-back a killed run left, or takes back the copy of a
// run killed before its uninstall data recorded it (its `pending` note), or removes what a run
// killed once they recorded it left. A roll-back that still cannot be finished is set aside to
// `<data>.kept-XXXXXX` (its copies kept, its journal no longer carried out) and named in
// `keptAside`, so that nothing of it is done over a later installation.
void FinishRollback(const std::string& dataFolder, std::string* keptAside = nullptr);

// Removes the note of a copy under way (RollbackJournal::CommitPending), keeping the copies: the
// uninstall data will not carry its mark.
void DropPendingNote(const std::string& dataFolder);

// Removes the roll-back folder of a run that needs it no more.
void DiscardRollback(const std::string& dataFolder);

} // namespace Installer
