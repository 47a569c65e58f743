// The object repository's factory for loading a saved game: it hands each
// saved object's type code to the game core's factory of that type. A
// physics scene (type 4) comes back only where the physics backend gives
// it a world; type 8 (movie) has no factory.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "scene/ObjectRepository.h"
#include "scene/SceneRecordCheck.h"

class DataStream;
class GameObject;
class PhysicsSaveCheck;

// What a save holds, as its check reads it before anything of the running
// game is let go: the name of the scene the game comes back in, the names
// of the saved scenes in the save's order, and the names of that scene's
// models (the names a script finds them by).
struct SavedGameView {
    std::string scene;
    std::vector<std::string> scenes;
    std::vector<std::string> models;
};
// GameCore::check_all of the game core's game data, which a check that
// passes also describes in view.
std::int32_t checkSavedGame(DataStream& stream, SavedGameView& view);

// Null, logged, for a type without factory or a failed creation.
GameObject* createObjectForLoading(std::uint32_t type, const char* name, std::uint32_t scene, std::uint32_t subtype);
// After a load has read the object table: every physics model whose
// description can't be read (gone from the packages or damaged) is let go
// with its links, one line logged each, so that its model goes on without
// physics as in a new game on the same data.
void leaveOutPhysicsModelsWithoutDescription();
// Whether the factory of a type makes its object in its saved parent scene,
// which the table must have made before it (a sound without one plays as a
// global sound).
bool madeInParentScene(std::uint32_t type);
// The factory's message when a saved object's parent scene is not there.
void parentSceneMissing(std::uint32_t type, const char* name);
// Whether the model resource of a saved model's name is one the packages
// hold but can't read (its files gone, cut or damaged): the model made of
// it comes back hidden, as Model::resourceDamaged says of it.
bool savedModelResourceDamaged(const char* name);
// The check of a saved object before anything is loaded: whether
// createObjectForLoading would make it, and its own data read into nothing.
// Byte count, or negative (logged) when the load would fail. The physics
// records are gathered in `physics`, whose links are checked once the whole
// table is read; links, when given, takes the objects a saved scene lists
// and the visibility records the saved scenes and objects name.
// currentScene tells that the record is the scene the game comes back in,
// whose data must be read, or an object of it, pushed with it.
struct SavedLinks {
    std::vector<SceneListedObject> listed;
    // The saved scenes' visibility records, and the ones the saved models
    // and particles name as theirs.
    std::vector<SavedVisibilityPlace> records;
    std::vector<SavedVisibilityPlace> named;
    // The saved triggers' physics triggers: the trigger's handle and the
    // handle its record names (not 0).
    std::vector<std::pair<std::uint32_t, std::uint32_t>> triggerPhysics;
    // The same for the saved models' physics models, and those models'
    // saved poses in the same order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> modelPhysics;
    std::vector<Matrix34> modelPhysicsPoses;
    // The main character of the scene the game comes back in: its handle
    // (0 for none) and, once its record is read, its own name.
    std::uint32_t mainCharacter = 0;
    std::string mainCharacterName;
    // The own names of the models of the scene the game comes back in.
    std::vector<std::string> currentModels;
};
std::int32_t checkObjectForLoading(const ObjectRepository::SavedRecord& record, DataStream& stream,
                                   PhysicsSaveCheck& physics, SavedLinks* links = nullptr,
                                   bool currentScene = false);
// The same for one record alone (its physics links go unchecked).
std::int32_t checkObjectForLoading(const ObjectRepository::SavedRecord& record, DataStream& stream);
