/*
 * Keeps a fixed set of boolean and integer keys in the file at IniPath, all described once by the
 * table that PosMemoryTable.inc expands into Keys. Reading, writing and resetting each walk that
 * table, using its accessors to reach the field in the matching section and its defaults, which
 * for integers may depend on the screen width. The sections share the one synchronizer made in the
 * constructor, which reads the file and writes it straight back. classPosMemoryEx adds a
 * BeforeSave step, run before its saves and at destruction, that does nothing here.
 */
#include "client/config/PosMemory.h"

#include "client/config/ConfigFiles.h"
#include "foundation/CommentIniFile.h"
#include "foundation/Constants.h"
#include "platform/Cp932.h"

#include <utility>
#include <vector>

namespace Qor {

namespace {

// One key of the file: where it stands, its comment, and how to reach its field.
struct PosKey {
    const char* section;
    const char* key;
    const char* comment;  // UTF-8
    bool isBool;
    // isBool tells which pair is set: boolDefault and boolField for a boolean key, intDefault and
    // intField otherwise; the other pair is null.
    bool (*boolDefault)();
    int (*intDefault)(int screenWidth);
    bool& (*boolField)(classPosMemory&);
    int& (*intField)(classPosMemory&);
};

const PosKey Keys[] = {
#define KARVEL_POS_BOOL(S, K, D, C)                                                           \
    {#S, #K, C, true, [] { return D; }, nullptr,                                              \
     [](classPosMemory& p) -> bool& { return p.S->K; }, nullptr},
#define KARVEL_POS_INT(S, K, D, C)                                                            \
    {#S, #K, C, false, nullptr, []([[maybe_unused]] int screenWidth) { return (D); },        \
     nullptr, [](classPosMemory& p) -> int& { return p.S->K; }},
#include "client/config/PosMemoryTable.inc"
};

const std::string& Comment(const PosKey& key)
{
    static const auto comments = [] {
        std::vector<std::string> all;
        for (const PosKey& k : Keys)
            all.push_back(Platform::Cp932::FromUtf8OrThrow(k.comment));
        return all;
    }();
    // The key must be an element of Keys: its offset in the array indexes the comments, all
    // converted from UTF-8 together on the first call.
    return comments[static_cast<std::size_t>(&key - Keys)];
}

} // namespace

classPosMemory::classPosMemory(ScreenWidthProvider screenWidth)
    : Sync(new TMultiReadExclusiveWriteSynchronizer), screenWidth_(std::move(screenWidth))
{
    ConfigFiles::OpenConfigFolder(ProgramFolder, ConfigFolder);
    IniPath = ConfigFolder + PosMemoryIniFile;

#define KARVEL_POS_SECTION(S, R) S.reset(new R(Sync.get()));
#include "client/config/PosMemoryTable.inc"

    ReadIni();
    // Writing right after reading puts every key, with its comment, into the file in table order.
    WriteIni();
}

classPosMemory::~classPosMemory()
{
    if (SaveOnDestroy)
        ConfigFiles::WriteAtExit([this] { WriteIni(); });
}

int classPosMemory::ScreenWidth() const
{
    const int width = screenWidth_ ? screenWidth_() : 0;
    // A missing provider or a width of zero or less gives FallbackScreenWidth.
    return width > 0 ? width : FallbackScreenWidth;
}

void classPosMemory::ReadIni()
{
    classMultiSynchronizerAutoLock lock(Sync.get(), true);
    classCommentIniFile ini(IniPath);
    ConfigFiles::UseOnOffWords(ini);
    const int screenWidth = ScreenWidth();
    for (const PosKey& k : Keys) {
        if (k.isBool)
            k.boolField(*this) = ini.ReadBool(k.section, k.key, k.boolDefault());
        else
            k.intField(*this) = ini.ReadInteger(k.section, k.key, k.intDefault(screenWidth));
    }
}

void classPosMemory::WriteIni()
{
    classMultiSynchronizerAutoLock lock(Sync.get(), false);
    classCommentIniFile ini(IniPath);
    ConfigFiles::UseOnOffWords(ini);
    // Cleared first, so the file holds exactly the table's keys.
    ini.Clear();
    for (const PosKey& k : Keys) {
        if (k.isBool)
            ini.WriteBool(k.section, k.key, k.boolField(*this), Comment(k));
        else
            ini.WriteInteger(k.section, k.key, k.intField(*this), Comment(k));
    }
    ini.UpdateFile();
}

void classPosMemory::SetDefaults()
{
    const int screenWidth = ScreenWidth();
    for (const PosKey& k : Keys) {
        if (k.isBool)
            k.boolField(*this) = k.boolDefault();
        else
            k.intField(*this) = k.intDefault(screenWidth);
    }
}

classPosMemoryEx::classPosMemoryEx(ScreenWidthProvider screenWidth)
    : classPosMemory(std::move(screenWidth))
{
}

classPosMemoryEx::~classPosMemoryEx()
{
    BeforeSave();
}

void classPosMemoryEx::AfterCreateForms() {}

void classPosMemoryEx::BeforeSave() {}

void classPosMemoryEx::Save()
{
    BeforeSave();
    WriteIni();
}

} // namespace Qor
