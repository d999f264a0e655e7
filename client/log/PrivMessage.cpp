/*
 * Keeps one character's private-message windows. The connection side queues received lines, sent
 * notices and user-list completion, and the main thread takes them in time slices, sending each
 * line to the window whose partner set matches or opening one for it. Each window's
 * classPrivConversation queues outgoing lines, waits for a fresh user list when one is due, then
 * sends a "priv NUMBER text" command to each partner and a copy to the player. Sorted,
 * duplicate-free vectors serve as name sets throughout. The send and refresh timers and the last
 * opened window are file-level state shared by every character on the main thread.
 */
#include "client/log/PrivMessage.h"

#include "client/characters/CommonData.h"
#include "client/characters/ServerBounds.h"
#include "client/log/HtmlLog.h"
#include "client/log/IeView.h"
#include "client/log/LogBounds.h"
#include "client/config/ConfigEx.h"
#include "client/log/TagToHtml.h"
#include "foundation/Constants.h"
#include "foundation/TextUtils.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"

#include <algorithm>
#include <unordered_map>
#include <chrono>
#include <iterator>

namespace Qor {

namespace {

// The texts of the windows, converted once.
struct TPrivTexts {
    // Each text is converted from UTF-8 to CP932 once, when PrivTexts first builds the struct, so
    // the windows can join it straight onto CP932 names.
    std::string noRecipient = Platform::Cp932::FromUtf8OrThrow("宛先がありません");
    std::string from = Platform::Cp932::FromUtf8OrThrow(" から");
    std::string san = Platform::Cp932::FromUtf8OrThrow(" さん");
    std::string line = Platform::Cp932::FromUtf8OrThrow(" への個人宛回線");
    std::string listMode = Platform::Cp932::FromUtf8OrThrow("ガス化中なので送信できません。");
    std::string sending = Platform::Cp932::FromUtf8OrThrow(" さんに送信中です");
    std::string failedOpen = Platform::Cp932::FromUtf8OrThrow("「");
    std::string failedClose = Platform::Cp932::FromUtf8OrThrow("」さんに送信できませんでした。");
    std::string failedStatus = Platform::Cp932::FromUtf8OrThrow(" さんに送信できませんでした");
};

const TPrivTexts& PrivTexts()
{
    // Never destroyed: a connection thread may still use it while exit() runs the static
    // destructors, before the exit hook has stopped the threads.
    static const TPrivTexts& texts = *new TPrivTexts;
    return texts;
}

const std::string kEmptyTag = "/**/";
const std::string kToTag = "/*to=";
const std::string kTagEnd = "*/";

// Program-wide state of the windows (main thread only).
classPrivMessage::WindowFactory& PrivWindowFactory()
{
    // Empty until SetWindowFactory is called, and OpenPrivForm returns nullptr while it is.
    static classPrivMessage::WindowFactory factory;
    return factory;
}
// The window opened most recently, used to place the next one; it is cleared when that window
// closes or its owner is destroyed.
classPrivWindow* g_lastPrivForm = nullptr;
// The earliest time in ms for the next Enter. Every window of every character shares it, so
// EnterIntervalMs throttles them all together.
long long g_nextSendTime = 0;
// The earliest time a user-list refresh may be sent, shared by every conversation in the same way.
long long g_nextRefreshTime = 0;

long long Now()
{
    return Platform::Clock::Current().NowMs();
}

// The names of the "/*to=NAME*/" tags of the text, in order, up to the bounds of
// ServerBounds (by count and by bytes of names); `cut` tells whether tags were left. ("/"
// and "*" are never the second byte of a double-byte character, so the bytes are searched as
// they are.)
std::vector<std::string> ToTagNames(const std::string& text, bool& cut)
{
    std::vector<std::string> names;
    std::size_t pos = 0;
    std::size_t bytes = 0;
    cut = false;
    for (;;) {
        const std::size_t start = text.find(kToTag, pos);
        if (start == std::string::npos)
            break;
        const std::size_t nameAt = start + kToTag.size();
        const std::size_t end = text.find(kTagEnd, nameAt);
        if (end == std::string::npos)
            break;
        // The bounds are checked before a name is added, so the tag that would pass either bound
        // is dropped along with every tag after it, and only then is `cut` true.
        if (names.size() >= ServerBounds::kMaxPrivToTags || bytes + (end - nameAt) > ServerBounds::kMaxPrivToTagBytes) {
            cut = true;
            break;
        }
        bytes += end - nameAt;
        names.push_back(text.substr(nameAt, end - nameAt));
        pos = end + kTagEnd.size();
    }
    return names;
}

} // namespace

// The path is plain concatenation of the skin folder and the two constants; no separator is added
// here.
std::string SkinLogStyleSheet(const classConfigEx& settings)
{
    return settings.GetSkinFolder() + SkinStyleFolder + SkinLogCssFile;
}

// ---- name sets ------------------------------------------------------------------------------

namespace NameSet {

// Binary search finds the insertion point, which keeps the set sorted; a name already present is
// refused with false.
bool Add(std::vector<std::string>& set, const std::string& name)
{
    const auto at = std::lower_bound(set.begin(), set.end(), name);
    if (at != set.end() && *at == name)
        return false;
    set.insert(at, name);
    return true;
}

// Correct only for a vector kept sorted by Add or Of.
bool Contains(const std::vector<std::string>& set, const std::string& name)
{
    return std::binary_search(set.begin(), set.end(), name);
}

// Returns false when the name is not in the set, and leaves the set as it was.
bool Remove(std::vector<std::string>& set, const std::string& name)
{
    const auto at = std::lower_bound(set.begin(), set.end(), name);
    if (at == set.end() || *at != name)
        return false;
    set.erase(at);
    return true;
}

// Copies, sorts and drops duplicates: {"b","a","b"} becomes {"a","b"}.
std::vector<std::string> Of(const std::vector<std::string>& names)
{
    std::vector<std::string> set = names;
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    return set;
}

} // namespace NameSet

// ---- one window's conversation ----------------------------------------------------------------

classPrivConversation::classPrivConversation(classPrivMessage& owner, Host& host) : owner(owner), host(host) {}

bool classPrivConversation::HasPartner(const std::string& name) const
{
    return NameSet::Contains(partners, name);
}

// The host is told with the name even when it was a partner already, because the result of Add is
// not checked.
void classPrivConversation::AddPartner(const std::string& name)
{
    NameSet::Add(partners, name);
    host.PartnersChanged(&name);
}

// Replaces the whole set; the host gets nullptr, meaning the set may have changed in any way.
void classPrivConversation::SetPartners(const std::vector<std::string>& names)
{
    partners = NameSet::Of(names);
    host.PartnersChanged(nullptr);
}

// With own name "A" and partners {"b","c"} the caption is "A" + from + " b" + san + " c" + san +
// line. Without partners it is the no-recipient text alone, and without flags the name part is
// empty.
std::string classPrivConversation::Caption() const
{
    const TPrivTexts& jp = PrivTexts();
    if (partners.empty())
        return jp.noRecipient;
    std::string caption = (owner.common && owner.common->flags ? owner.common->flags->name : std::string()) + jp.from;
    for (const std::string& name : partners)
        caption += " " + name + jp.san;
    return caption + jp.line;
}

// The names are sorted and deduplicated first because RecipientRows finds partners in them by
// lower_bound; each row pairs a name with whether it is checked.
std::vector<std::pair<std::string, bool>> classPrivConversation::Recipients(const std::vector<std::string>& userNames) const
{
    const std::vector<std::string> listed = NameSet::Of(userNames);
    std::size_t checked = 0;
    const std::vector<std::uint32_t> indexes = RecipientRows(listed, checked);
    std::vector<std::pair<std::string, bool>> rows;
    rows.reserve(indexes.size());
    for (std::size_t i = 0; i < indexes.size(); ++i)
        rows.emplace_back(listed[indexes[i]], i < checked);
    return rows;
}

// Precondition: userNames is sorted and unique. Partners come first and are checked; the other
// listed names follow, without the player's own name. Example: names {"a","b","me","z"}, partners
// {"b","x"}, own "me" give rows {1,0,3} with checkedCount 1, since "x" is not listed.
std::vector<std::uint32_t> classPrivConversation::RecipientRows(const std::vector<std::string>& userNames,
                                                                std::size_t& checkedCount) const
{
    std::vector<std::uint32_t> rows;
    rows.reserve(userNames.size());
    for (const std::string& name : partners) {
        const auto at = std::lower_bound(userNames.begin(), userNames.end(), name);
        if (at != userNames.end() && *at == name)
            rows.push_back(static_cast<std::uint32_t>(at - userNames.begin()));
    }
    checkedCount = rows.size();
    const std::string own = owner.DisplayName();
    for (std::size_t i = 0; i < userNames.size(); ++i)
        if (userNames[i] != own && !HasPartner(userNames[i]))
            rows.push_back(static_cast<std::uint32_t>(i));
    return rows;
}

// The checks run in order. List mode shows a red line, then the throttle applies, then a send
// already under way refuses the line. An empty line is sent as the empty tag only when
// EditSendNullLine is on and the caret is not on the last line.
classPrivConversation::TEnter classPrivConversation::Enter(const std::string& caretLine, bool caretOnLastLine)
{
    if (owner.ListModeActive()) {
        host.AppendHtml(RedLine(PrivTexts().listMode));
        return TEnter::ListMode;
    }
    const long long now = Now();
    // TooSoon leaves the timer alone.
    if (now < g_nextSendTime)
        return TEnter::TooSoon;
    // The timer moves before the Busy and Nothing checks, so those refusals also start a new
    // interval.
    g_nextSendTime = now + EnterIntervalMs;
    if (sending)
        return TEnter::Busy;

    std::string line = caretLine;
    if (line.empty()) {
        const bool sendNullLine = owner.common && owner.common->config.Edit->EditSendNullLine.load();
        if (!sendNullLine || caretOnLastLine)
            return TEnter::Nothing;
        line = kEmptyTag;
    }
    // The line is known to be non-empty here, so reading line[0] stays in range.
    if (line[0] == ' ')
        line = kEmptyTag + line;
    SendInput(line);
    return TEnter::Sent;
}

// A single typed line is queued with no pause after it, and nothing is queued once the
// conversation is abandoned.
void classPrivConversation::SendInput(const std::string& text)
{
    if (abandoned)
        return;
    queue.push_back({text, 0});
    if (!sending)
        StartNext();
}

// Each line waits LinePauseMs after it is sent before the next one starts.
void classPrivConversation::SendLines(const std::vector<std::string>& lines)
{
    if (abandoned)
        return;
    for (const std::string& line : lines)
        queue.push_back({line, LinePauseMs});
    if (!sending)
        StartNext();
}

// StartNext and WaitForUserList check `abandoned` first, so callbacks already scheduled with
// host.After do nothing after this.
void classPrivConversation::Abandon()
{
    abandoned = true;
    queue.clear();
    sending = false;
}

// `sending` stays true from here until the queue is empty, across the user-list wait and the
// pauses. With no partners the item shows a red line and the queue moves on.
void classPrivConversation::StartNext()
{
    if (abandoned)
        return;
    if (queue.empty()) {
        sending = false;
        return;
    }
    sending = true;
    const TItem item = queue.front();
    queue.pop_front();
    if (partners.empty()) {
        host.AppendHtml(RedLine(PrivTexts().noRecipient));
        Finished(item);
        return;
    }
    // RefreshUserList: a new list when one is due, and the send waits for it.
    if (owner.BeginRefreshUserList())
        WaitForUserList(item, UserListWaitMs / UserListPollMs);
    else
        Deliver(item);
}

// The poll count is UserListWaitMs / UserListPollMs with integer division, so a wait shorter than
// one poll sends at once. When the polls run out, the item is sent with whatever list has arrived.
void classPrivConversation::WaitForUserList(const TItem& item, int pollsLeft)
{
    if (abandoned)
        return;
    if (owner.UserListComplete() || pollsLeft <= 0) {
        Deliver(item);
        return;
    }
    // The item and the remaining count are copied into the callback; each poll schedules the next
    // one with one count fewer.
    host.After(UserListPollMs, [this, item, pollsLeft] { WaitForUserList(item, pollsLeft - 1); });
}

void classPrivConversation::Deliver(const TItem& item)
{
    const TPrivTexts& jp = PrivTexts();
    // Every partner with a number gets a recipient tag; each is put in front, so the last
    // partner's tag comes first.
    std::string text = item.text;
    for (const std::string& name : partners)
        if (owner.UserNumberOf(name) != -1)
            text = kToTag + name + kTagEnd + text;

    // A copy, because a failed send removes that partner from `partners` during the loop.
    const std::vector<std::string> targets = partners;
    for (const std::string& name : targets) {
        host.SetStatusText(name + jp.sending);
        if (!SendPriv(text, name)) {
            host.AppendHtml(RedLine(jp.failedOpen + name + jp.failedClose));
            host.SetStatusText(name + jp.failedStatus);
            NameSet::Remove(partners, name);
            host.PartnersChanged(nullptr);
        }
    }
    // The player's own copy.
    if (!partners.empty())
        SendPriv(text, owner.DisplayName());
    Finished(item);
}

// The pause applies only when more items are queued; otherwise StartNext runs at once and clears
// `sending` on the empty queue.
void classPrivConversation::Finished(const TItem& item)
{
    if (item.pauseAfterMs > 0 && !queue.empty())
        host.After(item.pauseAfterMs, [this] { StartNext(); });
    else
        StartNext();
}

// -1 from UserNumberOf means the name is not in the user list, and the send counts as done only
// when Send returns 0.
bool classPrivConversation::SendPriv(const std::string& text, const std::string& name)
{
    const int number = owner.UserNumberOf(name);
    if (number == -1)
        return false;
    return owner.Send("priv " + std::to_string(number) + " " + text + "\n") == 0;
}

// Long text is cut at a CP932 character boundary so no double-byte character is split, then the
// converter turns the tags into HTML, marks the speaker and adds the time.
std::string classPrivConversation::ReceivedHtml(const std::string& text) const
{
    classTagToHtml converter(owner.Settings());
    // Shown up to the bound of a line of the log, as the log shows it.
    std::string html =
        text.size() > LogBounds::kMaxLineBytes ? text.substr(0, Platform::Cp932::SafeCut(text, LogBounds::kMaxLineBytes)) : text;
    converter.ToHtml(html, true);
    converter.HighlightSpeakerName(html);
    converter.AddTimeStamp(html);
    return html;
}

// The line ends with a br and a CRLF so that each red line stands on its own line.
std::string classPrivConversation::RedLine(const std::string& text)
{
    return "<font style=\"color:red\">" + text + "</font><br />\r\n";
}

// Raw CR/LF are removed before br becomes CRLF, so only br marks line breaks. Tags are removed
// after the time and name, FromHtml then turns the HTML into text, and disarming runs last on that
// text.
std::string classPrivConversation::FilterCopiedText(const classConfigEx& settings, std::string html, bool noTags,
                                                    const TCopyOptions& options)
{
    classTagToHtml converter(settings);
    converter.RemoveCrLf(html);
    converter.BrToCrLf(html);
    if (options.timeDelete)
        converter.RemoveTimeStamp(html);
    if (options.nameDelete)
        converter.RemoveSpeakerName(html);
    if (noTags)
        converter.RemoveHtmlTags(html);
    converter.FromHtml(html);
    if (options.tagCancel)
        converter.DisarmTags(html);
    return html;
}

std::string classPrivConversation::RemoveEmptyTags(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = text.find(kEmptyTag, pos);
        out.append(text, pos, at == std::string::npos ? std::string::npos : at - pos);
        if (at == std::string::npos)
            return out;
        pos = at + kEmptyTag.size();
    }
}

