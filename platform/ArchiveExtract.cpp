/*
 * Expands an archive into an existing folder through libarchive, writing only regular files and
 * refusing any archive that holds a link, a special file, an absolute name or a ".." component.
 * Extract opens the target as a descriptor, switches the thread's LC_CTYPE to UTF-8, opens a
 * reader whose default header charset is code page 932, and hands both to an Extraction that walks
 * the headers in order. For each header, Entry checks the type, the name (through SplitName) and
 * the declared size; WriteFile then opens the file's folder through OpenFolderBelow and copies the
 * data in 64 KiB blocks against the caps. Every file created is recorded, so that Fail can unlink
 * them all on any failure or cancellation.
 */
#include "platform/ArchiveExtract.h"

#include "platform/Cp932.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <clocale>
#include <cstring>
#include <fcntl.h>
#include <locale.h>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Archive {

namespace {

// Owns one POSIX descriptor and closes it on destruction or reset; the declared move constructor
// leaves it move-only.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    // The self-move check keeps reset() from closing the very descriptor about to be taken.
    Fd& operator=(Fd&& o) noexcept
    {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Names converted by libarchive pass through the thread's LC_CTYPE: use UTF-8 while reading.
class Utf8Ctype {
public:
    Utf8Ctype()
    {
        // When the C.UTF-8 locale cannot be made, locale_ stays null and the thread keeps its own
        // locale; the destructor then does nothing.
        locale_ = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
        if (locale_)
            previous_ = ::uselocale(locale_);
    }
    ~Utf8Ctype()
    {
        if (locale_) {
            ::uselocale(previous_);
            ::freelocale(locale_);
        }
    }
    Utf8Ctype(const Utf8Ctype&) = delete;
    Utf8Ctype& operator=(const Utf8Ctype&) = delete;

private:
    locale_t locale_ = static_cast<locale_t>(0);
    locale_t previous_ = static_cast<locale_t>(0);
};

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};

// Ok fills the component list, Skip writes nothing, Hostile refuses the whole archive.
enum class NameCheck { Ok, Skip, Hostile };

// Splits a code page 932 name at '/' and '\' (never a trail byte) into components;
// "." and empty components drop out.
NameCheck SplitName(const std::string& name, std::vector<std::string>& parts)
{
    if (name.empty())
        return NameCheck::Skip;
    // A leading separator makes a name absolute, and a ':' in the second byte catches a drive name
    // such as "C:x".
    if (name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':'))
        return NameCheck::Hostile;
    std::size_t start = 0;
    // The loop runs up to i == size so that the last component is flushed; CharLength steps over a
    // whole two-byte character, so a trail byte equal to '\' never splits a name. Example: "a\.\b"
    // gives ["a","b"], while "a/../b" is Hostile.
    for (std::size_t i = 0; i <= name.size();) {
        if (i == name.size() || name[i] == '/' || name[i] == '\\') {
            std::string part = name.substr(start, i - start);
            if (part == "..")
                return NameCheck::Hostile;
            if (!part.empty() && part != ".")
                parts.push_back(std::move(part));
            start = ++i;
            continue;
        }
        i += Cp932::CharLength(name, i);
    }
    return parts.empty() ? NameCheck::Skip : NameCheck::Ok;
}

// Opens (creating when asked) the folder `parts` below `root`, never following a link.
Fd OpenFolderBelow(int root, const std::vector<std::string>& parts, bool create)
{
    // The root is duplicated so that current owns its descriptor, and the caller's root stays open
    // when current is replaced or closed.
    Fd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (const std::string& part : parts) {
        int next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // A folder is made only when the component is missing; EEXIST from a concurrent maker
        // falls through to the reopen. O_NOFOLLOW with O_DIRECTORY makes any link component fail.
        if (next < 0 && errno == ENOENT && create) {
            if (::mkdirat(current.get(), part.c_str(), 0755) != 0 && errno != EEXIST)
                return Fd();
            next = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0)
            return Fd();
        current = Fd(next);
    }
    return current;
}

// One created file, kept so that Fail can find and unlink it again.
struct Written {
    std::vector<std::string> folder;  // native components
    std::string leaf;                 // native name
};

class Extraction {
public:
    Extraction(const Options& options, int root) : options_(options), root_(root) {}

