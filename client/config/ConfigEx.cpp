/*
 * Extends the settings store with the work that follows each load and precedes each save, plus the
 * system and build versions, the two menu documents and the process priority. AfterLoad is the
 * hub: under the writer lock it trims and converts the shortcut texts, then clamps ranges, drops
 * invalid patterns and converts the colour texts, collecting messages, and finally has the windows
 * apply the settings. BeforeSave undoes the line-break conversion, so every write must come after
 * it, as Save and the destructor do. Reload and ResetToDefaults remove the configured menus first
 * so that AfterLoad's MainApplyConfig rebuilds them.
 */
#include "client/config/ConfigEx.h"

#include "foundation/BRegexp.h"
#include "foundation/Constants.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

namespace Qor {

namespace {

using Platform::Cp932::Text;

#ifdef KARVEL_VERSION
constexpr std::string_view BuildVersion = KARVEL_VERSION;
#else
constexpr std::string_view BuildVersion;
#endif

// Keeps at most maxBytes bytes, never half of a double-byte character.
void CutBytes(std::string& text, std::size_t maxBytes)
{
    // Shorter texts are left as they are, so the cut never pads or lengthens.
    if (text.size() > maxBytes)
        text.resize(Platform::Cp932::SafeCut(text, maxBytes));
}

// Every backslash (a character of its own, never the trail byte of a double-byte character)
// followed by n becomes a line feed.
void StoredToLineBreaks(std::string& text)
{
    std::size_t pos = 0;
    while ((pos = Platform::Cp932::FindChar(text, '\\', pos)) != std::string::npos) {
        // Example: stored a, backslash, n, b becomes a, line feed, b; after a replacement pos
        // points at the new line feed and ++pos steps past it, while a backslash not followed by n
        // is kept.
        if (pos + 1 < text.size() && text[pos + 1] == 'n')
            text.replace(pos, 2, 1, '\n');
        ++pos;
    }
}

// Every line feed becomes backslash and n (a line feed is never part of a double-byte
// character).
void LineBreaksToStored(std::string& text)
{
    std::size_t pos = 0;
    while ((pos = text.find('\n', pos)) != std::string::npos) {
        text.replace(pos, 1, "\\n");
        // pos += 2 steps over the inserted backslash and n, giving the form that
        // StoredToLineBreaks turns back into line feeds.
        pos += 2;
    }
}

// Every message AfterLoad collects is shown through this, one warning box with an OK button each.
void Warn(const std::string& message)
{
    Platform::Ui().ShowMessage(message, "Karvel", Platform::MessageIcon::Warning,
                               Platform::MessageButtons::Ok);
}

// The list without the entries that the problems name.
classConfig::TStringList Without(const classConfig::TStringList& list,
                                 const std::vector<classConfigEx::RegexpProblem>& problems)
{
    classConfig::TStringList kept;
    std::size_t next = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Expects problems in ascending index order, as CheckRegexpList produces them, since next
        // walks problems once alongside the list; example: four entries with problems at 1 and 3
        // keep entries 0 and 2.
        if (next < problems.size() && problems[next].index == i) {
            ++next;
            continue;
        }
        kept.push_back(list[i]);
    }
    return kept;
}

classConfig::TStringList Copy(classConfig::ConfigList& list)
{
    // The read key is held only while the copy is made and is released on return, so callers work
    // on the copy without a lock.
    classMultiLockReadKey<classConfig::TStringList> key(list);
    return *key;
}

class SystemPriority final : public ProcessPriority {
public:
    int Get() override { return getpriority(PRIO_PROCESS, 0); }

