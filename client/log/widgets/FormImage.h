// The picture window: the picture that the server names with "img_wnd=", alone in an HTML view
// that is sized to it.
//
// At most one exists (FormImage); ShowPicture makes it when there is none. Every new picture
// replaces the previous one; the window takes the picture's size, never takes the focus from
// the window the player works in, and remembers its place (FormImage) when it closes. The view
// loads the picture as it loads every picture (client/log/PictureSource.h): a web picture or a
// file of the program folder, off the UI thread, shown once it is there; nothing else.
#pragma once

#include "client/log/PictureFetcher.h"
#include "client/log/widgets/TextWindows.h"

#include <QWidget>


namespace Qor {

class TIeViewWidget;

class TFormImage : public QWidget {
public:
    // A hidden window at the stored place, showing the skin's log style.
    TFormImage(const classConfigEx& settings, const TTextWindowServices& services);
    ~TFormImage() override;

    // Shows one picture (see the .cpp); a width or height of 0 or less is not given.
    void ShowImage(const std::string& src, int width, int height);

    TIeViewWidget* View() const { return view; }
    // The picture's HTML as the view was last given it.
    const std::string& Html() const { return html; }
    // The picture is being loaded.
    bool Fetching() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCloseQuery();
    // The screen's area for windows, which the window never outgrows.
    QSize AvailableArea() const;

    TTextWindowServices services;
    TIeViewWidget* view = nullptr;
    std::string html;
    int width = -1;
    int height = -1;
};

// The one picture window, null while there is none (main thread).
extern TFormImage* FormImage;

// What the received lines call: makes the picture window when there is none, then shows the
// picture in it. Answers the window.
TFormImage* ShowPicture(const classConfigEx& settings, const TTextWindowServices& services, const std::string& src,
                        int width, int height);

} // namespace Qor
