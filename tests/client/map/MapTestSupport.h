// A temporary program folder with the generated default skin, for the map's tests.
#pragma once

#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "tests/support/TestSupport.h"
#include "tools/skingen/SkinGen.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace MapTest {

class ProgramFolder {
public:
    ProgramFolder()
    {
        SkinGen::WriteSkin(dir_.Path() + "Skins/Default");
        setenv("KARVEL_ROOT", dir_.Path().c_str(), 1);
    }
    ~ProgramFolder() { unsetenv("KARVEL_ROOT"); }

    // Code page 932 paths as the client builds them.
    std::string Program() const { return Platform::Fs::FromNative(dir_.Path()); }
    std::string Skin() const { return Program() + "Skins\\Default\\"; }
    // Native path below the folder.
    std::string Native(const std::string& relative) const { return dir_.Path() + relative; }
    void WriteBmp(const std::string& relative, const SkinGen::TPicture& picture) const
    {
        dir_.Write(relative, SkinGen::EncodeBmp(picture));
    }
    void Write(const std::string& relative, const std::string& bytes) const { dir_.Write(relative, bytes); }

private:
    TestSupport::TempDir dir_;
};

// The messages shown since the last call (the test main installs quiet headless hooks).
inline std::vector<std::string> TakeMessages()
{
    auto* hooks = dynamic_cast<Platform::HeadlessUiHooks*>(&Platform::Ui());
    if (!hooks)
        return {};
    std::vector<std::string> texts;
    for (const auto& shown : hooks->shown)
        texts.push_back(shown.text);
    hooks->shown.clear();
    return texts;
}

// A flat picture of one colour.
inline SkinGen::TPicture Flat(int width, int height, std::uint32_t rgb)
{
    return SkinGen::TPicture(width, height, rgb);
}

inline QRgb Rgb(const QImage& image, int x, int y)
{
    return image.pixel(x, y) & 0xFFFFFFu;
}

} // namespace MapTest
