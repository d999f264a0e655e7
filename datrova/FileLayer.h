// The file operations through which Datrova replaces files, so that a test can make one fail
// (tests run as root, where permissions provoke nothing).
#pragma once

#include <string>
#include <string_view>

namespace Datrova {

class TFileLayer {
public:
    virtual ~TFileLayer() = default;
    // Replaces the file (code page 932 path) atomically: temporary file, fsync, rename.
    // False with errno set on failure, the old file left as it was.
    virtual bool WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode);

    // The installed layer (the real one unless a test installed another).
    static TFileLayer& Current();
    // Installs a layer (nullptr restores the real one); the caller keeps it alive meanwhile.
    static void Install(TFileLayer* layer);
};

}  // namespace Datrova