    void Set(int nice) override
    {
        // On Linux a nice value belongs to a thread: set it for every thread there is (the
        // threads made later inherit it from the thread that makes them).
        DIR* tasks = opendir("/proc/self/task");
        // When the thread list cannot be opened, only the calling thread is set.
        if (!tasks) {
            setpriority(PRIO_PROCESS, 0, nice);
            return;
        }
        while (const dirent* entry = readdir(tasks)) {
            char* end = nullptr;
            const long tid = std::strtol(entry->d_name, &end, 10);
            // Entries that are not all digits, such as . and .., give tid 0 or leave end short of
            // the terminator and are skipped.
            if (tid > 0 && end && *end == '\0')
                setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice);  // a refusal is ignored
        }
        closedir(tasks);
    }
};

} // namespace

ProcessPriority& ProcessPriority::System()
{
    // Made on first use and kept until exit; ApplyPriority uses it unless SetProcessPriority gave
    // another.
    static SystemPriority system;
    return system;
}

std::optional<int> NiceForPriorityClass(int priorityClass)
{
    // Any other value yields nullopt, so ApplyPriority leaves the priority as it is.
    switch (priorityClass) {
    case -2: return 19;   // low
    case -1: return 10;   // below normal
    case 0: return 0;     // normal
    case 1: return -5;    // above normal
    case 2: return -10;   // high
    default: return std::nullopt;
    }
}

classConfigEx::classConfigEx()
{
    utsname name{};
    if (uname(&name) == 0) {
        OsVersionInfo.SystemName = name.sysname;
        OsVersionInfo.Release = name.release;
        char* end = nullptr;
        // Major and minor come from the leading numbers of the release: 6.5.0-14-generic gives 6
        // and 5; a release with no dot after its first number leaves MinorVersion 0, and a failing
        // uname leaves all four fields at their defaults.
        OsVersionInfo.MajorVersion = static_cast<int>(std::strtol(name.release, &end, 10));
        if (end && *end == '.')
            OsVersionInfo.MinorVersion = static_cast<int>(std::strtol(end + 1, nullptr, 10));
    }
    VersionText = BuildVersion.empty() ? Text("不明") : std::string(BuildVersion);
    LoadTagMenu();
    LoadMasterMagicMenu();
    WriteIni();
}

classConfigEx::~classConfigEx()
{
    // The derived body runs before the base part is destroyed, so a write at destruction gets the
    // F08 to F12 shortcuts in their stored form.
    BeforeSave();
}

std::string classConfigEx::GetSkinFolder() const
{
    // The program folder is tried first, then the executable's folder; when neither holds the
    // directory, or ExecutableFolder throws, the program-folder path is returned anyway, so it may
    // not exist.
    const std::string skin = SkinsFolder + Skin->GetSkinName() + "\\";
    if (Platform::Fs::IsDirectory(ProgramFolder + skin))
        return ProgramFolder + skin;
    // A program folder of data alone (KARVEL_ROOT) uses the skin installed with the program.
    try {
        const std::string installed = Platform::Fs::ExecutableFolder() + skin;
        if (Platform::Fs::IsDirectory(installed))
            return installed;
    } catch (const std::exception&) {
    }
    return ProgramFolder + skin;
}

