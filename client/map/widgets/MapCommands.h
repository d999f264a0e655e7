// The main window's commands for the map windows, which the menus, the keys and the map
// window itself run: the map toggle and the two screenshots. The start-up makes the windows
// (MakeMapWindows) after the main window and frees them at shut-down.
#pragma once

#include <string>

class QAction;
class QWidget;

namespace Qor {

class classConfigEx;
class classPosMemory;
class TFormMap;
class TEagleEyeWindows;

namespace MapCommands {

// Makes the map window and the eagle-eye windows' owner; `dispMap` is the main window's
// checked map toggle, which a close of the map window runs.
void MakeMapWindows(classConfigEx& config, classPosMemory* positions, QWidget* mainWindow, QAction* dispMap);
// Stores the map window's place and frees both windows.
void FreeMapWindows();
// Stores the map window's place alone (an exit that frees no window).
void StoreMapPlace();
TFormMap* FormMap();
TEagleEyeWindows* EagleEyeWindows();

// The map toggle after its checked state changed: shown (at its place, on its monitor) and
// "#enter-win" + "#map" sent, or hidden and "#leave-win" sent.
void DispMap(bool checked);
// A picture of the map window into the active character's Map folder; the file or "".
std::string SSMap();
// The eagle-eye picture, when the window exists; the file or "".
std::string SSEagleEye();

} // namespace MapCommands

} // namespace Qor
