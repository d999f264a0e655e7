#include "client/sound/MidiSynth.h"

#include <fluidsynth.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace Qor::MidiPlayer {

namespace {

bool IsFile(const std::string& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void Quiet(int, const char*, void*) {}

// FluidSynth's own gain is 0.2, which leaves General MIDI music some 25 dB below WAV music
// played through the same output; at 2.0 a song's RMS level sits within a few dB of it.
constexpr double kGain = 2.0;

class TFluidSynth final : public TMidiSynth {
public:
    static std::unique_ptr<TFluidSynth> Make(int sampleRate, const std::string& soundFont)
    {
        std::unique_ptr<TFluidSynth> synth(new TFluidSynth);
        synth->settings_ = new_fluid_settings();
        if (!synth->settings_)
            return nullptr;
        fluid_settings_setnum(synth->settings_, "synth.sample-rate", sampleRate);
        fluid_settings_setint(synth->settings_, "synth.chorus.active", 0);
        fluid_settings_setint(synth->settings_, "synth.cpu-cores", 1);
        fluid_settings_setint(synth->settings_, "synth.polyphony", 64);
        fluid_settings_setnum(synth->settings_, "synth.gain", kGain);
        synth->synth_ = new_fluid_synth(synth->settings_);
        if (!synth->synth_ || fluid_synth_sfload(synth->synth_, soundFont.c_str(), 1) == FLUID_FAILED)
            return nullptr;
        // Linear interpolation and 64 voices keep a dense song well inside the callback's budget.
        fluid_synth_set_interp_method(synth->synth_, -1, FLUID_INTERP_LINEAR);
        return synth;
    }

    ~TFluidSynth() override
    {
        if (synth_)
            delete_fluid_synth(synth_);
        if (settings_)
            delete_fluid_settings(settings_);
    }

    void ShortMessage(unsigned char status, unsigned char d1, unsigned char d2) override
    {
        const int channel = status & 0x0F;
        switch (status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(synth_, channel, d1);
            break;
        case 0x90:
            if (d2 == 0)
                fluid_synth_noteoff(synth_, channel, d1);
            else
                fluid_synth_noteon(synth_, channel, d1, d2);
            break;
        case 0xA0:
            fluid_synth_key_pressure(synth_, channel, d1, d2);
            break;
        case 0xB0:
            fluid_synth_cc(synth_, channel, d1, d2);
            break;
        case 0xC0:
            fluid_synth_program_change(synth_, channel, d1);
            break;
        case 0xD0:
            fluid_synth_channel_pressure(synth_, channel, d1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(synth_, channel, d1 | d2 << 7);
            break;
        default:
            break;
        }
    }

    void LongMessage(const unsigned char* bytes, int length) override
    {
        // FluidSynth takes the bytes between F0 and the closing F7.
        if (length < 2 || bytes[0] != 0xF0)
            return;
        int size = length - 1;
        while (size > 0 && bytes[size] != 0xF7)
            --size;
        if (size > 1)
            fluid_synth_sysex(synth_, reinterpret_cast<const char*>(bytes + 1), size - 1, nullptr, nullptr, nullptr, 0);
    }

    void Render(float* out, int frames) override
    {
        while (frames > 0) {
            const int n = std::min(frames, kScratchFrames);
            fluid_synth_write_float(synth_, n, scratch_, 0, 2, scratch_, 1, 2);
            for (int i = 0; i < 2 * n; ++i)
                out[i] += Limit(scratch_[i]);
            out += 2 * n;
            frames -= n;
        }
    }

    void Reset() override { fluid_synth_system_reset(synth_); }

private:
    TFluidSynth() = default;

    // Above the knee the level bends smoothly towards full scale instead of being cut off
    // there: at this gain only the loudest chords of a song reach it.
    static float Limit(float x)
    {
        constexpr float kKnee = 0.7f;
        const float magnitude = std::fabs(x);
        if (magnitude <= kKnee)
            return x;
        const float bent = kKnee + (1.0f - kKnee) * std::tanh((magnitude - kKnee) / (1.0f - kKnee));
        return x < 0 ? -bent : bent;
    }

    static constexpr int kScratchFrames = 1024;
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    float scratch_[2 * kScratchFrames] = {};
};

} // namespace

std::string FindSoundFont()
{
    for (const char* path : {"/usr/share/sounds/sf2/default-GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"})
        if (IsFile(path))
            return path;
    return {};
}

std::unique_ptr<TMidiSynth> MakeFluidSynth(int sampleRate)
{
    const std::string soundFont = FindSoundFont();
    if (soundFont.empty())
        return nullptr;
    static const bool quiet = [] {
        // FluidSynth's own messages would go to the terminal; the player answers for itself.
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, Quiet, nullptr);
        return true;
    }();
    (void)quiet;
    return TFluidSynth::Make(sampleRate, soundFont);
}

} // namespace Qor::MidiPlayer
