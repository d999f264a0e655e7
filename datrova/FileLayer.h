// The file operations through which Datrova replaces files, so that a test can make one fail
// (tests run as root, where permissions provoke nothing).
#pragma once

#include <string>
#include <string_view>

namespace Datrova {

// What the name of a temporary that a save writes adds to the name of the file it replaces,
// before six random letters or digits ("魔法リスト.csv.datrova-tmp-Xy12Ab").
inline constexpr std::string_view SaveTemporaryTag = ".datrova-tmp-";

class TFileLayer {
public:
    virtual ~TFileLayer() = default;
    // Replaces the file (code page 932 path) atomically: temporary file (SaveTemporaryTag),
    // fsync, rename.
    // False with errno set on failure, the old file left as it was.
    virtual bool WriteAtomic(const std::string& path, std::string_view bytes, unsigned mode);

    // The installed layer (the real one unless a test installed another).
    static TFileLayer& Current();
    // Installs a layer (nullptr restores the real one); the caller keeps it alive meanwhile.
    static void Install(TFileLayer* layer);
};

// Removes the temporaries that saves of the file (code page 932 path) left behind when they
// were killed: beside the file and beside its copy in the backup folder. Never one that a save
// still writes, nor any other file.
void RemoveLeftTemporaries(const std::string& path);

}  // namespace Datrova