void classConfigEx::AfterLoad()
{
    {
        // true takes the writer side of Sync, so no reader sees a shortcut text half converted or
        // cut.
        classMultiSynchronizerAutoLock lock(Sync.get(), true);
        TShortcut& s = *Shortcut;
        for (std::string* magic : {&s.MagicF01, &s.MagicF02, &s.MagicF03, &s.MagicF04,
                                   &s.MagicF05, &s.MagicF06, &s.MagicF07})
            CutBytes(*magic, 31);
        for (std::string* shortcut :
             {&s.ShortcutF08, &s.ShortcutF09, &s.ShortcutF10, &s.ShortcutF11, &s.ShortcutF12}) {
            // The conversion comes before the cut, so each line break counts as one byte against
            // the 48: a stored text of 50 bytes holding one backslash-n becomes 49 and is then cut
            // to 48.
            StoredToLineBreaks(*shortcut);
            CutBytes(*shortcut, 48);
        }
        // The list-mode shortcuts get only the 48-byte cut, no line-break conversion, and
        // BeforeSave likewise converts back only F08 to F12.
        for (std::string* shortcut : {&s.ListModeShortcutF08, &s.ListModeShortcutF09,
                                      &s.ListModeShortcutF10, &s.ListModeShortcutF11,
                                      &s.ListModeShortcutF12})
            CutBytes(*shortcut, 48);
        // A mark shorter than two bytes gets two spaces appended: an empty mark becomes two
        // spaces, a one-byte mark three bytes.
        if (Edit->DispEOFMark.size() < 2)
            Edit->DispEOFMark += "  ";
    }
    // These limits are applied without a message, unlike those of ClampRanges.
    if (Edit->EditMaxUndo < 10)
        Edit->EditMaxUndo = 10;
    if (Edit->WrapPos < 50)
        Edit->WrapPos = 50;
    else if (Edit->WrapPos > 200)
        Edit->WrapPos = 200;
    ApplyPriority();

    // The players are told only after the lists are settled and no lock is held.
    std::vector<std::string> messages;
    ClampRanges(messages);
    // The messages keep this order: range clamps, then patterns dropped from the lists, then
    // colour texts that did not convert.
    CheckPatternLists(messages);
    ConvertColors(messages);
    for (const std::string& message : messages)
        Warn(message);

    // Before the windows exist, the corrected settings are kept but applied to no window.
    if (hooks_) {
        hooks_->MainApplyConfig();
        hooks_->MapApplyConfig();
    }
}

void classConfigEx::ClampRanges(std::vector<std::string>& messages)
{
    // Values a file may hold that nothing can work with: a log that keeps no line, a period
    // of no time or of a negative one (which would reach the server as it stands).
    struct Range {
        const char* name;
        // A reference into the section, so the clamped value is stored straight back into the
        // setting.
        std::atomic<int>& value;
        int lower, upper;
    };
    const Range ranges[] = {
        {"Log/LogBufferLine", Log->LogBufferLine, 1, 100000},
        {"Log/LogMaxLine", Log->LogMaxLine, 1, 1000000},
        {"Log/TabWidth", Log->TabWidth, 1, 64},
        {"Status/StatusUpdateTime", Status->StatusUpdateTime, 1, 3600},
        {"Map/MapUpdateTime", Map->MapUpdateTime, 1, 600},
    };
    for (const Range& r : ranges) {
        const int value = r.value.load();
        // Example: Log/TabWidth 0 becomes 1 and Map/MapUpdateTime 900 becomes 600, each with one
        // message naming the old value, the range and the new value; values inside their range get
        // no message.
        const int clamped = std::clamp(value, r.lower, r.upper);
        if (clamped == value)
            continue;
        r.value = clamped;
        messages.push_back(Text("設定 ") + r.name + Text(" の値 ") + std::to_string(value) + Text(" は範囲（")
                           + std::to_string(r.lower) + Text("～") + std::to_string(r.upper) + Text("）の外にあるため、")
                           + std::to_string(clamped) + Text(" にしました。"));
    }
    // The log is cut back to LogBufferLine lines once it holds LogMaxLine: never below it.
    if (Log->LogMaxLine.load() < Log->LogBufferLine.load()) {
        // Checked after the clamps, so both values are in range and raising LogMaxLine to at most
        // 100000 keeps it inside its own; example: buffer 500 and max 100 gives max 500.
        messages.push_back(Text("設定 Log/LogMaxLine の値 ") + std::to_string(Log->LogMaxLine.load())
                           + Text(" は Log/LogBufferLine より小さいため、") + std::to_string(Log->LogBufferLine.load())
                           + Text(" にしました。"));
        Log->LogMaxLine = Log->LogBufferLine.load();
    }
}

void classConfigEx::ApplyPriority()
{
    const std::optional<int> nice = NiceForPriorityClass(Advanced->ProcessPriorityClass);
    if (!nice)
        return;
    // Set is called only when the current nice value differs, so an unchanged setting costs no
    // pass over the threads.
    ProcessPriority& priority = priority_ ? *priority_ : ProcessPriority::System();
    if (priority.Get() != *nice)
        priority.Set(*nice);
}

