/*
 * Find takes a code page 932 path with a mask and splits it at the last separator that stands as a
 * byte of its own. It lists the folder through Platform::Fs, adds "." and "..", and keeps the
 * names that pass MatchesMask and the attribute filter, reading each one's bits with stat through
 * ReadEntry. The kept entries go into Entries, which each Find clears first. Name, FullName and
 * Attributes read those entries by index, so they reflect only the latest Find.
 */
#include "foundation/FileFind.h"

#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <cerrno>
#include <exception>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace {

// The text cut into characters (one or two bytes each).
std::vector<std::string_view> Chars(std::string_view text)
{
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Platform::Cp932::CharLength(text, i);
        out.push_back(text.substr(i, len));
        i += len;
    }
    return out;
}

bool SameChar(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Only single-byte characters fold ASCII case; two double-byte characters must be equal byte
    // for byte.
    if (a.size() == 1)
        return Platform::Cp932::AsciiLower(a[0]) == Platform::Cp932::AsciiLower(b[0]);
    return a == b;
}

// Attribute bits of an entry of the folder `nativeDir` (ending with '/').
bool ReadEntry(const std::string& nativeDir, const std::string& cp932Name, TSearchRec& rec)
{
    const auto utf8 = Platform::Cp932::ToUtf8(cp932Name);
    // A name that has no UTF-8 form is skipped, not treated as a failure of the search.
    if (!utf8)
        return false;
    struct stat st;
    if (::stat((nativeDir + *utf8).c_str(), &st) != 0)
        return false;
    int attr = 0;
    if (S_ISDIR(st.st_mode))
        attr = faDirectory;
    else if (S_ISREG(st.st_mode))
        attr = faArchive | ((st.st_mode & S_IWUSR) ? 0 : faReadOnly);
    // The test on attr keeps entries that are neither folder nor regular file at zero bits, so a
    // dot name alone never makes them listable.
    if (attr != 0 && cp932Name[0] == '.')
        attr |= faHidden;
    rec.Time = st.st_mtime;
    rec.Size = static_cast<long long>(st.st_size);
    rec.Attr = attr;
    rec.Name = cp932Name;
    return true;
}

} // namespace

bool classFileFind::MatchesMask(const std::string& name, const std::string& mask)
{
    if (mask == "*.*")
        return true;
    const auto n = Chars(name);
    const auto m = Chars(mask);
    std::size_t ni = 0, mi = 0;
    // starAt is the mask index of the last '*' and starName the name index where that star began.
    // On a mismatch the star takes one more character. For "ab.txt" against "*.txt", 'a' and 'b'
    // fail against '.', so the star takes both, and the match resumes at ".txt".
    std::size_t starAt = std::string::npos, starName = 0;
    while (ni < n.size()) {
        if (mi < m.size() && m[mi] == "*") {
            starAt = mi++;
            starName = ni;
        } else if (mi < m.size() && (m[mi] == "?" || SameChar(m[mi], n[ni]))) {
            ++mi;
            ++ni;
        } else if (starAt != std::string::npos) {
            mi = starAt + 1;
            ni = ++starName;
        } else {
            return false;
        }
    }
    // Stars left at the end of the mask match the empty rest of the name.
    while (mi < m.size() && m[mi] == "*")
        ++mi;
    return mi == m.size();
}

int classFileFind::Find(const std::string& pathAndMask, int attributes)
{
    // The folder part ends at the last separator that stands as a character of its own (a
    // 0x5C trail byte of a double-byte character is none).
    std::size_t cut = 0;
    for (std::size_t i = 0; i < pathAndMask.size();) {
        const std::size_t len = Platform::Cp932::CharLength(pathAndMask, i);
        if (len == 1 && (pathAndMask[i] == '\\' || pathAndMask[i] == '/'))
            cut = i + 1;
        i += len;
    }
    Path = pathAndMask.substr(0, cut);
    Mask = pathAndMask.substr(cut);
    Entries.Clear();

    // The search leaves out entries with special bits that were not asked for.
    const int excluded = ~attributes & (faHidden | faSysFile | faVolumeID | faDirectory);
    bool found = false;
    try {
        const std::string folder = Path.empty() ? std::string("./") : Path;
        std::string nativeDir = Platform::Fs::Native(folder);
        if (nativeDir.empty() || nativeDir.back() != '/')
            nativeDir += '/';
        struct stat st;
        if (::stat(nativeDir.c_str(), &st) != 0) {
            LastResult = errno;
            return -1;
        }
        if (!S_ISDIR(st.st_mode)) {
            LastResult = ENOTDIR;
            return -1;
        }

        std::vector<std::string> names{".", ".."};
        for (auto& name : Platform::Fs::ListDirectory(folder))
            names.push_back(std::move(name));
        for (const std::string& name : names) {
            if (!MatchesMask(name, Mask))
                continue;
            TSearchRec rec;
            if (name == "." || name == "..") {
                rec.Attr = faDirectory;
                rec.Name = name;
            } else if (!ReadEntry(nativeDir, name, rec)) {
                continue;
            }
            if (rec.Attr == 0 || (rec.Attr & excluded) != 0)
                continue;
            // found is set before the attribute test, so -1 with ENOENT means no entry passed the
            // mask and exclusions, not merely that none was kept.
            found = true;
            if ((rec.Attr & attributes) == 0 || name == "." || name == "..")
                continue;
            rec.ExcludeAttr = excluded;
            Entries.Add(new TSearchRec(std::move(rec)));
        }
    } catch (const std::exception&) {
        Entries.Clear();
        LastResult = EINVAL;  // a path that has no native form
        return -1;
    }
    if (!found) {
        LastResult = ENOENT;
        return -1;
    }
    LastResult = 0;
    return Entries.Count;
}

std::string classFileFind::Name(int index) const
{
    const TSearchRec* rec = Entries.Get(index);
    return rec ? rec->Name : std::string();
}

std::string classFileFind::FullName(int index) const
{
    const TSearchRec* rec = Entries.Get(index);
    if (!rec)
        return {};
    std::string full = Path + rec->Name;
    // Folders get a backslash so that FullName can serve directly as the folder part of a further
    // search.
    if (rec->Attr & faDirectory)
        full += '\\';
    return full;
}

int classFileFind::Attributes(int index) const
{
    const TSearchRec* rec = Entries.Get(index);
    return rec ? rec->Attr : 0;
}
