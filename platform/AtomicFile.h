// Atomic replacement of a file: the new content is written to a temporary file beside the
// target, under a name no other run uses (six random letters or digits, created exclusively),
// flushed, and renamed over the target. A reader sees the old file or the new one, never a part;
// a temporary left behind by a killed run never blocks a later one (each run picks a fresh name,
// and none is reused). A temporary is held under an exclusive flock for as long as it exists.
//
// Work folders (THeldFolder) are made with mkdtemp, held under a flock on the folder for as long
// as a run uses them, and carry a mark file of ours from their first moment. A sweep takes only
// what a run of ours provably left: a folder named by our prefix and its random part, private to
// this user, holding our mark, locked by nobody and unchanged for AbandonedAfterSeconds, with
// everything in it, and the files such a run noted down, before it made them, outside its folder.
// Anything else that merely looks like ours (a user's own "KarvelUpdateTmp.backup", a folder an
// older updater left without the mark, a file of another user) stays.
//
// Paths here are native (UTF-8) paths; Fs::WriteFileAtomic takes code page 932 names.
#pragma once

#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace Platform {

// How long what a run left must have been unchanged (its newest modification time) before a
// sweep takes it: a lock that a file system does not share between machines cannot hide a live
// run that still writes.
inline constexpr std::time_t AbandonedAfterSeconds = 10 * 60;

class THeldFolder;

class TAtomicFile {
public:
    static constexpr std::string_view DefaultTag = ".tmp";

    // The temporary is named the target, `tag` and six random letters or digits.
    explicit TAtomicFile(std::string nativeTarget, std::string_view tag = DefaultTag);
    ~TAtomicFile();  // an uncommitted temporary is removed
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Creates the temporary (mode 0600 until Finish). With `notes` (by default the folder that
    // NoteTemporariesIn named, if any), each name is noted down there before a file of that name
    // is made (THeldFolder::NoteOutside), so that a sweep of that folder takes the temporary
    // should the run be killed. False with errno set, also when the note cannot be written.
    bool Create(THeldFolder* notes = nullptr);
    // The open temporary, or -1.
    int Fd() const { return fd_; }
    const std::string& Target() const { return target_; }
    // The temporary's name (its pattern before Create).
    const std::string& Temporary() const { return temporary_; }

    // Writes all of `bytes`. False with errno set.
    bool Write(std::string_view bytes);
    // Gives the temporary its final mode and, when durable, flushes it to disk.
    bool Finish(unsigned mode, bool durable = true);
    // Closes the temporary and renames it over the target; with `syncFolder`, also flushes
    // the folder so that the rename itself survives a crash. On failure the temporary is
    // removed and errno tells why.
    bool Commit(bool syncFolder = true);
    // Closes and removes the temporary (keeps errno).
    void Discard();

private:
    std::string target_;
    std::string tag_;
    std::string temporary_;
    int fd_ = -1;
    bool committed_ = false;
};

// The whole replacement in one call: `bytes` with `mode`. False (errno set) leaves the old
// file as it was.
bool ReplaceFile(const std::string& nativeTarget, std::string_view bytes, unsigned mode = 0644, bool durable = true,
                 std::string_view tag = TAtomicFile::DefaultTag);

// Makes the entries of the folder `nativeFolder` (names made, renamed or removed in it) durable:
// fsync of the folder itself. Nothing is reported; a folder that cannot be opened is left.
void SyncFolderEntries(const std::string& nativeFolder);

// Names the held folder of this process's run in which every temporary made beside its target
// (TAtomicFile::Create without notes of its own, ReplaceFile, Fs::WriteFileAtomic) is noted down
// before it is made, so that the sweep of a killed run's folder (RemoveAbandonedFolders) takes
// what the run left beside its targets; nullptr notes nothing. Call it with nullptr before the
// folder goes. Answers the folder named before. Safe from any thread.
THeldFolder* NoteTemporariesIn(THeldFolder* folder);

// Removes the temporaries that runs replacing `nativeTarget` under `tag` left behind when they
// were killed: the regular files of this user beside it named the target's name, the tag and six
// letters or digits, that no live run holds. Answers how many were removed.
std::size_t RemoveAbandonedTemporaries(const std::string& nativeTarget, std::string_view tag);

// A private work folder (mode 0700) named `prefix` and six random letters or digits, made in
// `nativeBase`, marked as ours and held under an exclusive flock for as long as this object keeps
// it, so that RemoveAbandonedFolders can tell one that a killed run left from one in use or one
// that is not ours. The folder and everything in it are removed by Remove and by the destructor.
class THeldFolder {
public:
    THeldFolder() = default;
    ~THeldFolder();
    THeldFolder(const THeldFolder&) = delete;
    THeldFolder& operator=(const THeldFolder&) = delete;

    // The name of the mark file in every held folder.
    static constexpr std::string_view MarkName = ".karvel-held";

    // False with errno set.
    bool Create(const std::string& nativeBase, std::string_view prefix);
    // The folder, ending with '/'; empty before Create and after Remove or Release.
    const std::string& Path() const { return path_; }
    // Notes down a file (its full native path) that the run is about to make outside the folder,
    // so that the sweep of a killed run's folder takes that file too. Call it before the file
    // exists. False (errno set) when the note cannot be written: then make no such file.
    bool NoteOutside(const std::string& nativePath);
    // Takes a note back: the file was not made (its name was taken).
    void NoteNotMade(const std::string& nativePath);
    // Removes the folder with everything in it.
    void Remove();
    // Lets the folder go without removing it (a file in it was handed to another program): a
    // later sweep takes it once it has been unchanged for AbandonedAfterSeconds.
    void Release();

private:
    std::string path_;
    int fd_ = -1;
    int notesFd_ = -1;
};

// Removes what runs of ours left in `nativeBase` under `prefix` when they were killed: each
// folder named `prefix` and six letters or digits that is a folder of this user (not a link) with
// no access for others, holds the mark of a THeldFolder of that very name, is held by no live
// run, and whose newest entry (the folder itself included) was last modified AbandonedAfterSeconds
// ago or earlier; with it go the files it noted down outside, each only while it is a regular
// file of this user, held by no run and unchanged as long. Links are removed, never followed.
// Answers how many folders were removed.
std::size_t RemoveAbandonedFolders(const std::string& nativeBase, std::string_view prefix);

}  // namespace Platform
