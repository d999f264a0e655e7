/* The C interface of libbregexp.so, the pattern library that classBRegexp loads at run time.
 *
 * Patterns are Perl-style texts: "/pattern/options" or "m<d>pattern<d>options" for a match
 * or a split, "s<d>pattern<d>replacement<d>options" for a substitution (<d> a delimiter of the
 * writer's choice: a printable ASCII character that is neither a letter, a digit, a blank
 * nor a backslash). Options:
 *   g  every match (substitution)          i  ASCII case folding
 *   m  ^ and $ at every line feed          s  . matches a line feed
 *   x  blanks and # comments ignored       o  accepted, no effect
 *   k  code page 932 mode: every character, one or two bytes, is one code unit
 *      (lead byte x 256 + trail byte; single bytes as themselves), so a trail byte never
 *      acts as "\" or "/", "." and a class take one whole character, ranges follow code page
 *      order, and only ASCII letters fold
 *   a  byte mode (the default when neither k nor a is given); k wins when both are given
 * Replacements: $1..$n, ${n}, $& (the whole match), \1..\9, and the escapes \n \r \t \f \a
 * \e \0 \xHH \x{HHHH}; a backslash before any other character stands for that character.
 *
 * Every call empties the message buffer first and, on an error, writes a NUL-terminated
 * message of at most BREGEXP_MESSAGE_SIZE bytes into it. The handle is created by the first
 * call and reused by the following ones (the last compiled pattern is kept in it, and
 * compiled patterns are shared between handles through a cache that is safe for threads);
 * a handle is used by one thread at a time. Free it with BRegfree.
 *
 * All pointers that a call leaves in the handle point into the subject that was passed,
 * except the substitution's output text, which the handle owns; they stay valid until the
 * next call on the same handle.
 */
#ifndef KARVEL_BREGEXP_H
#define KARVEL_BREGEXP_H

#include <stdint.h>

#if defined(__GNUC__)
#define BREGEXP_API __attribute__((visibility("default")))
#else
#define BREGEXP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define BREGEXP_MESSAGE_SIZE 80

/* The handle record: pointer-sized words, in this order. */
typedef struct BRegexpRecord {
    const char* outText;     /* word 1: output of the last substitution, NUL-terminated */
    const char* outEnd;      /* word 2: just past the output text */
    intptr_t pieceCount;     /* word 3: number of pieces of the last split */
    const char** pieces;     /* word 4: 2 x pieceCount pointers: start and end of each piece */
    intptr_t reserved[4];    /* words 5-8 */
    const char** matchStart; /* word 9: start of the whole match [0] and of groups 1..n */
    const char** matchEnd;   /* word 10: their ends; both null for a group that did not take part */
    intptr_t groupCount;     /* word 11: number n of parenthesized groups */
} BRegexpRecord;

/* Finds the first match in [first, last). Answers 1 when found (boundaries in the handle),
 * 0 when not, -1 on an error (message written). */
BREGEXP_API int BMatch(const char* pattern, const char* first, const char* last, BRegexpRecord** rx,
           char* message);

/* Substitutes the first match, or every match with option g, in [first, last). Answers the
 * number of substitutions (the output text covers [first, last); the match boundaries hold
 * the first match), 0 when nothing matched, -1 on an error. */
BREGEXP_API int BSubst(const char* pattern, const char* first, const char* last, BRegexpRecord** rx,
           char* message);

/* Splits [first, last) at the matches, Perl's way: at most `limit` pieces when limit > 0
 * (the last one keeps the rest); with limit 0 trailing empty pieces are dropped; groups of
 * the pattern add their texts as pieces. Answers the number of pieces, -1 on an error. */
BREGEXP_API int BSplit(const char* pattern, const char* first, const char* last, int limit,
           BRegexpRecord** rx, char* message);

/* Walks of one text, match by match. BKeepText keeps a copy of [first, last) in the handle, in
 * place of the one it kept before, and answers the copy's address (null on an error). The copy
 * belongs to the handle: later changes of the caller's text never reach it. BMatchKept answers
 * exactly what BMatch over [copy + from, end of the copy) answers, with the boundaries pointing
 * into the copy; -1 when the handle keeps no text or `from` lies beyond it. The copy is
 * converted once for each mode, when first searched, so that a caller that walks a long text
 * pays for what each step reads, not for the whole rest of the text at every step. The copy
 * stays until the next BKeepText or BRegfree of the handle; BMatch, BSubst and BSplit leave it. */
BREGEXP_API const char* BKeepText(const char* first, const char* last, BRegexpRecord** rx, char* message);
BREGEXP_API int BMatchKept(const char* pattern, intptr_t from, BRegexpRecord** rx, char* message);

/* Releases a handle (null is allowed). */
BREGEXP_API void BRegfree(BRegexpRecord* rx);

/* How many compiled patterns the shared cache keeps (default 4096; when it is full the one used
 * longest ago goes); 0 keeps none, so only a handle's own last pattern is reused. Answers the
 * previous capacity. */
BREGEXP_API int BRegexpCacheCapacity(int capacity);

/* The stop flag of the calling thread's searches (null: none). A search that this thread makes
 * while *flag is not zero ends, and its call answers -1 with the message "search stopped"; the
 * flag is read as an atomic int, so another thread may set it while this one searches (a
 * shut-down that must not wait for a search). The flag must live until this thread sets another
 * one or null.
 *
 * Every search may use 100 ms of its thread's CPU time, and a call that searches again and again
 * (a global substitution, a split) 100 ms and 1 microsecond for each character of its subject in
 * all; the time a thread waits for a processor does not count, so a busy machine changes no
 * answer. A search past its bound ends as a search past the match limit does, and a call past its
 * own begins no further search: the call answers -1 with the message "match limit exceeded" (a
 * call whose every search is quick answers in full, however long its subject). A pattern too
 * large for that bound to be kept is refused ("regular expression is too large"). The compiled
 * (JIT) searches are ended from a watchdog thread by a real-time signal that the library takes
 * for itself (one that no handler was set for when the library first searched); its handler
 * leaves only PCRE2's own code. Where that cannot work (no such signal, or another handler took
 * it later, which the library says once on the standard error), PCRE2's interpreter searches
 * those patterns, with the same answers and bound. A thread that blocks the signal keeps its JIT
 * searches unbounded. */
BREGEXP_API void BRegexpThreadStop(const int* flag);

typedef int (*BMatchProc)(const char*, const char*, const char*, BRegexpRecord**, char*);
typedef int (*BSubstProc)(const char*, const char*, const char*, BRegexpRecord**, char*);
typedef int (*BSplitProc)(const char*, const char*, const char*, int, BRegexpRecord**, char*);
typedef void (*BRegfreeProc)(BRegexpRecord*);
typedef int (*BRegexpCacheCapacityProc)(int);
typedef const char* (*BKeepTextProc)(const char*, const char*, BRegexpRecord**, char*);
typedef int (*BMatchKeptProc)(const char*, intptr_t, BRegexpRecord**, char*);
typedef void (*BRegexpThreadStopProc)(const int*);

#ifdef __cplusplus
}
#endif

#endif
