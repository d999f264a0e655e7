/*
 * Builds the skin's six picture lists, each with its own cell size, and fills each one from a file
 * in the skin's images folder. For each file, Load first decodes it with ReadPicture only to
 * classify it. A good file is then either handed to its list by path (with a transparent key
 * colour, or as a plain file) or, for the bar sheet, cut into cells here. A missing or broken file
 * shows a warning, and its path goes into problems_. Loading then goes on, so the caller must
 * check Failed() afterwards.
 */
#include "client/map/ImageStore.h"

#include "client/map/PictureFile.h"
#include "foundation/Constants.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"

namespace Qor {

// The one process-wide store. Drawing code elsewhere tests it for null before use, so it may be
// drawn against before it is made or after it is freed.
boost::scoped_ptr<classImageStore> ImageStore;

namespace {

// スキンフォルダに方角画像ファイルがありません。
const std::string kNoDirection = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xC9\x95\xFB\x8Ap\x89\xE6\x91\x9C\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// スキンフォルダに Hp Mp パネル画像ファイルがありません。
const std::string kNoHpMpPanel = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xC9 Hp Mp \x83p\x83l\x83\x8B\x89\xE6\x91\x9C\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// スキンフォルダにステータス表示パネル画像ファイルがありません。
const std::string kNoStatus = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xC9\x83X\x83\x65\x81[\x83^\x83X\x95\x5C\x8E\xA6\x83p\x83l\x83\x8B\x89\xE6\x91\x9C\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// スキンフォルダにアイテム画像ファイルがありません。
const std::string kNoItems = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xC9\x83\x41\x83\x43\x83\x65\x83\x80\x89\xE6\x91\x9C\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// スキンフォルダにコンディション表示画像ファイルがありません。
const std::string kNoStatusBarImage = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xC9\x83R\x83\x93\x83\x66\x83\x42\x83V\x83\x87\x83\x93\x95\x5C\x8E\xA6\x89\xE6\x91\x9C\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// スキンフォルダに Hp Mp バー画像ファイルがありません。
const std::string kNoHpMpBar = "\x83X\x83L\x83\x93\x83t\x83H\x83\x8B\x83_\x82\xC9 Hp Mp \x83o\x81[\x89\xE6\x91\x9C\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x82\xA0\x82\xE8\x82\xDC\x82\xB9\x82\xF1\x81\x42";
// というファイルが必要です。
const std::string kImageFileNeeded = "\x82\xC6\x82\xA2\x82\xA4\x83t\x83@\x83\x43\x83\x8B\x82\xAA\x95K\x97v\x82\xC5\x82\xB7\x81\x42";
// 「 and 」の読み込みエラーです
const std::string kImageOpenQuote = "\x81u";
const std::string kReadError = "\x81v\x82\xCC\x93\xC7\x82\xDD\x8D\x9E\x82\xDD\x83G\x83\x89\x81[\x82\xC5\x82\xB7";

// Key colours treated as transparent: white for the compass sheet, and this teal for the HP/MP and
// status panels.
constexpr QRgb kWhite = 0xFFFFFF;
constexpr QRgb kTeal = 0x008080;

// Shows the text in a warning box with a single OK button under a fixed title. Every load failure
// reports through here.
void WarnOfImage(const std::string& text)
{
    Platform::Ui().ShowMessage(text, "Karvel", Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
}

} // namespace

// All six lists are created before any Load runs. Because of that, the accessors always have an
// object to return, which is an empty list when its file failed. The load order sets the order of
// problems_: HpMpBar is made third but loaded last.
classImageStore::classImageStore(const std::string& skinFolder) : imageFolder_(skinFolder + SkinImagesFolder)
{
    direction_.reset(new classBitBltList(50, 50, true, 0, 16));
    hpMpPanel_.reset(new classBitBltList(20, 50, true, 0, 16));
    hpMpBar_.reset(new classBitBltList(100, 15, false, 8, 8));
    status_.reset(new classBitBltList(100, 50, true, 0, 16));
    items_.reset(new classBitBltList(32, 32, true, 0, 16));
    statusBarImage_.reset(new classBitBltList(18, 18, false, 0, 16));
    Load(direction_, SkinDirectionFile, kNoDirection, TLoad::Transparent, kWhite);
    Load(hpMpPanel_, SkinHpMpPanelFile, kNoHpMpPanel, TLoad::Transparent, kTeal);
    Load(status_, SkinStatusFile, kNoStatus, TLoad::Transparent, kTeal);
    Load(items_, SkinItemsFile, kNoItems, TLoad::File, 0);
    Load(statusBarImage_, SkinStatusBarImageFile, kNoStatusBarImage, TLoad::File, 0);
    Load(hpMpBar_, SkinHpMpBarFile, kNoHpMpBar, TLoad::BarSheet, 0);
}

// Frees the lists in a fixed order before the scoped_ptr members would free them anyway.
classImageStore::~classImageStore()
{
    statusBarImage_.reset();
    items_.reset();
    status_.reset();
    hpMpBar_.reset();
    hpMpPanel_.reset();
    direction_.reset();
}

void classImageStore::Load(boost::scoped_ptr<classBitBltList>& list, const std::string& file,
                           const std::string& message, TLoad how, QRgb colour)
{
    // imageFolder_ already holds the skin folder plus SkinImagesFolder, so file is only the bare
    // name.
    const std::string path = imageFolder_ + file;
    QImage picture;
    // Decoding here only sorts the file into missing, broken or usable. Only the BarSheet case
    // uses the decoded picture; the other cases reload the file by path.
    switch (ReadPicture(path, picture)) {
    case TPictureRead::Missing:
        WarnOfImage(message + "\n" + Platform::Fs::Shown(path) + "\n" + kImageFileNeeded);
        // Recording the path makes Failed() true; the list stays empty and loading continues with
        // the next file.
        problems_.push_back(path);
        return;
    case TPictureRead::Broken:
        WarnOfImage(kImageOpenQuote + Platform::Fs::Shown(path) + kReadError);
        problems_.push_back(path);
        return;
    case TPictureRead::Ok:
        break;
    }
    switch (how) {
    case TLoad::Transparent:
        list->LoadTransparent(path, colour);
        break;
    case TLoad::File:
        list->LoadFromFile(path);
        break;
    case TLoad::BarSheet:
        // Two rows of four bars, 16 pixels apart: cells 0-3 the upper row, 4-7 the lower.
        if (picture.width() < list->CellWidth() || picture.height() < list->CellHeight())
            return;
        // Eight cuts in row order: y=0 gives cells 0–3 at x=0,100,200,300, and y=16 gives cells
        // 4–7. The size check above only guarantees one full 100×15 cell.
        for (const int y : {0, 16})
            for (const int x : {0, 100, 200, 300}) {
                // The 100×15 cut matches the cell size the constructor gave hpMpBar_.
                const QImage cut = picture.copy(x, y, 100, 15);
                list->Add(&cut);
            }
        break;
    }
}

} // namespace Qor