std::vector<std::string> classPrivConversation::SplitLines(const std::string& text)
{
    // Forwards to the global SplitLines.
    return ::SplitLines(text);
}

// Zero puts both times in the past, so the next Enter and the next refresh are due at once.
void classPrivConversation::ResetProgramTimes()
{
    g_nextSendTime = 0;
    g_nextRefreshTime = 0;
}

// ---- the character's private messages ----------------------------------------------------------

void classPrivMessage::SetWindowFactory(WindowFactory factory)
{
    PrivWindowFactory() = std::move(factory);
}

classPrivWindow* classPrivMessage::LastPrivForm()
{
    return g_lastPrivForm;
}

// Example: last (50,60,400,300) on monitor (0,0,1920,1080) gives (150,160,400,300). With left
// 1600, 1600 is past 1920-400=1520, so left becomes 0. The size is never changed, so a window
// taller than the monitor goes to its top.
TWindowRect classPrivMessage::Placement(const TWindowRect* last, const TWindowRect& stored, const TWindowRect& monitor)
{
    TWindowRect rect = stored;
    if (last)
        rect = {last->left + 100, last->top + 100, last->width, last->height};
    if (rect.left < monitor.left || rect.left > monitor.left + monitor.width - rect.width)
        rect.left = monitor.left;
    if (rect.top < monitor.top || rect.top > monitor.top + monitor.height - rect.height)
        rect.top = monitor.top;
    return rect;
}

