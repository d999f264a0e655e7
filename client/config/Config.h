// The client's settings: Config\Karvel.ini with its 22 sections and the four list files.
//
// classConfig holds every setting in memory, one section object per section of the file.
// The keys, their types, defaults and comments come from one table (ConfigTable.inc), which
// also builds the section classes below: every key is a member named like the key.
//
// Threads: booleans and integers are atomics that any thread reads without a lock and that
// only the UI thread writes. The strings of all sections share one many-readers/one-writer
// lock (Sync): each has a getter (Get + key) and a setter (Set + key) that take it. Each list
// setting has a lock of its own: other threads walk it under a classMultiLockReadKey, from
// item 1 on (item 0 is the description line of its file).
//
// No lock is ever taken twice on one thread: loading and saving read or copy the values
// under one lock at a time (only the pattern check of the derived settings holds the two
// sound lists together, SoundRegexp first).
#pragma once

#include "foundation/LockObject.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

#include <boost/scoped_ptr.hpp>

namespace Qor {

class classConfigEx;

class classConfig {
public:
    // The lines of a list setting (item 0 the description line).
    using TStringList = std::vector<std::string>;

    // A list setting: the lines behind their own lock.
    class ConfigList : public classMultiLockObject<TStringList> {
    public:
        ConfigList() { Reset(new TStringList); }
    };

    // Builds the folders and sections, creates the Config folder when missing, then reads
    // the settings and writes them back at once. Throws Exception when a file cannot be
    // read or written.
    classConfig();
    virtual ~classConfig();
    classConfig(const classConfig&) = delete;
    classConfig& operator=(const classConfig&) = delete;

    // Every key and list from the files; missing ones take their defaults. No write.
    void ReadIni();
    // Every key into Config\Karvel.ini and every list into its file, each replaced
    // atomically; keys and sections that are not ours are dropped.
    void WriteIni();
    // Every key and list to its default, in memory only.
    void SetDefaults();

    boost::scoped_ptr<TMultiReadExclusiveWriteSynchronizer> Sync;
    std::string ProgramFolder;  // the program folder, ending with a backslash
    std::string ConfigFolder;   // ProgramFolder + "Config\"
    std::string IniPath;        // ConfigFolder + "Karvel.ini"
    // When true the destructor writes the settings back.
    std::atomic<bool> SaveOnDestroy{true};

    // The section classes TFont ... TAdvanced, one member per key in file order.
#define KARVEL_CONFIG_SECTION(S)                                                              \
    class T##S {                                                                              \
        friend class classConfig;                                                             \
        friend class classConfigEx;                                                           \
                                                                                              \
    public:                                                                                   \
        explicit T##S(TMultiReadExclusiveWriteSynchronizer* sync) : Sync(sync) {}            \
        T##S(const T##S&) = delete;                                                           \
        T##S& operator=(const T##S&) = delete;                                                \
        TMultiReadExclusiveWriteSynchronizer* const Sync;
#define KARVEL_CONFIG_BOOL(S, K, D, C) std::atomic<bool> K{D};
#define KARVEL_CONFIG_INT(S, K, D, C) std::atomic<int> K{D};
#define KARVEL_CONFIG_STRING(S, K, D, C)                                                      \
    std::string Get##K() const                                                                \
    {                                                                                         \
        classMultiSynchronizerAutoLock lock(Sync, false);                                     \
        return K;                                                                             \
    }                                                                                         \
    void Set##K(const std::string& value)                                                     \
    {                                                                                         \
        classMultiSynchronizerAutoLock lock(Sync, true);                                      \
        K = value;                                                                            \
    }                                                                                         \
                                                                                              \
private:                                                                                      \
    std::string K;                                                                            \
                                                                                              \
public:
#define KARVEL_CONFIG_LIST(S, K, ...) ConfigList K;
#define KARVEL_CONFIG_SECTION_END(S) };
#include "client/config/ConfigTable.inc"

    // The section objects Font ... Advanced, in file order.
#define KARVEL_CONFIG_SECTION(S) boost::scoped_ptr<T##S> S;
#include "client/config/ConfigTable.inc"

    // One key (or list setting) of the table, its texts in code page 932.
    struct KeyInfo;
    // Every key and list setting in file order.
    static const std::vector<KeyInfo>& Keys();
    // The key of that section and name; throws std::out_of_range when there is none.
    static const KeyInfo& FindKey(std::string_view section, std::string_view key);

private:
    // The lines of the list file ConfigFolder + name + ".ini", or the defaults without it.
    TStringList ReadListFile(const std::string& name, const TStringList& defaults) const;
    void WriteListFile(ConfigList& list, const std::string& name) const;
};

struct classConfig::KeyInfo {
    enum class Type { Bool, Int, String, List };
    Type type = Type::Bool;
    std::string section;
    std::string key;
    std::string comment;
    bool boolDefault = false;
    int intDefault = 0;
    std::string stringDefault;
    TStringList listDefault;
    std::atomic<bool>& (*boolField)(classConfig&) = nullptr;
    std::atomic<int>& (*intField)(classConfig&) = nullptr;
    std::string& (*stringField)(classConfig&) = nullptr;  // no lock: the caller holds Sync
    ConfigList& (*listField)(classConfig&) = nullptr;
};

} // namespace Qor
