/*
 * Loads the pattern library at run time and runs matches, substitutions and splits through its
 * entry points, recording the results in the instance. Each operation clears the previous results,
 * prepares a copy of the pattern (appending "k" where needed), calls the library over the byte
 * range from the start position, then turns the library's pointers into 1-based byte positions
 * relative to the whole text. Guarded turns every failure into either a rethrown Exception or the
 * operation's failure value. A walk lets the library keep one copy of a text so that repeated
 * searches from later offsets skip converting the rest of it again.
 */
#include "foundation/BRegexp.h"

#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

// The path of the library that this process loaded first. An instance that finds the library
// in none of its places uses that module while the process still has it loaded (the program
// folder only moves in tests and tools).
std::mutex g_loadedMutex;
// Written only once, by the first instance whose load succeeds, and read in LoadDll's fallback;
// both happen under g_loadedMutex, since each thread builds its own matcher.
std::string g_loadedPath;

// The title of the running program: its file name.
std::string ApplicationTitle()
{
    char buf[PATH_MAX];
    // readlink leaves no NUL, so the text is built from the returned length; a failure (-1) or an
    // empty answer falls back to the fixed title.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    std::string path = n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("Karvel");
    // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is kept;
    // "/opt/app/karvel" gives "karvel".
    path = path.substr(path.rfind('/') + 1);
    try {
        return Platform::Fs::FromNative(path);
    } catch (const std::exception&) {
        return "Karvel";
    }
}

// A byte of its own in code page 932 text (not part of a double-byte character), scanning
// as the library does: a lead byte followed by a trail byte is one character.
std::size_t CharLen(std::string_view s, std::size_t i)
{
    // A lead byte counts as two only when a trail byte follows it; a lead byte at the end of the
    // text, or one followed by a non-trail byte, counts as one.
    if (i + 1 < s.size() && Platform::Cp932::IsLeadByte(static_cast<unsigned char>(s[i]))
        && Platform::Cp932::IsTrailByte(static_cast<unsigned char>(s[i + 1])))
        return 2;
    return 1;
}

// Where the options text starts: at the last delimiter, or 0 when there is none.
std::size_t OptionsStart(const std::string& pattern)
{
    if (pattern.empty())
        throw EBRegexpErr("empty pattern");
    // A pattern such as "m#a/b#i" uses '#' as its delimiter; any other pattern uses '/'.
    char delimiter = '/';
    if (pattern[0] == 'm') {
        if (pattern.size() < 2)
            throw EBRegexpErr("missing delimiter");
        delimiter = pattern[1];
    }
    std::size_t last = std::string::npos;
    // The scan steps over whole characters, so a trail byte equal to the delimiter is never taken
    // as one; "/a/b/gi" ends with last = 4, giving the options "/gi".
    for (std::size_t i = 0; i < pattern.size();) {
        const std::size_t len = CharLen(pattern, i);
        if (len == 1 && pattern[i] == delimiter)
            last = i;
        i += len;
    }
    return last == std::string::npos ? 0 : last;
}

// The byte offset where a search from the 1-based startPos begins (before 1 counts as 1).
std::size_t StartOffset(int startPos)
{
    // startPos 3 gives offset 2; 0 and any negative value give offset 0.
    return static_cast<std::size_t>(std::max(startPos, 1) - 1);
}

// The message into a buffer of `size` bytes, cut to a whole character, NUL-terminated.
void CopyMessage(char* buffer, std::size_t size, const std::string& message)
{
    // The cut leaves room for the NUL within `size` bytes and never splits a double-byte
    // character.
    const std::size_t n = Platform::Cp932::SafeCut(message, size - 1);
    std::memcpy(buffer, message.data(), n);
    buffer[n] = '\0';
}

// Byte mode: the options hold "a" and no "k".
bool IsByteMode(const std::string& pattern)
{
    // The options text includes the delimiter itself, which contains neither letter unless the
    // pattern uses one as its delimiter.
    const std::string options = pattern.substr(OptionsStart(pattern));
    return options.find('k') == std::string::npos && options.find('a') != std::string::npos;
}

} // namespace

