// Atomic replacement of a file: the new content is written to a temporary file beside the
// target, under a name no other run uses (mkostemp), flushed, and renamed over the target.
// A reader sees the old file or the new one, never a part; a temporary left behind by a
// killed run never blocks a later one (each run picks a fresh name, and none is reused).
// A temporary is held under an exclusive flock for as long as it exists, so that
// RemoveAbandonedTemporaries can tell one that a killed run left from one being written.
//
// Paths here are native (UTF-8) paths; Fs::WriteFileAtomic takes code page 932 names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Platform {

class TAtomicFile {
public:
    static constexpr std::string_view DefaultTag = ".tmp";

    // The temporary is named the target, `tag` and six random letters or digits.
    explicit TAtomicFile(std::string nativeTarget, std::string_view tag = DefaultTag);
    ~TAtomicFile();  // an uncommitted temporary is removed
    TAtomicFile(const TAtomicFile&) = delete;
    TAtomicFile& operator=(const TAtomicFile&) = delete;

    // Creates the temporary (mode 0600 until Finish). False with errno set.
    bool Create();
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

// Removes the temporaries that runs replacing `nativeTarget` under `tag` left behind when they
// were killed: the regular files beside it named the target's name, the tag and six letters or
// digits, that no live run holds. Answers how many were removed.
std::size_t RemoveAbandonedTemporaries(const std::string& nativeTarget, std::string_view tag);
// The same for every target in `nativeFolder`: the regular files named a name, the tag and six
// letters or digits, that no live run holds.
std::size_t RemoveAbandonedTemporariesIn(const std::string& nativeFolder, std::string_view tag);

// A private work folder (mode 0700) named `prefix` and six random letters or digits, made in
// `nativeBase` and held under an exclusive flock for as long as this object keeps it, so that
// RemoveAbandonedFolders can tell one that a killed run left from one in use. The folder and
// everything in it are removed by Remove and by the destructor.
class THeldFolder {
public:
    THeldFolder() = default;
    ~THeldFolder();
    THeldFolder(const THeldFolder&) = delete;
    THeldFolder& operator=(const THeldFolder&) = delete;

    // False with errno set.
    bool Create(const std::string& nativeBase, std::string_view prefix);
    // The folder, ending with '/'; empty before Create.
    const std::string& Path() const { return path_; }
    void Remove();

private:
    std::string path_;
    int fd_ = -1;
};

// Removes the folders in `nativeBase` named `prefix` and six letters or digits that belong to
// this user and that no live THeldFolder holds, with everything in them (links are removed,
// never followed). Answers how many were removed.
std::size_t RemoveAbandonedFolders(const std::string& nativeBase, std::string_view prefix);

}  // namespace Platform
