#include "client/characters/ListMode.h"

#include "client/characters/ServerBounds.h"
#include "client/log/HtmlLog.h"

#include "client/characters/CommonData.h"
#include "client/characters/Neighbours.h"
#include "client/config/Config.h"
#include "foundation/SHA1.h"
#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "platform/Fs.h"

#include <algorithm>
#include <ctime>

namespace Qor {

const char* const classListMode::ExportCheckString = "7C3A91E5 0D4B28F6 B19E5C07 4A86D3F2 E0157B9C";
const char* const classListMode::ExportRuler = "-----0--------1---------2---------3-";

namespace {

constexpr const char* kLogRulerTop = "/*color=teal*/---- list ----/*.*/";
constexpr const char* kLogRulerBottom = "/*color=teal*/--------------/*.*/";
constexpr int kMaxItemNumber = 1'000'000'000;

// The text read as a decimal integer (blanks around it allowed), -1 when it is not one.
int DecimalOrMinusOne(const std::string& field)
{
    const std::string text = TrimBlanks(field);
    std::size_t begin = 0;
    const std::size_t end = text.size();
    bool negative = false;
    if (begin < end && (text[begin] == '+' || text[begin] == '-')) {
        negative = text[begin] == '-';
        ++begin;
    }
    if (begin == end)
        return -1;
    long long value = 0;
    for (std::size_t i = begin; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return -1;
        value = value * 10 + (text[i] - '0');
        if (value > 2'147'483'647LL)
            return -1;
    }
    return static_cast<int>(negative ? -value : value);
}

void LowerToZero(std::atomic<int>& counter)
{
    int value = counter.load();
    while (value > 0 && !counter.compare_exchange_weak(value, value - 1)) {
    }
}

// The list-selection window and the map window's list box, when they exist.
classListSelectionWindow* CheckListWindow()
{
    return Neighbours::ListWindow();
}

classNameListBox* MapListBox()
{
    classMapWindowLink* map = Neighbours::MapWindow();
    return map ? map->NameListBox() : nullptr;
}

// Closes the update brackets of the filled list window and name list (either may be missing):
// each is shown, scrolled to its last item and redrawn; the name list takes the tag of the
// window's "more" item (first + 9 without the window).
void ShowFilled(classListSelectionWindow* box, classNameListBox* names, int first)
{
    if (box) {
        box->FitWidth(box->WidestItemWidth());
        box->Show();
        box->SetTopIndex(box->Count() - 1);
        box->Redraw();
        box->EndUpdate();
    }
    if (names) {
        names->SetTag(box ? box->MoreTag() : first + 9);
        names->Show();
        names->SetTopIndex(names->Count() - 1);
        names->Redraw();
        names->EndUpdate();
    }
}

} // namespace

classListMode::classListMode(classCommonData* common, classCharacterServices* services)
    : classCharacterBase(common), services_(services), expectUntil_(Platform::NoTime), moreUntil_(Platform::NoTime)
{
    lines_.Reset(new TStringList);
}

classListMode::~classListMode()
{
    // A fill posted to the main thread that has not run yet finds no list mode.
    self_->store(nullptr);
}

long long classListMode::Now()
{
    return Platform::Clock::Current().NowMs();
}

// ---- line texts -------------------------------------------------------------------------

int classListMode::ItemNumber(const std::string& line)
{
    std::size_t pos = 0;
    while (pos < line.size() && !(line[pos] >= '0' && line[pos] <= '9'))
        pos += Platform::Cp932::CharLength(line, pos);
    long long value = 0;
    for (; pos < line.size() && line[pos] >= '0' && line[pos] <= '9'; ++pos)
        value = std::min<long long>(value * 10 + (line[pos] - '0'), kMaxItemNumber);
    return static_cast<int>(value);
}

std::string classListMode::Numbered(const std::string& line, int k)
{
    const std::size_t bracket = Platform::Cp932::FindChar(line, ']');
    const std::size_t at = bracket == std::string::npos ? 0 : bracket + 1;
    std::string copy = line;
    copy.insert(at, "(" + std::to_string(k) + ")");
    return copy;
}

std::string classListMode::MapText(const std::string& line)
{
    if (line.empty())
        return {};
    const std::size_t bracket = Platform::Cp932::FindChar(line, ']');
    std::size_t from;
    if (bracket == std::string::npos) {
        from = Platform::Cp932::CharLength(line, 0);
    } else {
        from = bracket + 1;
        if (from < line.size())
            from += Platform::Cp932::CharLength(line, from);
    }
    return from < line.size() ? line.substr(from) : std::string();
}

std::string classListMode::ExportText(const std::string& land, const std::string& area, const std::string& time,
                                      const TStringList& lines)
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const std::string& colon = *new std::string(Platform::Cp932::FromUtf8OrThrow("："));
    std::string text = land + colon + area + "\r\n" + time + "\r\n" + ExportRuler + "\r\n";
    for (const std::string& line : lines)
        text += line + "\r\n";
    text += std::string(ExportRuler) + "\r\n";
    classSHA1 sha1;
    const std::string hash = sha1.HexDigest(text + ExportCheckString);
    text += "Hash:" + hash + "\r\n";
    return text;
}

std::string classListMode::RowLine(const TStringList& lines, int index, int first)
{
    if (index < first || first < 0)
        return lines[static_cast<std::size_t>(index)];
    return Numbered(lines[static_cast<std::size_t>(index)], index - first + 1);
}

std::string classListMode::NumberLine(const TStringList& lines, int index, bool& ninth)
{
    ninth = false;
    const int first = first_.load();
    if (index >= first && first >= 0) {
        const int k = index - first + 1;
        lastNumber_.store(k);
        if (k == 9) {
            page9_.store(true);
            ninth = true;
        }
    }
    return RowLine(lines, index, first);
}

classListMode::TStringList classListMode::Lines()
{
    classLockObjectKey<TStringList> key(lines_);
    return *key;
}

// ---- state ------------------------------------------------------------------------------

bool classListMode::IsExpecting()
{
    if (Now() > expectUntil_.load()) {
        expecting_.store(false);
        expectUntil_.store(Platform::NoTime);
    }
    return expecting_.load();
}

bool classListMode::IsMoreArmed()
{
    if (Now() > moreUntil_.load()) {
        moreArmed_.store(false);
        moreUntil_.store(Platform::NoTime);
    }
    return moreArmed_.load();
}

void classListMode::SetMoreArmed(bool on)
{
    moreArmed_.store(on);
    moreUntil_.store(on ? Now() + MoreMs : Platform::NoTime);
}

void classListMode::SetActive(bool on)
{
    if (!on) {
        // Off before the window hides: a fill under way stops at its next turn, it does not
        // show the window again.
        const bool wasActive = active_.exchange(false);
        RunOnMainThread(&classListMode::HideOwnListWindow);
        // A list was requested and is still on its way: drop it when it comes.
        if (!wasActive && IsExpecting())
            SetMoreArmed(true);
    }
    active_.store(on);
    expecting_.store(false);
    expectUntil_.store(Platform::NoTime);
}

void classListMode::RunOnMainThread(void (classListMode::*method)())
{
    if (common && common->synchronize)
        common->synchronize->Synchronize([this, method] { (this->*method)(); });
}

// ---- main thread ------------------------------------------------------------------------

void classListMode::ExpectList()
{
    expecting_.store(true);
    expectUntil_.store(Now() + ExpectMs);
    lastNumber_.store(8);
}

bool classListMode::IsActive()
{
    return IsExpecting() || active_.load();
}

void classListMode::UserTyped(const std::string& text)
{
    if (!IsActive())
        return;
    if (DecimalOrMinusOne(text) != first_.load() + 9)
        SetActive(false);
}

void classListMode::ShowList()
{
    if (first_.load() != -1 && common->config.ListMode->ListDispCheckListBox.load() && cancelCount_.load() == 0)
        RunOnMainThread(&classListMode::RebuildListWindow);
}

void classListMode::HideList()
{
    RunOnMainThread(&classListMode::HideListWindow);
}

void classListMode::ExportList(const std::string& fileName)
{
    const TStringList lines = Lines();
    const std::time_t wall = Platform::Clock::Current().WallNow();
    std::tm local{};
    localtime_r(&wall, &local);
    char time[32];
    std::strftime(time, sizeof time, "%Y/%m/%d %H:%M:%S", &local);
    const std::string text = ExportText(common->flags->GetLand(), common->flags->GetArea(), time, lines);
    // Replacing the file as a whole also replaces the read-only file of an earlier export.
    if (!Platform::Fs::WriteFileAtomic(fileName, text, 0444))
        throw Exception(Platform::Cp932::FromUtf8OrThrow("ファイルを作成できません: ") + Platform::Fs::Shown(fileName));
}

// ---- connection thread ------------------------------------------------------------------

void classListMode::Begin()
{
    inList_.store(true);
    first_.store(-1);
    SetActive(true);
}

void classListMode::AddLine(const std::string& line)
{
    const int number = ItemNumber(line);
    // An item longer than a game's item line is cut to its bound (told once a list).
    const bool cut = line.size() > ServerBounds::kMaxListItemBytes;
    bool dropped = false;
    bool cutNow = false;
    {
        classLockObjectKey<TStringList> key(lines_);
        linesVersion_.fetch_add(1);
        if (number == 1)
            key->clear();
        if (first_.load() == -1) {
            // The first item of a page takes the place of the previous page's last item (the
            // one that fetched this page).
            first_.store(number - 1);
            if (!key->empty())
                key->pop_back();
        }
        // A list keeps a bounded number of items; the rest is dropped and told once a list.
        if (key->size() >= ServerBounds::kMaxListItems) {
            dropped = !overflowTold_.exchange(true);
        } else {
            key->push_back(cut ? line.substr(0, Platform::Cp932::SafeCut(line, ServerBounds::kMaxListItemBytes))
                               : line);
            if (key->size() == 1) {
                overflowTold_.store(false);
                cutTold_.store(false);
            }
            cutNow = cut && !cutTold_.exchange(true);
        }
    }
    if (!common || !common->htmlLog)
        return;
    if (dropped)
        common->htmlLog->AddSystemMessage(Platform::Cp932::FromUtf8OrThrow("リストが長すぎるため、") +
                                              std::to_string(ServerBounds::kMaxListItems) +
                                              Platform::Cp932::FromUtf8OrThrow(" 項目より後は表示しません。"),
                                          false, true, true);
    if (cutNow)
        common->htmlLog->AddSystemMessage(Platform::Cp932::FromUtf8OrThrow("リストの項目が長すぎるため、") +
                                              std::to_string(ServerBounds::kMaxListItemBytes) +
                                              Platform::Cp932::FromUtf8OrThrow(" バイトより後は表示しません。"),
                                          false, true, true);
}

void classListMode::End()
{
    inList_.store(false);
    if (first_.load() == -1) {
        SetActive(false);
        SetMoreArmed(false);
        LowerToZero(cancelCount_);
    } else if (cancelCount_.load() > 0) {
        SetActive(false);
        LowerToZero(cancelCount_);
    } else if (IsMoreArmed()) {
        SetActive(false);
        SetMoreArmed(false);
    } else {
        page9_.store(false);
        if (common->config.ListMode->ListDispCheckListBox.load()) {
            // An inactive tab shows its list when it becomes active (ShowList).
            if (common->flags->active.load())
                PostFill();
        } else {
            ShowListInLog();
        }
    }
}

void classListMode::Reset()
{
    SetActive(false);
    SetMoreArmed(false);
}

void classListMode::ConnectionEnded()
{
    inList_.store(false);
    cancelCount_.store(0);
    expecting_.store(false);
    expectUntil_.store(Platform::NoTime);
    SetActive(false);
    SetMoreArmed(false);
}

// ---- displays ---------------------------------------------------------------------------

std::string classListMode::RowText(std::string text)
{
    if (text.size() > ServerBounds::kMaxListRowBytes)
        text.resize(Platform::Cp932::SafeCut(text, ServerBounds::kMaxListRowBytes));
    return text;
}

void classListMode::PostFill()
{
    if (first_.load() == 0)
        fillFromStart_.store(true);
    // One fill waits at a time: lists that end before it runs are shown by that one fill.
    if (fillPosted_.exchange(true))
        return;
    std::shared_ptr<std::atomic<classListMode*>> self = self_;
    const bool posted = common && common->synchronize && common->synchronize->Post([self] {
        if (classListMode* mode = self->load())
            mode->FillStep();
    });
    if (!posted) {
        fillPosted_.store(false);
        RunOnMainThread(&classListMode::FillAll);
    }
}

void classListMode::FillStep()
{
    // Since the list ended, the player may have left list mode or the tab (which hid the
    // window); the tab shows its list again when it becomes active. A list that is coming
    // in now is shown once it has ended (its end queues a fill again).
    if (!IsActive() || !common->flags->active.load() || inList_.load()) {
        prepareCursor_ = -1;
        fillPosted_.store(false);
        return;
    }
    if (!PrepareRows()) {
        // Every row measured: a list that ends from now on queues a fill of its own.
        fillPosted_.store(false);
        if (FillListWindow(prepareVersion_)) {
            prepareCursor_ = -1;
            return;
        }
        // A line came in since the last rows were measured: measured again, in the turn a
        // list's end may have queued already.
        if (fillPosted_.exchange(true))
            return;
    }
    // The next rows in a turn of their own; lists that end meanwhile are shown by this fill.
    std::shared_ptr<std::atomic<classListMode*>> self = self_;
    if (common->synchronize->Post([self] {
            if (classListMode* mode = self->load())
                mode->FillStep();
        }))
        return;
    prepareCursor_ = -1;
    fillPosted_.store(false);
    FillListWindow();
}

bool classListMode::PrepareRows()
{
    classListSelectionWindow* box = CheckListWindow();
    classNameListBox* names = MapListBox();
    if (!box && !names) {
        // Nothing to measure: the fill numbers the lines as they are now.
        prepareVersion_ = linesVersion_.load();
        return false;
    }
    const int first = first_.load();
    const bool fromStart = fillFromStart_.load() || first == 0;
    const int start = fromStart ? 0 : std::max(first - 8, 0);
    // The rows' texts are copied under the lock and measured without it.
    std::vector<std::pair<std::string, std::string>> rows;
    int count = 0;
    {
        classLockObjectKey<TStringList> key(lines_);
        const TStringList& lines = *key;
        // Another list (or page) since the last turn: measured from its own first row.
        const std::uint64_t version = linesVersion_.load();
        if (prepareCursor_ < start || first != prepareFirst_ || version != prepareVersion_)
            prepareCursor_ = start;
        prepareFirst_ = first;
        prepareVersion_ = version;
        count = static_cast<int>(lines.size());
        const int end = std::min(count, prepareCursor_ + static_cast<int>(ServerBounds::kListRowsPerFillStep));
        for (int i = prepareCursor_; i < end; ++i)
            rows.emplace_back(RowText(MapText(lines[static_cast<std::size_t>(i)])), RowText(RowLine(lines, i, first)));
    }
    for (const auto& [name, row] : rows) {
        if (names)
            names->PrepareItem(name);
        if (box)
            box->PrepareItem(row);
    }
    prepareCursor_ += static_cast<int>(rows.size());
    return prepareCursor_ < count;
}

bool classListMode::FillListWindow(std::optional<std::uint64_t> measuredVersion)
{
    classListSelectionWindow* box = CheckListWindow();
    classNameListBox* names = MapListBox();
    const int first = first_.load();
    {
        classLockObjectKey<TStringList> key(lines_);
        // The lines must be the ones measured: a line that came in since (from the connection
        // thread, after the last rows were measured) sends the fill back to measuring.
        if (measuredVersion && *measuredVersion != linesVersion_.load())
            return false;
        // A list that started again at its first item since the window was last filled.
        const bool fromStart = fillFromStart_.exchange(false) || first == 0;
        if (box) {
            box->BeginUpdate();
            box->SetMoreEnabled(false);
            box->SetMoreTag(first + 9);
        }
        if (names)
            names->BeginUpdate();
        const TStringList& lines = *key;
        const int count = static_cast<int>(lines.size());
        if (fromStart) {
            if (box)
                box->Clear();
            if (names)
                names->Clear();
        }
        for (int i = fromStart ? 0 : std::max(first - 8, 0); i < count; ++i) {
            if (names) {
                const std::string text = RowText(MapText(lines[static_cast<std::size_t>(i)]));
                if (i < names->Count())
                    names->ReplaceItem(i, text);
                else
                    names->AddItem(text);
            }
            bool ninth = false;
            const std::string copy = RowText(NumberLine(lines, i, ninth));
            if (!box)
                continue;
            if (ninth)
                box->SetMoreEnabled(true);
            if (i < box->Count()) {
                box->ReplaceItem(i, copy);
                if (i >= first)
                    box->SetChecked(i, false);
            } else {
                box->AddItem(copy);
            }
        }
    }
    ShowFilled(box, names, first);
    return true;
}

void classListMode::RebuildListWindow()
{
    // The windows hold another tab's list, or none: this tab's list is filled from its first
    // row. A short one at once, as before; a long one a few rows a turn, the windows hidden
    // meanwhile so that they never show the other tab's list under this tab.
    fillFromStart_.store(true);
    prepareCursor_ = -1;
    // A list coming in now shows once it has ended.
    if (inList_.load()) {
        HideListWindow();
        return;
    }
    std::size_t count = 0;
    {
        classLockObjectKey<TStringList> key(lines_);
        count = key->size();
    }
    if (count <= ServerBounds::kListRowsPerFillStep && !fillPosted_.load()) {
        FillListWindow();
        return;
    }
    HideListWindow();
    PostFill();
}

void classListMode::HideOwnListWindow()
{
    // The windows show the active tab's list: another tab's list mode leaves them as they are.
    if (common->flags->active.load())
        HideListWindow();
}

void classListMode::HideListWindow()
{
    if (classListSelectionWindow* box = CheckListWindow())
        box->Hide();
    if (classNameListBox* names = MapListBox())
        names->Hide();
}

void classListMode::ShowListInLog()
{
    classCharacterServices* services = services_.load();
    if (!services)
        return;
    services->AddReceivedLine(kLogRulerTop);
    {
        classLockObjectKey<TStringList> key(lines_);
        const TStringList& lines = *key;
        for (int i = std::max(first_.load(), 0); i < static_cast<int>(lines.size()); ++i) {
            bool ninth = false;
            services->AddReceivedLine(NumberLine(lines, i, ninth));
        }
    }
    services->AddReceivedLine(kLogRulerBottom);
}

} // namespace Qor
