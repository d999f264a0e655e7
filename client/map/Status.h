// A character's last status numbers and condition flags, and their drawing into the map
// window's status panel and condition icons. The connection thread parses under the
// character's status lock; the drawing runs on the UI thread under the same lock, into the
// installed map painter's back buffers (nothing is drawn without one).
#pragma once

#include "client/characters/ThreadNeighbours.h"
#include "platform/Exception.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

class QImage;

namespace Qor {

class classCommonData;

// A "#status" or "#cond " line too short to read; the line changes nothing.
class EStatusRecord : public Exception {
public:
    using Exception::Exception;
};

class classStatus : public classStatusLink {
public:
    // `common` may be null (tests): no captions. A fall of the hit or magic points is
    // handed to `damage` when one is given, else kept for TakeDamage.
    explicit classStatus(classCommonData* common, std::function<void()> damage = {});

    void ParseStatus(const std::string& line) override;
    void ParseStates(const std::string& line) override;
    bool TakeDamage() override { return std::exchange(damaged_, false); }
    void DrawStatusPanel() override;
    void DrawConditionIcons() override;
    void UpdateCaptions() override;
    int CurrentValue(int index) const override;

    // Drawing onto a panel picture 50 high (the painter's back buffer).
    static void DrawEmptyStatusPanel(QImage& panel);
    void DrawValues(QImage& panel) const;
    void DrawConditionBitmap(QImage& icons) const;
    // The bar cells: whole 100-pixel cells, then the first n columns of one; n below 1 draws nothing.
    static void DrawBar(QImage& panel, int x, int y, long long n, int cell);

    std::array<std::int32_t, 10> Current{};
    std::array<std::int32_t, 10> Previous{};
    std::array<std::int64_t, 10> Delta{};
    std::array<bool, 7> Flags{};  // flags 1 to 7 at 0 to 6
    bool Seen() const { return Previous[1] != -1; }

private:
    classCommonData* common_;
    std::function<void()> damage_;
    bool damaged_ = false;
};

// Installs the maker of the characters' status (the start-up, and tests of the aggregate).
void InstallStatusMaker();

} // namespace Qor
