#include "installer/core/RollbackJournal.h"

#include "installer/core/FileOps.h"
#include "installer/core/Paths.h"
#include "installer/core/SetupIni.h"
#include "installer/core/SystemInfo.h"
#include "installer/core/UninstallDataSet.h"
#include "platform/AtomicFile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <sys/file.h>
#include <unistd.h>

namespace Installer {

namespace {

std::string FieldText(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2 + 1);
    out += 'x';  // an empty field stays a field
    for (const unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::optional<std::string> FieldBytes(const std::string& text)
{
    if (text.empty() || text[0] != 'x' || text.size() % 2 != 1)
        return std::nullopt;
    auto nibble = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
    std::string out;
    for (std::size_t i = 1; i < text.size(); i += 2) {
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
}

std::string JournalPath(const std::string& folder) { return folder + "/journal"; }
std::string PendingPath(const std::string& folder) { return folder + "/pending"; }

// Whether a run holds its private folder `folder` (code page 932) locked: it still lives.
bool HeldByALiveRun(const std::string& folder)
{
    // This process's own earlier run is over: its note is for this run to finish.
    const auto native = NativePath(WithoutTrailingSeparator(folder));
    if (folder.empty() || !native || WithoutTrailingSeparator(folder) == WithoutTrailingSeparator(TempFolder()))
        return false;
    const int fd = ::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void SyncJournalFolder(const std::string& native)
{
    const int fd = ::open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

RollbackJournal::RollbackJournal(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}

void RollbackJournal::PutBackValue(RegRoot root, const std::string& subkey, const std::string& name,
                                   const std::optional<RegValue>& before)
{
    actions_.push_back({"value", std::to_string(static_cast<int>(root)), FieldText(subkey), FieldText(name), before ? "1" : "0",
                        before && before->binary ? "1" : "0", FieldText(before ? before->data : std::string())});
}

void RollbackJournal::PutBackUninstallData(const std::array<bool, 3>& had)
{
    actions_.push_back({"data", had[0] ? "1" : "0", had[1] ? "1" : "0", had[2] ? "1" : "0"});
}

void RollbackJournal::RemoveFile(const std::string& path) { actions_.push_back({"remove", FieldText(path)}); }

void RollbackJournal::RestoreFile(const std::string& copy, const std::string& original)
{
    actions_.push_back({"restore", FieldText(copy), FieldText(original)});
}

void RollbackJournal::RemoveTree(const std::string& folder) { actions_.push_back({"tree", FieldText(folder)}); }

void RollbackJournal::RemoveEmptyFolder(const std::string& folder) { actions_.push_back({"rmdir", FieldText(folder)}); }

void RollbackJournal::RemoveFolderIfEmpty(const std::string& folder) { actions_.push_back({"prune", FieldText(folder)}); }

int RollbackJournal::Write(const std::string& name, const std::string& firstLine)
{
    const auto native = NativePath(Folder());
    if (!native)
        return EILSEQ;
    // The folder is there when the run kept copies in it: then nothing changes on disk between
    // the failed step and the journal.
    if (ListFolder(Folder()) != 0) {
        int err = 0;
        const int made = CreateFolderChain(Folder(), true, err);
        if (made != 0 && made != Code::FolderExists)
            return err != 0 ? err : EIO;
    }
    std::string text = firstLine;
    for (const auto& action : actions_) {
        for (std::size_t i = 0; i < action.size(); ++i)
            text += (i ? " " : "") + action[i];
        text += '\n';
    }
    // The copies were written without syncs: they reach the disk before the journal that needs them.
    SyncFolder(Folder());
    if (!Platform::ReplaceFile(*native + "/" + name, text, 0600))
        return errno != 0 ? errno : EIO;
    SyncJournalFolder(*native);
    return 0;
}

int RollbackJournal::Commit()
{
    return Write("journal", std::string());
}

int RollbackJournal::CommitPending(const std::string& mark)
{
    // With the run's private folder, which the run holds locked while it lives: a later run
    // leaves the copy of a live run alone.
    return Write("pending", "mark " + FieldText(mark) + "\nheld " + FieldText(TempFolder()) + "\n");
}

bool RollbackJournal::Load()
{
    return LoadFile(false, nullptr);
}

bool RollbackJournal::LoadFile(bool pending, std::string* mark)
{
    actions_.clear();
    const auto native = NativePath(Folder());
    if (!native)
        return false;
    std::ifstream in(pending ? PendingPath(*native) : JournalPath(*native), std::ios::binary);
    if (!in)
        return false;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> action{std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
        if (action.size() == 2 && action[0] == "mark") {
            if (mark)
                *mark = FieldBytes(action[1]).value_or(std::string());
            continue;
        }
        if (action.size() == 2 && action[0] == "held") {
            held_ = FieldBytes(action[1]).value_or(std::string());
            continue;
        }
        if (!action.empty())
            actions_.push_back(std::move(action));
    }
    return true;
}

void RollbackJournal::Run(StepFailure& failure)
{
    const std::string store = Cp932Path(RegistryFolder()).value_or(RegistryFolder());
    StepFailure local;
    for (const auto& a : actions_) {
        auto field = [&](std::size_t i) { return i < a.size() ? FieldBytes(a[i]).value_or(std::string()) : std::string(); };
        auto flag = [&](std::size_t i) { return i < a.size() && a[i] == "1"; };
        const std::string& verb = a[0];
        // A path that does not read back names nothing to act on.
        if (verb != "value" && verb != "data" && field(1).empty())
            continue;
        if (verb == "value" && a.size() == 7 && (a[1] == "1" || a[1] == "2" || a[1] == "3")) {
            const auto root = static_cast<RegRoot>(a[1][0] - '0');
            errno = 0;
            const bool ok = flag(4) ? SetRegistryValue(root, field(2), field(3), RegValue{flag(5), field(6)}) != RegWrite::StoreFailed
                                    : DeleteRegistryValue(root, field(2), field(3));
            if (!ok)
                local.Note(store, errno);
        } else if (verb == "data" && a.size() == 4) {
            if (const int e = Installer::PutBackUninstallData(dataFolder_, DataCopyFolder(), {flag(1), flag(2), flag(3)}))
                local.Note(dataFolder_, e);
        } else if (verb == "remove" && a.size() == 2) {
            const std::string file = field(1);
            if (!RemoveFileReporting(file))
                local.Note(FolderOf(file), errno);
        } else if (verb == "restore" && a.size() == 3) {
            const std::string original = field(2);
            int err = 0;
            if (CopyFileKeepMode(field(1), original, err) != 0)
                local.Note(FolderOf(original), err);
        } else if ((verb == "tree" || verb == "rmdir" || verb == "prune") && a.size() == 2) {
            const std::string folder = field(1);
            int err = 0;
            if (verb == "tree")
                DeleteTree(folder, true, std::nullopt, err);
            const int r = Installer::RemoveFolder(folder, err);
            if (r != 0 && err != ENOENT && !(verb == "prune" && r == Code::FolderNotEmpty))
                local.Note(FolderOf(folder), err);
        }
    }
    if (local.Failed())
        failure.Note(local.folder, local.error);
    else
        DiscardRollback(dataFolder_);
}

void FinishRollback(const std::string& dataFolder, std::string* keptAside)
{
    RollbackJournal journal(dataFolder);
    if (ListFolder(journal.Folder()) != 0)
        return;
    // The copy of a run that still lives (another setup) is its own.
    {
        RollbackJournal note(dataFolder);
        if (note.LoadFile(true, nullptr) && HeldByALiveRun(note.held_))
            return;
    }
    if (!journal.Load()) {
        // No roll-back had begun. A copy whose uninstall data never recorded it (they do not
        // hold its mark) belongs to no installation: nothing could remove it later, so it is
        // taken back now. One they recorded is an installation: its note goes.
        std::string mark;
        if (!journal.LoadFile(true, &mark) || mark.empty()
            || SetupIni::Load(dataFolder + "/setup.ini").Text(Sections::UnInstall, RunMarkKey) == mark) {
            DiscardRollback(dataFolder);
            return;
        }
    }
    StepFailure failure;
    journal.Run(failure);
    if (!failure.Failed())
        return;
    // Still not possible: the copies are kept aside for the player, the journal no more run.
    const auto native = NativePath(journal.Folder());
    const auto base = NativePath(dataFolder + ".kept-XXXXXX");
    if (!native || !base)
        return;
    std::string aside = *base;
    if (::mkdtemp(aside.data()) == nullptr)
        return;
    if (::rename(native->c_str(), (aside + "/rollback").c_str()) != 0) {
        ::rmdir(aside.c_str());
        return;
    }
    ::unlink((aside + "/rollback/journal").c_str());
    ::unlink((aside + "/rollback/pending").c_str());
    if (keptAside)
        *keptAside = Cp932Path(aside).value_or(aside);
}

void DropPendingNote(const std::string& dataFolder)
{
    if (const auto native = NativePath(RollbackJournal(dataFolder).Folder()); native && ::unlink(PendingPath(*native).c_str()) == 0)
        SyncJournalFolder(*native);
}

void DiscardRollback(const std::string& dataFolder)
{
    const auto native = NativePath(RollbackJournal(dataFolder).Folder());
    if (!native)
        return;
    // The journal and the note go first: a kill meanwhile must not leave either without its copies.
    const bool journal = ::unlink(JournalPath(*native).c_str()) == 0;
    if (::unlink(PendingPath(*native).c_str()) == 0 || journal)
        SyncJournalFolder(*native);
    std::error_code ec;
    std::filesystem::remove_all(*native, ec);
}

} // namespace Installer
