// TFormMain's side of the companions' macros: the macro server's start and stop, and what
// each verb does to the window.
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/CommonData.h"
#include "client/characters/ListCharacters.h"
#include "client/characters/SelectCharacters.h"
#include "client/characters/ThreadNeighbours.h"
#include "client/log/widgets/TextWindows.h"
#include "client/mainwindow/FormMainRules.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/StatusBars.h"
#include "foundation/MacroSocket.h"
#include "platform/Cp932.h"
#include "platform/Fs.h"
#include "platform/MacroSender.h"
#include "platform/UiHooks.h"

#include "client/mainwindow/widgets/CommandActions.h"

#include <QAction>
#include <QCoreApplication>
#include <QTabBar>

namespace Qor {

void TFormMain::StartMacroServer()
{
    // The command table's update action, which the updater's macros show and hide; it starts
    // the updater's window.
    const auto runUpdate = [this] {
        if (StatusBars)
            StatusBars->SetMainText(Platform::Cp932::FromUtf8OrThrow("Karvel Update：更新中です。"));
        if (karvelUpdate_)
            karvelUpdate_->setEnabled(false);
        LaunchProgram(FormMainRules::CompanionPath("KarvelUpdate.exe"), {"-u"});
    };
    if (commands_) {
        karvelUpdate_ = commands_->Action(TActionId::KarvelUpdate);
        commands_->SetWindowHandler(TActionId::InitializeGraCache, [this] { InitializeGraCache(); });
        commands_->SetWindowHandler(TActionId::KarvelUpdate, runUpdate);
    }

    macroSocket_ = std::make_unique<TMacroSocket>(
        [this](const std::vector<std::string>& lines) { KarvelDdeServerExecuteMacro(lines); });
    // The socket is this program folder's, so the companions of this installation reach this
    // client. Another client of the folder that serves already, or a socket folder that is not
    // ours alone: this client runs without serving (the server said why on stderr).
    macroSocket_->Start(MacroSocket::SocketPath(Platform::Fs::ProgramFolder()));
}

void TFormMain::StopMacroServer()
{
    if (macroSocket_)
        macroSocket_->Stop();
}

void TFormMain::KarvelDdeServerExecuteMacro(const std::vector<std::string>& msg)
{
    if (closing_)
        return;
    Macros::Execute(msg, *this);
}

void TFormMain::RestoreApplication()
{
    if (isMinimized()) {
        setWindowState(windowState() & ~Qt::WindowMinimized);
        show();
    }
}

void TFormMain::AddNewCharacter(const std::vector<std::string>& values)
{
    if (!ListCharacters || !SelectCharacters)
        return;
    const std::string name = Macros::Value(values, "DisplayName");
    const Macros::TRegistration registration = Macros::Register(*ListCharacters, name);
    using TResult = Macros::TRegistration::TResult;
    if (registration.result == TResult::Full || registration.result == TResult::BadName) {
        const std::string text =
            registration.result == TResult::Full ? Macros::FullListText() : Macros::BadNameText(name);
        Platform::Ui().ShowMessage(text, "Karvel", Platform::MessageIcon::Warning, Platform::MessageButtons::Ok);
        return;
    }
    if (registration.result == TResult::Added) {
        // The Character menu gets the new item; the open characters keep their marks.
        BuildCharacterMenu();
        for (int n = 0; n < static_cast<int>(characterItems_.size()); ++n)
            characterItems_[n]->setChecked(SelectCharacters->IndexOf(ListCharacters->names[n]) >= 0);
    }
    // A tab of its own (not when it is open already or every tab is taken).
    if (SelectCharacters->Add(name) != 0)
        return;
    {
        QSignalBlocker block(tabBar_);
        const int tab = tabBar_->addTab(TextWindows::Text(name).replace(QLatin1Char('&'), QLatin1String("&&")));
        tabBar_->setCurrentIndex(tab);
    }
    if (QAction* item = CharacterMenuItem(registration.index))
        item->setChecked(true);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    const int index = SelectCharacters->IndexOf(name);
    SelectCharacters->SetActive(index);
    SelectCharacters->ConnectNewCharacter(values);
    UpdateTabIcon(index);
}

void TFormMain::SetUpdateAvailable(bool available)
{
    if (!karvelUpdate_)
        return;
    karvelUpdate_->setVisible(available);
    karvelUpdate_->setEnabled(available);
}

void TFormMain::InitializeGraCache()
{
    // Chip sheets and figures are read again from disk when next needed; a skin default that
    // could not be read again is kept, and the player is told which.
    pictureReload_.Request();
}

void TFormMain::TellAliasNotice(const std::string& notice)
{
    if (notice.empty() || notice == aliasNoticeTold_)
        return;
    aliasNoticeTold_ = notice;
    Platform::Ui().ShowMessage(notice, "Karvel", Platform::MessageIcon::Information, Platform::MessageButtons::Ok);
}

void TFormMain::ClearMainStatusText()
{
    if (StatusBars)
        StatusBars->SetMainText(std::string());
}

int TFormMain::SendToActive(const std::string& text)
{
    return SelectCharacters ? SelectCharacters->SendToActive(text) : -1;
}

void TFormMain::ReloadConfig()
{
    config_.Reload();
}

} // namespace Qor
