// Memory streams: TMemoryStream keeps its bytes in memory and reads, writes and seeks like
// any stream; TMemoryStreamEx adds reads that hand out pointers into that memory instead
// of copying. The pointers stay valid while the stream's memory is neither resized nor freed.
#pragma once

#include <string>
#include <vector>

class TMemoryStream {
public:
    enum class SeekOrigin { Beginning, Current, End };

    virtual ~TMemoryStream() = default;

    // Copies up to count bytes from the position on; answers how many were copied.
    int Read(void* buffer, int count);
    // Writes count bytes at the position, growing the stream as needed; answers count.
    int Write(const void* buffer, int count);
    // Moves the position (never below 0; past the end is allowed, as for any stream).
    int Seek(int offset, SeekOrigin origin);

    int Position() const { return position_; }
    void SetPosition(int position) { Seek(position, SeekOrigin::Beginning); }
    int Size() const { return static_cast<int>(bytes_.size()); }
    // New bytes are zero; the position stays where it was.
    void SetSize(int size);
    void Clear();

    unsigned char* Memory() { return bytes_.data(); }
    const unsigned char* Memory() const { return bytes_.data(); }

    // Replaces the contents with the whole file (a code page 932 path) and moves the
    // position to 0. False, with the stream left empty, when the file cannot be read.
    bool LoadFromFile(const std::string& fileName);

protected:
    std::vector<unsigned char> bytes_;
    int position_ = 0;
};

class TMemoryStreamEx : public TMemoryStream {
public:
    // Pointer to the byte at the position; the position moves on by count. Throws
    // EReadError "TMemoryStream Range Error", the position unchanged, unless the position
    // lies before the end and the count bytes lie inside the stream.
    const unsigned char* ReadPointer(int count);
    // Pointer to the byte at the position; the position does not change.
    const unsigned char* CurrentPointer() const;
};
