/*
 * Picks an unused file name from a time stamp and a counter, and saves a picture as BMP into the
 * character's screenshot folder plus a subfolder, reporting the result in the character's HTML
 * log. Save reads the folder under the save-data lock, creates the subfolder when missing, encodes
 * the picture in memory, writes it atomically, then adds an img line and a success message. Every
 * failure adds a not-ok message and returns an empty string.
 */
#include "client/map/ScreenShot.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/SaveData.h"
#include "client/log/HtmlLog.h"
#include "client/log/HtmlText.h"
#include "client/log/IeView.h"
#include "platform/Clock.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"

#include <QBuffer>
#include <QDateTime>

namespace Qor::ScreenShot {

std::string FreeName(const std::string& folder, const std::string& stamp)
{
    std::string file = folder + stamp + ".bmp";
    // Counting starts at 2, giving stamp.bmp, then stamp_2.bmp, stamp_3.bmp; the loop stops at the
    // first name that does not exist.
    for (int n = 2; Platform::Fs::Exists(file); ++n)
        file = folder + stamp + "_" + std::to_string(n) + ".bmp";
    return file;
}

std::string Save(classCharacter& character, const QImage& picture, const std::string& subfolder,
                 const char* savedMessageUtf8)
{
    classCommonData& common = *character.common;
    std::string folder;
    {
        // The lock is held only while the folder string is copied and is released before any file
        // work.
        classLockObjectKey<classSaveData> saveData(common.saveData);
        if (saveData.Get())
            folder = saveData->screenshotFolder;
    }
    // Each failure path logs its message as a not-ok system line and yields the empty name Save
    // returns.
    const auto fail = [&](const std::string& text) {
        common.htmlLog->AddSystemMessage(text, false, true, true);
        return std::string();
    };
    if (folder.empty())
        return fail(Platform::Cp932::FromUtf8OrThrow("スクリーンショットの保存先がありません"));
    folder += subfolder;
    if (!Platform::Fs::IsDirectory(folder) && !Platform::Fs::MakeDirectories(folder, 0700))
        return fail(Platform::Cp932::FromUtf8OrThrow("フォルダを作成できません（") + Platform::Fs::Shown(folder) +
                    Platform::Cp932::FromUtf8OrThrow("）"));
    const std::string stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")).toStdString();
    const std::string file = FreeName(folder, stamp);
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // A failed encode leaves bytes empty, which the following check handles like a failed
        // write.
        if (!picture.save(&buffer, "BMP"))
            bytes.clear();
    }
    if (bytes.isEmpty() || !Platform::Fs::WriteFileAtomic(file, std::string_view(bytes.constData(), bytes.size()), 0600))
        return fail(Platform::Cp932::FromUtf8OrThrow("スクリーンショットを保存できません（") + Platform::Fs::Shown(file) +
                    Platform::Cp932::FromUtf8OrThrow("）"));
    const std::string source = classIeView::FileUrl(file);
    const std::string html = "<img src=\"" + Html::Escape(source) + "\" width=\"" +
                             std::to_string(picture.width()) + "\" height=\"" + std::to_string(picture.height()) +
                             "\" /><br />";
    common.htmlLog->AddHtml(html, true, true);
    common.htmlLog->AddSystemMessage(Platform::Cp932::FromUtf8OrThrow(savedMessageUtf8) +
                                         Platform::Cp932::FromUtf8OrThrow("（") + Platform::Fs::Shown(file) +
                                         Platform::Cp932::FromUtf8OrThrow("）"),
                                     true, true, true);
    return file;
}

} // namespace Qor::ScreenShot
