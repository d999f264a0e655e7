// The Standard MIDI File reader on any file: a file that loads gives blocks whose streams the
// sequencer can walk record by record to their exact end, with only the record types it
// knows, short messages that begin with a status byte, long messages that begin with a
// system-exclusive status, and no notes in the state-only streams.
#include "client/sound/MidiFile.h"
#include "foundation/MemoryStreamEx.h"
#include "tests/fuzz/FuzzSupport.h"

#include <string>

namespace {

using namespace Qor::MidiPlayer;

std::uint32_t Le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void CheckStream(const unsigned char* data, int length, bool stateOnly)
{
    if (length < 0 || (length > 0 && !data))
        Fuzz::Violated("a block stream without its bytes");
    int at = 0;
    while (at < length) {
        if (length - at < kRecordSize)
            Fuzz::Violated("a block stream that ends inside a record");
        const std::uint32_t event = Le32(data + at + 8);
        if (Le32(data + at + 4) != 0)
            Fuzz::Violated("a record of another stream id");
        at += kRecordSize;
        const std::uint32_t type = event & ~kEventCallbackFlag & 0xFF000000u;
        if (event & kEventLongFlag) {
            const int bytes = static_cast<int>(event & 0xFFFFFF);
            const int padded = (bytes + 3) / 4 * 4;
            if (bytes < 1 || padded > length - at)
                Fuzz::Violated("a long message that runs past its block");
            if (data[at] != 0xF0 && data[at] != 0xF7)
                Fuzz::Violated("a long message without its system-exclusive status");
            at += padded;
        } else if (type == kEventShortMessage) {
            const unsigned status = event & 0xFF;
            if (status < 0x80)
                Fuzz::Violated("a short message without a status byte");
            if (stateOnly && status < 0xA0)
                Fuzz::Violated("a note in the state-only stream");
        } else if (type != kEventTempo) {
            Fuzz::Violated("a record of an unknown type");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 24))
        return 0;
    TMemoryStreamEx stream;
    stream.Write(data, static_cast<int>(size));
    stream.SetPosition(0);
    classMidiFile file(5000000);
    const int format = file.Load(stream);
    if (format < 0) {
        if (file.BlockCount() != 0)
            Fuzz::Violated("a file that did not load left blocks");
        return 0;
    }
    if (format > 1 || file.BlockCount() < 1 || file.Division() == 0 || file.TotalMicroseconds() == 0)
        Fuzz::Violated("a loaded file without a song");
    for (int i = 0; i < file.BlockCount(); ++i) {
        TMidiBlock* block = file.Block(i);
        CheckStream(block->Events.Data(), block->Events.Size(), false);
        CheckStream(block->States.Data(), block->States.Size(), true);
    }
    // The player's order: state-only blocks before the start block, then the blocks in turn.
    file.StateOnlyCount = 1;
    Qor::Sound::TAudioBuffer buffer;
    for (int n = 0; n <= file.BlockCount(); ++n) {
        const bool more = file.FillHeader(buffer);
        CheckStream(buffer.data, buffer.length, n == 0);
        if (buffer.user < 0 || buffer.user >= file.BlockCount())
            Fuzz::Violated("a block position outside the song");
        if (!more)
            break;
    }
    return 0;
}