// `self` is a shared atomic pointer held by posted hand-off callbacks. The destructor clears it,
// so those callbacks can tell that the object is gone.
classPrivMessage::classPrivMessage(classCommonData* common)
    : classCharacterBase(common),
      userNames(std::make_shared<const std::vector<std::string>>()),
      self(std::make_shared<std::atomic<classPrivMessage*>>(this))
{
    users.Reset(new classUlist);
}

// `self` is cleared first, so a hand-off still queued on the main thread does nothing. The windows
// are swapped out before Dispose, so a PrivFormClose called during Dispose finds an empty list.
// Only the first window's position is stored.
classPrivMessage::~classPrivMessage()
{
    self->store(nullptr);
    std::vector<classPrivWindow*> open;
    open.swap(windows);
    if (!open.empty())
        open.front()->StorePosition();
    for (classPrivWindow* window : open) {
        if (g_lastPrivForm == window)
            g_lastPrivForm = nullptr;
        window->Dispose();
    }
}

// The factory is copied before it is called. Every new window asks for a fresh user list, which
// clears the current list until the new rows arrive.
classPrivWindow* classPrivMessage::OpenPrivForm(const std::vector<std::string>* partners, bool focus)
{
    const WindowFactory factory = PrivWindowFactory();
    if (!factory)
        return nullptr;
    classPrivWindow* window = factory(*this);
    if (!window)
        return nullptr;
    RequestUserList();
    // All partners at once: one caption, whatever their number.
    if (partners && !partners->empty())
        window->Conversation().SetPartners(*partners);
    // Present runs before g_lastPrivForm is updated, so the new window is placed from the previous
    // one.
    window->Present(g_lastPrivForm, focus);
    windows.push_back(window);
    g_lastPrivForm = window;
    return window;
}