std::vector<classConfigEx::RegexpProblem> classConfigEx::CheckRegexpList(const TStringList& list,
                                                                         const std::string& listName)
{
    std::vector<RegexpProblem> problems;
    // A list holding only its description, or nothing, has nothing to check.
    if (list.size() < 2)
        return problems;
    // One pattern object serves every entry; its ErrorMessage is read right after each failing
    // CheckPattern.
    classBRegexp regexp;
    for (std::size_t i = 1; i < list.size(); ++i) {
        const std::string& entry = list[i];
        std::string error;
        bool valid = false;
        // An empty entry is reported without reaching the pattern library.
        if (entry.empty()) {
            error = Text("正規表現が空です。");
        } else {
            try {
                valid = regexp.CheckPattern(entry);
                if (!valid)
                    error = regexp.ErrorMessage.get();
            } catch (const std::exception& e) {
                // An exception from the library counts as an invalid pattern, with its what() text
                // as the error.
                error = e.what();
            }
        }
        // Problems are pushed in ascending index order, which Without depends on; the message
        // carries the list name, the error and the entry itself.
        if (!valid)
            problems.push_back({i, listName + Text("の正規表現に誤りがあります\n「") + error +
                                       Text("」\n\n") + entry});
    }
    return problems;
}

void classConfigEx::CheckPatternLists(std::vector<std::string>& messages)
{
    // Patterns are checked on copies; a list is swapped for its checked form under its own
    // key, which is never held while the player reads a message.
    const TStringList logDelete = Copy(Log->LogDeleteRegexp);
    const auto logProblems = CheckRegexpList(logDelete, Text("ログ削除"));
    if (!logProblems.empty()) {
        TStringList checked = Without(logDelete, logProblems);
        // The swap happens only if the list still equals the copy that was checked; otherwise the
        // list stays as it is, and the messages still go out.
        classMultiLockWriteKey<TStringList> key(Log->LogDeleteRegexp);
        if (*key == logDelete)  // only this thread writes the lists
            key->swap(checked);
    }

    // A sound pattern and its file go together: entry i of SoundFile belongs to entry i of
    // SoundRegexp, so both leave at once.
    const TStringList sound = Copy(Sound->SoundRegexp);
    const TStringList files = Copy(Sound->SoundFile);
    // Only the patterns are checked; their indices are removed from both lists, keeping each
    // pattern paired with its file.
    const auto soundProblems = CheckRegexpList(sound, Text("サウンド"));
    if (!soundProblems.empty()) {
        TStringList checkedSound = Without(sound, soundProblems);
        TStringList checkedFiles = Without(files, soundProblems);
        // Both write keys are held together, sound patterns first, and nothing is swapped unless
        // neither list changed since its copy.
        classMultiLockWriteKey<TStringList> soundKey(Sound->SoundRegexp);
        classMultiLockWriteKey<TStringList> fileKey(Sound->SoundFile);
        if (*soundKey == sound && *fileKey == files) {
            soundKey->swap(checkedSound);
            fileKey->swap(checkedFiles);
        }
    }

    // Log messages come before sound messages, each in list order.
    for (const auto& problem : logProblems)
        messages.push_back(problem.message);
    for (const auto& problem : soundProblems)
        messages.push_back(problem.message);
}

