/*
 * Routes file writes through a replaceable layer: Current answers the layer given to Install, or a
 * default one, and WriteAtomic replaces a file atomically, tagging its temporary with
 * SaveTemporaryTag, which RemoveLeftTemporaries later finds.
 */
#include "datrova/FileLayer.h"

#include "platform/AtomicFile.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <atomic>

namespace Datrova {

namespace {
TFileLayer g_real;
std::atomic<TFileLayer*> g_installed{nullptr};
}  // namespace

bool TFileLayer::WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode)
{
    return Platform::ReplaceFile(Platform::Fs::Native(path), bytes, mode, true, SaveTemporaryTag);
}

void RemoveLeftTemporaries(const std::string& path)
{
    std::size_t nameStart = 0;
    // Steps by whole characters so a backslash byte inside a double-byte character is not taken
    // for a separator; "C:\data\t.csv" gives nameStart 8 and "C:\data\backup\t.csv".
    for (std::size_t p = 0; p < path.size();) {
        const std::size_t length = Platform::Cp932::CharLength(path, p);
        if (length == 1 && (path[p] == '\\' || path[p] == '/'))
            nameStart = p + 1;
        p += length;
    }
    for (const std::string& file : {path, path.substr(0, nameStart) + "backup\\" + path.substr(nameStart)}) {
        try {
            Platform::RemoveAbandonedTemporaries(Platform::Fs::Native(file), SaveTemporaryTag);
        } catch (const std::exception&) {
            // A name without a native form: no save wrote there.
        }
    }
}

TFileLayer& TFileLayer::Current()
{
    TFileLayer* layer = g_installed.load();
    // Install(nullptr) goes back to the default layer.
    return layer ? *layer : g_real;
}

void TFileLayer::Install(TFileLayer* layer)
{
    g_installed.store(layer);
}

}  // namespace Datrova