void classPrivMessage::PrivFormClose(classPrivWindow* window)
{
    if (g_lastPrivForm == window)
        g_lastPrivForm = nullptr;
    windows.erase(std::remove(windows.begin(), windows.end(), window), windows.end());
}

// The list is cleared under its lock and marked incomplete; rows then arrive through AddUser, and
// UserListDone queues the completion.
void classPrivMessage::RequestUserList()
{
    {
        classLockObjectKey<classUlist> key(users);
        key->Clear();
    }
    complete = false;
    Send("#ulist\n");
}

// True means a request was sent and the caller should wait for it; the interval is shared
// program-wide.
bool classPrivMessage::BeginRefreshUserList()
{
    const long long now = Now();
    if (now < g_nextRefreshTime)
        return false;
    g_nextRefreshTime = now + classPrivConversation::RefreshIntervalMs;
    RequestUserList();
    return true;
}

int classPrivMessage::UserNumberOf(const std::string& name)
{
    classLockObjectKey<classUlist> key(users);
    return key->NumberOf(name);
}

std::vector<std::string> classPrivMessage::UserNames()
{
    classLockObjectKey<classUlist> key(users);
    return key->Names();
}

// The row is parsed outside the lock. A false from Add is recorded as userBoundReached, which
// SyncUserListDone reports once.
void classPrivMessage::AddUser(const std::string& row)
{
    const classUlist::TRow parsed = classUlist::ParseRow(row);
    classLockObjectKey<classUlist> key(users);
    if (key->Add(parsed.name, parsed.number, ServerBounds::kMaxUserListNames))
        changed = true;
    else
        userBoundReached = true;
}

