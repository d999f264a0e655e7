// The power signals of logind on the system bus: PrepareForSleep, and the sleep inhibitors
// of org.freedesktop.login1.Manager.Inhibit (an inhibitor lasts while its descriptor is open).
// Without a system bus (or without logind) it is not Available and does nothing.
#pragma once

#include "client/mainwindow/Power.h"

#include <memory>

namespace Qor {

std::unique_ptr<TPowerSource> MakeLogindPowerSource();

} // namespace Qor
