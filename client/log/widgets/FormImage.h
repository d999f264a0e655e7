// The picture window: the picture that the server names with "img_wnd=", alone in an HTML view
// that is sized to it.
//
// At most one exists (FormImage); ShowPicture makes it when there is none. Every new picture
// replaces the previous one; the window takes the picture's size, never takes the focus from
// the window the player works in, and remembers its place (FormImage) when it closes. A web
// picture is downloaded on a thread of the window's own and shown once it is there; what the
// view is given and how the download goes is in client/log/PictureFetcher.h.
#pragma once

#include "client/log/PictureFetcher.h"
#include "client/log/widgets/TextWindows.h"

#include <QWidget>

#include <memory>

class QTemporaryDir;

namespace Qor {

class TIeViewWidget;

class TFormImage : public QWidget {
public:
    // A hidden window at the stored place, showing the skin's log style.
    TFormImage(const classConfigEx& settings, const TTextWindowServices& services,
               TPictureFetchLimits limits = {});
    ~TFormImage() override;

    // Shows one picture (see the .cpp); a width or height of 0 or less is not given.
    void ShowImage(const std::string& src, int width, int height);

    TIeViewWidget* View() const { return view; }
    // The picture's HTML as the view was last given it.
    const std::string& Html() const { return html; }
    // A download is under way.
    bool Fetching() const { return fetching; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCloseQuery();
    void ShowBody(const std::string& viewSource);
    void Fetched(unsigned generation, const TPictureFetchResult& result);

    TTextWindowServices services;
    TIeViewWidget* view = nullptr;
    std::string html;
    int width = -1;
    int height = -1;
    unsigned generation = 0;  // the picture being shown; older downloads are dropped
    bool fetching = false;
    std::unique_ptr<QTemporaryDir> folder;  // the downloaded pictures
    classPictureFetcher fetcher;            // last member: goes first, waiting for its thread
};

// The one picture window, null while there is none (main thread).
extern TFormImage* FormImage;

// What the received lines call: makes the picture window when there is none, then shows the
// picture in it. Answers the window.
TFormImage* ShowPicture(const classConfigEx& settings, const TTextWindowServices& services, const std::string& src,
                        int width, int height);

} // namespace Qor