// Ends a batch from the connection. Pending list changes become a Users item, and without a
// synchronizer everything queued is dropped. On the main thread the hand-off runs at once;
// otherwise one post covers everything queued until it runs.
void classPrivMessage::UserListDone()
{
    std::size_t waiting = 0;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        if (changed.exchange(false))
            queued.push_back({TQueued::Kind::Users, {}, {}});
        if (queued.empty())
            return;
        if (!common || !common->synchronize) {
            // Nobody to show them to.
            queued.clear();
            queuedBytes = 0;
            return;
        }
        // The bytes waiting are read under the lock, before this call decides whether to post.
        waiting = queuedBytes;
        post = !handOverPosted;
        handOverPosted = true;
    }
    classSynchronize& synchronize = *common->synchronize;
    if (synchronize.IsMainThread()) {
        SyncHandOver();
        return;
    }
    // Posted once for whatever is queued until it runs; with too much waiting, or without a
    // poster, the connection waits for the main thread.
    if (waiting <= ServerBounds::kMaxPrivPendingBytes && synchronize.HasPoster()) {
        // A hand-off already posted will take these items too.
        if (!post)
            return;
        // If Post fails or throws, handOverPosted stays true, but the synchronous call below runs
        // SyncHandOver, which clears it.
        const std::shared_ptr<std::atomic<classPrivMessage*>> alive = self;
        try {
            if (synchronize.Post([alive] {
                    if (classPrivMessage* priv = alive->load())
                        priv->SyncHandOver();
                }))
                return;
        } catch (const std::exception&) {
        }
    }
    synchronize.SynchronizeChecked("UserListDone", [this] { SyncHandOver(); });
}

