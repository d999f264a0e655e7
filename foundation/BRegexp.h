// The pattern matcher: Perl-style patterns ("/\d+/", "/size=([^ ]+)/i", "m#a/b#",
// "/&/&amp;/g" for a substitution) run by the pattern library libbregexp.so, which every
// instance loads at run time from the program folder, its "dll" folder or its "bin" folder,
// else from beside the running executable.
//
// Every pattern whose options hold neither "k" nor "a" gets a "k": matching is code page 932
// aware (a character of one or two bytes is one character) unless a pattern asks for bytes.
// Start positions, Position and Length count bytes; positions are 1-based.
//
// An instance keeps the library's handle (the last compiled pattern) and the results of its
// last operation (Matches, Groups, MatchTexts, MatchCount, ErrorMessage), which stay valid
// until the next operation on it: one thread uses an instance at a time, and keeps each call
// and the reading of its results together. GlobalBRegexp gives every thread its own.
#pragma once

#include "foundation/LinkedList.h"
#include "foundation/bregexp/bregexp.h"
#include "platform/Exception.h"

#include <boost/noncopyable.hpp>
#include <boost/scoped_array.hpp>
#include <boost/scoped_ptr.hpp>

#include <string>
#include <vector>

// One match, group or split piece.
class classBRegexpMatch {
public:
    // From the subject and the start and end of the matched characters inside it.
    classBRegexpMatch(const std::string& subject, const char* start, const char* end);
    classBRegexpMatch(std::string text, int position, int length);
    virtual ~classBRegexpMatch() = default;

    std::string Text;  // the matched characters
    int Position;      // 1-based byte index of the first of them in the subject
    int Length;        // bytes
};

// The library's error; its message is the library's text.
class EBRegexpErr : public Exception {
public:
    using Exception::Exception;
};

// Owner of a loaded library.
class TDll : private boost::noncopyable {
public:
    // Loads the library at the native path; with onlyIfLoaded, only when this process has it
    // loaded already. Handle is null when that fails.
    explicit TDll(const std::string& nativePath, bool onlyIfLoaded = false);
    ~TDll();
    // The named entry point; null when absent.
    void* GetProc(const char* name) const;

    void* Handle;
};

// The texts of the matches or pieces of the last operation.
using TBRegexpTexts = std::vector<std::string>;

class classBRegexpWalk;

class classBRegexp : private boost::noncopyable {
public:
    static constexpr int ErrorMessageSize = BREGEXP_MESSAGE_SIZE;

    // Loads the library. When it is in none of the three places, the user is told so and the
    // process ends with exit code 1.
    classBRegexp();
    ~classBRegexp();

    // The first match at or after startPos; with option "g" the texts of all matches, each
    // followed by CR LF. Empty without a match, for an empty text and for a start at or
    // beyond the end. Failure value: the empty text.
    std::string Match(const std::string& text, const std::string& pattern, int startPos = 1);
    // Every match, in order (owned by the instance); null for an empty text or a start at or
    // beyond the end. Failure value: null.
    TBRegexpTexts* MatchAll(const std::string& text, const std::string& pattern, int startPos = 1);
    // Whether Match yields a non-empty text; false for an empty text.
    bool IsMatch(const std::string& text, const std::string& pattern, int startPos = 1);
    // The first group of the first recorded match; empty when there is none.
    std::string FirstGroup() const;
    // The text with the substitution ("/pattern/replacement/options") applied when something
    // matched; otherwise, and as failure value, the text unchanged.
    std::string Subst(const std::string& text, const std::string& pattern, int startPos = 1);
    // The pieces of the text between the matches, at most `limit` (the last keeps the rest);
    // null for an empty text, an empty list for a start at or beyond the end. Failure value:
    // null.
    TBRegexpTexts* Split(const std::string& text, const std::string& pattern, int startPos,
                         int limit);
    // Whether the library accepts the pattern; when not, ErrorMessage tells why.
    bool CheckPattern(const std::string& pattern);

    // Appends "k" to a pattern whose options hold neither "k" nor "a"; answers whether they
    // hold "g". The options are the letters after the last delimiter ("/", or the character
    // after a leading "m"; a byte of a double-byte character never counts). Throws
    // EBRegexpErr for an empty pattern and for "m" alone.
    static bool PreparePattern(std::string& pattern);

