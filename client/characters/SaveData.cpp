#include "client/characters/SaveData.h"

#include "client/characters/CommonData.h"
#include "client/config/Config.h"
#include "foundation/Constants.h"
#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <ctime>
#include <exception>
#include <stdexcept>

namespace Qor {

namespace {

// Files that hold the login ID, and the folder they sit in, are private to their owner.
constexpr unsigned PrivateFileMode = 0600;
constexpr unsigned PrivateFolderMode = 0700;

// Column layout of a history record (0-based byte offsets).
constexpr std::size_t TimeWidth = 20;      // "yyyy/mm/dd hh:nn:ss "
constexpr std::size_t FieldWidth = 32;     // land, then area, filled with blanks
constexpr std::size_t ReadWidth = 31;      // what readers take of each
constexpr std::size_t AreaColumn = TimeWidth + FieldWidth;

using Platform::Cp932::Text;

// Delphi-like SubString on 0-based offsets: what there is of the range.
std::string Mid(const std::string& text, std::size_t from, std::size_t count = std::string::npos)
{
    if (from >= text.size())
        return {};
    return text.substr(from, count);
}

bool HasBytes(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string PadTo(std::string text, std::size_t width)
{
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// "yyyy/mm/dd hh:nn:ss " in local time.
std::string TimeStamp()
{
    const std::time_t now = Platform::Clock::Current().WallNow();
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[40];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(buffer, n);
}

} // namespace

const std::string classSaveData::EventCreated = Text("キャラクター作成");
const std::string classSaveData::EventLoggedIn = Text("ログイン中");
const std::string classSaveData::EventLoggedOut = Text("ログアウト");
const std::string classSaveData::EventTransfer = Text("世界移動");

std::vector<std::string> SplitTextLines(std::string_view text)
{
    return ::SplitLines(text);
}

std::string JoinTextLines(const std::vector<std::string>& lines)
{
    return ::JoinLines(lines);
}

classSaveData::classSaveData(classCommonData* common) : classCharacterBase(common)
{
    BuildPaths();
    if (!common->flags->name.empty())
        Load();
}

classSaveData::~classSaveData()
{
    // Records noted in a batch that never reached its end still go to the file.
    FlushTransLog();
}

void classSaveData::BuildPaths()
{
    const std::string& name = common->flags->name;
    if (name.empty()) {
        charFolder.clear();
        screenshotFolder.clear();
        idFile.clear();
        transLog.clear();
        return;
    }
    charFolder = common->config.ProgramFolder + name + CharaFolderExt;
    screenshotFolder = charFolder + ScreenShotFolder;
    idFile = charFolder + IdFileName;
    transLog = charFolder + TransLogFile;
}

bool classSaveData::Load(std::string* failure)
{
    try {
        if (idFile.empty() || !Platform::Fs::Exists(idFile))
            return false;
        const auto bytes = Platform::Fs::ReadFile(idFile);
        if (!bytes)
            throw std::runtime_error("unreadable");
        const std::vector<std::string> lines = SplitTextLines(*bytes);
        if (lines.size() < 2)
            return false;
        TIpPort current;
        TIpPort previous;
        current.FromText(lines[1]);
        if (lines.size() >= 3)
            previous.FromText(lines[2]);
        id = lines[0];
        server[0] = current;
        server[1] = previous;
    } catch (const std::exception&) {
        // The reason is left out on purpose: it may quote what the file holds.
        if (failure)
            *failure = Text("ID ファイル ") + Platform::Fs::Shown(idFile) + Text(" を読み込めませんでした。");
        return false;
    }
    ReadLastLocation();
    return true;
}

void classSaveData::ReadLastLocation()
{
    lastLand = "???";
    lastArea = "???";
    try {
        if (transLog.empty() || !Platform::Fs::Exists(transLog))
            return;
        const auto bytes = Platform::Fs::ReadFile(transLog);
        if (!bytes)
            return;
        std::string land;
        std::string area;
        if (NewestLocation(SplitTextLines(*bytes), land, area)) {
            lastLand = TrimBlanksRight(land);
            lastArea = TrimBlanksRight(area);
        }
    } catch (const std::exception&) {
        // Not reported: the location only serves as a hint.
    }
}

bool classSaveData::NewestLocation(const std::vector<std::string>& lines, std::string& land,
                                   std::string& area)
{
    if (lines.size() < 2)
        return false;
    land = Mid(lines[1], TimeWidth, ReadWidth);
    area = Mid(lines[1], AreaColumn, ReadWidth);
    return true;
}

bool classSaveData::Save()
{
    if (charFolder.empty())
        return false;
    try {
        if (!Platform::Fs::IsDirectory(charFolder)
            && !Platform::Fs::MakeDirectories(charFolder, PrivateFolderMode))
            return false;
        const std::string content = JoinTextLines({id, server[0].ToText(), server[1].ToText()});
        // The previous version goes to the backup first, itself replaced atomically, so that
        // at every moment both the ID file and its backup are whole files.
        if (Platform::Fs::Exists(idFile)) {
            if (const auto old = Platform::Fs::ReadFile(idFile))
                Platform::Fs::WriteFileAtomic(idFile + BackupExt, *old, PrivateFileMode);
        }
        return Platform::Fs::WriteFileAtomic(idFile, content, PrivateFileMode);
    } catch (const std::exception&) {
        return false;
    }
}

bool classSaveData::Create(const std::string& newId, const std::string& host, int port)
{
    BuildPaths();
    id = newId;
    server[0] = TIpPort(host, port);
    server[1] = TIpPort();
    lastLand = "???";
    lastArea = "???";
    try {
        if (!charFolder.empty())
            Platform::Fs::MakeDirectories(charFolder, PrivateFolderMode);
    } catch (const std::exception&) {
        // Save and AppendTransLog report the failure.
    }
    const bool saved = Save();
    const bool logged = AppendTransLog(EventCreated);
    return saved && logged;
}

bool classSaveData::SetServer(const std::string& host, int port)
{
    server[1] = server[0];
    server[0] = TIpPort(host, port);
    return Save();
}

std::string classSaveData::IdLine() const
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const std::string& note = *new std::string(
        Text(" ←非常時に参照するためのIDのバックアップです。他人には内緒です（キャラを乗っ取られます）。"));
    return id + note;
}

std::string classSaveData::Record(const std::string& land, const std::string& area,
                                  const std::string& event) const
{
    return TimeStamp() + PadTo(land, FieldWidth) + PadTo(area, FieldWidth) + server[0].ToText() + " "
        + event;
}

bool classSaveData::AppendTransLog(const std::string& event)
{
    const bool noted = NoteTransLog(event);
    const bool written = FlushTransLog();
    return noted && written;
}

bool classSaveData::NoteTransLog(const std::string& event)
{
    lastLand = common->flags->GetLand();
    lastArea = common->flags->GetArea();
    const long long keep = common->config.SaveData->TransportLogCount.load();
    if (keep <= 0)
        return true;
    if (charFolder.empty())
        return false;
    // A server that repeats its notice changes nothing in the history: no rewrite.
    const std::string told = lastLand + '\0' + lastArea + '\0' + server[0].ToText() + '\0' + event;
    if (told == lastTold_)
        return true;
    try {
        if (!pending_) {
            std::vector<std::string> lines;
            if (Platform::Fs::Exists(transLog)) {
                const auto bytes = Platform::Fs::ReadFile(transLog);
                if (!bytes)
                    return false;
                lines = SplitTextLines(*bytes);
                if (lines.empty())
                    return false;  // line 0 cannot be replaced: leave the file as it is
            }
            pending_ = std::move(lines);
        }
        std::vector<std::string>& lines = *pending_;
        if (lines.empty())
            lines.push_back(IdLine());
        lines[0] = IdLine();

        const std::string record = Record(lastLand, lastArea, event);
        if (lines.size() > 1 && HasBytes(lines[1], EventCreated)) {
            // The creation record takes the land and area in force now.
            lines[1] = Mid(lines[1], 0, TimeWidth) + Mid(record, TimeWidth, 2 * FieldWidth)
                + Mid(lines[1], TimeWidth + 2 * FieldWidth);
            lines.insert(lines.begin() + 1, record);
        } else if (lines.size() == 1) {
            lines.push_back(record);
        } else if (TrimBlanks(Mid(lines[1], TimeWidth, ReadWidth)) == lastLand) {
            lines[1] = record;  // a stay in one land keeps one record
        } else {
            lines.insert(lines.begin() + 1, record);
        }

        // Cut from the end back to line 2; creation records stay. One pass: the kept lines
        // close up behind the cursor, so a long history costs its length once.
        if (static_cast<long long>(lines.size()) > keep + 1) {
            std::size_t excess = lines.size() - static_cast<std::size_t>(keep + 1);
            std::vector<bool> drop(lines.size(), false);
            for (std::size_t i = lines.size() - 1; i >= 2 && excess > 0; --i)
                if (!HasBytes(lines[i], EventCreated)) {
                    drop[i] = true;
                    --excess;
                }
            std::size_t to = 0;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                if (drop[i])
                    continue;
                if (to != i)
                    lines[to] = std::move(lines[i]);
                ++to;
            }
            lines.resize(to);
        }
        lastTold_ = told;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool classSaveData::FlushTransLog()
{
    if (!pending_)
        return true;
    std::vector<std::string> lines = std::move(*pending_);
    pending_.reset();
    try {
        if (!Platform::Fs::IsDirectory(charFolder))
            Platform::Fs::MakeDirectories(charFolder, PrivateFolderMode);
        if (Platform::Fs::WriteFileAtomic(transLog, JoinTextLines(lines), PrivateFileMode))
            return true;
    } catch (const std::exception&) {
    }
    lastTold_.clear();  // the next record is written again, whatever it tells
    return false;
}

} // namespace Qor
