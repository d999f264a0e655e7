// A log file that moves on to a new file each year, month, day, hour or minute.
//
// The file name is a pattern with one "%s" that receives the date text of the current
// time (Platform::Clock::Current(), local time):
//
//   rotation 0: no date, the pattern is the name    3: yyyymmdd
//            1: yyyy                                4: yyyymmddhh
//            2: yyyymm                              5: yyyymmddhhnn
//
// The date text replaces the last "%s" of the pattern as plain text; every other byte of
// the pattern (a "%" in a folder or character name included) is taken as it stands. Names
// are code page 932 paths and reach the system through Platform::Fs.
//
// The file is opened for appending as a text file with CR LF line ends: each LF written
// through the stream, by Write or by the new-file handler, goes to disk as CR LF. Written text waits in a stream buffer of 256 KiB until Flush or Close (or until
// the buffer is full), so that a batch of lines reaches the file with one write. All
// operations may be called from any thread; the lock is re-entrant and the
// new-file handler runs with it held.
#pragma once

#include "foundation/LockObject.h"

#include <boost/noncopyable.hpp>
#include <boost/scoped_ptr.hpp>

#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

class classLogFile : private boost::noncopyable {
public:
    // Called after a file that did not exist has been created (existed is then false), so
    // that the owner can write a header into it.
    using TNewFileEvent = std::function<void(std::FILE* file, bool existed)>;

    classLogFile(const std::string& namePattern, unsigned char rotation);
    ~classLogFile();

    // The name that the current date or time gives.
    std::string FileName();
    // The name for the given moment.
    std::string FileNameAt(std::time_t when);

    // What one call of Append made of its text.
    enum class TWritten { Yes, CannotOpen, CannotWrite };

    // Appends the text byte for byte, opening the file of the current name first when it is
    // not the open one. CannotOpen when that file could not be opened (the log then stays
    // closed and the next call tries again), CannotWrite when the open file took not all of
    // it. The answer is this call's own: another thread may have opened the file since.
    TWritten Append(const std::string& text);
    // Append of the text followed by one LF.
    TWritten AppendLine(const std::string& text);
    // Append and AppendLine, true when the text was written.
    bool Write(const std::string& text);
    bool WriteLine(const std::string& text);
    // True when there was written text to flush and it was flushed.
    bool Flush();
    // Closes the open file, if any.
    void Close();

    void SetNamePattern(const std::string& namePattern);
    std::string GetNamePattern();
    void SetOnNewFile(TNewFileEvent onNewFile);
    // The name of the open file, "" when none.
    std::string GetCurrentName();

    // Called on the writing thread after every attempt to open a file, with whether it
    // opened, outside the file's lock; nullptr for none. For tests that need two writers in
    // a given order.
    static void SetOpenObserver(std::function<void(bool opened)> observer);

private:
    std::FILE* File;
    std::string NamePattern;
    unsigned char Rotation;
    std::string CurrentName;
    bool Dirty;
    // The stream's buffer, kept from one open file to the next.
    std::unique_ptr<char[]> Buffer;
    // The last name made and the moment and pattern it was made for.
    std::time_t NameTime = -1;
    std::string NameFrom;
    std::string NameAtTime;
    TNewFileEvent OnNewFile;
    boost::scoped_ptr<TCriticalSection> Lock;
};