    // How many compiled patterns the library's shared cache keeps (0: none); answers the
    // previous capacity, -1 when the library has no such entry point.
    int SetPatternCacheCapacity(int capacity);

    // Every search that the calling thread makes from now on, with any matcher, ends once *flag
    // is not zero (written as an atomic int, by any thread): the operation fails with the
    // message "search stopped". Null: none. The flag must outlive the thread's searches; the
    // thread sets null before it goes. False when the library cannot stop a search.
    bool SetThreadStop(const int* flag);

    // Whether the last operation failed because a search used its bound of work, or the
    // operation's searches together used theirs (message "match limit exceeded"): the text is not
    // at fault, only too costly for the pattern, and a caller keeps it as it was.
    bool StoppedAtBound() const;

private:
    boost::scoped_ptr<TDll> Dll;
    BRegexpRecord* Rx;

public:
    bool ThrowOnError;                         // false: failures give the failure values
    boost::scoped_array<char> ErrorMessage;    // the library's message, NUL-terminated
    int MatchCount;                            // the count the last operation set
    boost::scoped_ptr<TLinkedList<classBRegexpMatch>> Matches;  // whole matches, or pieces
    boost::scoped_ptr<TLinkedList<classBRegexpMatch>> Groups;   // groups 1..n of each match
    boost::scoped_ptr<TBRegexpTexts> MatchTexts;                // Text of each of Matches

private:
    friend class classBRegexpWalk;

    BMatchProc BMatch;
    BSubstProc BSubst;
    BSplitProc BSplit;
    BRegfreeProc BRegfree;
    BKeepTextProc BKeepText;    // walks; null with a library that has none
    BMatchKeptProc BMatchKept;
    BRegexpRecord* WalkRx;      // the handle that a walk borrows when no other walk has it
    bool WalkRxBorrowed;

    void LoadDll();
    void ClearResults();
    void AddMatch(const std::string& subject);
    // Records the match of `rx`, whose pointers point into a text that begins at `base`.
    void AddMatchAt(const BRegexpRecord* rx, const char* base);
    void AddPiece(const char* base, const char* start, const char* end);
    void ThrowIfLibraryFailed() const;
    // Runs `body`; a failure is thrown on as Exception or turns into `failure`.
    template <class R, class F>
    R Guarded(R failure, F&& body);
};

// A text walked match by match, as the markup loops and MatchAll do: every step answers
// exactly what the matcher's Match (or IsMatch, MatchAll) of the text from that start answers,
// with the results in the matcher's members, but the library keeps its own copy of the text,
// converted once, so that a step costs what it reads and not the whole rest of a long text.
// The walk answers for the text as it was when the walk began: later changes of the caller's
// text never reach it. One thread uses a walk and its matcher at a time; the matcher serves
// other calls between the steps as usual.
class classBRegexpWalk : private boost::noncopyable {
public:
    classBRegexpWalk(classBRegexp& regexp, const std::string& text);
    ~classBRegexpWalk();

    std::string Match(const std::string& pattern, int startPos = 1);
    bool IsMatch(const std::string& pattern, int startPos = 1);
    TBRegexpTexts* MatchAll(const std::string& pattern, int startPos = 1);

private:
    friend class classBRegexp;
    void Keep(const std::string& text);
    void Release();
    // The first match of the prepared pattern from byte `start` on: the library's answer (its
    // message in the matcher's ErrorMessage).
    int Step(const std::string& prepared, std::size_t start);
    // Every match from byte `start` on, recorded in the matcher.
    TBRegexpTexts* Every(const std::string& prepared, std::size_t start);

    classBRegexp& Regexp;
    const bool Borrowed;       // the walk uses the matcher's walk handle, else one of its own
    BRegexpRecord* OwnRx;
    BRegexpRecord*& Rx;
    std::string Copy;          // the text, with a library that keeps none
    const char* Text;          // the text that is searched
    std::size_t Size;
};

// The matcher for code that has none of its own: each thread gets its own instance (the
// main thread's is made while the program starts).
extern thread_local classBRegexp GlobalBRegexp;
