/*
 * Tests small helpers. SimpleVector resizes and checks bounds, and TEndian reads big-endian bytes
 * as host values. TMemoryStreamEx is tested for its direct read pointer, its seeks and reads, and
 * loading a file. Each test drives one type through its edge cases and checks the values it leaves
 * behind.
 */
#include "foundation/Endian.h"
#include "foundation/MemoryStreamEx.h"
#include "foundation/SimpleVector.h"
#include "platform/Exception.h"
#include "platform/Fs.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Copies the bytes into a std::vector<int> so that EXPECT_EQ can compare them with a brace list
// and print them as numbers on failure.
std::vector<int> Contents(const SimpleVector<unsigned char>& v)
{
    std::vector<int> out;
    for (int i = 0; i < v.Size(); ++i)
        out.push_back(v[i]);
    return out;
}

} // namespace

TEST(SimpleVector, ResizeKeepsTheHeadAndFillsTheRest)
{
    SimpleVector<unsigned char> v(3, 7);
    EXPECT_EQ(Contents(v), (std::vector<int>{7, 7, 7}));
    EXPECT_EQ(v.Resize(5, 0), 5);
    EXPECT_EQ(Contents(v), (std::vector<int>{7, 7, 7, 0, 0}));
    // The 1 written here lies past the new size of 2, so it must not survive the shrink.
    v[4] = 1;
    EXPECT_EQ(v.Resize(2, 9), 2);
    EXPECT_EQ(Contents(v), (std::vector<int>{7, 7}));
    const unsigned char* before = v.Data();
    EXPECT_EQ(v.Resize(2, 9), 2);  // same size: nothing changes, not even the memory
    EXPECT_EQ(v.Data(), before);
    EXPECT_EQ(Contents(v), (std::vector<int>{7, 7}));
}

TEST(SimpleVectorDeathTest, BadIndexIsReportedAndEndsTheProgram)
{
    struct Case {
        int size, index;
    } cases[] = {{3, -1}, {3, 3}, {0, 0}};
    for (const Case& c : cases) {
        EXPECT_DEATH(
            {
                SimpleVector<unsigned char> v(c.size, 0);
                v[c.index] = 1;
            },
            "scoped_array<unsigned char>")
            << "size " << c.size << " index " << c.index;
    }
}

TEST(Endian, BigEndianBytesReadAsTheHostValue)
{
    // The bytes 00 06 are copied raw, in stream order. Get yields 6 only if it reads them as
    // big-endian, whatever the host's byte order.
    const unsigned char shortBytes[2] = {0x00, 0x06};
    unsigned short rawShort;
    std::memcpy(&rawShort, shortBytes, 2);
    TEndian<unsigned short> format;
    format.Set(rawShort);
    EXPECT_EQ(format.Get(), 6);

    const unsigned char intBytes[4] = {0x12, 0x34, 0x56, 0x78};
    unsigned int rawInt;
    std::memcpy(&rawInt, intBytes, 4);
    TEndian<unsigned int> length;
    length.Set(rawInt);
    EXPECT_EQ(static_cast<unsigned int>(length), 0x12345678u);

    // The copy starts at 0xFFFF so that the assignment visibly replaces it with 6.
    TEndian<unsigned short> copy(0xFFFF);
    copy = format;
    EXPECT_EQ(copy.Get(), 6);
}

TEST(MemoryStreamEx, ReadPointerStaysInsideTheStream)
{
    TMemoryStreamEx stream;
    // Eight bytes in all: four letters, then the value 6 in four big-endian bytes, which the final
    // ReadPointer checks as rest[3].
    stream.Write("MThd\0\0\0\6", 8);
    stream.SetPosition(0);

    EXPECT_EQ(std::memcmp(stream.ReadPointer(4), "MThd", 4), 0);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.CurrentPointer(), stream.Memory() + 4);

    // More than remains, or a negative count: the range error, the position unchanged.
    for (int count : {5, -1}) {
        // At position 4 with four bytes left, 5 asks for one too many and -1 is negative. Each
        // throws and leaves the position at 4.
        try {
            stream.ReadPointer(count);
            ADD_FAILURE() << "no error for count " << count;
        } catch (const EReadError& e) {
            EXPECT_STREQ(e.what(), "TMemoryStream Range Error");
        }
        EXPECT_EQ(stream.Position(), 4);
    }

    // Exactly what remains succeeds and leaves the position at the end...
    const unsigned char* rest = stream.ReadPointer(4);
    EXPECT_EQ(rest[3], 6);
    EXPECT_EQ(stream.Position(), 8);
    // ...where even a read of nothing is out of range.
    EXPECT_THROW(stream.ReadPointer(0), EReadError);
    EXPECT_EQ(stream.Position(), 8);
}

TEST(MemoryStreamEx, WritesSeeksAndLoadsLikeAStream)
{
    TMemoryStreamEx stream;
    stream.Seek(2, TMemoryStream::SeekOrigin::Beginning);
    stream.Write("ab", 2);  // a gap before the end fills with zeros
    EXPECT_EQ(stream.Size(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 4), std::string("\0\0ab", 4));

    char buffer[8] = {};
    // Seeking -3 from the end of a 4-byte stream lands at 1. A read of 8 therefore returns the 3
    // bytes "\0ab", and the next read returns 0 at the end.
    stream.Seek(-3, TMemoryStream::SeekOrigin::End);
    EXPECT_EQ(stream.Read(buffer, 8), 3);  // only what is there
    EXPECT_EQ(std::string(buffer, 3), std::string("\0ab", 3));
    EXPECT_EQ(stream.Read(buffer, 8), 0);

    TestSupport::TempDir dir;
    dir.Write("song.mid", "MThd");
    ASSERT_TRUE(stream.LoadFromFile(Platform::Fs::FromNative(dir.Path() + "song.mid")));
    EXPECT_EQ(stream.Size(), 4);
    EXPECT_EQ(stream.Position(), 0);
    // A failed load empties the stream rather than keeping the 4 bytes loaded before.
    EXPECT_FALSE(stream.LoadFromFile(Platform::Fs::FromNative(dir.Path() + "missing.mid")));
    EXPECT_EQ(stream.Size(), 0);
}