    // Codes below ARCHIVE_WARN are failures; warnings go on. entries_ counts every header, folders
    // and skipped names included.
    Result Run(archive* reader)
    {
        archive_entry* entry = nullptr;
        for (;;) {
            if (Cancelled())
                return Fail(Status::Cancelled, "cancelled");
            const int r = archive_read_next_header(reader, &entry);
            if (r == ARCHIVE_EOF)
                break;
            if (r < ARCHIVE_WARN)
                return Fail(Status::Unreadable, ErrorOf(reader));
            if (++entries_ > options_.limits.maxEntries)
                return Fail(Status::TooLarge, "too many entries");
            if (Status s = Entry(reader, entry); s != Status::Ok)
                return Fail(s, detail_);
        }
        result_.status = Status::Ok;
        return std::move(result_);
    }

private:
    bool Cancelled() const { return options_.cancelled && options_.cancelled(); }

    static std::string ErrorOf(archive* reader)
    {
        const char* e = archive_error_string(reader);
        return e ? e : "archive error";
    }

    Status Entry(archive* reader, archive_entry* entry)
    {
        // The type is checked before the name, so a link or device is refused whatever it is
        // called.
        const mode_t type = archive_entry_filetype(entry);
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) ||
            (type != AE_IFREG && type != AE_IFDIR)) {
            detail_ = "a link or special file entry";
            return Status::Refused;
        }
        const char* utf8 = archive_entry_pathname_utf8(entry);
        std::optional<std::string> name;
        if (utf8)
            name = Cp932::FromUtf8(utf8);
        std::vector<std::string> parts;
        // No UTF-8 name, or no code page 932 form of it, leads to Skip.
        const NameCheck check = name ? SplitName(*name, parts) : NameCheck::Skip;
        if (check == NameCheck::Hostile) {
            detail_ = "an absolute name or a \"..\" component";
            return Status::Refused;
        }
        // Folder entries create nothing here: folders come into being only as the parents of
        // files.
        if (type == AE_IFDIR || check == NameCheck::Skip)
            return Status::Ok;  // folders only shape the tree; names without a cp932 form are skipped
        // The declared size is checked early when a header gives one; WriteFile checks the bytes
        // actually read as well, since a size may be unset.
        if (archive_entry_size_is_set(entry) &&
            static_cast<std::uint64_t>(archive_entry_size(entry)) > options_.limits.maxEntryBytes) {
            detail_ = "an entry over the size cap";
            return Status::TooLarge;
        }

        std::vector<std::string> native;
        for (const std::string& part : parts) {
            std::optional<std::string> n = Cp932::ToUtf8(part);
            // A component without a native form skips the whole entry without an error.
            if (!n)
                return Status::Ok;
            native.push_back(std::move(*n));
        }
        // Flat keeps only the last component. For "a/b.txt", Flat gives folder [], leaf "b.txt"
        // and relative "b.txt"; Tree gives folder ["a"], leaf "b.txt" and relative "a/b.txt".
        // relative stays code page 932 and keys written_ and result_.files.
        if (options_.layout == Layout::Flat)
            native.erase(native.begin(), native.end() - 1);
        const std::string leaf = native.back();
        native.pop_back();
        std::string relative;
        if (options_.layout == Layout::Flat) {
            relative = parts.back();
        } else {
            for (const std::string& p : parts)
                relative += (relative.empty() ? "" : "/") + p;
        }
        return WriteFile(reader, native, leaf, relative);
    }

    Status WriteFile(archive* reader, const std::vector<std::string>& folder, const std::string& leaf,
                     const std::string& relative)
    {
        Fd dir = OpenFolderBelow(root_, folder, true);
        if (dir.get() < 0) {
            writeError_ = errno;
            detail_ = "cannot open the folder of " + relative + ": " + std::strerror(writeError_);
            return Status::WriteFailed;
        }
        const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
        Fd file(::openat(dir.get(), leaf.c_str(), flags, options_.fileMode));
        // On EEXIST the old file is unlinked and the open retried when this call already wrote
        // that relative name (a later duplicate entry wins) or when replaceExisting allows it;
        // otherwise the open fails as WriteFailed.
        if (file.get() < 0 && errno == EEXIST) {
            const bool ours = written_.count(relative) > 0;
            if (ours || options_.replaceExisting) {
                // unlinkat removes a planted link itself, never what it points at.
                if (::unlinkat(dir.get(), leaf.c_str(), 0) == 0)
                    file = Fd(::openat(dir.get(), leaf.c_str(), flags, options_.fileMode));
            } else {
                errno = EEXIST;
            }
        }
        if (file.get() < 0) {
            writeError_ = errno;
            detail_ = "cannot create " + relative + ": " + std::strerror(writeError_);
            return Status::WriteFailed;
        }
        // Only the first write of a relative name is recorded, so a duplicate never appears twice
        // in files or created_. Under Flat, "a/x" and "b/x" share the name "x".
        if (written_.insert(relative).second) {
            created_.push_back({folder, leaf});
            result_.files.push_back(relative);
        }

        std::uint64_t entryBytes = 0;
        char buffer[64 * 1024];
        for (;;) {
            if (Cancelled()) {
                detail_ = "cancelled";
                return Status::Cancelled;
            }
            const la_ssize_t n = archive_read_data(reader, buffer, sizeof buffer);
            if (n == 0)
                break;
            if (n < 0) {
                detail_ = ErrorOf(reader);
                return Status::Unreadable;
            }
            entryBytes += static_cast<std::uint64_t>(n);
            result_.bytes += static_cast<std::uint64_t>(n);
            // The caps are checked before the block is written, so bytes beyond a cap never reach
            // the file; result_.bytes counts across all entries.
            if (entryBytes > options_.limits.maxEntryBytes || result_.bytes > options_.limits.maxTotalBytes) {
                detail_ = "the unpacked size passes its cap";
                return Status::TooLarge;
            }
            std::size_t done = 0;
            while (done < static_cast<std::size_t>(n)) {
                // Partial writes are looped, EINTR is retried, and a write of zero bytes is
                // reported as ENOSPC.
                const ssize_t w = ::write(file.get(), buffer + done, static_cast<std::size_t>(n) - done);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    writeError_ = w < 0 ? errno : ENOSPC;
                    detail_ = "cannot write " + relative + ": " + std::strerror(writeError_);
                    return Status::WriteFailed;
                }
                done += static_cast<std::size_t>(w);
            }
        }
        // fchmod sets the exact mode, since the mode given to openat is reduced by the umask.
        if (::fchmod(file.get(), options_.fileMode) != 0) {
            writeError_ = errno;
            detail_ = "cannot set the mode of " + relative + ": " + std::strerror(writeError_);
            return Status::WriteFailed;
        }
        return Status::Ok;
    }

    // Unlinks every file this call created, the one partly written included, reopening each folder
    // without creating it.
    Result Fail(Status status, std::string detail)
    {
        for (const Written& w : created_) {
            Fd dir = OpenFolderBelow(root_, w.folder, false);
            if (dir.get() >= 0)
                ::unlinkat(dir.get(), w.leaf.c_str(), 0);
        }
        Result r;
        r.status = status;
        r.detail = std::move(detail);
        // systemError is filled only for WriteFailed, from the errno that WriteFile saved.
        if (status == Status::WriteFailed)
            r.systemError = writeError_;
        return r;
    }

    // Only a reference is held: the options must outlive the Extraction, as they do inside
    // Extract.
    const Options& options_;
    int root_;
    std::size_t entries_ = 0;
    std::string detail_;
    int writeError_ = 0;
    std::set<std::string> written_;
    std::vector<Written> created_;
    Result result_;
};

} // namespace

