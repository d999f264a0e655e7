/*
 * Expands an archive in two passes over it. FileModes first reads only the headers, under a
 * C.UTF-8 thread locale so that libarchive gives UTF-8 names, and records each regular file's
 * permission bits under its Normal name. Any name without a code page 932 form refuses the whole
 * archive. The platform extractor then writes the tree with every file at 0600, and each file it
 * reports is given the recorded mode, looked up by the same Normal form. Every failure answers
 * Failed, with the cause in `error`.
 */
#include "installer/core/ArchiveExpand.h"

#include "installer/core/FileOps.h"
#include "installer/core/Paths.h"
#include "platform/ArchiveExtract.h"
#include "platform/Cp932.h"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <locale.h>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace Installer {

namespace {

// The one failure answer of ExpandArchive; the cause is in `error`, not in this value.
constexpr int Failed = -492;
// Sits beside the extractor's own status numbers in `error`, so it must not take one of theirs.
constexpr int NoCp932Name = 6;

// The relative name as the extractor reports it: parts split at '/' and single-byte '\',
// empty and "." parts dropped, joined with '/'.
std::string Normal(std::string_view cp932)
{
    std::string out, part;
    auto flush = [&] {
        if (!part.empty() && part != ".") {
            if (!out.empty())
                out += '/';
            out += part;
        }
        part.clear();
    };
    for (std::size_t i = 0; i < cp932.size();) {
        // CharLength keeps a two-byte character whole, so a trail byte equal to '\' or '/' never
        // splits a part; only a single-byte separator does.
        const std::size_t len = Platform::Cp932::CharLength(cp932, i);
        if (len == 1 && (cp932[i] == '/' || cp932[i] == '\\'))
            flush();
        else
            part.append(cp932.substr(i, len));
        i += len;
    }
    // The last part has no separator after it; for example "./a\\\\b/" gives parts ".", "a", "",
    // "b", "" and yields "a/b".
    flush();
    return out;
}

// Reads the headers only: the mode of each regular file by name; nullopt (with a detail)
// when a name has no code page 932 form or the archive cannot be read.
std::optional<std::map<std::string, unsigned>> FileModes(const std::string& archivePath, int& error, std::string& detail)
{
    // libarchive hands out UTF-8 names through the thread's locale.
    struct Utf8Locale {
        // When the locale cannot be made, utf8 stays null and the thread's locale is left as it
        // was; the destructor then restores and frees nothing.
        Utf8Locale() : utf8(::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0)))
        {
            if (utf8)
                previous = ::uselocale(utf8);
        }
        ~Utf8Locale()
        {
            if (utf8) {
                ::uselocale(previous);
                ::freelocale(utf8);
            }
        }
        locale_t utf8;
        locale_t previous = static_cast<locale_t>(0);
    } scope;
    archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    std::map<std::string, unsigned> modes;
    if (archive_read_open_filename(a, archivePath.c_str(), 65536) != ARCHIVE_OK) {
        detail = archive_error_string(a) ? archive_error_string(a) : "archive not opened";
        error = static_cast<int>(Platform::Archive::Status::Unreadable);
        archive_read_free(a);
        return std::nullopt;
    }
    archive_entry* entry = nullptr;
    int r;
    std::optional<std::map<std::string, unsigned>> out;
    // Entries that come with ARCHIVE_WARN are still read; the loop stops at the end of the archive
    // or at an error.
    while ((r = archive_read_next_header(a, &entry)) == ARCHIVE_OK || r == ARCHIVE_WARN) {
        const char* utf8 = archive_entry_pathname_utf8(entry);
        const auto name = utf8 ? Platform::Cp932::FromUtf8(utf8) : std::nullopt;
        if (!name) {
            detail = "an entry name without a code page 932 form";
            error = NoCp932Name;
            archive_read_free(a);
            return std::nullopt;
        }
        if (archive_entry_filetype(entry) == AE_IFREG)
            modes[Normal(*name)] = static_cast<unsigned>(archive_entry_perm(entry));
        archive_read_data_skip(a);
    }
    // An error before the end drops every mode gathered so far, so the whole expansion fails.
    if (r != ARCHIVE_EOF) {
        detail = archive_error_string(a) ? archive_error_string(a) : "archive damaged";
        error = static_cast<int>(Platform::Archive::Status::Unreadable);
    } else {
        out = std::move(modes);
    }
    archive_read_free(a);
    return out;
}

} // namespace

int ExpandArchive(std::string_view archivePath, std::string_view targetFolder, int& error, std::string* detail,
                  int* systemError)
{
    error = 0;
    if (systemError)
        *systemError = 0;
    std::string why;
    int err = 0;
    // An already existing target folder counts as success.
    const int made = CreateFolderChain(targetFolder, true, err);
    if (made != 0 && made != Code::FolderExists) {
        error = static_cast<int>(Platform::Archive::Status::WriteFailed);
        if (systemError)
            *systemError = err;
        return Failed;
    }
    const auto archive = NativePath(archivePath);
    const auto target = NativePath(WithoutTrailingSeparator(targetFolder));
    if (!archive || !target) {
        error = NoCp932Name;
        return Failed;
    }
    const auto modes = FileModes(*archive, error, why);
    if (!modes) {
        if (detail)
            *detail = why;
        return Failed;
    }

    Platform::Archive::Options options;
    options.layout = Platform::Archive::Layout::Tree;
    // Files start owner-only and are widened afterwards from the header modes.
    options.fileMode = 0600;
    const auto result = Platform::Archive::Extract(*archive, *target, options);
    if (detail)
        *detail = result.detail;
    if (result.status != Platform::Archive::Status::Ok) {
        error = static_cast<int>(result.status);
        if (systemError)
            *systemError = result.systemError;
        return Failed;
    }
    for (const auto& name : result.files) {
        const auto it = modes->find(Normal(name));
        // Examples: 0777 gives 0755; 0200 gives 0200 | 0400 = 0600; a name missing from the
        // headers gets 0644.
        const unsigned mode = ((it == modes->end() ? 0644u : it->second) & 0755u) | S_IRUSR;
        const auto native = Platform::Cp932::ToUtf8(name);
        // A name with no UTF-8 form keeps the extractor's 0600.
        if (native)
            ::chmod((*target + "/" + *native).c_str(), mode);  // made just now by the extractor: no links
    }
    return 0;
}

} // namespace Installer
