// What the desktop program does before its application object exists.
#pragma once

namespace app {

// The window keeps its designed position and outer size in device pixels at every screen density,
// scaling only its font and button by its own rule: Qt's own high-DPI scaling, which would scale the
// whole window by a whole factor from 192 dpi up, stays off unless the user turned it on.
void ConfigureHighDpi();

// A process that holds a password cannot be dumped or traced by other processes of the user.
void ProtectProcessMemory();

}  // namespace app
