// The benchmarks' characters: a skeleton of bones "b00", "b01", ... in a
// chain, each 0.1 above its parent, or branching as a figure's does,
// driven by the body part.
#pragma once

#include <cstdio>
#include <string>

#include "animation/ModelAnimation.h"
#include "model/Model.h"

namespace bench_skeleton {

inline std::string boneName(int b) {
    char name[16];
    std::snprintf(name, sizeof(name), "b%02d", b);
    return name;
}

// Gives the model's skeleton of the given bones, each bone's parent given by
// parentOf (-1 for the root), and places the model at the origin.
template <class ParentOf>
inline void makeSkeleton(Model& model, int bones, ParentOf&& parentOf) {
    Skeleton& skeleton = model.animation.skeleton;
    skeleton.bones.resize(static_cast<std::size_t>(bones));
    for (int b = 0; b < bones; ++b) {
        SkeletonBone& bone = skeleton.bones[std::size_t(b)];
        copyName(bone.name, sizeof(bone.name), boneName(b).c_str());
        const int parent = parentOf(b);
        if (parent >= 0) copyName(bone.parentName, sizeof(bone.parentName), boneName(parent).c_str());
        bone.rest.translation[0] = parent >= 0 && parentOf(parent) >= 0 && b != parent + 1 ? 0.05f : 0.0f;
        bone.rest.translation[1] = 0.1f;
        bone.partWeights[0] = 1.0f;
    }
    skeleton.reorder();
    model.worldMatrix = matrix34Identity();
}

// A chain: each bone the child of the one before.
inline void makeChain(Model& model, int bones) {
    makeSkeleton(model, bones, [](int b) { return b - 1; });
}

// The parent of bone b in a figure of that many bones: a spine of six
// (root, pelvis, three back bones, the head) and four limbs sharing the
// rest, the legs hanging from the pelvis and the arms from the top of the
// back, each a chain (24 bones: limbs of four and five bones).
inline int figureParent(int b, int bones) {
    constexpr int kSpine = 6;
    if (b < kSpine) return b - 1;
    const int limbBones = bones - kSpine;
    const int limb = (b - kSpine) * 4 / limbBones;
    const int first = kSpine + (limb * limbBones + 3) / 4;
    if (b > first) return b - 1;
    return limb < 2 ? 1 : 4;
}

// A branching figure: the spine, two legs and two arms (at least 10 bones).
inline void makeFigure(Model& model, int bones) {
    makeSkeleton(model, bones, [bones](int b) { return figureParent(b, bones); });
}

}  // namespace bench_skeleton
