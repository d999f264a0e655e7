// The WAV reader on any file, and its samples through the voice the output callback plays:
// a file that opens has a consistent PCM format, reads only whole frames within its data
// (wrapping at the end), and plays as finite samples within full scale.
#include "client/sound/PcmVoice.h"
#include "client/sound/WavPlayer.h"
#include "platform/Fs.h"
#include "tests/fuzz/FuzzSupport.h"

#include <cmath>
#include <fstream>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using Qor::Sound::TPcmVoice;
    const std::string native = Fuzz::Environment::Get().Folder() + "fuzz.wav";
    {
        std::ofstream out(native, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Qor::WavPlayer::classWavFile file;
    if (!file.Open(Platform::Fs::FromNative(native)))
        return 0;
    const auto& format = file.Format();
    const int align = format.blockAlign;
    if (format.formatTag != 1 || format.channels == 0 || format.samplesPerSec == 0 || align == 0
        || align != format.channels * format.bitsPerSample / 8)
        Fuzz::Violated("an opened file of an unplayable format");
    if (file.DataSize() % static_cast<unsigned>(align) != 0 || file.DataSize() > size)
        Fuzz::Violated("sample data of partial frames or beyond the file");

    // Three buffers as the player fills them, the last one past the end of short data.
    static unsigned char storage[3][4096];
    Qor::Sound::TAudioBuffer buffers[3];
    const int counts[3] = {4096, 1000, 4096};
    for (int i = 0; i < 3; ++i) {
        buffers[i].data = storage[i];
        const int before = file.ReadPosition();
        file.ReadIntoHeader(buffers[i], counts[i]);
        if (buffers[i].length < 0 || buffers[i].length > counts[i] || buffers[i].length % align != 0)
            Fuzz::Violated("a read of partial frames or beyond its buffer");
        if (static_cast<long>(before) + buffers[i].length > static_cast<long>(file.DataSize()))
            Fuzz::Violated("a read past the sample data");
        if (buffers[i].user < 0 || (file.DataSize() > 0 && static_cast<unsigned>(buffers[i].user) >= file.DataSize()))
            Fuzz::Violated("a read position outside the sample data");
    }
    (void)file.Seek(-align);
    (void)file.Seek(static_cast<int>(file.DataSize()));

    using T = TPcmVoice::TSampleType;
    const T type = format.bitsPerSample == 8 ? T::Pcm8
                   : format.bitsPerSample == 16 ? T::Pcm16
                   : format.bitsPerSample == 24 ? T::Pcm24
                                                : T::Pcm32;
    Qor::Sound::TDoneMarks marks;
    TPcmVoice voice(marks);
    voice.StartLocked(type, format.channels, static_cast<int>(format.samplesPerSec), 44100, TPcmVoice::TMode::Once);
    for (auto& buffer : buffers)
        voice.QueueLocked(&buffer);
    static float out[2 * 2048];
    std::fill(std::begin(out), std::end(out), 0.0f);
    voice.Mix(out, 2048);
    for (const float sample : out)
        if (!std::isfinite(sample) || std::fabs(sample) > 1.0f)
            Fuzz::Violated("a sample beyond full scale");
    voice.ClearLocked();
    return 0;
}
