// Applying the settings to the main window: at start-up and after every reload or reset of
// the settings (classConfigEx::AfterLoad calls MainApplyConfig). Nothing is re-created: the
// tab control, the log view (with its text) and the input line stay the objects they were;
// only their options, places, fonts and colours change.
#include "client/mainwindow/widgets/FormMain.h"

#include "client/characters/CharacterFlags.h"
#include "client/characters/CommonData.h"
#include "client/characters/SelectCharacters.h"
#include "client/config/PosMemory.h"
#include "client/log/IeView.h"
#include "client/log/PrivMessage.h"
#include "client/log/widgets/IeViewWidget.h"
#include "client/log/widgets/TextWindows.h"
#include "client/mainwindow/Macros.h"
#include "client/mainwindow/Music.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/widgets/CommandActions.h"
#include "client/mainwindow/widgets/Docking.h"
#include "client/mainwindow/widgets/ListWindow.h"
#include "controls/widgets/SEdit.h"
#include "platform/Dispatcher.h"

#include <QBoxLayout>
#include <QFontMetrics>
#include <QSplitter>
#include <QStatusBar>
#include <QTabBar>

#include <algorithm>
#include <string>

namespace Qor {

namespace {

using TextWindows::Font;

// The tab sides of [Tab] FormMainTabPosition: top, bottom, left, right.
constexpr QTabBar::Shape TabShapes[] = {QTabBar::RoundedNorth, QTabBar::RoundedSouth, QTabBar::RoundedWest,
                                        QTabBar::RoundedEast};
// The tab bar comes first in the tab control's layout; the direction puts it on its side.
constexpr QBoxLayout::Direction TabDirections[] = {QBoxLayout::TopToBottom, QBoxLayout::BottomToTop,
                                                   QBoxLayout::LeftToRight, QBoxLayout::RightToLeft};

void SetColours(QWidget* widget, std::initializer_list<std::pair<QPalette::ColorRole, TColor>> colours)
{
    QPalette palette = widget->palette();
    for (const auto& [role, colour] : colours)
        if (const auto qcolour = TextWindows::Color(colour, widget))
            palette.setColor(role, *qcolour);
    widget->setPalette(palette);
}

} // namespace

void TFormMain::MainApplyConfig()
{
    // 1. The log-editing switches, and the menus built from the XML documents (TCommandActions).
    if (commands_)
        commands_->ApplyConfig();
    // 2. The log's auto-save switch: the active character's own, else the setting.
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    logAutoSave_->setChecked(active ? active->common->flags->logToFile.load() : config_.Log->LogAutoSave.load());
    // 3, 4. The input line's options.
    ApplyInputEditor();
    // 5. Where the list window stands.
    ApplyListWindowPlace();
    // 6. Every connected character asks its server for the update intervals and map switches.
    if (SelectCharacters)
        Macros::SendServerSwitches(config_, *SelectCharacters);
    // 7. Music.
    ApplyMusic();
    // 8. The input line's height.
    if (PosMemory) {
        inputHeightWanted_ = PosMemory->FormEtc->FormMainSplitter;
        ApplyInputHeight();
    }
    // 9. The side of the tabs.
    ApplyTabPosition(config_.Tab->FormMainTabPosition.load());
    // 10, 11. The skin's log style and the log's font size.
    ApplyLogStyle();
    // 12. What other threads handed over meanwhile runs now, once (no loop of its own).
    if (Platform::Dispatcher* dispatcher = Platform::Dispatcher::Installed(); dispatcher && dispatcher->IsUiThread())
        dispatcher->ServePending();
    // 13, 14. Fonts and colours.
    ApplyFonts();
    ApplyColours();
    // 15. The input line keeps at least three rows.
    const QFontMetrics metrics(inputEdit_->font());
    const int frame = 2 * inputEdit_->frameWidth() +
                      2 * static_cast<int>(inputEdit_->document()->documentMargin());
    inputEdit_->setMinimumHeight(3 * metrics.lineSpacing() + frame);
    // The mode in the status bar and the input line's colour follow where the focus is (the
    // move mode's grey while the game keys have it).
    ApplyFocus(focusWidget() == inputEdit_ ? TFocusEvent::InputEditEnter : TFocusEvent::InputEditExit);
    // 17. The menu bar's buttons follow the menus shown now.
    if (DockingControl)
        DockingControl->MenuVisibleCheck();
    // The inhibitor that [Other] PowerSuspend asks for.
    ApplyPowerSettings();
}

void TFormMain::ApplyInputHeight()
{
    // Before the window is first shown the splitter has no height of its own yet: sizes set
    // now would be scaled to a made-up height. The height waits for the first show instead.
    inputHeightPending_ = !isVisible();
    if (inputHeightPending_)
        return;
    const int height = std::max(inputHeightWanted_, inputEdit_->minimumHeight());
    const int total = splitter_->height();
    // The log takes what the input line and the tool-bar dock between them leave.
    QList<int> sizes;
    int others = height;
    for (int i = 1; i + 1 < splitter_->count(); ++i)
        others += splitter_->widget(i)->height();
    sizes << std::max(total - others, 1);
    for (int i = 1; i + 1 < splitter_->count(); ++i)
        sizes << splitter_->widget(i)->height();
    sizes << height;
    splitter_->setSizes(sizes);
}

void TFormMain::ApplyInputEditor()
{
    // Wrap column, end-of-text mark, undo depth, scroll bar, input method and view options.
    TextWindows::ApplyEditSettings(inputEdit_, config_);
    savedIme_ = config_.Edit->EditImeOnWhenExecute.load() ? 1 : 0;
}

void TFormMain::ApplyListWindowPlace()
{
    if (!ListWindow)
        return;
    const bool left = config_.ListMode->ListInLogLeft.load();
    if (config_.ListMode->OverrapLog.load()) {
        // Floating over the log, anchored at its side.
        ListWindow->SetAlign(TListWindow::alNone);
        ListWindow->SetAnchorAlign(left ? TListWindow::alLeft : TListWindow::alRight);
    } else {
        // Beside the log, which gives up the room.
        ListWindow->SetAnchorAlign(TListWindow::alNone);
        ListWindow->SetAlign(left ? TListWindow::alLeft : TListWindow::alRight);
    }
    ListWindow->Invalidate();
}

void TFormMain::ApplyMusic()
{
    if (commands_)
        commands_->Action(TActionId::PlayBGM)->setChecked(config_.Sound->PlayBgm.load());
    Music::ApplyPlayBgm(config_);
}

void TFormMain::ApplyTabPosition(int position)
{
    if (position < 0 || position > 3 || tabBar_->shape() == TabShapes[position])
        return;
    if (auto* layout = qobject_cast<QBoxLayout*>(tabControl_->layout())) {
        layout->setDirection(TabDirections[position]);
        // Tabs down a side start at its top.
        layout->setAlignment(tabBar_, position >= 2 ? Qt::AlignTop : Qt::Alignment());
    }
    tabBar_->setShape(TabShapes[position]);
    logView_->View().ScrollToBottom();
}

void TFormMain::ApplyLogStyle()
{
    classIeView& view = logView_->View();
    // The sheet is read again; the rules added to it before go with the old text.
    view.SetStyleSheetHref(classIeView::FileUrl(SkinLogStyleSheet(config_)), -1);
    const int size = config_.Font->LogFontSize.load();
    if (size > 0) {
        view.AddRule("body", "font-size:" + std::to_string(size) + "px", -1);
        view.AddRule("body", "line-height:" + std::to_string(size + 4) + "px", -1);
    }
}

void TFormMain::ApplyFonts()
{
    // Sizes are character heights in pixels.
    const auto& f = *config_.Font;
    setFont(Font(f.GetBaseFontName(), f.BaseFontSize.load()));
    statusBar()->setFont(Font(f.GetStatusBarFontName(), f.StatusBarFontSize.load()));
    inputEdit_->setFont(Font(f.GetEditFontName(), f.EditFontSize.load()));
    if (ListWindow)
        ListWindow->List->setFont(Font(f.GetWindowTextFontName(), f.WindowTextFontSize.load()));
}

void TFormMain::ApplyColours()
{
    SetColours(this, {{QPalette::Window, config_.BaseColorValue.load()},
                      {QPalette::WindowText, config_.BaseFontColorValue.load()}});
    if (ListWindow)
        SetColours(ListWindow->List, {{QPalette::Base, config_.WindowTextBackgroundColorValue.load()},
                                      {QPalette::Text, config_.WindowTextFontColorValue.load()},
                                      {QPalette::WindowText, config_.WindowTextFontColorValue.load()}});
    if (const auto colour = TextWindows::Color(config_.EditFontColorValue.load(), inputEdit_))
        inputEdit_->SetFontColor(*colour);
    // The left margin takes the background's colour (SetColor).
    SetInputColour(loud_->isChecked() ? config_.EditLoudColorValue.load() : config_.EditBackgroundColorValue.load());
}

} // namespace Qor