Result Extract(const std::string& archivePath, const std::string& targetFolder, const Options& options)
{
    Result failed;
    // Only the target itself is opened without O_NOFOLLOW; everything below it goes through
    // OpenFolderBelow.
    Fd root(::open(targetFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        failed.status = Status::WriteFailed;
        failed.systemError = errno;
        failed.detail = "cannot open the target folder: " + std::string(std::strerror(failed.systemError));
        return failed;
    }

    // Declared before the reader, so the locale is restored only after the reader has been freed.
    Utf8Ctype utf8;
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_all(reader.get());
    // Names without a charset of their own are code page 932 (ignored by formats that lack the option).
    archive_read_set_options(reader.get(), "hdrcharset=CP932");
    if (archive_read_open_filename(reader.get(), archivePath.c_str(), 64 * 1024) != ARCHIVE_OK) {
        failed.status = Status::Unreadable;
        const char* e = archive_error_string(reader.get());
        failed.detail = e ? e : "cannot open the archive";
        return failed;
    }
    // root stays open until Extract returns, which covers every use of its descriptor inside the
    // Extraction.
    Extraction extraction(options, root.get());
    return extraction.Run(reader.get());
}

const char* Describe(Status status)
{
    switch (status) {
    case Status::Ok: return "ok";
    case Status::Unreadable: return "unreadable archive";
    case Status::Refused: return "refused archive entry";
    case Status::TooLarge: return "archive over its size caps";
    case Status::WriteFailed: return "cannot write the unpacked files";
    case Status::Cancelled: return "cancelled";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

} // namespace Platform::Archive
