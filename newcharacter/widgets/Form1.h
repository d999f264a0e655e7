// KarvelNewCharacter's window: the name, the mail address and the world of a new character,
// the world's home page below them, and the button that hands the character to the running
// client.
#pragma once

#include "client/log/widgets/IeViewWidget.h"
#include "foundation/LinkedList.h"
#include "newcharacter/PageLoader.h"
#include "newcharacter/Wizard.h"
#include "platform/MacroSender.h"

#include <QWidget>

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace Qor {
class classListCharacters;
}

namespace KarvelNewCharacter {

class TForm1 : public QWidget {
    Q_OBJECT

public:
    // What the window reaches outside itself; tests replace them.
    struct TServices {
        // Hands the macro to the client listening on the socket (native path); never starts one.
        std::function<Platform::Macro::SendResult(const std::string&, const std::vector<std::string>&)> send;
        // Opens a home page outside the program; runs its second argument when that fails
        // (at once, or later when the browser's opener ends in failure).
        std::function<void(const std::string&, std::function<void()>)> openBrowser;
        TByteSource randomByte;
        // The bounds of a world's home page.
        Platform::Http::TLimits pageLimits = PageLimits();
        static TServices Default();
    };

    // `rootFolder`: the client's folder (code page 932, ending with a separator), which the
    // file layer already has as its program folder.
    explicit TForm1(std::string rootFolder, TServices services = TServices::Default(), QWidget* parent = nullptr);
    ~TForm1() override;

    // Reads the registered characters and the worlds and fills the form. False, after the
    // warning, when the client manages the most characters already: then the form must not
    // be shown.
    bool FormCreate();

    // The controls, for tests.
    QLineEdit* CharacterName = nullptr;
    QLineEdit* MailAddress = nullptr;
    QComboBox* WorldSelect = nullptr;
    QLineEdit* Address = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QPushButton* DispBrowser = nullptr;
    QPushButton* MakeCharacter = nullptr;
    QPushButton* Cancel = nullptr;
    Qor::TIeViewWidget* View = nullptr;

    const TLinkedList<TWorld>& Worlds() const { return worlds_; }
    const std::string& RootFolder() const { return rootFolder_; }
    // The page load in flight or shown last (its generation), for tests and measurements.
    std::uint64_t PageGeneration() const { return pageGeneration_; }

signals:
    // A page from the web is shown whole (after a change of world or a followed link), or
    // its load ended without a page and the view says why.
    void PageShown(std::uint64_t generation);
    // The send ended and the form reacted (closed, or showed the failure).
    void SendFinished(bool delivered);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void WorldSelectChange();
    void WorldSelectEnter();
    void DispBrowserClick();
    void MakeCharacterClick();
    // Builds the macro and starts sending it; false (after the message) when the input fails.
    bool RegisterCharacter();
    // Takes the sender's result on the UI thread.
    void SendDone();
    void ShowHelp(const std::string& cp932);
    void LoadPage(const std::string& url);
    void Fail(const TFailure& failure);
    const TWorld* SelectedWorld() const;

    std::string rootFolder_;
    TServices services_;
    TLinkedList<TWorld> worlds_;
    std::unique_ptr<Qor::classListCharacters> list_;
    std::unique_ptr<TPageLoader> loader_;
    std::uint64_t pageGeneration_ = 0;
    std::uint64_t drawnGeneration_ = 0;  // the page the view draws or drew last
    std::jthread sender_;
    // The sender's result, handed over under a lock: the queued call that announces it is
    // Qt's, whose hand-over the race detector cannot see, and the lock makes everything the
    // sender did before it visible to the UI thread.
    std::mutex sentLock_;
    Platform::Macro::SendResult sent_ = Platform::Macro::SendResult::NoServer;
    std::vector<std::future<void>> disposals_;  // pages being freed
};

} // namespace KarvelNewCharacter
