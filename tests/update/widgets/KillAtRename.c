// Preloaded into a program under test: a rename() onto a path that ends with the value of
// KARVEL_KILL_AT_RENAME, or from a path that holds the value of KARVEL_KILL_AT_RENAME_FROM, kills
// the process right there, as a power cut or a SIGKILL at that moment would; every other rename
// goes on to the C library's.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

int rename(const char* from, const char* to)
{
    const char* end = getenv("KARVEL_KILL_AT_RENAME");
    if (end && *end && to) {
        const size_t n = strlen(to), m = strlen(end);
        if (n >= m && strcmp(to + n - m, end) == 0)
            raise(SIGKILL);
    }
    const char* part = getenv("KARVEL_KILL_AT_RENAME_FROM");
    if (part && *part && from && strstr(from, part))
        raise(SIGKILL);
    int (*next)(const char*, const char*) = NULL;
    void* found = dlsym(RTLD_NEXT, "rename");
    memcpy(&next, &found, sizeof next);  // a data pointer to a function pointer, as POSIX allows
    return next ? next(from, to) : -1;
}
