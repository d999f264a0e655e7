#include "datrova/FileLayer.h"

#include "platform/Fs.h"

#include <atomic>

namespace Datrova {

namespace {
TFileLayer g_real;
std::atomic<TFileLayer*> g_installed{nullptr};
}  // namespace

bool TFileLayer::WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode)
{
    return Platform::Fs::WriteFileAtomic(path, bytes, mode);
}

TFileLayer& TFileLayer::Current()
{
    TFileLayer* layer = g_installed.load();
    return layer ? *layer : g_real;
}

void TFileLayer::Install(TFileLayer* layer)
{
    g_installed.store(layer);
}

}  // namespace Datrova
