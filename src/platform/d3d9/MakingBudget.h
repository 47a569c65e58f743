// A budget for the making of shader programs, for frames drawn unshown to
// have their programs made (a loaded scene's, while the loading screen
// shows): a budget of N makings lets the first N draws that make something
// (a program, a fixed-function shader, or a program's code for a new draw
// state) go ahead; a draw that would make more is put off: left out, and
// counted. The caller draws the frame again, under a new budget, until a
// drawing neither puts off nor makes anything (what one drawing asks of
// the next, a mirror that came into view, is made too). Counted in makings
// alone, the split does not hang on the machine's speed: a frame drawn
// after the same makings is split at the same draws. What was made before
// the frame (by an earlier frame, or by other drawing between two drawings
// under a budget) is no making, and moves the split. A draw that can never be made
// (a shader that did not compile) makes nothing: it is refused, never put
// off. A frame drawn under a budget is never taken for a repeat of the
// frame before. A budget may also give time: beyond its makings it lets
// a draw that makes something go ahead while less than that time has
// passed since it opened, so that a driver that hands back quickly what it
// made before (from its disk cache) has many made in one drawing; the
// split then hangs on the machine's speed as well. A budget for makings
// only leaves out the draws that make nothing in a kept target too (they
// are not put off): a frame drawn again only for what its first drawing
// put off need not draw again what that one drew.
// A frame drawn under a budget is unshown: into a target whose contents no
// later frame uses (the back buffer, a pass's target) it leaves no pixel.
// A draw that makes nothing is left out there, one that makes something is
// issued with nothing inside the scissor (the driver makes its code as for
// a whole draw), a clear or a copy into it is left out; what a draw or a
// clear does to a depth surface's storage, which keys the draws after it,
// is done all the same. A target marked as kept (a shadow map that later
// frames draw with while no shadow changes) is drawn into as without a
// budget.
// A draw put off is given to the making threads where the driver is a
// software one (GLMakers.h): they have its code compiled into the driver's
// disk cache, where the device finds it when it draws it.
// A backend that makes no programs ignores the budget and puts nothing off.
#pragma once

#include <cstdint>

#include "platform/d3d9/D3D9.h"

namespace platform::d3d9 {

// Opens a budget of makings (for makings only: the draws that make nothing
// left out), and more while less than seconds have passed since it opened
// (none for seconds <= 0), or closes it (makings <= 0). Nothing for an
// object that is no device of ours.
void setMakingBudget(IDirect3DDevice9* device, int makings, bool makingsOnly = false, double seconds = 0.0);
// Marks a render texture whose contents later frames use: a budget draws
// into it as if there were none. Nothing for an object that is no texture
// of ours.
void keepContentsUnderBudget(IDirect3DBaseTexture9* texture);
// The draws the device's budgets have put off so far (0 for no device of
// ours).
std::uint64_t drawsPutOff(IDirect3DDevice9* device);
// The draws that made something under the device's budgets so far (0 for
// no device of ours).
std::uint64_t makingsDone(IDirect3DDevice9* device);
// The put-off draws the device's making threads have made so far, once
// they have made every draw given them (waited for; 0 for no device of
// ours or no making threads).
std::uint64_t drawsMadeAhead(IDirect3DDevice9* device);

}  // namespace platform::d3d9
