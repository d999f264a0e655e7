// The Standard MIDI File reader (format 0 or 1, ticks per quarter note). All tracks become one
// time-ordered run of stream records, cut into blocks of about five seconds. Each block is
// held twice: the full event stream, and a state-only stream without notes whose deltas are
// squeezed to at most one tick, which is sent in place of the blocks before a start block.
//
// Stream record, little-endian, 12 bytes (followed for long messages by their bytes):
//   0  delta in ticks since the previous record of the same stream
//   4  stream id, always 0
//   8  event: bits 24-31 the type (0x00 short message, 0x01 tempo, 0x80 long message; 0x40
//      added where the position is to be reported), bits 0-23 the short message (status,
//      data 1, data 2 from the low byte up), the tempo in microseconds per quarter note, or
//      the byte length of the long data
//  12  long messages only: the status byte and the data bytes, zero-padded to a multiple of 4
#pragma once

#include "client/sound/AudioOutput.h"
#include "foundation/Endian.h"
#include "foundation/LinkedList.h"
#include "foundation/SimpleVector.h"

#include <cstdint>
#include <functional>
#include <string>

class TMemoryStreamEx;

namespace Qor::MidiPlayer {

constexpr std::uint32_t kEventShortMessage = 0x00000000u;
constexpr std::uint32_t kEventTempo = 0x01000000u;
constexpr std::uint32_t kEventLongFlag = 0x80000000u;
constexpr std::uint32_t kEventCallbackFlag = 0x40000000u;
constexpr int kRecordSize = 12;

// A variable-length quantity of the file format.
struct TVariableLengthValue {
    std::uint32_t Value = 0;
    // Reads from `bytes` (at most `available` of them); answers the bytes used, or -1 for a
    // quantity over four bytes or one cut short.
    int Parse(const unsigned char* bytes, int available = 4);
};

// One event of a track while the file is read.
struct TMidiEvent {
    TVariableLengthValue Tick;  // absolute tick
    unsigned char Status = 0;
    unsigned char Data1 = 0;    // the meta type for 0xFF
    unsigned char Data2 = 0;
    TVariableLengthValue Length;
    SimpleVector<unsigned char> Data{0, 0};
};

struct TMidiBlock {
    SimpleVector<unsigned char> Events{0, 0};
    SimpleVector<unsigned char> States{0, 0};
};

class classMidiFile {
public:
    explicit classMidiFile(unsigned blockMicroseconds);
    ~classMidiFile();
    classMidiFile(const classMidiFile&) = delete;
    classMidiFile& operator=(const classMidiFile&) = delete;

    // The file's format (0 or 1), or -1 when it does not exist, does not load, is larger than
    // the bounds of SoundLimits.h allow or its load was cut.
    int LoadFromFile(const std::string& name);
    int Load(TMemoryStreamEx& stream);
    // Asked now and then while a file loads: true cuts the load (it answers -1).
    void SetCancel(std::function<bool()> cancelled) { Cancelled_ = std::move(cancelled); }
    // The last load was cut by the cancel check.
    bool WasCancelled() const { return WasCancelled_; }
    // Points the buffer at the next block (its state-only stream while the state-only count
    // lasts); the buffer's user field := the block position after it. False when the last
    // block has just been handed out.
    bool FillHeader(Sound::TAudioBuffer& buffer);

    int BlockCount() const { return Blocks.Count; }
    TMidiBlock* Block(int index) { return Blocks.Get(index); }
    int BlockPosition() const { return BlockPos; }
    int StateOnlyCount = 0;
    unsigned Division() const { return Division_.Get(); }
    unsigned Format() const { return Format_.Get(); }
    unsigned TrackCount() const { return Tracks_.Get(); }
    // The song's length at speed 100, in microseconds.
    std::uint64_t TotalMicroseconds() const { return TotalMicroseconds_; }

private:
    using TTrack = TLinkedList<TMidiEvent>;
    bool ReadHeader(TMemoryStreamEx& stream);
    bool ReadTrack(TTrack& track, TMemoryStreamEx& stream, int index);
    // Counts an event read or merged; false when the load has been cut.
    bool Tick(bool reading);
    bool BuildBlocks(TTrack* tracks[], int count);

    std::string FileName;
    TEndian<unsigned short> Format_{0xFFFF};
    TEndian<unsigned short> Tracks_{0xFFFF};
    TEndian<unsigned short> Division_{0xFFFF};
    unsigned BlockMicroseconds;
    TLinkedList<TMidiBlock> Blocks{true};
    int BlockPos = 0;
    std::uint64_t TotalMicroseconds_ = 0;
    std::function<bool()> Cancelled_;
    bool WasCancelled_ = false;
    int EventsRead_ = 0;
    int EventsMerged_ = 0;
};

} // namespace Qor::MidiPlayer