// Main thread. Takes everything queued and clears handOverPosted, so items that arrive meanwhile
// post again. Every window holds its lines until the slice ends. Slicing applies only when a
// poster exists; without one the whole queue is handled in one go.
void classPrivMessage::SyncHandOver()
{
    std::deque<TQueued> items;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        items.assign(std::make_move_iterator(queued.begin()), std::make_move_iterator(queued.end()));
        queued.clear();
        queuedBytes = 0;
        handOverPosted = false;
    }
    // The UI thread takes the queue in slices of some milliseconds (a new window costs
    // tens of them); the rest goes back to the front of the queue for the next slice.
    const bool slices = common && common->synchronize && common->synchronize->HasPoster();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ServerBounds::kPrivHandOverSliceMs);
    std::vector<classPrivWindow*> held = windows;
    for (classPrivWindow* window : held)
        window->HoldLines(true);
    // The window count before each item, used to notice a window opened by that item.
    std::size_t open = windows.size();  // windows only open during a hand-off, never close
    bool opened = false;
    while (!items.empty()) {
        // A slice opens one window at most: a new window is laid out and drawn after it.
        if (slices && (opened || std::chrono::steady_clock::now() > end))
            break;
        const TQueued item = std::move(items.front());
        items.pop_front();
        // A line that cannot be shown is dropped; the lines after it still are.
        try {
            switch (item.kind) {
            case TQueued::Kind::Line:
                SyncAddPrivLog(item.text, item.partner);
                break;
            case TQueued::Kind::Sent:
                SyncRecvSendLog(item.text, item.partner);
                break;
            case TQueued::Kind::Users:
                SyncUserListDone();
                // The list is marked complete only after the windows have it, so a send in
                // WaitForUserList waits until then.
                complete = true;
                break;
            }
        } catch (const std::exception&) {
        }
        // A window the line opened holds its lines too.
        if (windows.size() != open) {
            opened = true;
            open = windows.size();
            for (classPrivWindow* window : windows)
                if (std::find(held.begin(), held.end(), window) == held.end()) {
                    window->HoldLines(true);
                    held.push_back(window);
                }
        }
    }
    // Only windows still in the list are released.
    for (classPrivWindow* window : held)
        if (std::find(windows.begin(), windows.end(), window) != windows.end())
            window->HoldLines(false);
    if (items.empty())
        return;
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(queueMutex);
        // Leftover items go back to the front in their order, and their bytes count again toward
        // the pending bound.
        for (const TQueued& item : items)
            queuedBytes += item.text.size() + item.partner.size();
        queued.insert(queued.begin(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        post = !handOverPosted;
        handOverPosted = true;
    }
    if (!post)
        return;
    const std::shared_ptr<std::atomic<classPrivMessage*>> alive = self;
    const bool posted = common->synchronize->Post([alive] {
        if (classPrivMessage* priv = alive->load())
            priv->SyncHandOver();
    });
    // If posting fails the flag is cleared, so the next UserListDone posts again.
    if (!posted) {
        std::lock_guard<std::mutex> lock(queueMutex);
        handOverPosted = false;
    }
}

void classPrivMessage::SyncUserListDone()
{
    // One shared list is built, and every window is given that same list.
    userNames = std::make_shared<const std::vector<std::string>>(UserNames());
    const std::vector<classPrivWindow*> open = windows;
    for (classPrivWindow* window : open)
        window->SetRecipientsFromUserList(userNames);
    if (userBoundReached.load())
        TellOnce(userBoundTold, "ユーザーリストが " + std::to_string(ServerBounds::kMaxUserListNames) +
                                    " 人を超えたため、それより後の名前は載せません。");
}

// May be called from any thread; the pending size counts text and partner bytes, which
// UserListDone compares with kMaxPrivPendingBytes.
void classPrivMessage::AddPrivLog(const std::string& text, const std::string& partner)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    queued.push_back({TQueued::Kind::Line, text, partner});
    queuedBytes += text.size() + partner.size();
}

