// Helpers of the save-file and save-slot code and of the game's script
// class; included by nothing else.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "app/GameCore.h"
#include "foundation/AppPaths.h"
#include "foundation/FilePath.h"
#include "foundation/TimeCore.h"
#include "input/InputCore.h"

namespace save_local {

// The saved texts of the save game's block (scene, progress handlers) are
// read back into buffers of 2,048 bytes: at most this long.
constexpr std::size_t kMaxSavedText = 2047;

// The longest slot name: the name and ".jpg" make one path element.
constexpr std::size_t kMaxSlotName = FilePath::kElementSize - 1 - 4;
static_assert(kMaxSlotName == 123, "the refusal below names the limit");

// A name with a folder separator or a drive colon names a path, not a slot.
inline bool namesPath(std::string_view name) { return name.find_first_of("\\/:") != std::string_view::npos; }

// Why a name cannot be a slot of its own, a file named by the whole name and
// ".jpg" that the slot list gives back under the same (lower-cased) name;
// null when it can.
inline const char* slotNameFault(std::string_view name) {
    if (name.empty()) return "a save name is not empty";
    if (namesPath(name)) return "a save name is a file name without folders";
    // The path code drops quotes: 'a"b' would be the file of "ab".
    if (name.find('"') != std::string_view::npos) return "a save name holds no '\"'";
    if (name.size() > kMaxSlotName) return "a save name is at most 123 bytes long";
    return nullptr;
}

// A save is written to its file's name with this added, then moved over the
// file.
constexpr const char* kTemporarySuffix = ".tmp";

// The slot a name with an extension named before slot names kept their dots:
// the name without its last extension ("quick.sav" -> "quick"); empty when
// the name has none.
inline std::string olderSlotName(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    const std::string_view stem = name.substr(0, dot);
    return slotNameFault(stem) ? std::string() : std::string(stem);
}

// Stores the slot name as the save name of the paths and gives the derived
// file in the user's save folder; empty without paths.
inline std::string userSavePath(const char* slotName) {
    if (!gameCore.paths) return {};
    gameCore.paths->setPath(PathSaveName, slotName);
    return gameCore.paths->get(PathUserSaveFile);
}

// Drops the pending input before and after a save or a delete: the devices
// are read out and the steps and motion they gave are let go. The view
// stays where the player turned it (a save leaves the running game as it
// was, and two saves in a row hold the same game), and what the player
// holds through the save keeps acting.
inline void flushInput(const CurrentTime& sample) {
    if (!gameCore.input) return;
    gameCore.input->flushDevices(sample);
    gameCore.input->characterState.clearPending();
    gameCore.input->virtualDevices.motion.clear();
    gameCore.input->virtualDevices.virtualButton.keepHeld(sample);
}

}  // namespace save_local
