// "Animations": the ".ani4" resources of the "shared" or the "levels"
// package, grouped by the part of their names up to the first ".". The
// state (selected group, group and animation name lists, shared flag)
// belongs to the script engine, which outlives its Lua state, so the global
// "animations" refers to it by pointer.
#include "animation/lua/AnimationScripts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include <lua.hpp>
#include <luabind/luabind.hpp>

#include "foundation/Log.h"
#include "resources/FilePackageDBData.h"
#include "resources/PackageDatabase.h"
#include "script/ScriptBinding.h"
#include "script/ScriptEngine.h"

namespace {

using NameList = std::vector<std::array<char, 128>>;

// Lua receives a copy of this handle, and its copies all point to the one state, which the handle
// does not own.
struct AnimationsHandle {
    AnimationsScriptState* state = nullptr;
};

constexpr const char* kAnimationMask = ".ani4";

AnimationsScriptState& stateOf(const AnimationsHandle& handle) {
    return requireScriptObject(handle.state, "Animations");
}

const char* packageOf(const AnimationsScriptState& state) { return state.shared ? "shared" : "levels"; }

// Compares the 127 characters that a list field can hold, so a longer name still equals its own
// shortened entry.
int compareName(const std::array<char, 128>& a, const char* b) { return std::strncmp(a.data(), b, 127); }

// Inserts a name in byte order unless it is there already.
void insertName(NameList& list, const char* name) {
    // The binary search needs the list sorted by the same comparison, which inserting at the found
    // place preserves. Script indexes therefore follow byte order, not the order of the package,
    // and names that agree in their first 127 characters share one entry.
    const auto at = std::lower_bound(list.begin(), list.end(), name,
                                     [](const std::array<char, 128>& a, const char* b) { return compareName(a, b) < 0; });
    if (at != list.end() && compareName(*at, name) == 0) return;
    std::array<char, 128> field{};
    // The field starts zeroed and at most 127 characters are copied, so the last byte stays the
    // terminator.
    std::strncpy(field.data(), name, 127);
    list.insert(at, field);
}

// Calls visit with the name of every animation of the state's package.
template <class Visit>
void forEachAnimation(const AnimationsScriptState& state, Visit visit) {
    FilePackageDBData* packages = packageData();
    if (!packages) return;
    const char* package = packageOf(state);
    // The count and the index lookup must use the same mask and package, or i would number a
    // different set of files.
    const std::int32_t count = packages->countFiles(kAnimationMask, package);
    for (std::int32_t i = 0; i < count; ++i)
        if (const char* name = packages->fileName(packages->fileIdAt(kAnimationMask, i, package))) visit(name);
}

// The dot stays part of the group: npc.walk.ani4 gives "npc.". As a prefix it then does not match
// npcs.run.ani4, which belongs to "npcs.". The many names of one group fall together in
// insertName.
void buildGroups(AnimationsScriptState& state) {
    state.groupNames.clear();
    forEachAnimation(state, [&](const char* name) {
        std::string group(name, strnlen(name, 127));
        const std::size_t dot = group.find('.');
        if (dot != std::string::npos) group.resize(dot + 1);
        insertName(state.groupNames, group.c_str());
    });
}

void buildAnimations(AnimationsScriptState& state) {
    state.animationNames.clear();
    // The stored index may be -1 after a package change, or the groups may not be built yet, so it
    // is checked before it is used. The prefix points into groupNames, which must not change while
    // the loop runs.
    const bool selected =
        state.selectedGroup >= 0 && static_cast<std::size_t>(state.selectedGroup) < state.groupNames.size();
    const char* prefix = selected ? state.groupNames[static_cast<std::size_t>(state.selectedGroup)].data() : "";
    const std::size_t prefixLength = std::strlen(prefix);
    forEachAnimation(state, [&](const char* name) {
        if (std::strncmp(name, prefix, prefixLength) == 0) insertName(state.animationNames, name);
    });
}

// Builds the groups at first use. An empty result counts as built too; after that, of the
// functions here, only a change of the shared flag lists the package's groups again.
AnimationsScriptState& groupsReady(const AnimationsHandle& handle) {
    AnimationsScriptState& state = stateOf(handle);
    if (!state.groupsBuilt) {
        buildGroups(state);
        state.groupsBuilt = true;
    }
    return state;
}

// Unlike the groups, this list depends on the selection, so selectGroup and setShared rebuild it
// directly instead of waiting for this check.
AnimationsScriptState& animationsReady(const AnimationsHandle& handle) {
    AnimationsScriptState& state = stateOf(handle);
    if (!state.animationsBuilt) {
        buildAnimations(state);
        state.animationsBuilt = true;
    }
    return state;
}

const char* animationsClassof(const AnimationsHandle&) { return "Animations"; }

std::int32_t animationCount(const AnimationsHandle& handle) {
    return static_cast<std::int32_t>(animationsReady(handle).animationNames.size());
}

// Indexes are whole numbers: NaN would be cast to the index 0.
std::string animationName(const AnimationsHandle& handle, double number) {
    const AnimationsScriptState& state = animationsReady(handle);
    std::int32_t index = 0;
    if (!wholeScriptNumber(number, index, "get animation name")) return "Invalid INDEX";
    // Indexes count from 0, unlike those of the morph list: with three names, 0 to 2 are valid.
    if (index < 0 || static_cast<std::size_t>(index) >= state.animationNames.size()) {
        engineLog().scriptError("Invalid animation index [%i]: %zu animations listed", index,
                                state.animationNames.size());
        return "Invalid INDEX";
    }
    // The result is a string copy, so it stays good when a later selection rebuilds the list.
    return state.animationNames[static_cast<std::size_t>(index)].data();
}

// Reads the selection without building anything.
std::string selectedGroup(const AnimationsHandle& handle) {
    const AnimationsScriptState& state = stateOf(handle);
    if (state.selectedGroup < 0 || static_cast<std::size_t>(state.selectedGroup) >= state.groupNames.size())
        return "";
    return state.groupNames[static_cast<std::size_t>(state.selectedGroup)].data();
}

void selectGroup(const AnimationsHandle& handle, const std::string& name) {
    if (name.empty()) return;
    AnimationsScriptState& state = groupsReady(handle);
    // The name must be written as group_name gives it, with its dot and in the same case: "npc."
    // is found, "npc" is not.
    const auto at = std::find_if(state.groupNames.begin(), state.groupNames.end(),
                                 [&](const std::array<char, 128>& group) { return compareName(group, name.c_str()) == 0; });
    if (at == state.groupNames.end())
        engineLog().scriptError("Can't select animation group %s: NOT found", name.c_str());
    else
        state.selectedGroup = static_cast<std::int32_t>(at - state.groupNames.begin());
    // Called without looking at animationsBuilt, which may already be set for the previous group.
    // After an unknown name the old selection stays and its list is built anew.
    buildAnimations(state);
    state.animationsBuilt = true;
}

bool sharedFlag(const AnimationsHandle& handle) { return stateOf(handle).shared != 0; }

void setShared(const AnimationsHandle& handle, bool shared) {
    AnimationsScriptState& state = stateOf(handle);
    // Setting the value it already has keeps the selected group and both lists.
    if ((state.shared != 0) == shared) return;
    // The flag changes first because both builds choose their package by it.
    state.shared = shared ? 1 : 0;
    buildGroups(state);
    // Must come before buildAnimations: the old index would pick whichever group of the other
    // package now stands at that place.
    state.selectedGroup = -1;
    buildAnimations(state);
    state.groupsBuilt = true;
    state.animationsBuilt = true;
}

std::int32_t groupCount(const AnimationsHandle& handle) {
    return static_cast<std::int32_t>(groupsReady(handle).groupNames.size());
}

// Uses the groups as they stand and does not build them: a script calls group_count first, and
// before any build every index is refused.
std::string groupName(const AnimationsHandle& handle, double number) {
    const AnimationsScriptState& state = stateOf(handle);
    std::int32_t index = 0;
    if (!wholeScriptNumber(number, index, "get animation group name")) return "INVALID INDEX";
    if (index < 0 || static_cast<std::size_t>(index) >= state.groupNames.size()) {
        engineLog().scriptError("Invalid animation group index [%i]", index);
        return "INVALID INDEX";
    }
    return state.groupNames[static_cast<std::size_t>(index)].data();
}

// The group of an animation name: the name with "." appended, lower-case,
// then the same without its first character, and so on.
std::string findGroup(const AnimationsHandle& handle, const std::string& name) {
    const AnimationsScriptState& state = groupsReady(handle);
    std::string text = name + ".";
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    // For x_npc the candidates are "x_npc.", "_npc.", "npc." and so on down to ".". The longest
    // ending that is a group wins, and it is returned with its dot, so it can be assigned to the
    // group property as it is.
    for (std::size_t from = 0; from < text.size(); ++from) {
        const char* candidate = text.c_str() + from;
        for (const std::array<char, 128>& group : state.groupNames)
            if (compareName(group, candidate) == 0) return candidate;
    }
    return "";
}

}  // namespace

