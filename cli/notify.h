// The desktop's notifications (the freedesktop notification service on the session bus, through
// GDBus): a run's notices shown, each with its taxpayer remembered under the notification's id in the
// user's runtime folder, so that a click opens the window on that taxpayer's list.
#pragma once

#include <string>
#include <vector>

#include "archive/notices.h"

namespace cli {

// How many were shown; none when there is no session bus or no notification service (said on
// standard error, never a failure of the run).
int Notify(const std::vector<archive::Notice>& notices);

}  // namespace cli
