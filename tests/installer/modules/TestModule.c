/* An extension module for the installer's tests. Every entry appends one line per call to
 * the file named by VN_MODULE_LOG: "<pid> <event> <text1>|<text2>|<text3>|<text4> <status1>". */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Writes nothing when VN_MODULE_LOG is unset. Null texts print as "-". A null status prints -1;
   otherwise the second element, status[1], is printed. The file is reopened in append mode on
   every call and created with mode 0600 if it does not exist. */
static void Log(int event, const char* t1, const char* t2, const char* t3, const char* t4, const int* status)
{
    const char* path = getenv("VN_MODULE_LOG");
    if (!path)
        return;
    char line[4096];
    int n = snprintf(line, sizeof line, "%d %d %s|%s|%s|%s %d\n", (int)getpid(), event, t1 ? t1 : "-",
                     t2 ? t2 : "-", t3 ? t3 : "-", t4 ? t4 : "-", status ? status[1] : -1);
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        /* A negative result from snprintf is a formatting error, and nothing is written in that
           case. */
        if (n > 0)
            (void)!write(fd, line, (size_t)n);
        close(fd);
    }
}

/* Every entry has the same signature; `owner` and `reserved` are ignored. */
#define ENTRY(name) \
    int name(unsigned long owner, int event, const char* t1, const char* t2, const char* t3, const char* t4, \
             int* status, int reserved)

ENTRY(ok_entry)
{
    (void)owner, (void)reserved;
    Log(event, t1, t2, t3, t4, status);
    return 0;
}

/* A single counter shared by again_entry and all three fifth_* entries, so calls to any of them
   within one process advance the same count. */
static int calls;

ENTRY(again_entry)
{
    (void)owner, (void)reserved;
    Log(event, t1, t2, t3, t4, status);
    /* Calls 1 to 3 return 101, and every call from the fourth on returns 0. */
    return ++calls <= 3 ? 101 : 0;
}

ENTRY(cancel_entry)
{
    (void)owner, (void)reserved;
    Log(event, t1, t2, t3, t4, status);
    return 999;
}

ENTRY(fail_entry)
{
    (void)owner, (void)reserved;
    Log(event, t1, t2, t3, t4, status);
    return 1234;
}

/* Per-file entries: answer on the fifth call. */
ENTRY(fifth_cancel)
{
    (void)owner, (void)reserved;
    Log(event, t1, t2, t3, t4, status);
    /* Only the fifth counted call returns 999; the calls before and after it return 0. */
    return ++calls == 5 ? 999 : 0;
}

ENTRY(fifth_fail)
{
    (void)owner, (void)reserved;
    Log(event, t1, t2, t3, t4, status);
    return ++calls == 5 ? 1234 : 0;
}

ENTRY(fifth_crash)
{
    (void)owner, (void)reserved;
    Log(event, t1, t2, t3, t4, status);
    /* On the fifth call the process ends by SIGABRT rather than returning. */
    if (++calls == 5)
        abort();
    return 0;
}

/* Skips files whose source path holds "skipme". */
ENTRY(skip_entry)
{
    (void)owner, (void)reserved;
    Log(event, t1, t2, t3, t4, status);
    /* A null t3 counts as not matching and returns 0. */
    return t3 && strstr(t3, "skipme") ? 102 : 0;
}

ENTRY(silent_cancel)
{
    (void)owner, (void)reserved;
    Log(event, t1, t2, t3, t4, status);
    return 998;
}
