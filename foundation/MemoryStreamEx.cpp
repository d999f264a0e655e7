/*
 * Keeps the stream's bytes in a vector with an int position that may lie past the end: reads stop
 * at the end, writes past it grow the vector with zero bytes, and the pointer reads check the
 * range before handing out addresses into the vector.
 */
#include "foundation/MemoryStreamEx.h"

#include "platform/Exception.h"
#include "platform/Fs.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>

int TMemoryStream::Read(void* buffer, int count)
{
    if (count <= 0 || position_ >= Size())
        return 0;
    const int n = std::min(count, Size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    return n;
}

int TMemoryStream::Write(const void* buffer, int count)
{
    if (count <= 0)
        return 0;
    // Added as size_t so the sum cannot overflow int; writing 2 bytes at position 10 of a 4-byte
    // stream grows it to 12, bytes 4 to 9 zero.
    const std::size_t end = static_cast<std::size_t>(position_) + count;
    if (end > bytes_.size())
        bytes_.resize(end);
    std::memcpy(bytes_.data() + position_, buffer, count);
    position_ += count;
    return count;
}

int TMemoryStream::Seek(int offset, SeekOrigin origin)
{
    long long base = 0;
    switch (origin) {
    case SeekOrigin::Beginning: base = 0; break;
    case SeekOrigin::Current: base = position_; break;
    case SeekOrigin::End: base = Size(); break;
    }
    // Summed in long long and clamped to 0..INT_MAX: position 5 with Seek(-8, Current) gives 0.
    position_ = static_cast<int>(std::clamp<long long>(base + offset, 0, INT_MAX));
    return position_;
}

void TMemoryStream::SetSize(int size)
{
    bytes_.resize(static_cast<std::size_t>(std::max(size, 0)));
}

void TMemoryStream::Clear()
{
    bytes_.clear();
    // Frees the memory, so every pointer from Memory or the pointer reads becomes invalid.
    bytes_.shrink_to_fit();
    position_ = 0;
}

bool TMemoryStream::LoadFromFile(const std::string& fileName)
{
    Clear();
    std::optional<std::string> content = Platform::Fs::ReadFile(fileName);
    // Size answers int, so larger files are refused; Clear has already left the stream empty.
    if (!content || content->size() > static_cast<std::size_t>(INT_MAX))
        return false;
    bytes_.assign(content->begin(), content->end());
    return true;
}

const unsigned char* TMemoryStreamEx::ReadPointer(int count)
{
    // A negative count would move the position backwards: as much out of range as one
    // past the end.
    if (count < 0 || position_ >= Size() || count > Size() - position_)
        throw EReadError("TMemoryStream Range Error");
    const unsigned char* p = bytes_.data() + position_;
    position_ += count;
    return p;
}

const unsigned char* TMemoryStreamEx::CurrentPointer() const
{
    // A position past the end yields the end address, never beyond.
    return bytes_.data() + std::min(position_, Size());
}