void classPrivMessage::RecvSendLog(const std::string& text, const std::string& partner)
{
    std::lock_guard<std::mutex> lock(queueMutex);
    queued.push_back({TQueued::Kind::Sent, text, partner});
    queuedBytes += text.size() + partner.size();
}

// Without a log the flag stays unset, so the message can still be told later.
void classPrivMessage::TellOnce(bool& told, const std::string& utf8Text)
{
    if (told || !common || !common->htmlLog)
        return;
    told = true;
    common->htmlLog->AddSystemMessage(Platform::Cp932::FromUtf8OrThrow(utf8Text), false, true, true);
}

namespace {

// The HTML each private view keeps, as counted after its last line or trim (main thread).
std::unordered_map<const classIeView*, std::size_t>& PrivViewBytes()
{
    // Keyed by view pointer. ForgetView removes an entry, and the counts change only in BoundView.
    static std::unordered_map<const classIeView*, std::size_t> bytes;
    return bytes;
}

std::size_t PrivViewHtmlBytes(const classIeView& view)
{
    const classHtmlDocument& doc = view.Document();
    std::size_t total = 0;
    for (std::size_t i = 0; i < doc.FragmentCount(); ++i)
        total += doc.FragmentHtml(i).size();
    return total;
}

} // namespace

// First the view itself: past `budget` it is trimmed to three quarters of it. The view's new size
// then joins the total of all views. views.size() is at least one here because this view was just
// added, so the share never divides by zero.
void classPrivMessage::BoundView(classIeView& view)
{
    constexpr std::size_t budget = ServerBounds::kMaxPrivViewBytes;
    if (DropOldestHtml(view, budget, budget / 4 * 3))
        TellOnce(viewBoundTold, "個人宛ウィンドウの表示が " + std::to_string(budget / 1024) +
                                    " KB を超えたため、古い行から消します。");
    auto& views = PrivViewBytes();
    views[&view] = PrivViewHtmlBytes(view);
    std::size_t total = 0;
    for (const auto& [counted, bytes] : views)
        total += bytes;
    // Past the budget the view that keeps most drops its oldest lines down to half its share
    // (the budget over the number of views): a line costs at most a trim or two, however many
    // views there are, and each trim drops more than a line brings.
    const std::size_t share = ServerBounds::kMaxPrivViewsBytes / views.size();
    bool dropped = false;
    while (total > ServerBounds::kMaxPrivViewsBytes) {
        auto largest = std::max_element(views.begin(), views.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
        // The map keys are const pointers, and the view is trimmed through this cast.
        auto* other = const_cast<classIeView*>(largest->first);
        const std::size_t before = largest->second;
        // DropOldestHtml returns false when the view is already within share/2 or keeps a single
        // fragment, which ends the loop.
        if (!DropOldestHtml(*other, share / 2, share / 2))
            break;  // a single line larger than the share stays
        largest->second = PrivViewHtmlBytes(*other);
        // The total drops by what the trim removed, so the views are not counted again.
        total -= before - largest->second;
        dropped = true;
    }
    if (dropped)
        TellOnce(viewsBoundTold, "個人宛ウィンドウの表示が合わせて " +
                                     std::to_string(ServerBounds::kMaxPrivViewsBytes / 1024) +
                                     " KB を超えたため、古い行から消します。");
}

void classPrivMessage::ForgetView(const classIeView* view)
{
    PrivViewBytes().erase(view);
}

// The sum of the last counts, without recounting any view.
std::size_t classPrivMessage::AllViewBytes()
{
    std::size_t total = 0;
    for (const auto& [view, bytes] : PrivViewBytes())
        total += bytes;
    return total;
}

// Example: fragments 40,30,20,10 (total 100) with budget 80 and keep 50 drop 40 (leaving 60), then
// 30 (leaving 30), so drop is 2. The newest fragment always stays, so the result may still be
// above `keep`.
bool classPrivMessage::DropOldestHtml(classIeView& view, std::size_t budget, std::size_t keep)
{
    const classHtmlDocument& doc = view.Document();
    const std::size_t count = doc.FragmentCount();
    std::size_t total = 0;
    for (std::size_t i = 0; i < count; ++i)
        total += doc.FragmentHtml(i).size();
    if (total <= budget || count < 2)
        return false;
    // The oldest fragments go until what is left fits `keep`; the newest stays.
    std::size_t drop = 0;
    while (drop + 1 < count && total > keep)
        total -= doc.FragmentHtml(drop++).size();
    if (view.DropOldestFragments(drop))
        return true;
    // A fragment left something open: the rest is parsed again.
    std::vector<std::string> rest;
    rest.reserve(count - drop);
    for (std::size_t i = drop; i < count; ++i)
        rest.push_back(doc.FragmentHtml(i));
    view.SetBodyFragments(rest);
    view.ScrollToBottom();
    return true;
}

// Lines are dropped while disconnected. The set is the sender plus the tagged names, without the
// player's own name. Tagged lines go only to a window with exactly that set; untagged ones go to
// every window with the sender, or else to a new one. Example: own "me", sender "a", tags
// {"b","me"} give {"a","b"}.
void classPrivMessage::SyncAddPrivLog(const std::string& text, const std::string& partner)
{
    if (!Connected())
        return;
    const std::string own = DisplayName();
    std::vector<std::string> set;
    if (partner != own)
        NameSet::Add(set, partner);

    bool cut = false;
    const std::vector<std::string> tagged = ToTagNames(text, cut);
    if (cut)
        TellOnce(tagBoundTold, "個人宛の宛先が多すぎるため、最初の " + std::to_string(ServerBounds::kMaxPrivToTags) +
                                   " 人までを相手とします。");
    if (!tagged.empty()) {
        for (const std::string& name : tagged)
            if (name != own)
                set.push_back(name);
        set = NameSet::Of(set);
        if (classPrivWindow* window = FindWindowByPartners(set))
            window->AddReceived(text);
        return;
    }

    bool shown = false;
    const std::vector<classPrivWindow*> open = windows;
    for (classPrivWindow* window : open) {
        if (window->Conversation().HasPartner(partner)) {
            window->AddReceived(text);
            shown = true;
        }
    }
    if (!shown)
        if (classPrivWindow* window = OpenForIncoming(set))
            window->AddReceived(text);
}

// At the bound the oldest window moves to the back, so the next overflow takes the next-oldest
// window.
classPrivWindow* classPrivMessage::OpenForIncoming(const std::vector<std::string>& set)
{
    if (windows.size() < ServerBounds::kMaxPrivWindows)
        return OpenPrivForm(&set, false);
    // As many windows as a character opens by itself: the one opened longest ago takes the
    // new conversation (no new window, no new user-list request).
    classPrivWindow* window = windows.front();
    windows.erase(windows.begin());
    windows.push_back(window);
    window->Conversation().SetPartners(set);
    window->SetRecipientsFromUserList(userNames);
    TellOnce(windowBoundTold, "個人宛ウィンドウが " + std::to_string(ServerBounds::kMaxPrivWindows) +
                                  " 個を超えたため、古いウィンドウで新しい相手と話します。");
    return window;
}

// A notice about the player's own name is ignored; the others go to the status line of every
// window with that partner.
void classPrivMessage::SyncRecvSendLog(const std::string& text, const std::string& partner)
{
    if (partner == DisplayName())
        return;
    const std::vector<classPrivWindow*> open = windows;
    for (classPrivWindow* window : open)
        if (window->Conversation().HasPartner(partner))
            window->SetStatusText(text);
}

// Matches by exact set equality, both sets being sorted; with no match a window is opened only
// when PopupPrivForm is on.
classPrivWindow* classPrivMessage::FindWindowByPartners(const std::vector<std::string>& set)
{
    for (classPrivWindow* window : windows)
        if (window->Conversation().Partners() == set)
            return window;
    if (common && common->config.Priv->PopupPrivForm.load())
        return OpenForIncoming(set);
    return nullptr;
}

// -1 without common data or a connection, otherwise whatever the connection's Send returns.
int classPrivMessage::Send(const std::string& text)
{
    if (!common)
        return -1;
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    return connection ? connection->Send(text) : -1;
}

bool classPrivMessage::Connected() const
{
    if (!common)
        return false;
    const std::shared_ptr<classConnection> connection = common->connection.Get();
    return connection && connection->Active();
}

bool classPrivMessage::ListModeActive() const
{
    return common && common->listMode && common->listMode->IsActive();
}

std::string classPrivMessage::DisplayName() const
{
    return common && common->flags ? common->flags->GetDisplayName() : std::string();
}

// Precondition: `common` is not null, because it is dereferenced without a check.
const classConfigEx& classPrivMessage::Settings() const
{
    return common->config;
}

} // namespace Qor
