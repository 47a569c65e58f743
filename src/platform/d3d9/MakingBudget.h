// A budget for the making of shader programs, for frames drawn unseen to
// have their programs made (a loaded scene's, while the loading screen
// shows): once the making (compiles, links, and the driver's code for a
// program's new draw state) has taken the budget's seconds since it opened,
// a draw that would make more is put off: left out, and counted. The first
// making of a budget always goes ahead. The caller draws the frame again,
// under a new budget, until no draw is put off. A frame drawn under a budget
// is never taken for a repeat of the frame before. A backend that makes no
// programs ignores the budget and puts nothing off.
#pragma once

#include <cstdint>

#include "platform/d3d9/D3D9.h"

namespace platform::d3d9 {

// Opens a budget of seconds (the making counted from 0), or closes it
// (seconds <= 0). Nothing for an object that is no device of ours.
void setMakingBudget(IDirect3DDevice9* device, double seconds);
// The draws the device's budgets have put off so far (0 for no device of
// ours).
std::uint64_t drawsPutOff(IDirect3DDevice9* device);

}  // namespace platform::d3d9
