#include "client/mainwindow/widgets/ClientStartUp.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/Docking.h"

#include "client/characters/Character.h"
#include "client/characters/CommonData.h"
#include "client/characters/ListCharacters.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/ThreadNeighbours.h"
#include "client/config/ConfigEx.h"
#include "client/config/PosMemory.h"
#include "client/log/MEdit.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/FormMEdit.h"
#include "client/log/HtmlLog.h"
#include "client/log/LogBounds.h"
#include "client/log/widgets/FormPriv.h"
#include "client/log/widgets/PictureDecode.h"
#include "client/log/widgets/TextWindows.h"
#include "client/map/ImageStore.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/FormMainRules.h"
#include "client/mainwindow/Music.h"
#include "client/mainwindow/StatusBars.h"
#include "client/mainwindow/WindowCommands.h"
#include "client/mainwindow/widgets/FormMain.h"
#include "client/mainwindow/widgets/KeyStateFeeder.h"
#include "client/mainwindow/widgets/NumberDialogs.h"
#include "client/map/widgets/FormEagleEye.h"
#include "client/map/widgets/FormMap.h"
#include "client/map/widgets/MapCommands.h"
#include "controls/widgets/SEdit.h"
#include "platform/Cp932.h"
#include "platform/Exception.h"
#include "platform/Fs.h"
#include "platform/UiHooks.h"
#include "platform/qt/QtDispatcher.h"
#include "platform/qt/QtRawWindows.h"
#include "platform/qt/QtUiHooks.h"
#include "platform/qt/TerminationSignals.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QScreen>
#include <QTabBar>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace Qor::ClientStartUp {

namespace {

// The status texts' clear timer on the Qt event loop.
class TQtStatusTimer final : public TStatusTimer {
public:
    TQtStatusTimer()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (onTimer)
                onTimer();
        });
    }
    void Start(int milliseconds) override { timer_.start(milliseconds); }
    void Stop() override { timer_.stop(); }
    bool Enabled() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

int PrimaryScreenWidth()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

std::unique_ptr<TKeyStateFeeder> g_keyState;
std::atomic<bool> g_threadsLeftRunning{false};

// Work that the shut-down could not end is still running: a picture being decoded (a decoder
// cannot be stopped half way) or a connection thread that did not end within the shut-down's
// wait (Finish then wrote the settings and the places but freed nothing such work reaches).
bool WorkLeftRunning()
{
    return g_threadsLeftRunning.load() || TPictureDecodeGate::AnyUnderWay();
}
std::atomic<bool> g_restartRequested{false};

// Starts the program's own file again (no arguments; the environment is inherited).
void RestartProgram()
{
    try {
        const QByteArray self = QFile::encodeName(QCoreApplication::applicationFilePath());
        TFormMain::LaunchProgram(Platform::Fs::FromNative(self.toStdString()), {});
    } catch (const std::exception&) {
        // A path without a code page 932 form: the player starts the client by hand.
    }
}

// ---- the end by exit() ----------------------------------------------------------------------
//
// Qt calls exit() itself when the display goes away ("The X11 connection broke"): the
// message loop never returns, and static destruction would free the process-wide objects
// while connection threads still run and windows still exist. An exit hook that runs before
// those destructors stops every connection thread (as the shut-down does), lets the settings
// and the positions write their files, and keeps every object that reaches a window from
// being destroyed at all. It is armed while Run is between its start and its Finish.

std::atomic<bool> g_exitHookArmed{false};
std::atomic<Platform::Dispatcher*> g_exitHookDispatcher{nullptr};
std::thread::id g_exitHookUiThread;