// ---------------------------------------------------------------------------------------

classBRegexpMatch::classBRegexpMatch(const std::string& subject, const char* start, const char* end)
    : Position(static_cast<int>(start - subject.data()) + 1),
      Length(static_cast<int>(end - start))
{
    // Position is computed from the subject's own buffer, so start must point into `subject`.
    Text.assign(start, static_cast<std::size_t>(end - start));
}

classBRegexpMatch::classBRegexpMatch(std::string text, int position, int length)
    : Text(std::move(text)), Position(position), Length(length)
{
}

// ---------------------------------------------------------------------------------------

TDll::TDll(const std::string& nativePath, bool onlyIfLoaded)
    : Handle(dlopen(nativePath.c_str(), RTLD_NOW | RTLD_LOCAL | (onlyIfLoaded ? RTLD_NOLOAD : 0)))
{
}

TDll::~TDll()
{
    // A TDll whose load failed holds a null handle and unloads nothing.
    if (Handle)
        dlclose(Handle);
}

void* TDll::GetProc(const char* name) const
{
    // On a failed load every lookup answers null, which the constructor treats as a missing entry
    // point.
    return Handle ? dlsym(Handle, name) : nullptr;
}

// ---------------------------------------------------------------------------------------

classBRegexp::classBRegexp()
    : Rx(nullptr),
      ThrowOnError(true),
      ErrorMessage(new char[ErrorMessageSize]),
      MatchCount(0),
      Matches(new TLinkedList<classBRegexpMatch>(true)),
      Groups(new TLinkedList<classBRegexpMatch>(true)),
      MatchTexts(new TBRegexpTexts),
      BMatch(nullptr),
      BSubst(nullptr),
      BSplit(nullptr),
      BRegfree(nullptr),
      BKeepText(nullptr),
      BMatchKept(nullptr),
      WalkRx(nullptr),
      WalkRxBorrowed(false)
{
    // Cleared first so that ThrowIfLibraryFailed sees no stale message before the first operation.
    ErrorMessage[0] = '\0';
    LoadDll();
    if (Dll) {
        BMatch = reinterpret_cast<BMatchProc>(Dll->GetProc("BMatch"));
        BSubst = reinterpret_cast<BSubstProc>(Dll->GetProc("BSubst"));
        BSplit = reinterpret_cast<BSplitProc>(Dll->GetProc("BSplit"));
        BRegfree = reinterpret_cast<BRegfreeProc>(Dll->GetProc("BRegfree"));
        BKeepText = reinterpret_cast<BKeepTextProc>(Dll->GetProc("BKeepText"));
        BMatchKept = reinterpret_cast<BMatchKeptProc>(Dll->GetProc("BMatchKept"));
        // The walk entry points work only as a pair; with just one, both are dropped and walks
        // fall back to BMatch over a copy.
        if (!BKeepText || !BMatchKept)
            BKeepText = nullptr, BMatchKept = nullptr;
    }
    if (!BMatch || !BSubst || !BSplit || !BRegfree) {
        // A library without the four entry points is as good as none.
        Dll.reset();
        Platform::Ui().ShowMessage(
            Platform::Cp932::FromUtf8OrThrow("「BREGEXP.DLL」が見つかりませんでした。\n"
                                             "実行ファイルと同じフォルダに「BREGEXP.DLL」を入れてください。"),
            ApplicationTitle(), Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
        // The process ends here: no instance ever exists with a missing entry point, so later
        // calls use BMatch and the others without null checks.
        std::exit(1);
    }
}

classBRegexp::~classBRegexp()
{
    // Both handles are freed through the library's BRegfree, so this must happen before Dll.reset
    // unloads the library.
    if (Rx)
        BRegfree(Rx);
    if (WalkRx)
        BRegfree(WalkRx);
    MatchTexts.reset();
    Groups.reset();
    Matches.reset();
    Dll.reset();
}

void classBRegexp::LoadDll()
{
    // The program folder first (itself, its dll and bin folders), then beside the running
    // executable: a program folder of data alone (KARVEL_ROOT) works with the installed
    // library.
    static const char* const names[] = {"libbregexp.so", "dll\\libbregexp.so", "bin\\libbregexp.so"};
    // Each candidate path is tried in order: the program folder's three names first, then the
    // executable's folder; ProgramFolder's text is joined directly to each name.
    std::vector<std::string> places;
    try {
        const std::string folder = Platform::Fs::ProgramFolder();
        for (const char* name : names)
            places.push_back(folder + name);
    } catch (const std::exception&) {
        // A program folder without a code page 932 name holds no library we can name.
    }
    try {
        places.push_back(Platform::Fs::ExecutableFolder() + names[0]);
    } catch (const std::exception&) {
    }
    for (const std::string& place : places) {
        std::string native;
        try {
            // A place whose name has no native form is skipped, not treated as a failure of the
            // whole load.
            native = Platform::Fs::Native(place);
        } catch (const std::exception&) {
            continue;
        }
        // A failed attempt leaves a TDll with a null handle, which the next attempt or the
        // fallback replaces.
        Dll.reset(new TDll(native));
        if (Dll->Handle) {
            std::lock_guard lock(g_loadedMutex);
            if (g_loadedPath.empty())
                g_loadedPath = native;
            return;
        }
    }
    std::lock_guard lock(g_loadedMutex);
    // The fallback only reuses a library that this process still has loaded (RTLD_NOLOAD); when
    // nothing was ever recorded, Dll stays empty and the constructor ends the process.
    Dll.reset(g_loadedPath.empty() ? nullptr : new TDll(g_loadedPath, true));
    if (Dll && !Dll->Handle)
        Dll.reset();
}

bool classBRegexp::PreparePattern(std::string& pattern)
{
    // OptionsStart throws for an empty pattern or "m" alone; callers inside Guarded turn that into
    // a failure.
    const std::string options = pattern.substr(OptionsStart(pattern));
    if (options.find('k') == std::string::npos && options.find('a') == std::string::npos)
        pattern += 'k';
    return options.find('g') != std::string::npos;
}

void classBRegexp::ClearResults()
{
    Matches->Clear();
    Groups->Clear();
    MatchTexts->clear();
    MatchCount = 0;
    // Clearing the message here makes ThrowIfLibraryFailed and StoppedAtBound describe only the
    // operation that follows.
    ErrorMessage[0] = '\0';
}

void classBRegexp::AddPiece(const char* base, const char* start, const char* end)
{
    const auto length = static_cast<std::size_t>(end - start);
    Matches->Add(new classBRegexpMatch(std::string(start, length), static_cast<int>(start - base) + 1,
                                       static_cast<int>(length)));
    // Matches and MatchTexts grow together, so MatchTexts[i] is always the Text of the i-th entry
    // of Matches.
    MatchTexts->push_back(Matches->Get(Matches->Count - 1)->Text);
}

void classBRegexp::AddMatchAt(const BRegexpRecord* rx, const char* base)
{
    // The library's pointers refer to the searched buffer, so `base` must be the start of that
    // same buffer for the positions to be right; a match 4 bytes past base gets Position 5.
    const char* start = rx->matchStart[0];
    AddPiece(base, start, rx->matchEnd[0]);
    for (intptr_t g = 1; g <= rx->groupCount; ++g) {
        // A group that took no part: empty, at the start of the match.
        const bool took = rx->matchStart[g] && rx->matchEnd[g];
        const char* from = took ? rx->matchStart[g] : start;
        const char* to = took ? rx->matchEnd[g] : start;
        const auto length = static_cast<std::size_t>(to - from);
        Groups->Add(new classBRegexpMatch(std::string(from, length), static_cast<int>(from - base) + 1,
                                          static_cast<int>(length)));
    }
}

void classBRegexp::AddMatch(const std::string& subject)
{
    AddMatchAt(Rx, subject.data());
}

void classBRegexp::ThrowIfLibraryFailed() const
{
    // Any message the library wrote means failure, whatever count it returned.
    if (ErrorMessage[0] != '\0')
        throw EBRegexpErr(ErrorMessage.get());
}

template <class R, class F>
R classBRegexp::Guarded(R failure, F&& body)
{
    try {
        return body();
    } catch (const Exception& e) {
        // A message already written by the library is kept in preference to the exception's text,
        // which only fills an empty buffer.
        if (ErrorMessage[0] == '\0')
            CopyMessage(ErrorMessage.get(), ErrorMessageSize, e.Message());
        // The failure leaves as a plain Exception, not an EBRegexpErr; with ThrowOnError false the
        // caller gets `failure` and reads ErrorMessage.
        if (ThrowOnError)
            throw Exception(e.Message());
        return failure;
    }
}

std::string classBRegexp::Match(const std::string& text, const std::string& pattern, int startPos)
{
    return Guarded(std::string(), [&]() -> std::string {
        ClearResults();
        if (text.empty())
            return {};
        std::string prepared = pattern;
        const bool global = PreparePattern(prepared);
        const std::size_t start = StartOffset(startPos);
        if (start >= text.size())
            return {};
        if (global) {
            // The nested MatchAll clears the results again and records every match; under
            // ThrowOnError false it can answer null, hence the check.
            const TBRegexpTexts* all = MatchAll(text, prepared, startPos);
            std::string joined;
            if (all)
                for (const std::string& t : *all)
                    joined += t + "\r\n";
            return joined;
        }
        // The search range begins at the start offset, but the match pointers still point into
        // `text`, so AddMatch measures Position from the text's own first byte.
        const int result = BMatch(prepared.c_str(), text.data() + start, text.data() + text.size(),
                                  &Rx, ErrorMessage.get());
        // MatchCount keeps the library's answer even when it is zero or negative.
        MatchCount = result;
        ThrowIfLibraryFailed();
        if (result <= 0)
            return {};
        AddMatch(text);
        return MatchTexts->front();
    });
}

TBRegexpTexts* classBRegexp::MatchAll(const std::string& text, const std::string& pattern, int startPos)
{
    return Guarded(static_cast<TBRegexpTexts*>(nullptr), [&]() -> TBRegexpTexts* {
        ClearResults();
        if (text.empty())
            return nullptr;
        std::string prepared = pattern;
        PreparePattern(prepared);
        const std::size_t pos = StartOffset(startPos);
        if (pos >= text.size())
            return nullptr;
        // The walk lives only for this call; its destructor returns a borrowed handle and lets the
        // library drop its copy of the text.
        classBRegexpWalk walk(*this, text);
        return walk.Every(prepared, pos);
    });
}

bool classBRegexp::IsMatch(const std::string& text, const std::string& pattern, int startPos)
{
    if (text.empty())
        return false;
    // An empty match yields an empty text, so it counts as no match here.
    return !Match(text, pattern, startPos).empty();
}

std::string classBRegexp::FirstGroup() const
{
    const classBRegexpMatch* first = Groups->First();
    // Groups holds the groups of every recorded match in order, so this is group 1 of the first
    // match.
    return first ? first->Text : std::string();
}

std::string classBRegexp::Subst(const std::string& text, const std::string& pattern, int startPos)
{
    return Guarded(text, [&]() -> std::string {
        ClearResults();
        if (text.empty())
            return text;
        std::string prepared = pattern;
        PreparePattern(prepared);
        // "/a/b/g" is prepared as "/a/b/gk" and handed over as "s/a/b/gk".
        prepared.insert(prepared.begin(), 's');
        const std::size_t start = StartOffset(startPos);
        if (start >= text.size())
            return text;
        const int result = BSubst(prepared.c_str(), text.data() + start, text.data() + text.size(),
                                  &Rx, ErrorMessage.get());
        MatchCount = result;
        ThrowIfLibraryFailed();
        if (result <= 0)
            return text;
        AddMatch(text);
        // The library's output covers the search range; the text before it stays as it was.
        return text.substr(0, start) + std::string(Rx->outText, Rx->outEnd);
    });
}

TBRegexpTexts* classBRegexp::Split(const std::string& text, const std::string& pattern, int startPos,
                                   int limit)
{
    return Guarded(static_cast<TBRegexpTexts*>(nullptr), [&]() -> TBRegexpTexts* {
        ClearResults();
        if (text.empty())
            return nullptr;
        std::string prepared = pattern;
        PreparePattern(prepared);
        const std::size_t start = StartOffset(startPos);
        // The results were just cleared, so this answers an empty list, unlike the null for an
        // empty text.
        if (start >= text.size())
            return MatchTexts.get();
        const int result = BSplit(prepared.c_str(), text.data() + start, text.data() + text.size(),
                                  limit, &Rx, ErrorMessage.get());
        MatchCount = result;
        ThrowIfLibraryFailed();
        for (int i = 0; i < result; ++i)
            AddPiece(text.data(), Rx->pieces[2 * i], Rx->pieces[2 * i + 1]);
        return MatchTexts.get();
    });
}

bool classBRegexp::CheckPattern(const std::string& pattern)
{
    // Freeing the previous handle makes the library compile this pattern afresh and report its
    // errors.
    if (Rx) {
        BRegfree(Rx);
        Rx = nullptr;
    }
    ErrorMessage[0] = '\0';
    std::string prepared = pattern;
    try {
        PreparePattern(prepared);
    } catch (const Exception& e) {
        // An empty pattern is a pattern the library cannot accept, not a fault of the caller.
        CopyMessage(ErrorMessage.get(), ErrorMessageSize, e.Message());
        return false;
    }
    static const char subject[] = "a";
    // The one-byte subject is matched only so that the library compiles the pattern; the match
    // count is ignored, and the handle keeps the compiled pattern afterwards.
    BMatch(prepared.c_str(), subject, subject + 1, &Rx, ErrorMessage.get());
    return ErrorMessage[0] == '\0';
}

int classBRegexp::SetPatternCacheCapacity(int capacity)
{
    // The entry point is looked up on each call; Dll is always loaded here, since the constructor
    // ends the process otherwise.
    auto proc = reinterpret_cast<BRegexpCacheCapacityProc>(Dll->GetProc("BRegexpCacheCapacity"));
    return proc ? proc(capacity) : -1;
}

bool classBRegexp::SetThreadStop(const int* flag)
{
    auto proc = reinterpret_cast<BRegexpThreadStopProc>(Dll->GetProc("BRegexpThreadStop"));
    if (proc)
        proc(flag);
    return proc != nullptr;
}

bool classBRegexp::StoppedAtBound() const
{
    // Only this exact library message counts; "search stopped" and every other message answer
    // false.
    return std::strcmp(ErrorMessage.get(), "match limit exceeded") == 0;
}

// ---------------------------------------------------------------------------------------

classBRegexpWalk::classBRegexpWalk(classBRegexp& regexp, const std::string& text)
    : Regexp(regexp),
      Borrowed(!regexp.WalkRxBorrowed),
      OwnRx(nullptr),
      Rx(Borrowed ? regexp.WalkRx : OwnRx),
      Text(nullptr),
      Size(0)
{
    // A walk started while another already holds the matcher's walk handle gets Borrowed false and
    // uses OwnRx, because Rx is a reference bound to whichever of the two handles this walk uses.
    Regexp.WalkRxBorrowed = true;
    try {
        Keep(text);
    } catch (...) {
        // Release clears the borrow mark, so a failed Keep leaves the matcher's walk handle free
        // for the next walk.
        Release();
        throw;
    }
}

classBRegexpWalk::~classBRegexpWalk()
{
    Release();
}

void classBRegexpWalk::Release()
{
    if (OwnRx)
        Regexp.BRegfree(OwnRx);
    OwnRx = nullptr;
    if (!Borrowed)
        return;
    // The matcher's handle gives back the memory of a long text.
    if (Regexp.BKeepText && Size > 0) {
        static const char empty = 0;
        Regexp.BKeepText(&empty, &empty, &Regexp.WalkRx, nullptr);
    }
    Regexp.WalkRxBorrowed = false;
}

void classBRegexpWalk::Keep(const std::string& text)
{
    Size = text.size();
    if (!Regexp.BKeepText) {
        // A library without walks: every step searches the rest of this copy.
        Copy = text;
        // Text points into this walk's own copy, so later changes of the caller's string never
        // reach the steps.
        Text = Copy.data();
        return;
    }
    // The library answers a pointer to its copy, and match pointers refer into that copy, which is
    // why AddMatchAt is given Text as its base.
    Text = Regexp.BKeepText(text.data(), text.data() + text.size(), &Rx, Regexp.ErrorMessage.get());
    if (!Text)
        throw EBRegexpErr(Regexp.ErrorMessage.get());
}

int classBRegexpWalk::Step(const std::string& prepared, std::size_t start)
{
    // The kept-text entry point takes a byte offset into the library's copy; the fallback passes
    // pointers into Copy instead.
    const int result = Regexp.BMatchKept
                           ? Regexp.BMatchKept(prepared.c_str(), static_cast<intptr_t>(start), &Rx,
                                               Regexp.ErrorMessage.get())
                           : Regexp.BMatch(prepared.c_str(), Text + start, Text + Size, &Rx,
                                           Regexp.ErrorMessage.get());
    return result;
}

TBRegexpTexts* classBRegexpWalk::Every(const std::string& prepared, std::size_t pos)
{
    const bool bytes = IsByteMode(prepared);
    const std::string_view text(Text, Size);
    while (pos < Size) {
        const int result = Step(prepared, pos);
        Regexp.ThrowIfLibraryFailed();
        if (result <= 0)
            break;
        Regexp.AddMatchAt(Rx, Text);
        // MatchCount counts the matches recorded; ClearResults zeroed it, and the library's
        // per-step answer is not stored.
        ++Regexp.MatchCount;
        const auto matchStart = static_cast<std::size_t>(Rx->matchStart[0] - Text);
        const auto matchEnd = static_cast<std::size_t>(Rx->matchEnd[0] - Text);
        // An empty match would be found again at the same place: step over one character.
        pos = matchEnd > matchStart ? matchEnd : matchEnd + (bytes ? 1 : CharLen(text, matchEnd));
    }
    return Regexp.MatchTexts.get();
}

std::string classBRegexpWalk::Match(const std::string& pattern, int startPos)
{
    return Regexp.Guarded(std::string(), [&]() -> std::string {
        Regexp.ClearResults();
        if (Size == 0)
            return {};
        std::string prepared = pattern;
        const bool global = classBRegexp::PreparePattern(prepared);
        const std::size_t start = StartOffset(startPos);
        if (start >= Size)
            return {};
        if (global) {
            std::string joined;
            // Every records all matches in the matcher and answers its MatchTexts, never null, so
            // it is iterated directly.
            for (const std::string& t : *Every(prepared, start))
                joined += t + "\r\n";
            return joined;
        }
        // One step from the start offset, with the matcher's results set exactly as a
        // classBRegexp::Match of the same text would set them.
        const int result = Step(prepared, start);
        Regexp.MatchCount = result;
        Regexp.ThrowIfLibraryFailed();
        if (result <= 0)
            return {};
        Regexp.AddMatchAt(Rx, Text);
        return Regexp.MatchTexts->front();
    });
}

bool classBRegexpWalk::IsMatch(const std::string& pattern, int startPos)
{
    // As in classBRegexp::IsMatch, an empty match counts as no match.
    return Size != 0 && !Match(pattern, startPos).empty();
}

TBRegexpTexts* classBRegexpWalk::MatchAll(const std::string& pattern, int startPos)
{
    return Regexp.Guarded(static_cast<TBRegexpTexts*>(nullptr), [&]() -> TBRegexpTexts* {
        Regexp.ClearResults();
        if (Size == 0)
            return nullptr;
        std::string prepared = pattern;
        classBRegexp::PreparePattern(prepared);
        const std::size_t start = StartOffset(startPos);
        if (start >= Size)
            return nullptr;
        // The results live in the matcher and stay valid until its next operation, even after this
        // walk is gone.
        return Every(prepared, start);
    });
}

// ---------------------------------------------------------------------------------------

thread_local classBRegexp GlobalBRegexp;

namespace {
// The main thread's matcher is made while the program starts, so that a missing library ends
// the program before any window opens.
[[maybe_unused]] const bool g_mainThreadMatcher = (static_cast<void>(&GlobalBRegexp), true);
} // namespace
