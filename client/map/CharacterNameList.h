// The names of the figures on the current map with their hit rectangles in map-picture
// pixels: rebuilt after every map block (any thread), drawn over the map and on the side
// panel and hit-tested on the UI thread. Every operation holds the list's own mutex.
#pragma once

#include "client/map/GraCache.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QImage;

namespace Qor {

class classCharacterNameList {
public:
    struct TNameItem {
        std::string Name;  // as the server sent it, markup included
        int Left = 0, Top = 0, Right = 0, Bottom = 0;
    };
    using TRows = std::array<std::vector<std::unique_ptr<classGraCacheCharaGra::TCharaGraData>>, 7>;

    // How the names are drawn: the base font name and the [Map] name size settings; the side
    // panel's colours.
    struct TStyle {
        QString fontName;
        int nameSize = 0;
        bool nameBold = true;
        QColor sideBackground = Qt::white;
        QColor sideText = Qt::black;
    };

    void Rebuild(const TRows& rows, double cellWidth, double cellHeight);
    void DrawOnMap(QImage& picture, bool sevenBySeven, const TStyle& style) const;
    void DrawOnSide(QImage& panel, const TStyle& style) const;
    // The name under (x, y) into `hint` (true), or false with `hint` unchanged.
    bool HitTest(std::string& hint, int x, int y) const;
    std::vector<TNameItem> Items() const;

    // The font of the names over a map whose cells are cellWidth wide.
    static QFont MapFont(const TStyle& style, int cellWidth);

private:
    mutable std::mutex mutex_;
    std::vector<TNameItem> items_;
};

} // namespace Qor