void EndOnExit()
{
    if (!g_exitHookArmed.exchange(false))
        return;
    // Only the UI thread can stop the connection threads safely (exit() on another thread
    // runs while the UI thread goes on): elsewhere nothing is destroyed.
    bool threadsEnded = false;
    if (std::this_thread::get_id() == g_exitHookUiThread) {
        try {
            // No call handed to the UI thread is served any more: a thread waiting for one
            // gets EDispatcherStopped and ends.
            if (Platform::Dispatcher* dispatcher = g_exitHookDispatcher.load())
                dispatcher->Stop();
            if (SelectCharacters)
                SelectCharacters->StopAll();
            threadsEnded = true;
        } catch (...) {
        }
    }
    (void)g_keyState.release();  // an event filter of the application, which is never destroyed
    (void)DockingControl.release();  // it reaches the windows
    AbandonSingletons(threadsEnded);
}

// A hook registered later runs earlier: registering again after the start-up puts it before
// the destructors of what the start-up made. It runs at most once (the flag).
void RegisterExitHook()
{
    std::atexit(EndOnExit);
}

// The commands of the table that the window runs itself: tabs, connections, folders and
// files, companions, settings, music and the character's extra windows.
void InstallWindowCommands(TFormMain& form, TCommandActions& commands)
{
    const auto stepTab = [&form](bool forward) {
        QTabBar* tabs = form.SelectCharacterTab();
        if (!SelectCharacters || !tabs || tabs->count() == 0)
            return;
        std::vector<bool> marks = WindowCommands::TabMarks(*SelectCharacters);
        marks.resize(static_cast<std::size_t>(tabs->count()), false);
        const int next = WindowCommands::StepTab(tabs->currentIndex(), marks,
                                                 Config->Tab->UnreadTabOpenByCtrlTab.load(), forward);
        if (next < 0)
            return;
        tabs->setCurrentIndex(next);
        form.SelectCharacterTabChange();  // also when the tab stays the same
    };
    commands.SetWindowHandler(TActionId::NextTab, [stepTab] { stepTab(true); });
    commands.SetWindowHandler(TActionId::PrevTab, [stepTab] { stepTab(false); });
    // A folder or file opened by the desktop's own program for it; when the opener cannot be
    // started, or ends in failure (no program for the file), the player is told which folder
    // or file stayed closed.
    const auto openFolder = [](const std::string& cp932Folder) {
        const auto cannotOpen = [cp932Folder] {
            Platform::Ui().ShowMessage(FormMainRules::CannotOpenText(cp932Folder), "Karvel",
                                       Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
        };
        if (const auto argument = WindowCommands::FolderOpenerArgument(cp932Folder))
            TFormMain::OpenWithDesktop(*argument, cannotOpen);
        else
            cannotOpen();
    };
    commands.SetWindowHandler(TActionId::OpenFolder, [openFolder] {
        openFolder(WindowCommands::FolderToOpen(SelectCharacters.get(), *Config));
    });
    commands.SetWindowHandler(TActionId::OpenConfigFolder, [openFolder] { openFolder(Config->ConfigFolder); });
    // The settings file in the user's editor (read it in again after saving).
    commands.SetWindowHandler(TActionId::EditConfigFile, [openFolder] { openFolder(Config->IniPath); });
    // The companions.
    commands.SetWindowHandler(TActionId::ShowDatabase, [] {
        const std::string path = FormMainRules::CompanionPath("Datrova.exe");
        if (!TFormMain::LaunchProgram(path, {}))
            Platform::Ui().ShowMessage(FormMainRules::NoDatabaseText(path), "Karvel", Platform::MessageIcon::Warning,
                                       Platform::MessageButtons::Ok);
    });
    commands.SetWindowHandler(TActionId::KarvelUpdateCheck, [&commands] {
        QAction* update = commands.Action(TActionId::KarvelUpdate);
        update->setVisible(true);
        update->setEnabled(false);  // the updater's answer enables it when an update exists
        TFormMain::LaunchProgram(FormMainRules::CompanionPath("KarvelUpdate.exe"), {"-c"});
    });
    // A new private-message window without a partner, focused.
    commands.SetWindowHandler(TActionId::NewPrivWindow, [] {
        classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
        if (auto* priv = active ? dynamic_cast<classPrivMessage*>(active->common->privMessage.get()) : nullptr)
            priv->OpenPrivForm(nullptr, true);
    });
    // A multi-line editor whose lines go out as the active character's speech.
    commands.SetWindowHandler(TActionId::MEdit, [] {
        classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
        if (auto* edit = active ? dynamic_cast<classMEdit*>(active->common->medit.get()) : nullptr)
            edit->OpenStatementEditor();
    });
    // The words put before each new input line, for this run.
    commands.SetWindowHandler(TActionId::EditTalkAdd, [&form] {
        classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
        if (!active)
            return;
        std::string text = active->TalkAddText;
        if (!TStringDialog::Execute(text, "Karvel",
                                    Platform::Cp932::FromUtf8OrThrow("発言の前に追加する言葉を入力してください"), false,
                                    nullptr, &form))
            return;
        active->TalkAddText = text;
        TSEdit* input = form.InputEdit();
        if (input && input->GetCaretLine().empty()) {
            input->SetCaretLine(text);
            input->SetCaret(static_cast<int>(text.size()), input->GetCaretPosY());
        }
    });
    // The music switch shows [Sound] PlayBgm and stores its state there.
    QAction* playBgm = commands.Action(TActionId::PlayBGM);
    const auto showPlayBgm = [playBgm] { playBgm->setChecked(Config->Sound->PlayBgm.load()); };
    showPlayBgm();
    commands.SetWindowHandler(TActionId::PlayBGM, [playBgm] {
        Config->Sound->PlayBgm = playBgm->isChecked();
        Music::PlayBgmSwitched(*Config);
    });
    commands.SetWindowHandler(TActionId::ReadConfigFile, [showPlayBgm] {
        Config->Reload();
        showPlayBgm();
    });
    commands.SetWindowHandler(TActionId::InitializeConfig, [showPlayBgm] {
        Config->ResetToDefaults();
        showPlayBgm();
    });
    commands.SetWindowHandler(TActionId::VersionInfo, [] {
        if (SelectCharacters)
            WindowCommands::VersionInfo(*SelectCharacters, *Config);
    });
    commands.SetWindowHandler(TActionId::ForceClose, [] {
        if (SelectCharacters)
            WindowCommands::ForceClose(*SelectCharacters);
    });
    commands.SetWindowHandler(TActionId::AllClose, [] {
        if (SelectCharacters)
            WindowCommands::AllClose(*SelectCharacters);
    });
    commands.SetWindowHandler(TActionId::AllForceClose, [] {
        if (SelectCharacters)
            WindowCommands::AllForceClose(*SelectCharacters);
    });
}

} // namespace