void registerAnimationsClass(lua_State* state, ScriptEngine& engine) {
    using namespace luabind;
    module(state)[(class_<AnimationsHandle>("Animations")
                       .def("classof", &animationsClassof)
                       .def("count", &animationCount)
                       .def("name", &animationName)
                       .property("group", &selectedGroup, &selectGroup)
                       .property("shared", &sharedFlag, &setShared)
                       .def("group_count", &groupCount)
                       .def("group_name", &groupName)
                       .def("find_group", &findGroup))];
    // The class must be registered before this line, since luabind can only convert a handle whose
    // class it knows.
    globals(state)["animations"] = AnimationsHandle{engine.animations()};
}

namespace {

// "Morph": the lip-sync tracks of every package.
struct MorphHandle {
    // Serves as a presence check only: no list is kept for morphs, and the package database is
    // asked at each call.
    MorphScriptState* state = nullptr;
};

constexpr const char* kMorphMask = ".lip";

const char* morphClassof(const MorphHandle&) { return "Morph"; }

std::int32_t morphCount(const MorphHandle& handle) {
    // Called for its check alone; the returned state is not needed.
    requireScriptObject(handle.state, "Morph");
    FilePackageDBData* packages = packageData();
    return packages ? packages->countFiles(kMorphMask, "") : 0;
}

std::string morphName(const MorphHandle& handle, double number) {
    std::int32_t index = 0;
    if (!wholeScriptNumber(number, index, "get morph name")) return "Invalid INDEX";
    // The range test also checks the handle, through morphCount. Scripts count from 1 and the
    // database from 0, so with five tracks 1 to 5 are valid and 5 reads entry 4.
    if (index < 1 || index > morphCount(handle)) {
        engineLog().scriptError("Invalid morph index [%i]: %i morphs, counted from 1", index, morphCount(handle));
        return "Invalid INDEX";
    }
    FilePackageDBData* packages = packageData();
    // The mask and package must be those of morphCount, or the checked index would not fit this
    // lookup.
    const char* name = packages ? packages->fileName(packages->fileIdAt(kMorphMask, index - 1, "")) : nullptr;
    return name ? name : "Invalid index";
}

}  // namespace

void registerMorphClass(lua_State* state, ScriptEngine& engine) {
    using namespace luabind;
    module(state)[(class_<MorphHandle>("Morph")
                       .def("classof", &morphClassof)
                       .def("count", &morphCount)
                       .def("name", &morphName))];
    globals(state)["morphs"] = MorphHandle{engine.morphs()};
}
