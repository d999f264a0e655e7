/*
 * Builds the user's folder set from HOME, the XDG_* variables and user-dirs.dirs, reading all of
 * them again on every call, and maps the install description's one-character codes onto those
 * folders. ReadXdgFolders fills in defaults relative to the home folder and lets valid variables
 * and user-dirs.dirs entries override them. ResolveFolderCode picks a folder for a code and
 * converts it to code page 932, falling back to the home folder. GetStandardFolders is three
 * ResolveFolderCode calls, so each of its results comes from a fresh read.
 */
#include "installer/core/FolderCodes.h"

#include "installer/core/Paths.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>

namespace Installer {

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string Trimmed(std::string path)
{
    // Keeps a lone root: "///" becomes "/" and "/opt/" becomes "/opt".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string HomeFolder()
{
    std::string home = Env("HOME");
    // HOME counts only when it is absolute; otherwise the password entry is tried, and "/" is the
    // last resort.
    if (home.empty() || home[0] != '/') {
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
            home = pw->pw_dir;
    }
    if (home.empty() || home[0] != '/')
        home = "/";
    return Trimmed(home);
}

// An XDG base folder: the variable when it holds an absolute path, else the default.
std::string Base(const char* var, const std::string& fallback)
{
    const std::string v = Env(var);
    return (!v.empty() && v[0] == '/') ? Trimmed(v) : fallback;
}

std::vector<std::string> SplitList(const std::string& value, const std::vector<std::string>& fallback)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    // The `<=` lets the loop visit the item after the last colon. For "/a::b:/c/" it keeps "/a"
    // and "/c", drops the empty and relative items, and ends when start passes the size.
    while (start <= value.size()) {
        auto colon = value.find(':', start);
        if (colon == std::string::npos)
            colon = value.size();
        const std::string item = value.substr(start, colon - start);
        if (!item.empty() && item[0] == '/')
            out.push_back(Trimmed(item));
        start = colon + 1;
    }
    return out.empty() ? fallback : out;
}

} // namespace

XdgFolders ReadXdgFolders()
{
    XdgFolders f;
    f.home = HomeFolder();
    // With home "/", h stays empty, so the default becomes "/.local/share" rather than
    // "//.local/share".
    const std::string h = f.home == "/" ? std::string() : f.home;
    f.dataHome = Base("XDG_DATA_HOME", h + "/.local/share");
    f.configHome = Base("XDG_CONFIG_HOME", h + "/.config");
    f.cacheHome = Base("XDG_CACHE_HOME", h + "/.cache");
    f.stateHome = Base("XDG_STATE_HOME", h + "/.local/state");
    // There is no default, so runtimeDir is empty when the variable is unset or relative.
    f.runtimeDir = Base("XDG_RUNTIME_DIR", std::string());
    f.dataDirs = SplitList(Env("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"});
    f.configDirs = SplitList(Env("XDG_CONFIG_DIRS"), {"/etc/xdg"});
    f.desktop = h + "/Desktop";
    f.documents = h + "/Documents";

    // user-dirs.dirs: lines XDG_<NAME>_DIR="$HOME/<path>" or "/<path>".
    std::ifstream in(f.configHome + "/user-dirs.dirs");
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        // Comment lines, empty lines and lines without '=' are skipped.
        if (line.empty() || line[0] == '#' || eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (value.size() < 2 || value.front() != '"' || value.back() != '"')
            continue;
        value = value.substr(1, value.size() - 2);
        std::string path;
        // "$HOME" counts only as a whole segment: "$HOME/Work" gives home + "/Work", while
        // "$HOMEX" is skipped like any relative value.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/'))
            path = f.home + value.substr(5);
        else if (!value.empty() && value[0] == '/')
            path = value;
        else
            continue;
        std::string unescaped;
        for (std::size_t i = 0; i < path.size(); ++i) {
            if (path[i] == '\\' && i + 1 < path.size())
                ++i;
            unescaped += path[i];
        }
        path = Trimmed(unescaped);
        // Every accepted entry is listed. When a key repeats, the later line wins for desktop and
        // documents.
        f.userDirs.push_back(path);
        if (key == "XDG_DESKTOP_DIR")
            f.desktop = path;
        else if (key == "XDG_DOCUMENTS_DIR")
            f.documents = path;
    }
    return f;
}

namespace {

// Code page 932 form of a native folder; the home folder when it has none.
std::string ToCp932Or(const std::string& native, const std::string& fallback)
{
    if (auto cp = Cp932Path(native))
        return *cp;
    return fallback;
}

} // namespace

std::string ResolveFolderCode(char code)
{
    const XdgFolders f = ReadXdgFolders();
    // The home folder itself falls back to "/" when it has no code page 932 form.
    const std::string home = ToCp932Or(f.home, "/");
    std::string native;
    switch (code) {
    case '4':
    case 'F':
        native = f.dataHome;
        break;
    case '5':
        native = f.documents;
        break;
    case '6':
    case 'A':
    case 'B':
        native = f.desktop;
        break;
    case '7':
    case '8':
    case 'C':
    case 'D':
        native = f.dataHome + "/applications";
        break;
    case '9':
    case 'E':
        native = f.configHome + "/autostart";
        break;
    case '@':
        native = f.configHome;
        break;
    default:
        return home;
    }
    // A folder without a code page 932 form also resolves to the home folder.
    return native.empty() ? home : ToCp932Or(native, home);
}

int GetStandardFolders(std::string* desktop, std::string* documents, std::string* programFiles, int& sysError)
{
    // Nothing here can fail, so sysError is always 0. A null pointer skips that folder.
    sysError = 0;
    if (desktop)
        *desktop = ResolveFolderCode('6');
    if (documents)
        *documents = ResolveFolderCode('5');
    if (programFiles)
        *programFiles = ResolveFolderCode('4');
    return 0;
}

} // namespace Installer