TFormMain* Start()
{
    // Blocks of 4 MiB and more (a picture's file, a decoded picture, a long text) are mapped
    // by themselves and go back to the system when they are freed, instead of staying in the
    // arena of the thread that held them. A setting of the whole process: made once.
    static std::once_flag mapLargeBlocks;
    std::call_once(mapLargeBlocks, [] { ::mallopt(M_MMAP_THRESHOLD, 4 << 20); });

    // 1. The process-wide objects, in their order.
    CreateSingletons(PrimaryScreenWidth, std::make_unique<TQtStatusTimer>());

    // 2. The application and its title. (Not Qt's display name: Qt would add it to every
    // window's caption.)
    QCoreApplication::setApplicationName(QStringLiteral("Karvel"));
    g_keyState = std::make_unique<TKeyStateFeeder>();

    // 3. The main window and the map window. An exception of FormCreate
    // is shown and the start-up goes on without its remaining steps.
    auto* form = new TFormMain(*Config);
    try {
        form->FormCreate();
    } catch (const Exception& e) {
        Platform::Ui().ShowMessage(e.Message(), "Karvel", Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
    }
    // A skin without its button index was reported: the program ends here, before any
    // other window is made or shown.
    if (TCommandActions::TerminateRequested())
        return form;
    if (!ListCharacters)
        ListCharacters.reset(new classListCharacters(Config->MaxCharacterCount.load(), ""));
    // The map window, after the main window (it may be owned by it).
    MapCommands::MakeMapWindows(*Config, PosMemory.get(), form,
                                form->Commands() ? form->Commands()->Action(TActionId::DispMap) : nullptr);
    if (TCommandActions* commands = form->Commands()) {
        // The map window takes the game keys; the two screenshot commands are its own.
        if (TFormMap* map = MapCommands::FormMap())
            commands->RegisterGameKeyWindow(map);
        commands->RegisterGameKeyWindow([]() -> QWidget* {
            TEagleEyeWindows* eagleEyes = MapCommands::EagleEyeWindows();
            return eagleEyes ? eagleEyes->Window() : nullptr;
        });
        commands->SetWindowHandler(TActionId::SSMap, [] { MapCommands::SSMap(); });
        commands->SetWindowHandler(TActionId::SSEagleEye, [] { MapCommands::SSEagleEye(); });
        InstallWindowCommands(*form, *commands);
    }

    // The text windows of the characters.
    TTextWindowServices services;
    services.mainWindow = form;
    services.positions = PosMemory.get();
    services.setMoveMode = [](bool moving) {
        if (StatusBars)
            StatusBars->SetMoveMode(moving);
    };
    classPrivMessage::SetWindowFactory(TFormPriv::Factory(services));
    classMEdit::SetWindowFactory(TFormMEdit::Factory(services));
    // A picture too costly to decode, a decoder ended past its limits, a decoder that cannot
    // start and one that cannot shut its doors are each told once, in the log of the character
    // in front; one met while no character has a log is told the next time it is met.
    TPictureDecodeGate::Instance().SetNotice([](TPictureDecodeGate::TNotice notice) {
        Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed();
        if (!dispatcher)
            return;
        std::string text;
        switch (notice) {
        case TPictureDecodeGate::TNotice::Cost:
            text = "画像の展開に " + std::to_string(LogBounds::kMaxDecodeBytes >> 20) +
                " MB を超えるメモリが要るため、表示しません。";
            break;
        case TPictureDecodeGate::TNotice::Limit:
            text = "画像の展開が制限 (メモリ " + std::to_string(LogBounds::kDecoderAddressSpaceBytes >> 20) +
                " MB、CPU " + std::to_string(LogBounds::kDecoderCpuSecondsPerPicture) +
                " 秒) を超えたため、表示しません。";
            break;
        case TPictureDecodeGate::TNotice::Missing:
            text = "画像を展開するプログラム bin/KarvelPictureDecoder を起動できないため、画像を表示しません。";
            break;
        case TPictureDecodeGate::TNotice::Unconfined:
            text = "このシステムでは画像を安全に展開できないため、画像を表示しません。";
            break;
        }
        dispatcher->Post([notice, message = Platform::Cp932::FromUtf8OrThrow(text)] {
            classCharacter* character = SelectCharacters ? SelectCharacters->Active() : nullptr;
            if (character && character->common && character->common->htmlLog)
                character->common->htmlLog->AddSystemMessage(message, false, true, true);
            else
                TPictureDecodeGate::Instance().Untold(notice);
        });
    });

    // 4. The focus in the input line.
    form->InputEdit()->setFocus(Qt::OtherFocusReason);
    // 5. The settings applied to the windows.
    Config->SetWindowHooks(form);
    Config->AfterLoad();
    // 6.
    PosMemory->AfterCreateForms();
    // 7. The tabs of the last session.
    form->RestoreTabSession();
    // 8. The tool bars.
    DockingControl.reset(new classDockingControl(*form, *Config, *PosMemory));
    DockingControl->SetupBars();
    // 9. The window is shown; the caller runs the message loop.
    form->show();
    form->activateWindow();
    form->InputEdit()->setFocus(Qt::OtherFocusReason);
    // What the alias files' bounds left out, once the window stands.
    if (classPictureCachesLink* caches = ThreadNeighbours::PictureCaches())
        form->TellAliasNotice(caches->AliasNotice());
    return form;
}

void RequestRestart()
{
    g_restartRequested = true;
}

void Finish()
{
    if (TFormMain* form = FormMain) {
        form->FormCloseQuery();
        if (form->ThreadsLeftRunning()) {
            // A connection thread still runs: the places and the settings are written, and
            // nothing it may reach (its character, the windows, the process-wide objects) is
            // freed; Run ends the process without destroying them.
            g_threadsLeftRunning = true;
            DockingControl.reset();
            MapCommands::StoreMapPlace();
            TPictureDecodeGate::Instance().SetNotice(nullptr);
            (void)g_keyState.release();  // an event filter of the application
            AbandonSingletons(false);
            if (g_restartRequested.exchange(false))
                RestartProgram();
            return;
        }
        DockingControl.reset();
        // After the connections have stopped: no thread hands the map window a picture.
        MapCommands::FreeMapWindows();
        delete form;
    }
    MapCommands::FreeMapWindows();
    TPictureDecodeGate::Instance().SetNotice(nullptr);
    classPrivMessage::SetWindowFactory(nullptr);
    classMEdit::SetWindowFactory(nullptr);
    g_keyState.reset();
    FreeSingletons();
    if (g_restartRequested.exchange(false))
        RestartProgram();
}

int Run(QApplication& app)
{
    Platform::QtDispatcher dispatcher;
    Platform::Dispatcher::Install(&dispatcher);
    auto previousHooks = Platform::InstallUiHooks(std::make_unique<Platform::QtUiHooks>(dispatcher));
    // The other windows' edges for the windows' edge snapping.
    auto previousWindows = Platform::InstallRawWindows(Platform::MakeQtRawWindows());
    bool endRequested = false;
    Platform::TTerminationSignals terminationSignals([&endRequested] {
        endRequested = true;
        QCoreApplication::exit(0);
    });
    g_exitHookDispatcher.store(&dispatcher);
    g_exitHookUiThread = std::this_thread::get_id();
    g_exitHookArmed.store(true);
    RegisterExitHook();
    int exitCode = 0;
    try {
        Start();
        RegisterExitHook();
        // A signal served by a message box of the start-up ended only that box's loop.
        // So did a skin without its button index, before the loop could run.
        if (!endRequested && !TCommandActions::TerminateRequested())
            app.exec();
    } catch (const ESkinFatal& e) {
        exitCode = e.ExitCode();  // its warnings were shown
    } catch (const Exception& e) {
        Platform::Ui().ShowMessage(e.Message(), "Karvel", Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
    } catch (const std::exception& e) {
        Platform::Ui().ShowMessage(Platform::Cp932::FromUtf8(e.what()).value_or(e.what()), "Karvel",
                                   Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
    }
    try {
        Finish();
    } catch (const std::exception& e) {
        Platform::Ui().ShowMessage(Platform::Cp932::FromUtf8(e.what()).value_or(e.what()), "Karvel",
                                   Platform::MessageIcon::Error, Platform::MessageButtons::Ok);
    }
    g_exitHookArmed.store(false);
    // Everything is written. Work the shut-down could not end is abandoned: the process ends
    // here, before the dispatcher and the hooks it may still reach go away.
    if (WorkLeftRunning()) {
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    g_exitHookDispatcher.store(nullptr);
    Platform::InstallRawWindows(std::move(previousWindows));
    Platform::InstallUiHooks(std::move(previousHooks));
    dispatcher.Stop();
    Platform::Dispatcher::Install(nullptr);
    return exitCode;
}

} // namespace Qor::ClientStartUp