void classConfigEx::ConvertColors(std::vector<std::string>& messages)
{
    struct ColorKey {
        const char* key;
        // get reads the colour's text from the Color section; value names the member that receives
        // the converted colour.
        std::string (TColor::*get)() const;
        std::atomic<Qor::TColor> classConfigEx::*value;
    };
    static const ColorKey keys[] = {
        {"BaseFontColor", &TColor::GetBaseFontColor, &classConfigEx::BaseFontColorValue},
        {"BaseColor", &TColor::GetBaseColor, &classConfigEx::BaseColorValue},
        {"WindowTextFontColor", &TColor::GetWindowTextFontColor,
         &classConfigEx::WindowTextFontColorValue},
        {"WindowTextBackgroundColor", &TColor::GetWindowTextBackgroundColor,
         &classConfigEx::WindowTextBackgroundColorValue},
        {"EditFontColor", &TColor::GetEditFontColor, &classConfigEx::EditFontColorValue},
        {"EditBackgroundColor", &TColor::GetEditBackgroundColor,
         &classConfigEx::EditBackgroundColorValue},
        {"EditBackgroundDisableColor", &TColor::GetEditBackgroundDisableColor,
         &classConfigEx::EditBackgroundDisableColorValue},
        {"EditLoudColor", &TColor::GetEditLoudColor, &classConfigEx::EditLoudColorValue},
    };
    for (const ColorKey& k : keys) {
        const std::string text = ((*Color).*k.get)();
        std::optional<Qor::TColor> color = StringToColor(text);
        // When the text does not convert, the key's default text is tried and one message names
        // both; if the default fails too, clBlack is stored.
        if (!color) {
            const std::string& fallback = FindKey("Color", k.key).stringDefault;
            color = StringToColor(fallback);
            messages.push_back(Text("色の設定に誤りがあります\n「") + k.key + "=" + text +
                               Text("」\n\n初期値「") + fallback + Text("」を使います。"));
        }
        (this->*k.value) = color.value_or(clBlack);
    }
}

void classConfigEx::BeforeSave()
{
    // The reverse of AfterLoad's conversion, under the writer lock: the five F08 to F12 shortcuts
    // get their line feeds back as backslash-n.
    classMultiSynchronizerAutoLock lock(Sync.get(), true);
    TShortcut& s = *Shortcut;
    for (std::string* shortcut :
         {&s.ShortcutF08, &s.ShortcutF09, &s.ShortcutF10, &s.ShortcutF11, &s.ShortcutF12})
        LineBreaksToStored(*shortcut);
}

void classConfigEx::Reload()
{
    // Removing the menus before the documents are read again lets the MainApplyConfig in AfterLoad
    // build them from the new trees.
    if (hooks_)
        hooks_->MainRemoveConfigMenus();
    ReadIni();
    LoadTagMenu();
    LoadMasterMagicMenu();
    AfterLoad();
}

void classConfigEx::Save()
{
    // BeforeSave must precede WriteIni so the file gets backslash-n rather than line feeds.
    BeforeSave();
    WriteIni();
}

void classConfigEx::ResetToDefaults()
{
    if (hooks_)
        hooks_->MainRemoveConfigMenus();
    // The menu documents are not read again; AfterLoad rebuilds the removed menus from the trees
    // already held.
    SetDefaults();
    AfterLoad();
}

void classConfigEx::LoadTagMenu()
{
    LoadMenu(TagMenuParser, "TagMenu.xml", "タグメニュー");
}

void classConfigEx::LoadMasterMagicMenu()
{
    LoadMenu(MasterMagicMenuParser, "MasterMagicMenu.xml", "マスター魔法メニュー");
}

void classConfigEx::LoadMenu(XmlParser::classXmlParser& parser, const char* fileName,
                             const char* title)
{
    // Clearing first means a missing file leaves an empty tree rather than the previous one.
    parser.Document.Clear();
    const std::string path = ConfigFolder + fileName;
    if (!Platform::Fs::Exists(path))
        return;
    try {
        // Only Exception is caught; the message names the file, the parser's text and the menu
        // that was not built.
        parser.LoadFromFile(path);
    } catch (const Exception& e) {
        Platform::Ui().ShowMessage(Text(title) + Text("設定ファイル\n") + Platform::Fs::Shown(path) +
                                       Text("\nの記述に誤りがあります。\n\n") + e.Message() +
                                       Text("\n\n") + Text(title) + Text("は作成されませんでした。"),
                                   "Karvel", Platform::MessageIcon::None,
                                   Platform::MessageButtons::Ok);
    }
}

} // namespace Qor
