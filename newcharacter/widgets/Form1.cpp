/*
 * Builds the wizard's window and joins it to the rules of Wizard.h. The constructor only lays out
 * the widgets. FormCreate must run next: it refuses a full character list, fills the world list
 * and shows the first world. Choosing a world fills the address and help text and loads its home
 * page through TPageLoader, whose generation numbers let only the latest request reach the view.
 * The create button turns the edits into code page 932, builds the macro and sends it on the
 * sender_ thread. SendDone, queued back to the UI thread, then closes the window or shows why the
 * send failed.
 */
#include "newcharacter/widgets/Form1.h"

#include "client/characters/ListCharacters.h"
#include "controls/widgets/WindowDockVcl.h"
#include "foundation/MacroSocket.h"
#include "platform/Cp932.h"
#include "platform/UiHooks.h"

#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include <chrono>
#include <iostream>

namespace KarvelNewCharacter {

namespace {

// Turns code page 932 bytes into Qt text; every message, label value and help text shown passes
// through here.
QString Show(const std::string& cp932)
{
    return QString::fromStdString(Platform::Cp932::ToDisplay(cp932));
}

// Qt's text becomes code page 932 here, at the edit's edge.
TText FromEdit(const QString& text)
{
    // Text with no code page 932 form keeps its UTF-8 bytes with cp932 false, which the checks
    // reject: IsSingleByte fails, and an address becomes "?".
    const std::string utf8 = text.toStdString();
    if (std::optional<std::string> bytes = Platform::Cp932::FromUtf8(utf8))
        return TText{std::move(*bytes), true};
    return TText{utf8, false};
}

QLabel* BoldLabel(const char* utf8, QWidget* parent)
{
    // The label is parented to `parent`, which deletes it along with itself; only its font is
    // changed.
    auto* label = new QLabel(QString::fromUtf8(utf8), parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

} // namespace

TForm1::TServices TForm1::TServices::Default()
{
    // Tests can replace each service. RegisterCharacter falls back to RandomByte when randomByte
    // is empty, and to NoServer when send is empty.
    TServices s;
    // The client is never started from here: it would find no character and open a second
    // wizard.
    s.send = [](const std::string& socketPath, const std::vector<std::string>& lines) {
        return Platform::Macro::Send(socketPath, lines);
    };
    s.openBrowser = &Qor::TIeViewWidget::OpenWebAddress;
    s.randomByte = &RandomByte;
    return s;
}

TForm1::TForm1(std::string rootFolder, TServices services, QWidget* parent)
    : QWidget(parent), rootFolder_(std::move(rootFolder)), services_(std::move(services)),
      loader_(std::make_unique<TPageLoader>(services_.pageLimits))
{
    setWindowTitle(Show(Title()));
    resize(800, 550);

    auto* panel2 = new QFrame(this);
    panel2->setObjectName("Panel2");
    panel2->setFixedHeight(145);
    auto* fields = new QGridLayout(panel2);
    fields->addWidget(BoldLabel("キャラクター名", panel2), 0, 0);
    fields->addWidget(BoldLabel("メールアドレス", panel2), 1, 0);
    fields->addWidget(BoldLabel("登  録  世  界", panel2), 2, 0);
    fields->addWidget(BoldLabel("世界のアドレス", panel2), 3, 0);
    CharacterName = new QLineEdit(panel2);
    CharacterName->setObjectName("CharacterName");
    // Names are capped at 31 characters, the longest CheckName accepts.
    CharacterName->setMaxLength(31);
    MailAddress = new QLineEdit(panel2);
    MailAddress->setObjectName("MailAddress");
    WorldSelect = new QComboBox(panel2);
    WorldSelect->setObjectName("WorldSelect");
    WorldSelect->setEditable(false);
    // Input methods are off for the world list, and the edits ask for Latin input, since names and
    // mails must be single-byte.
    WorldSelect->setAttribute(Qt::WA_InputMethodEnabled, false);
    Address = new QLineEdit(panel2);
    Address->setObjectName("Address");
    Address->setMaxLength(31);
    Address->setReadOnly(true);
    for (QLineEdit* edit : {CharacterName, MailAddress, Address}) {
        edit->setInputMethodHints(Qt::ImhLatinOnly | Qt::ImhNoPredictiveText);
        // The window watches each field's focus to swap the help text in Memo1 (see eventFilter).
        edit->installEventFilter(this);
    }
    WorldSelect->installEventFilter(this);
    fields->addWidget(CharacterName, 0, 1);
    fields->addWidget(MailAddress, 1, 1);
    fields->addWidget(WorldSelect, 2, 1);
    fields->addWidget(Address, 3, 1);
    Memo1 = new QPlainTextEdit(panel2);
    Memo1->setObjectName("Memo1");
    Memo1->setReadOnly(true);
    Memo1->setFocusPolicy(Qt::NoFocus);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Memo1 spans all four field rows in the third column, and the edit and help columns stretch 1
    // to 2.
    fields->addWidget(Memo1, 0, 2, 4, 1);
    fields->setColumnStretch(1, 1);
    fields->setColumnStretch(2, 2);

    View = new Qor::TIeViewWidget(this);
    View->setObjectName("View");
    // A page that goes is freed on a thread of its own: a large one takes a while.
    View->View().SetDocumentDisposer([this](std::unique_ptr<Qor::classHtmlDocument> old) {
        // Finished frees are pruned first, so the list holds only those still running. Futures
        // from std::async wait in their destructors, so the window's end waits for the rest.
        std::erase_if(disposals_, [](const std::future<void>& f) {
            return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        });
        disposals_.push_back(std::async(std::launch::async, [doc = std::move(old)]() mutable { doc.reset(); }));
    });
    View->SetDrawnHandler([this] {
        // drawnGeneration_ stays zero until a document is shown. A newer load makes IsLatest
        // false, so a finished draw of an old page emits nothing.
        if (drawnGeneration_ != 0 && loader_ && loader_->IsLatest(drawnGeneration_))
            emit PageShown(drawnGeneration_);
    });
    // Links stay in the view: a clicked web link loads there; nothing else opens.
    View->View().SetLinkOpener([this](const std::string& url) {
        // Every clicked link goes through LoadPage, which loads only web addresses; any other link
        // just blanks the view.
        LoadPage(url);
        return true;
    });

    auto* panel1 = new QFrame(this);
    panel1->setObjectName("Panel1");
    panel1->setFixedHeight(41);
    auto* buttons = new QHBoxLayout(panel1);
    DispBrowser = new QPushButton(QString::fromUtf8("ホームページをブラウザで表示"), panel1);
    DispBrowser->setObjectName("DispBrowser");
    MakeCharacter = new QPushButton(QString::fromUtf8("キャラクター作成"), panel1);
    MakeCharacter->setObjectName("MakeCharacter");
    Cancel = new QPushButton(QString::fromUtf8("キャンセル"), panel1);
    Cancel->setObjectName("Cancel");
    buttons->addWidget(DispBrowser);
    buttons->addStretch(1);
    buttons->addWidget(MakeCharacter);
    buttons->addWidget(Cancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(panel2);
    // Only the view stretches; both panels keep their fixed heights.
    layout->addWidget(View, 1);
    layout->addWidget(panel1);

    // Cancel closes the window directly; the other buttons and the world list go through the
    // handlers below.
    connect(WorldSelect, &QComboBox::currentIndexChanged, this, [this] { WorldSelectChange(); });
    connect(DispBrowser, &QPushButton::clicked, this, [this] { DispBrowserClick(); });
    connect(MakeCharacter, &QPushButton::clicked, this, [this] { MakeCharacterClick(); });
    connect(Cancel, &QPushButton::clicked, this, &QWidget::close);

    // Edge snapping with its defaults.
    (new TWindowDockVcl(this))->setObjectName(QStringLiteral("WindowDockVcl1"));

    // The window is centred on the primary screen's free area; with no screen it stays where Qt
    // puts it.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        move(area.center() - rect().center());
    }
}

TForm1::~TForm1()
{
    // The workers post to this window: stop them before it goes.
    loader_.reset();
    // Joining here ends a running send before any member is destroyed, whatever their order.
    if (sender_.joinable())
        sender_.join();
}

bool TForm1::FormCreate()
{
    // A full list shows the warning and returns false, and the caller then never shows the window.
    list_ = std::make_unique<Qor::classListCharacters>(MaxCharacters, "");
    if (list_->count >= list_->capacity) {
        const TFailure full = TooManyCharacters();
        Platform::Ui().ShowMessage(full.text, full.caption, Platform::MessageIcon::Warning,
                                   Platform::MessageButtons::Ok);
        return false;
    }
    ReadWorlds(rootFolder_ + "resist.ini", worlds_);
    {
        // The blocker keeps addItem and setCurrentIndex from calling WorldSelectChange. It runs
        // once below for index 0, which exists because the custom world is always added.
        const QSignalBlocker quiet(WorldSelect);
        for (int i = 0; i < worlds_.Count; ++i)
            WorldSelect->addItem(Show(worlds_.Get(i)->Name));
        WorldSelect->setCurrentIndex(0);
    }
    WorldSelectChange();
    CharacterName->setFocus();
    return true;
}

const TWorld* TForm1::SelectedWorld() const
{
    // currentIndex is -1 while the combo box is empty, as it is before FormCreate.
    const int index = WorldSelect->currentIndex();
    return index < 0 ? nullptr : worlds_.Get(index);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn) {
        if (watched == CharacterName)
            ShowHelp(NameHelp());
        else if (watched == MailAddress)
            ShowHelp(MailHelp());
        else if (watched == Address)
            ShowHelp(AddressHelp());
        else if (watched == WorldSelect)
            WorldSelectEnter();
    }
    // Events are only watched, never consumed.
    return QWidget::eventFilter(watched, event);
}

void TForm1::ShowHelp(const std::string& cp932)
{
    Memo1->setPlainText(Show(cp932));
    // The cursor and scroll bar go back to the top, so each new help text shows from its first
    // line.
    QTextCursor start(Memo1->document());
    Memo1->setTextCursor(start);
    Memo1->verticalScrollBar()->setValue(0);
}

void TForm1::WorldSelectChange()
{
    const TWorld* world = SelectedWorld();
    if (!world)
        return;
    Address->setText(Show(world->Host + ":" + std::to_string(world->Port)));
    ShowHelp(world->Description);
    LoadPage(world->Url);
    // Only the custom world makes Address editable and enabled; a listed world's address can only
    // be read.
    Address->setReadOnly(!world->Custom);
    Address->setEnabled(world->Custom);
}

void TForm1::WorldSelectEnter()
{
    if (const TWorld* world = SelectedWorld())
        ShowHelp(world->Description);
}

void TForm1::LoadPage(const std::string& url)
{
    // The old page is cleared at once, so a slow or failing load never leaves the previous world's
    // page showing.
    View->View().Navigate("about:blank");
    if (!Qor::classIeView::IsWebAddress(url)) {
        // A non-web address cancels any running load, and zero marks that no page is current.
        loader_->Cancel();
        pageGeneration_ = 0;
        return;
    }
    // pageGeneration_ holds the latest request's number as Load returns it.
    pageGeneration_ = loader_->Load(url, [this, loader = loader_.get()](const TPage& page) {
        // The page is parsed here, on the loading thread (unless a later request overtook it);
        // the view then draws it in pieces. The document crosses to the UI thread under a lock,
        // as the sender's result does: the queued call is Qt's, whose hand-over the race detector
        // cannot see, and the lock makes the whole parse visible to the UI thread.
        struct THandOver {
            std::mutex lock;
            std::unique_ptr<Qor::classHtmlDocument> document;
        };
        auto handOver = std::make_shared<THandOver>();
        std::unique_ptr<Qor::classHtmlDocument> document;
        // Parsing is skipped for a failed page and for a request already overtaken.
        if (page.ok && loader->IsLatest(page.generation))
            document = Qor::classIeView::MakeWebDocument(page.html);
        {
            // Taken also without a document: the hand-over itself was made on this thread.
            std::lock_guard<std::mutex> hold(handOver->lock);
            handOver->document = std::move(document);
        }
        QMetaObject::invokeMethod(
            this,
            [this, generation = page.generation, url = page.url, handOver, failure = PageFailureText(page)] {
                std::unique_ptr<Qor::classHtmlDocument> document;
                {
                    std::lock_guard<std::mutex> hold(handOver->lock);
                    document = std::move(handOver->document);
                }
                // loader_ is null once the destructor has reset it. A stale generation drops the
                // result, so only the latest request reaches the view.
                if (!loader_ || !loader_->IsLatest(generation))
                    return;
                if (document) {
                    // drawnGeneration_ lets the drawn handler emit PageShown later for this page.
                    drawnGeneration_ = generation;
                    View->View().ShowWebDocument(url, std::move(document));
                    if (View->Drawing())
                        return;  // PageShown once the view holds the whole page
                } else if (!failure.empty()) {
                    // A fixed line of ours: no text of the server's goes into it but a number.
                    View->View().SetBodyHtml("<p>" + failure + "</p>");
                }
                // Reached for a page drawn at once, for a failure line, or when there is neither a
                // document nor failure text.
                emit PageShown(generation);
            },
            Qt::QueuedConnection);
    });
}

void TForm1::DispBrowserClick()
{
    const TWorld* world = SelectedWorld();
    // An empty or non-web address does nothing.
    if (!world || world->Url.empty() || !Qor::classIeView::IsWebAddress(world->Url))
        return;  // "about:blank" opens nothing
    // The desktop's opener missing or failing: the player learns which page did not open
    // (also after the window has gone).
    if (services_.openBrowser)
        services_.openBrowser(world->Url, [url = world->Url] {
            // The message is built from a copy of the URL and touches nothing of the window.
            Platform::Ui().ShowMessage(Platform::Cp932::FromUtf8OrThrow("ホームページを開けませんでした。\n") + url,
                                       MessageCaption(), Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
        });
}

void TForm1::Fail(const TFailure& failure)
{
    Platform::Ui().ShowMessage(failure.text, failure.caption, Platform::MessageIcon::Warning,
                               Platform::MessageButtons::Ok);
    switch (failure.focus) {
    case TField::CharacterName:
        CharacterName->setFocus();
        break;
    case TField::MailAddress:
        MailAddress->setFocus();
        break;
    case TField::Address:
        // A disabled Address cannot take focus, so for a listed world only the message is shown.
        if (Address->isEnabled())
            Address->setFocus();
        break;
    case TField::None:
        break;
    }
}

void TForm1::MakeCharacterClick()
{
    // The button stays off while a send runs. It comes back here only when the checks failed, or
    // in SendDone after a failed send; a delivered send closes the window.
    MakeCharacter->setEnabled(false);
    if (!RegisterCharacter())
        MakeCharacter->setEnabled(true);
}

bool TForm1::RegisterCharacter()
{
    if (sender_.joinable())
        sender_.join();  // a finished send (the button was disabled while it ran)
    // The fields are read at click time and converted to code page 932 here.
    const TInput input{FromEdit(CharacterName->text()), FromEdit(MailAddress->text()), FromEdit(Address->text())};
    TMacro macro = BuildMacro(input, *list_, rootFolder_, services_.randomByte ? services_.randomByte : RandomByte);
    if (macro.failure) {
        Fail(*macro.failure);
        return false;
    }
    // The send waits up to 5 s for the client's answer: off this thread, with the button off.
    // The client is the one of our own program folder.
    sender_ = std::jthread([this, send = services_.send, socket = MacroSocket::SocketPath(rootFolder_),
                            lines = std::move(macro.lines)] {
        // The worker holds copies of the send function, the socket path and the lines, and writes
        // no window member but sent_.
        const Platform::Macro::SendResult result =
            send ? send(socket, lines) : Platform::Macro::SendResult::NoServer;
        {
            // sent_ is written under sentLock_ here and read under the same lock in SendDone on
            // the UI thread.
            std::lock_guard<std::mutex> hold(sentLock_);
            sent_ = result;
        }
        // SendDone runs later on the UI thread, through Qt's event queue.
        QMetaObject::invokeMethod(this, [this] { SendDone(); }, Qt::QueuedConnection);
    });
    return true;
}

void TForm1::SendDone()
{
    Platform::Macro::SendResult result;
    {
        std::lock_guard<std::mutex> hold(sentLock_);
        result = sent_;
    }
    // Only Delivered counts; every other result is reported as the missing client.
    const bool delivered = result == Platform::Macro::SendResult::Delivered;
    if (delivered) {
        close();
    } else {
        std::cerr << "KarvelNewCharacter: " << Platform::Macro::Describe(result) << "\n";
        Fail(NoClient());
        MakeCharacter->setEnabled(true);
    }
    // SendFinished carries the outcome in both cases, after the close or the message.
    emit SendFinished(delivered);
}

} // namespace KarvelNewCharacter
