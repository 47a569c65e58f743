// The resource records a scene made under a test's own packages keeps: its
// scene data, waypoints and screen actions, in managers of the test's own.
// The process's managers keep records of other packages by name (a record
// found once stays found), so a scene of another test's packages must not
// leave its records there. The managers found are given back at the end.
#pragma once

#include "app/GameCore.h"
#include "game/SceneActionDataManager.h"
#include "game/WaypointDataManager.h"
#include "scene/SceneDataManager.h"
#include "support/TestSupport.h"

namespace testing_support {

struct SceneRecords {
    SceneRecords() { setSceneDataManager(&scenes); }
    ~SceneRecords() { setSceneDataManager(savedScenes); }
    SceneRecords(const SceneRecords&) = delete;
    SceneRecords& operator=(const SceneRecords&) = delete;

    SceneDataManager* savedScenes = sceneDataManager();
    SceneDataManager scenes;
    WaypointDataManager waypoints;
    ScopedCoreMember<WaypointDataManager> useWaypoints{gameCore.waypoints, &waypoints};
    SceneActionDataManager actions;
    ScopedCoreMember<SceneActionDataManager> useActions{gameCore.screenActions, &actions};
};

}  // namespace testing_support
