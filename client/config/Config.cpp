/*
 * Loads and saves the client settings by walking one key table. Keys builds, once, a KeyInfo for
 * every entry of ConfigTable.inc, holding its default, its comment and a function that finds its
 * member in a classConfig. ReadIni, WriteIni and SetDefaults each walk that table. Booleans and
 * integers go straight to their atomics, the strings all together under the shared Sync lock, and
 * each list under its own lock. The constructor creates the section objects before the first read,
 * because the accessors reach the members through them.
 */
#include "client/config/Config.h"

#include "client/config/ConfigFiles.h"
#include "foundation/CommentIniFile.h"
#include "foundation/Constants.h"
#include "foundation/TextUtils.h"
#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "platform/Fs.h"

#include <stdexcept>
#include <utility>

namespace Qor {

namespace {

using Platform::Cp932::Text;

// A failed atomic write becomes an Exception that names the file in its shown form.
void WriteWhole(const std::string& path, const std::string& bytes)
{
    if (!Platform::Fs::WriteFileAtomic(path, bytes))
        throw Exception(Text("ファイル ") + Platform::Fs::Shown(path) + Text(" に書き込めません。"));
}

} // namespace

const std::vector<classConfig::KeyInfo>& classConfig::Keys()
{
    // Built on the first call by a lambda that includes the key table, with each entry macro
    // defined to append a KeyInfo.
    static const std::vector<KeyInfo> keys = [] {
        std::vector<KeyInfo> all;
        // A key without a comment (nullptr, as every list passes) keeps an empty comment.
        auto add = [&all](KeyInfo::Type type, const char* section, const char* key, const char* comment) -> KeyInfo& {
            KeyInfo& info = all.emplace_back();
            info.type = type;
            info.section = section;
            info.key = key;
            info.comment = comment ? Text(comment) : std::string();
            return info;
        };
// Each accessor is a capture-less lambda stored as a plain function pointer; it names the section
// member and key directly.
#define KARVEL_CONFIG_BOOL(S, K, D, C)                                                        \
    {                                                                                         \
        KeyInfo& info = add(KeyInfo::Type::Bool, #S, #K, C);                                  \
        info.boolDefault = D;                                                                 \
        info.boolField = [](classConfig& c) -> std::atomic<bool>& { return c.S->K; };         \
    }
#define KARVEL_CONFIG_INT(S, K, D, C)                                                         \
    {                                                                                         \
        KeyInfo& info = add(KeyInfo::Type::Int, #S, #K, C);                                   \
        info.intDefault = D;                                                                  \
        info.intField = [](classConfig& c) -> std::atomic<int>& { return c.S->K; };           \
    }
#define KARVEL_CONFIG_STRING(S, K, D, C)                                                      \
    {                                                                                         \
        KeyInfo& info = add(KeyInfo::Type::String, #S, #K, C);                                \
        info.stringDefault = Text(D);                                                         \
        info.stringField = [](classConfig& c) -> std::string& { return c.S->K; };             \
    }
// A list default is the macro's extra arguments, one line each, converted with Text.
#define KARVEL_CONFIG_LIST(S, K, ...)                                                         \
    {                                                                                         \
        KeyInfo& info = add(KeyInfo::Type::List, #S, #K, nullptr);                            \
        for (const char* line : {__VA_ARGS__})                                                \
            info.listDefault.push_back(Text(line));                                           \
        info.listField = [](classConfig& c) -> ConfigList& { return c.S->K; };                \
    }
#include "client/config/ConfigTable.inc"
        return all;
    }();
    return keys;
}

// A linear search of the whole table; section and key must match exactly, letter case included.
const classConfig::KeyInfo& classConfig::FindKey(std::string_view section, std::string_view key)
{
    for (const KeyInfo& info : Keys())
        if (info.section == section && info.key == key)
            return info;
    throw std::out_of_range("no settings key " + std::string(section) + "/" + std::string(key));
}

// Sync is built in the initialiser list, so it exists when each section is handed its pointer
// below.
classConfig::classConfig() : Sync(new TMultiReadExclusiveWriteSynchronizer)
{
    // Runs first because IniPath and the list paths need ConfigFolder.
    ConfigFiles::OpenConfigFolder(ProgramFolder, ConfigFolder);
    IniPath = ConfigFolder + MainIniFile;

#define KARVEL_CONFIG_SECTION(S) S.reset(new T##S(Sync.get()));
#include "client/config/ConfigTable.inc"

    // Writing right after reading puts every key into the file with its comment, including keys
    // that were missing and took their defaults.
    ReadIni();
    WriteIni();
}

classConfig::~classConfig()
{
    if (SaveOnDestroy)
        ConfigFiles::WriteAtExit([this] { WriteIni(); });
}

classConfig::TStringList classConfig::ReadListFile(const std::string& name,
                                                   const TStringList& defaults) const
{
    const std::string path = ConfigFolder + name + ".ini";
    // A missing list file is not an error and answers the defaults; a file that exists but cannot
    // be read throws.
    if (!Platform::Fs::Exists(path))
        return defaults;
    const auto bytes = Platform::Fs::ReadFile(path);
    if (!bytes)
        throw Exception(Text("ファイル ") + Platform::Fs::Shown(path) + Text(" を読み込めません。"));
    return SplitLines(*bytes);
}

void classConfig::WriteListFile(ConfigList& list, const std::string& name) const
{
    std::string bytes;
    {
        // The lines are joined under the list's read lock, and the file is written after that lock
        // is released, so the disk write holds no lock.
        classMultiLockReadKey<TStringList> key(list);
        bytes = JoinLines(*key);
    }
    WriteWhole(ConfigFolder + name + ".ini", bytes);
}

void classConfig::ReadIni()
{
    // Everything is read first, so that a file that cannot be read changes nothing. A broken
    // file goes aside first, and the defaults are read in its place.
    ConfigFiles::SetAsideIfBroken(IniPath);
    classCommentIniFile ini(IniPath);
    ConfigFiles::UseOnOffWords(ini);
    std::vector<bool> bools;
    std::vector<int> ints;
    std::vector<std::string> strings;
    std::vector<TStringList> lists;
    // A ReadListFile that throws in this loop leaves every setting as it was, since nothing has
    // been assigned yet.
    for (const KeyInfo& k : Keys()) {
        switch (k.type) {
        case KeyInfo::Type::Bool:
            bools.push_back(ini.ReadBool(k.section, k.key, k.boolDefault));
            break;
        case KeyInfo::Type::Int:
            ints.push_back(ini.ReadInteger(k.section, k.key, k.intDefault));
            break;
        case KeyInfo::Type::String:
            strings.push_back(ini.ReadString(k.section, k.key, k.stringDefault));
            break;
        case KeyInfo::Type::List:
            lists.push_back(ReadListFile(k.key, k.listDefault));
            break;
        }
    }

    // Each type has its own counter into its vector, and every loop walks Keys in the same order.
    // So keys Bool, Int, Bool take bools[0], ints[0] and bools[1].
    std::size_t b = 0, i = 0, l = 0;
    for (const KeyInfo& k : Keys()) {
        if (k.type == KeyInfo::Type::Bool)
            k.boolField(*this) = bools[b++];
        else if (k.type == KeyInfo::Type::Int)
            k.intField(*this) = ints[i++];
    }
    {
        // All strings change under one write lock, so a reader never sees a mix of old and new
        // strings.
        classMultiSynchronizerAutoLock lock(Sync.get(), true);
        std::size_t s = 0;
        for (const KeyInfo& k : Keys())
            if (k.type == KeyInfo::Type::String)
                k.stringField(*this) = std::move(strings[s++]);
    }
    for (const KeyInfo& k : Keys()) {
        if (k.type == KeyInfo::Type::List) {
            classMultiLockWriteKey<TStringList> key(k.listField(*this));
            // The swap moves the read lines in without copying; each list takes only its own lock,
            // one at a time.
            key->swap(lists[l++]);
        }
    }
}

void classConfig::WriteIni()
{
    // Strings are copied under the read lock first, so the file work below runs without holding
    // Sync.
    std::vector<std::string> strings;
    {
        classMultiSynchronizerAutoLock lock(Sync.get(), false);
        for (const KeyInfo& k : Keys())
            if (k.type == KeyInfo::Type::String)
                strings.push_back(k.stringField(*this));
    }

    classCommentIniFile ini(IniPath);
    ConfigFiles::UseOnOffWords(ini);
    // Clearing before writing is what drops keys and sections that are not in the table.
    ini.Clear();
    std::size_t s = 0;
    for (const KeyInfo& k : Keys()) {
        switch (k.type) {
        case KeyInfo::Type::Bool:
            ini.WriteBool(k.section, k.key, k.boolField(*this), k.comment);
            break;
        case KeyInfo::Type::Int:
            ini.WriteInteger(k.section, k.key, k.intField(*this), k.comment);
            break;
        case KeyInfo::Type::String:
            ini.WriteString(k.section, k.key, strings[s++], k.comment);
            break;
        case KeyInfo::Type::List:
            // List files are written inside this loop, before the main file's UpdateFile; a list
            // that fails to write throws before that call is reached.
            WriteListFile(k.listField(*this), k.key);
            break;
        }
    }
    ini.UpdateFile();
}

// The same three phases as ReadIni, with the table's defaults in place of the files' values.
void classConfig::SetDefaults()
{
    for (const KeyInfo& k : Keys()) {
        if (k.type == KeyInfo::Type::Bool)
            k.boolField(*this) = k.boolDefault;
        else if (k.type == KeyInfo::Type::Int)
            k.intField(*this) = k.intDefault;
    }
    {
        classMultiSynchronizerAutoLock lock(Sync.get(), true);
        for (const KeyInfo& k : Keys())
            if (k.type == KeyInfo::Type::String)
                k.stringField(*this) = k.stringDefault;
    }
    for (const KeyInfo& k : Keys()) {
        if (k.type == KeyInfo::Type::List) {
            classMultiLockWriteKey<TStringList> key(k.listField(*this));
            *key = k.listDefault;
        }
    }
}

} // namespace Qor
