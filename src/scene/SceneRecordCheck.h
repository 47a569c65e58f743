// The check of a saved scene record before a restore, with the objects the
// record's lists name.
#pragma once

#include <cstdint>
#include <vector>

class DataStream;

// An object a saved scene lists: its type (the list it is in), its saved
// handle and the saved scene whose record lists it (0 until the caller
// knows it). A scene's physics scene is listed too, as a physicsScene.
struct SceneListedObject {
    std::uint32_t type = 0;
    std::uint32_t handle = 0;
    std::uint32_t scene = 0;
};

// A visibility record of a saved scene (the object it was made for) or the
// record a saved model or particle names as its own: the scene's handle,
// the record's index and the object's handle.
struct SavedVisibilityPlace {
    std::uint32_t scene = 0;
    std::uint32_t handle = 0;
    std::int32_t index = -1;
};

// Reads a scene's save record without a scene, as Scene::checkRecord does;
// listed, when given, takes the objects of the record's lists, places its
// visibility records (their scene left 0), mainCharacter the handle of the
// scene's main character (0 for none). Byte count, or negative when the
// record is damaged.
std::int32_t checkSceneRecord(DataStream& stream, std::vector<SceneListedObject>* listed,
                              std::vector<SavedVisibilityPlace>* places = nullptr,
                              std::uint32_t* mainCharacter = nullptr);

// Whether the record at the stream's position was saved from a debug scene
// (one without data in the packages); the position is kept.
bool sceneSavedWithoutData(DataStream& stream);
