/*
 * Turns the shortcut items of the install description into desktop entry files, one per item.
 * DesktopEntryText builds each entry from an item. It converts the item's code page 932 fields to
 * UTF-8, re-splits and requotes its Windows-style argument string for the Exec line, and escapes
 * every value. WriteLauncher then replaces the file whole. DesktopLaunchers walks the items of one
 * family per Create call, makes the folders they need, keeps a copy of any launcher it is about to
 * overwrite, and records what it made and replaced. NoteRollBack hands those records to a
 * RollbackJournal and empties them, so it belongs after the Create calls it should cover.
 */
#include "installer/core/Launchers.h"

#include "installer/core/FileOps.h"
#include "installer/core/FolderCodes.h"
#include "installer/core/Paths.h"
#include "installer/core/RollbackJournal.h"
#include "platform/AtomicFile.h"
#include "platform/Cp932.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace Installer {

// Backslashes count only before a double quote, and a quote toggles grouping. For the input x, two
// backslashes, a quote, y z and a closing quote, the result is the one argument x\y z: one
// backslash is kept, the quote opens the group and the last quote closes it.
std::vector<std::string> SplitWindowsCommandLine(std::string_view text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    // Only space and tab separate arguments; any other byte, a line break included, is part of
    // one.
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (true) {
        while (i < text.size() && blank(text[i]))
            ++i;
        if (i >= text.size())
            break;
        std::string arg;
        bool quoted = false;
        while (i < text.size() && (quoted || !blank(text[i]))) {
            if (text[i] == '\\') {
                std::size_t n = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++n;
                    ++i;
                }
                // A run of n backslashes before a quote keeps n/2 of them, and an odd run also
                // makes the quote literal. So three backslashes and a quote give one backslash and
                // a quote, while two leave the quote to toggle grouping.
                if (i < text.size() && text[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
            } else if (text[i] == '"') {
                // Inside a group a doubled quote yields one literal quote, and the group stays
                // open.
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += text[i++];
            }
        }
        // A bare quote pair still counts as an argument, an empty string.
        out.push_back(std::move(arg));
    }
    return out;
}

// Each argument is wrapped in double quotes, and the four characters still special inside them get
// a backslash. '%' is doubled instead, so the text 50% $x becomes the quoted 50%% \$x.
std::string QuoteExecArgument(std::string_view utf8)
{
    std::string out = "\"";
    for (const char c : utf8) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

// Applied to the whole Exec line after QuoteExecArgument, so a backslash added there is doubled
// once more: \$ is written as \\$ in the file.
std::string EscapeEntryValue(std::string_view utf8)
{
    std::string out;
    for (const char c : utf8) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

std::string WorkingFolder(std::string_view work, std::string_view installFolder)
{
    if (work.empty())
        return {};
    // Work names a folder code either as one character or as a digit, a comma and a byte above
    // 0x20, which excludes blanks and controls. So 3,bin gives ResolveFolderCode('3') plus /bin.
    // Anything else, a two-byte value included, is taken relative to the install folder.
    const bool code = work.size() == 1
                      || (work.size() >= 3 && work[0] >= '0' && work[0] <= '9' && work[1] == ','
                          && static_cast<unsigned char>(work[2]) > 0x20);
    if (code) {
        std::string folder = ResolveFolderCode(work[0]);
        if (work.size() > 1)
            folder += "/" + SetupPath(work.substr(2));
        return folder;
    }
    return WithoutTrailingSeparator(installFolder) + "/" + SetupPath(work);
}

std::optional<std::string> DesktopEntryText(const SetupIni::ShortcutItem& item, std::string_view installFolder)
{
    // The name becomes the file name: no separator of either kind (a 0x5C trail byte is part of
    // its character) and no line break.
    if (item.name.empty() || item.name.find_first_of("/\r\n") != std::string::npos
        || Platform::Cp932::FindChar(item.name, '\\') != std::string::npos)
        return std::nullopt;
    const std::string install = WithoutTrailingSeparator(installFolder);
    const auto utf8 = [](std::string_view cp932) { return Platform::Cp932::ToUtf8(cp932); };
    const auto name = utf8(item.name);
    const auto target = utf8(install + "/" + SetupPath(item.obj));
    // Each text is converted from code page 932 on its own, and any one without a UTF-8 form drops
    // the whole item rather than writing a partial entry.
    if (!name || !target)
        return std::nullopt;
    // Exec begins with the quoted target. The item's argument string is split by Windows rules and
    // each piece requoted, so its grouping survives.
    std::string exec = QuoteExecArgument(*target);
    if (!item.cmd.empty()) {
        const auto cmd = utf8(item.cmd);
        if (!cmd)
            return std::nullopt;
        for (const auto& arg : SplitWindowsCommandLine(*cmd))
            exec += " " + QuoteExecArgument(arg);
    }
    std::string text = "[Desktop Entry]\nType=Application\n";
    text += "Name=" + EscapeEntryValue(*name) + "\n";
    text += "Exec=" + EscapeEntryValue(exec) + "\n";
    // The Path key is written only when Work names a folder; an empty Work leaves it out.
    if (const std::string work = WorkingFolder(item.work, install); !work.empty()) {
        const auto w = utf8(work);
        if (!w)
            return std::nullopt;
        text += "Path=" + EscapeEntryValue(*w) + "\n";
    }
    if (!item.msg.empty()) {
        const auto m = utf8(item.msg);
        if (!m)
            return std::nullopt;
        text += "Comment=" + EscapeEntryValue(*m) + "\n";
    }
    if (!item.ico.empty()) {
        const auto i = utf8(install + "/" + SetupPath(item.ico));
        if (!i)
            return std::nullopt;
        text += "Icon=" + EscapeEntryValue(*i) + "\n";
    }
    return text;
}

bool WriteLauncher(const SetupIni::ShortcutItem& item, const std::string& folder, std::string_view installFolder,
                   unsigned mode)
{
    // The text is built before the file name is used, so an item that DesktopEntryText rejects
    // never reaches the disk.
    const auto text = DesktopEntryText(item, installFolder);
    if (!text)
        return false;
    const auto target = NativePath(folder + "/" + item.name + ".desktop");
    if (!target)
        return false;
    // A nonzero code from Sys::Injected stands for a failed write: it goes to errno and nothing is
    // written.
    if (const int e = Sys::Injected(Sys::Op::Write, *target)) {
        errno = e;
        return false;
    }
    return Platform::ReplaceFile(*target, *text, mode);
}

// Records the folder and error for the caller. A zero error becomes EIO, so FailedError is never
// zero after a failure. It returns false so that callers can return it directly.
bool DesktopLaunchers::Fail(const std::string& folder, int error)
{
    FailedFolder = folder;
    FailedError = error != 0 ? error : EIO;
    return false;
}

bool DesktopLaunchers::KeepAsItIs(const std::string& file, const std::string& copy)
{
    const auto native = NativePath(file);
    if (!native) {
        errno = EILSEQ;
        return false;
    }
    // Launchers are small; one larger than this is none of ours, and is not replaced; nor is a
    // link or anything else that is not a file.
    constexpr off_t MaxLauncherBytes = 1 << 20;
    struct stat st {};
    // A failed lstat leaves its own errno.
    if (::lstat(native->c_str(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode) || st.st_size > MaxLauncherBytes) {
        // errno tells why: ELOOP for a symbolic link, EFBIG for a file over the limit, EINVAL for
        // any other kind.
        errno = S_ISLNK(st.st_mode) ? ELOOP : S_ISREG(st.st_mode) ? EFBIG : EINVAL;
        return false;
    }
    int err = 0;
    const int made = CreateFolderChain(FolderOf(copy), true, err);
    // The copy's folder may already exist. Any other result of the chain, or a failed copy, ends
    // with errno set, EIO when no code was given.
    if ((made != 0 && made != Code::FolderExists) || CopyFileKeepMode(file, copy, err, false) != 0) {
        errno = err != 0 ? err : EIO;
        return false;
    }
    return true;
}

bool DesktopLaunchers::MakeFamily(SetupIni::Family family, const std::string& folder, unsigned mode)
{
    const InstallerState& s = State();
    const SetupIni ini = SetupIni::Load(s.SetupIniPath);
    const int count = ini.ItemCount(SetupIni::CountKey(family), 10);
    // The folder a launcher goes to: made with its missing parents, each level that was made
    // noted for NoteRollBack.
    auto makeFolder = [this](const std::string& where) {
        std::vector<std::string> created;
        int err = 0;
        const int r = CreateFolderChainLogged(where, true, created, err);
        madeFolders_.insert(madeFolders_.end(), created.begin(), created.end());
        return r == 0 || r == Code::FolderExists ? 0 : (err != 0 ? err : EIO);
    };
    for (int nn = 1; nn <= count; ++nn) {
        const auto item = ini.Shortcut(family, nn);
        std::string where = folder;
        // An all-user start-up item goes to the folder of code 'E', whatever folder this family
        // was given.
        if (family == SetupIni::Family::StartUp && item.allUser)
            where = ResolveFolderCode('E');
        if (family == SetupIni::Family::Group) {
            if (!item.dest.empty()) {
                const std::string dest = WithoutTrailingSeparator(SetupPath(item.dest));
                // A destination that is not a valid relative folder skips only this item.
                if (IsValidFolderPath(dest) != 1 || dest[0] == '/')
                    continue;
                where += "/" + dest;
            }
            if (const int err = makeFolder(where); err != 0)
                return Fail(where, err);
            // An item of type 'd' only asks for its folder.
            if (item.type == 'd')
                continue;
        } else if (family == SetupIni::Family::Desktop) {
            // The desktop is the user's: a launcher goes on one that exists, none is made.
            if (ListFolder(where) != 0)
                continue;
        } else if (const int err = makeFolder(where); err != 0) {
            return Fail(where, err);
        }
        if (!DesktopEntryText(item, s.InstallFolder))
            continue;   // an item no launcher can express
        const std::string file = where + "/" + item.name + ".desktop";
        const bool existed = ListFolder(file) == 0;
        // A launcher that is there (an earlier installation's, which the user may have edited)
        // is kept as it is with the roll-back, which a run killed while it rolls back leaves
        // for the next, to be put back should the installation fail.
        std::string copy;
        if (existed) {
            // Copies are numbered by how many launchers have been replaced so far, 1 for the
            // first, so each replacement between NoteRollBack calls gets its own copy.
            copy = RollbackJournal(UninstallDataFolderFor(s.InstallGuid)).LauncherCopyFolder()
                   + std::to_string(replaced_.size() + 1);
            if (!KeepAsItIs(file, copy))
                return Fail(where, errno);
        }
        // errno is cleared so that a failure that sets none reaches Fail as 0 and is reported as
        // EIO.
        errno = 0;
        if (!WriteLauncher(item, where, s.InstallFolder, mode))
            return Fail(where, errno);
        // A launcher enters the records only once it has been written.
        if (existed)
            replaced_.push_back({file, copy});
        else
            madeFiles_.push_back(file);
    }
    return true;
}

bool DesktopLaunchers::CreateDesktopShortcuts()
{
    // Desktop launchers are written with mode 0755, the other families with 0644. The folder code
    // depends on whether the install is for all users.
    return MakeFamily(SetupIni::Family::Desktop, ResolveFolderCode(State().AllUsers ? 'A' : '6'), 0755);
}

bool DesktopLaunchers::CreateGroupShortcuts()
{
    const InstallerState& s = State();
    const std::string programs = ResolveFolderCode(s.AllUsers ? 'D' : '8');
    const std::string group = WithoutTrailingSeparator(SetupPath(s.GroupName));
    // A group name that is empty, invalid or absolute skips the group family without failing, and
    // start menu items still go to the programs folder.
    if (!group.empty() && IsValidFolderPath(group) == 1 && group[0] != '/'
        && !MakeFamily(SetupIni::Family::Group, programs + "/" + group, 0644))
        return false;
    return MakeFamily(SetupIni::Family::StartMenu, programs, 0644);
}

bool DesktopLaunchers::CreateStartUpShortcuts()
{
    return MakeFamily(SetupIni::Family::StartUp, ResolveFolderCode(State().AllUsers ? 'E' : '9'), 0644);
}

void DesktopLaunchers::NoteRollBack(RollbackJournal& journal)
{
    // What was replaced comes back as it was, the newest first; what was made goes, folders
    // deepest first, and a folder that holds anything else stays.
    for (auto it = replaced_.rbegin(); it != replaced_.rend(); ++it)
        journal.RestoreFile(it->copy, it->file);
    for (const std::string& file : madeFiles_)
        journal.RemoveFile(file);
    std::vector<std::string> folders = madeFolders_;
    // Deepest first, so a parent is tried only after the folders it held.
    SortDeepestFirst(folders);
    for (const std::string& f : folders)
        journal.RemoveFolderIfEmpty(f);
    // Emptied, so a second call notes nothing twice.
    madeFiles_.clear();
    madeFolders_.clear();
    replaced_.clear();
}

} // namespace Installer
