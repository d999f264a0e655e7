/*
 * Keeps the process's single map window and eagle-eye owner in file-level globals, made by
 * MakeMapWindows and freed by FreeMapWindows; every other command reaches them through these
 * globals and returns early or gives "" when they are gone. MakeMapWindows ties the window's close
 * to the main window's toggle action, its middle click to SSMap and its timed texts to the status
 * texts' service, then applies the settings before the first show. DispMap runs after the toggle's
 * checked state changes and tells the active character the window was entered or left.
 */
#include "client/map/widgets/MapCommands.h"

#include "client/characters/SelectCharacters.h"
#include "client/mainwindow/Singletons.h"
#include "client/mainwindow/StatusBars.h"
#include "client/map/ScreenShot.h"
#include "client/map/widgets/FormEagleEye.h"
#include "client/map/widgets/FormMap.h"

#include <QAction>
#include <QPointer>

#include <memory>

namespace Qor::MapCommands {

namespace {
// A QPointer turns null when the window is deleted, so each command checks it before use.
QPointer<TFormMap> g_formMap;
std::unique_ptr<TEagleEyeWindows> g_eagleEyes;
} // namespace

void MakeMapWindows(classConfigEx& config, classPosMemory* positions, QWidget* mainWindow, QAction* dispMap)
{
    g_formMap = new TFormMap(config, positions, mainWindow);
    QPointer<QAction> action(dispMap);
    // The action is held by QPointer: once it is gone, closing the window only hides it.
    g_formMap->dispMapAction = [action] {
        if (action)
            action->trigger();
        else if (g_formMap)
            g_formMap->hide();
    };
    g_formMap->ssMapAction = [] { SSMap(); };
    // Without a status service mapTextTimed stays empty, and the window shows its timed texts
    // itself.
    if (StatusBars) {
        StatusBars->SetMapStatusBar(g_formMap.data());
        g_formMap->mapTextTimed = [](const std::string& text, int ms) {
            if (StatusBars)
                StatusBars->SetMapTextTimed(text, ms);
        };
    }
    g_formMap->ApplyConfig();
    // With no toggle the window is always shown; with one, only when it is checked.
    if (!dispMap || dispMap->isChecked())
        g_formMap->show();
    g_eagleEyes = std::make_unique<TEagleEyeWindows>(config, positions, mainWindow);
}

void FreeMapWindows()
{
    g_eagleEyes.reset();
    if (g_formMap) {
        // The status service is detached only if it still points at this window, so it keeps no
        // pointer to the deleted one.
        if (StatusBars && StatusBars->MapStatusBar() == g_formMap.data())
            StatusBars->SetMapStatusBar(nullptr);
        // The place is stored before the delete, and the window is then allowed to close for good.
        g_formMap->StoreAndAllowClose();
        delete g_formMap.data();
    }
}

void StoreMapPlace()
{
    if (g_formMap)
        g_formMap->StoreAndAllowClose();
}

TFormMap* FormMap()
{
    return g_formMap.data();
}

TEagleEyeWindows* EagleEyeWindows()
{
    return g_eagleEyes.get();
}

void DispMap(bool checked)
{
    TFormMap* form = g_formMap.data();
    if (!form)
        return;
    if (checked) {
        // Where its frame was (a hidden window has none: its own place would be its client
        // area's).
        const QPoint place = form->PlaceToStore();
        // Clearing the state brings a minimized or maximized window back to normal, so the frame
        // place moved to below is a normal window's.
        form->setWindowState(Qt::WindowNoState);
        form->show();
        form->move(place);
        // Moving after the show gives the frame its old place; the clamp then pulls it back onto a
        // monitor.
        form->ClampToMonitor();
        if (SelectCharacters)
            SelectCharacters->SendToActive("#enter-win\n#map\n");
    } else {
        form->setWindowState(Qt::WindowNoState);
        form->hide();
        if (SelectCharacters)
            SelectCharacters->SendToActive("#leave-win\n\n");
    }
}

std::string SSMap()
{
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    if (!active || !g_formMap)
        return {};
    // Saves the painter's map picture; "" when there is no active character or no window.
    return ScreenShot::Save(*active, g_formMap->Painter().ImageMap, "Map\\", "マップのスクリーンショットを保存しました");
}

std::string SSEagleEye()
{
    classCharacter* active = SelectCharacters ? SelectCharacters->Active() : nullptr;
    if (!active || !g_eagleEyes || !g_eagleEyes->Window())
        return {};
    return g_eagleEyes->Window()->SaveScreenShot();
}

} // namespace Qor::MapCommands
