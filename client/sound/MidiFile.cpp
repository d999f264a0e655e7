/*
 * Parses a Standard MIDI File (format 0 or 1, division in ticks) into one event list per track. It
 * then merges the tracks by tick into 12-byte records grouped into blocks of about
 * BlockMicroseconds of playing time. Each block has two streams: Events holds every record, while
 * States leaves out note-off and note-on messages. FillHeader hands the blocks out in turn,
 * wrapping at the end. During both reading and merging, Tick polls the cancel callback every 4096
 * events, and WasCancelled_ tells the caller that a load failed for that reason.
 */
#include "client/sound/MidiFile.h"

#include "client/sound/SoundLimits.h"
#include "foundation/ByteOrder.h"
#include "foundation/MemoryStreamEx.h"
#include "platform/Exception.h"
#include "platform/Fs.h"

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <queue>
#include <vector>

namespace Qor::MidiPlayer {

namespace {

constexpr std::uint32_t kStartTempo = 500000;

using ByteOrder::Be32;

// Bytes from the stream; a count of 0 reads nothing (and never fails at the end).
const unsigned char* Take(TMemoryStreamEx& stream, int count)
{
    // A zero count returns a static byte, so reading at the very end never fails.
    static const unsigned char none = 0;
    return count == 0 ? &none : stream.ReadPointer(count);
}

// A variable-length quantity from the stream; false when it is over four bytes or cut short.
bool ReadVlq(TMemoryStreamEx& stream, std::uint32_t& value)
{
    TVariableLengthValue vlq;
    // Parsing is bounded by the bytes left, and the stream advances only on success.
    const int used = vlq.Parse(stream.CurrentPointer(), stream.Size() - stream.Position());
    if (used < 0)
        return false;
    stream.ReadPointer(used);
    value = vlq.Value;
    return true;
}

void PutLe32(TMemoryStream& stream, std::uint32_t value)
{
    unsigned char bytes[4];
    ByteOrder::PutLe32(bytes, value);
    stream.Write(bytes, 4);
}

// Each record is three little-endian 32-bit words: delta, 0, event.
void PutRecord(TMemoryStream& stream, std::uint32_t delta, std::uint32_t event)
{
    PutLe32(stream, delta);
    PutLe32(stream, 0);
    PutLe32(stream, event);
}

void CopyStream(TMemoryStream& stream, SimpleVector<unsigned char>& into)
{
    // Position is the length written, since BuildBlocks rewinds and reuses its streams for each
    // block.
    into.Resize(stream.Position(), 0);
    if (stream.Position() > 0)
        std::memcpy(into.Data(), stream.Memory(), static_cast<std::size_t>(stream.Position()));
}

} // namespace

int TVariableLengthValue::Parse(const unsigned char* bytes, int available)
{
    // Seven bits per byte, high bit set meaning more follow: 0x81 0x00 gives 128 and returns 2.
    Value = 0;
    for (int i = 0; i < 4; ++i) {
        if (i >= available) {
            // Cut short: answers -1 with Value set to all ones.
            Value = 0xFFFFFFFFu;
            return -1;
        }
        Value += bytes[i] & 0x7F;
        if ((bytes[i] & 0x80) == 0)
            return i + 1;
        Value <<= 7;
    }
    // A fourth byte with its high bit still set is refused the same way.
    Value = 0xFFFFFFFFu;
    return -1;
}

// 0 becomes 1, because BuildBlocks divides the remainder by this value.
classMidiFile::classMidiFile(unsigned blockMicroseconds) : BlockMicroseconds(blockMicroseconds ? blockMicroseconds : 1) {}

classMidiFile::~classMidiFile() = default;

int classMidiFile::LoadFromFile(const std::string& name)
{
    FileName = name;
    WasCancelled_ = false;
    TMemoryStreamEx stream;
    struct stat info {};
    const bool exists = ::stat(Platform::Fs::Native(name).c_str(), &info) == 0;
    // Files over the byte limit are refused before loading; both failure paths leave no blocks.
    if (exists && static_cast<std::uint64_t>(info.st_size) > Sound::Limits::kMidiFileBytes) {
        Sound::Limits::ReportOnce("midi-bytes", "a MIDI file larger than " +
                                                    std::to_string(Sound::Limits::kMidiFileBytes) +
                                                    " bytes is not played: " + name);
        Blocks.Clear();
        BlockPos = 0;
        return -1;
    }
    if (!exists || !stream.LoadFromFile(name)) {
        Blocks.Clear();
        BlockPos = 0;
        return -1;
    }
    return Load(stream);
}

int classMidiFile::Load(TMemoryStreamEx& stream)
{
    // Every result of a previous load is reset, so a failed load leaves no blocks.
    Blocks.Clear();
    BlockPos = 0;
    StateOnlyCount = 0;
    TotalMicroseconds_ = 0;
    WasCancelled_ = false;
    EventsRead_ = 0;
    EventsMerged_ = 0;
    try {
        if (!ReadHeader(stream))
            return -1;
        const int count = Tracks_.Get();
        std::vector<std::unique_ptr<TTrack>> tracks;
        for (int i = 0; i < count; ++i)
            tracks.push_back(std::make_unique<TTrack>(true));
        for (int i = 0; i < count; ++i)
            if (!ReadTrack(*tracks[i], stream, i))
                return -1;
        std::vector<TTrack*> raw;
        for (auto& track : tracks)
            raw.push_back(track.get());
        if (!BuildBlocks(raw.data(), count)) {
            Blocks.Clear();
            return -1;
        }
        // On success the answer is the file's format, 0 or 1.
        return Format_.Get();
    } catch (const EReadError&) {
        // A chunk or an event that runs past the file.
        Blocks.Clear();
        return -1;
    }
}

bool classMidiFile::ReadHeader(TMemoryStreamEx& stream)
{
    // A header shorter than its fields throws from ReadPointer, and Load catches it.
    if (std::memcmp(stream.ReadPointer(4), "MThd", 4) != 0)
        return false;
    const std::uint32_t length = Be32(stream.ReadPointer(4));
    if (length < 6)
        return false;
    unsigned short raw;
    std::memcpy(&raw, stream.ReadPointer(2), 2);
    Format_.Set(raw);
    std::memcpy(&raw, stream.ReadPointer(2), 2);
    Tracks_.Set(raw);
    std::memcpy(&raw, stream.ReadPointer(2), 2);
    Division_.Set(raw);
    // Header bytes beyond the six known ones are skipped, but only if the file holds them.
    if (length - 6 > static_cast<std::uint32_t>(stream.Size() - stream.Position()))
        return false;
    Take(stream, static_cast<int>(length - 6));
    // Format 0 or 1 in ticks per quarter note; a division of 0 would divide by zero.
    if (Format_.Get() > 1 || (Division_.Get() & 0x8000) != 0 || Division_.Get() == 0)
        return false;
    if (Tracks_.Get() > Sound::Limits::kMidiTracks) {
        Sound::Limits::ReportOnce("midi-tracks", "a MIDI file of more than " + std::to_string(Sound::Limits::kMidiTracks) +
                                                     " tracks is not played: " + FileName);
        return false;
    }
    return true;
}

bool classMidiFile::Tick(bool reading)
{
    // Reading and merging keep separate counts.
    const int count = ++(reading ? EventsRead_ : EventsMerged_);
    // The callback runs only on every 4096th event, which keeps polling cheap.
    if (count % 4096 == 0 && Cancelled_ && Cancelled_()) {
        WasCancelled_ = true;
        return false;
    }
    return true;
}

bool classMidiFile::ReadTrack(TTrack& track, TMemoryStreamEx& stream, int index)
{
    if (std::memcmp(stream.ReadPointer(4), "MTrk", 4) != 0)
        return false;
    const std::uint32_t length = Be32(stream.ReadPointer(4));
    // The whole track must fit in the bytes left.
    if (length > static_cast<std::uint32_t>(stream.Size() - stream.Position()))
        return false;  // the track runs past the file
    const int end = stream.Position() + static_cast<int>(length);
    // The running status carries the last status byte over to events that omit it.
    unsigned char running = 0;
    std::uint32_t tick = 0;
    while (stream.Position() < end) {
        if (!Tick(true))
            return false;
        // The event is added before it is read, so the track holds it even when reading fails.
        auto* event = new TMidiEvent;
        track.Add(event);
        std::uint32_t delta;
        if (!ReadVlq(stream, delta))
            return false;
        // Deltas accumulate into absolute ticks, which BuildBlocks merges on.
        tick += delta;
        event->Tick.Value = tick;
        unsigned char status = running;
        // A byte with its high bit set is a new status; otherwise the running status is reused.
        if (stream.Position() < stream.Size() && (*stream.CurrentPointer() & 0x80))
            status = *stream.ReadPointer(1);
        if (status == 0)
            return false;  // a data byte before any status
        running = status;
        event->Status = status;
        if (status == 0xF0 || status == 0xF7 || status == 0xFF) {
            // Meta events carry a type byte before their length.
            if (status == 0xFF)
                event->Data1 = *stream.ReadPointer(1);
            std::uint32_t size;
            if (!ReadVlq(stream, size))
                return false;
            if (size > static_cast<std::uint32_t>(end - stream.Position()))
                return false;  // past the track
            event->Length.Value = size;
            const unsigned char* data = Take(stream, static_cast<int>(size));
            event->Data.Resize(static_cast<int>(size), 0);
            if (size > 0)
                std::memcpy(event->Data.Data(), data, size);
            if (status == 0xFF && event->Data1 == 0x51) {
                // A set-tempo needs three bytes and a nonzero value, since the tempo scales every
                // later delta.
                if (size < 3 || (data[0] | data[1] | data[2]) == 0)
                    return false;  // a set-tempo too short, or a tempo of 0
            }
            if (status == 0xFF && event->Data1 == 0x2F && size == 0) {
                track.DeleteLast();
                --EventsRead_;  // an end of track is no event of the song
            }
        } else {
            event->Data1 = *stream.ReadPointer(1);
            // Program change and channel pressure (0xC0–0xDF) carry one data byte; every other
            // channel message carries two.
            if (status < 0xC0 || status > 0xDF)
                event->Data2 = *stream.ReadPointer(1);
        }
        if (stream.Position() > end)
            return false;  // the event runs past its track
        // Counted across all tracks, since EventsRead_ is not reset per track.
        if (EventsRead_ > Sound::Limits::kMidiEvents) {
            Sound::Limits::ReportOnce("midi-events", "a MIDI file of more than " +
                                                         std::to_string(Sound::Limits::kMidiEvents) +
                                                         " events is not played: " + FileName);
            return false;
        }
    }
    (void)index;
    return true;
}

bool classMidiFile::BuildBlocks(TTrack* tracks[], int count)
{
    TMemoryStream events;
    TMemoryStream states;
    std::uint32_t lastTick = 0;
    std::uint32_t lastWritten = 0;
    std::uint64_t inBlock = 0;
    std::uint64_t total = 0;
    std::uint32_t tempo = kStartTempo;
    const std::uint32_t division = Division_.Get();

    auto both = [&](std::uint32_t delta, std::uint32_t word) {
        PutRecord(events, delta, word);
        // In States, any nonzero delta becomes 1 and the event word stays the same.
        PutRecord(states, delta != 0 ? 1 : 0, word);
    };
    auto closeBlock = [&] {
        // Copies what both streams hold and rewinds them for the next block.
        auto* block = new TMidiBlock;
        CopyStream(events, block->Events);
        CopyStream(states, block->States);
        Blocks.Add(block);
        events.SetPosition(0);
        states.SetPosition(0);
    };

    // The tracks by the tick of their first event; equal ticks keep track order.
    using TEntry = std::pair<std::uint32_t, int>;
    // A min-heap of (tick, track index), so equal ticks pop the lower track first.
    std::priority_queue<TEntry, std::vector<TEntry>, std::greater<TEntry>> order;
    for (int i = 0; i < count; ++i)
        if (const TMidiEvent* first = tracks[i]->First())
            order.push({first->Tick.Value, i});

    // Every song starts with a record of the default tempo, 500000 microseconds per quarter note.
    both(0, kEventTempo | kEventCallbackFlag | kStartTempo);
    while (!order.empty()) {
        if (!Tick(false))
            return false;
        const int next = order.top().second;
        order.pop();
        const TMidiEvent& e = *tracks[next]->First();
        const std::uint32_t delta = e.Tick.Value - lastTick;
        lastTick = e.Tick.Value;
        // Ticks to microseconds at the current tempo: 480 ticks at 500000 with a division of 480
        // gives 500000.
        const std::uint64_t micro = static_cast<std::uint64_t>(delta) * tempo / division;
        inBlock += micro;
        total += micro;
        // The block closes before the event that crosses the limit, and the rest carries over:
        // with 5000000 per block, 5200000 closes a block and leaves 200000.
        if (inBlock > BlockMicroseconds) {
            closeBlock();
            inBlock %= BlockMicroseconds;
        }
        // Measured from the last record written, so skipped meta events fold their time into the
        // next record.
        const std::uint32_t recordDelta = e.Tick.Value - lastWritten;
        if (e.Status == 0xF0 || e.Status == 0xF7) {
            // n counts the status byte plus the data; longer messages are dropped, and lastWritten
            // stays where it was.
            const std::uint32_t n = e.Length.Value + 1;
            if (n < 0x1000000u) {
                both(recordDelta, kEventLongFlag + n);
                lastWritten = e.Tick.Value;
                // Status and data go to both streams, padded to 4 bytes: a length of 5 gives n 6
                // and 2 zero bytes.
                for (TMemoryStream* s : {&events, &states}) {
                    s->Write(&e.Status, 1);
                    if (e.Length.Value > 0)
                        s->Write(e.Data.Data(), static_cast<int>(e.Length.Value));
                    static const unsigned char zeros[4] = {};
                    if (n % 4 != 0)
                        s->Write(zeros, static_cast<int>(4 - n % 4));
                }
            }
        } else if (e.Status == 0xFF) {
            // Only set-tempo is kept among meta events; its value is 24-bit big-endian.
            if (e.Data1 == 0x51) {
                const std::uint32_t value =
                    static_cast<std::uint32_t>(e.Data[0]) << 16 | e.Data[1] << 8 | e.Data[2];
                both(recordDelta, kEventTempo | kEventCallbackFlag | value);
                lastWritten = e.Tick.Value;
                // The new tempo applies to deltas after this event.
                tempo = value;
            }
        } else {
            // Status in the low byte, then data 1, then data 2.
            const std::uint32_t word = kEventShortMessage | static_cast<std::uint32_t>(e.Data2) << 16 |
                                       static_cast<std::uint32_t>(e.Data1) << 8 | e.Status;
            // Note-off and note-on (below 0xA0) go only to Events, so States replays controllers
            // and programs without notes.
            if (e.Status < 0xA0)
                PutRecord(events, recordDelta, word);
            else
                both(recordDelta, word);
            lastWritten = e.Tick.Value;
        }
        // The used event is removed, and the track re-enters the heap at its next event's tick.
        tracks[next]->DeleteFirst();
        if (const TMidiEvent* first = tracks[next]->First())
            order.push({first->Tick.Value, next});
    }
    // The last partial block is kept.
    if (events.Position() > 0)
        closeBlock();
    TotalMicroseconds_ = total;
    // A song without time would have the sequencer turn on the spot.
    return total > 0;
}

bool classMidiFile::FillHeader(Sound::TAudioBuffer& buffer)
{
    // A position out of range starts again at block 0.
    if (BlockPos >= Blocks.Count || BlockPos < 0)
        BlockPos = 0;
    TMidiBlock* block = Blocks.Get(BlockPos);
    // With no blocks the buffer is emptied and false answered.
    if (!block) {
        buffer.data = nullptr;
        buffer.length = 0;
        buffer.user = 0;
        return false;
    }
    // The first StateOnlyCount blocks handed out come from States, counting down one per call.
    SimpleVector<unsigned char>& stream = StateOnlyCount > 0 ? block->States : block->Events;
    if (StateOnlyCount > 0)
        --StateOnlyCount;
    buffer.data = stream.Data();
    buffer.length = stream.Size();
    ++BlockPos;
    if (BlockPos >= Blocks.Count)
        BlockPos = 0;
    // user holds the next block's index. Example: with 3 blocks, position 2 becomes 3, wraps to 0,
    // and false is answered because the last block was just handed out.
    buffer.user = BlockPos;
    return BlockPos != 0;
}

} // namespace Qor::MidiPlayer
