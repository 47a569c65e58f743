/*
 * Keeps a camera's pose and derives from it the view and projection matrices, frustum, collision
 * shapes, focus and visibility. On each update CameraCore settles its mode, raises pending script
 * events, takes a pose from the source of that mode, and then rebuilds everything that depends on
 * it, so the pose must be final before applyPose. CameraBlender is the source while a camera stack
 * plays: it chains timed entries, computes a pose for each and blends the first two. A game flag
 * ties the two together, set when a stack starts and removed when it finishes.
 */
#include "scene/CameraCore.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>

#include "app/GameCore.h"
#include "foundation/DataStream.h"
#include "foundation/Log.h"
#include "foundation/Matrix.h"
#include "foundation/MersenneTwister.h"
#include "foundation/Quaternion.h"
#include "foundation/TimeCore.h"
#include "model/Model.h"
#include "render/ProcRenderTarget.h"
#include "render/ProcScreenShot.h"
#include "render/RenderCore.h"
#include "render/shaders/ShaderCore.h"
#include "scene/CameraAuto.h"
#include "scene/CameraSettings.h"
#include "scene/Scene.h"
#include "scene/Y3Pose.h"
#include "script/ScriptEngine.h"
#include "script/ScriptWorld.h"
#include "ui/StillFrameData.h"

// The hooks in here are optional, and the code below tests each one before calling it. The display
// aspect is a plain value and is read directly.
CameraServices cameraServices;

namespace {

constexpr double kPi = 3.14159265358979323846;
// Camera mode of each game camera mode (the last: a stack plays).
constexpr std::uint32_t kModeTable[12] = {2, 4, 4, 4, 6, 0, 1, 1, 2, 7, 8, 5};
// How far a point behind the camera lands off the screen.
constexpr float kOffScreen = 20000.0f;
// A new position this far from the old one drops the focus samples.
constexpr float kFocusJump = 0.25f;
// A look target further off the view axis than this cosine keeps the focus.
constexpr float kFocusCone = 0.2f;
// setEffect stores the index of the matching name as the effect, so the order must agree with the
// CameraEffect values.
const char* const kEffectNames[] = {"none", "crazy"};

// Points into the matrix itself: 0 to 2 are the axes, with 2 pointing backward from the view, and
// 3 is the position.
float* axis(Matrix34& m, int i) { return m.m + 3 * i; }

// The 4-by-4 form of a 3-by-4 matrix (fourth column 0, 0, 0, 1).
void toMatrix44(const Matrix34& m, float* out) {
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 3; ++col) out[row * 4 + col] = m.m[row * 3 + col];
        out[row * 4 + 3] = row == 3 ? 1.0f : 0.0f;
    }
}

// Scale is removed, but axes that are not at right angles stay so. The position is not touched.
void normalizeAxes(Matrix34& m) {
    for (int i = 0; i < 3; ++i) vector3Normalize(axis(m, i));
}

// Turns the axes by angle about a unit direction; the position turns about
// the centre.
void rotatePose(Matrix34& pose, const float* direction, float angle, const float* centre) {
    Matrix33 r;
    matrix33FromAxisAngle(r, angle, direction[0], direction[1], direction[2]);
    matrix33Multiply(pose, r);
    // The 3-by-3 rotation is copied into a matrix without translation because the offset is a
    // difference of points and must only turn.
    Matrix34 turn = matrix34Identity();
    for (int i = 0; i < 9; ++i) turn.m[i] = r.m[i];
    float offset[3];
    for (int k = 0; k < 3; ++k) offset[k] = pose.m[9 + k] - centre[k];
    vector3Rotate(offset, turn);
    for (int k = 0; k < 3; ++k) pose.m[9 + k] = centre[k] + offset[k];
}

// The world matrix of a scene object (or one of its bones) or of a
// waypoint. boneMissing is set when the object lacks the named bone.
bool entityPose(Scene* scene, const char* object, const char* bone, Matrix34& out, bool& boneMissing) {
    // A model takes precedence over a waypoint of the same name. The flag is cleared first so that
    // a failure for another reason is not taken for a missing bone.
    boneMissing = false;
    if (!scene) return false;
    if (GameObject* found = scene->lookupModel(object)) {
        if (!bone || !*bone) return found->getWorldMatrix(out);
        const std::int32_t index = found->findBone(bone);
        if (index < 0) {
            boneMissing = true;
            return false;
        }
        return found->getBoneWorldMatrix(index, out);
    }
    if (const Y3Pose* waypoint = scene->findWaypoint(object)) {
        out = waypoint->pose;
        return true;
    }
    return false;
}

// Does nothing while no script engine or no script world exists.
void raiseWorldEvent(std::int32_t event) {
    ScriptEngine* engine = gameCore.script;
    if (ScriptWorld* world = engine ? engine->world() : nullptr) world->callEvent(event, world);
}

// Without a hook there is nothing to select, and that counts as success.
bool reselectCameraMode() { return cameraServices.selectCameraMode ? cameraServices.selectCameraMode() : true; }

}  // namespace

// Builds three perpendicular unit axes from the backward direction and a rough up vector. The pose
// is written after all three are ready, so the arguments may point into it; the position is left
// alone.
void setCameraAxes(Matrix34& pose, const float* back, const float* up) {
    float third[3] = {back[0], back[1], back[2]};
    vector3Normalize(third);
    float first[3];
    vector3Cross(up, third, first);
    // An up vector parallel to the direction leaves the sideways axis undefined, and the old axes
    // then stay.
    if (vector3Length(first) < 1e-6f) return;
    vector3Normalize(first);
    float second[3];
    vector3Cross(third, first, second);
    for (int k = 0; k < 3; ++k) {
        pose.m[k] = first[k];
        pose.m[3 + k] = second[k];
        pose.m[6 + k] = third[k];
    }
}

// The third axis must run from the target to the camera, since the view goes along its negative. A
// target at the camera's own position gives no direction and changes nothing.
void cameraLookAt(Matrix34& pose, const float* target, const float* up) {
    const float back[3] = {pose.m[9] - target[0], pose.m[10] - target[1], pose.m[11] - target[2]};
    if (vector3Length(back) >= 1e-6f) setCameraAxes(pose, back, up);
}

// An index outside the table counts as 0, which gives mode 2.
std::uint32_t mappedCameraMode(std::int32_t gameModeIndex) {
    return gameModeIndex >= 0 && gameModeIndex < 12 ? kModeTable[gameModeIndex] : kModeTable[0];
}

std::int32_t inputModeOf(std::int32_t gameModeIndex) {
    constexpr std::int32_t kInputModes[12] = {0, 0, 1, 2, 1, 5, 2, 3, 4, 2, 2, 3};
    return gameModeIndex >= 0 && gameModeIndex < 12 ? kInputModes[gameModeIndex] : kInputModes[0];
}

// Centres the largest picture of the wanted aspect in the window. At an aspect of 1.25, a 1920 by
// 1080 window gets a width of 1350 at x = 285, and a 1000 by 1000 window gets a height of 800 at y
// = 100.
void fixedAspectViewport(std::int32_t width, std::int32_t height, std::int32_t* viewport) {
    const double aspect = cameraSettings.fixedAspectRatio ? 1.25 : cameraServices.displayAspect;
    viewport[0] = 0;
    viewport[1] = 0;
    viewport[2] = width;
    viewport[3] = height;
    // An empty window keeps the full rectangle; going on would divide by a height of zero.
    if (width <= 0 || height <= 0) return;
    if (static_cast<double>(width) / height > aspect) {
        viewport[2] = static_cast<std::int32_t>(height * aspect + 0.5);
        viewport[0] = (width - viewport[2]) / 2;
    } else {
        viewport[3] = static_cast<std::int32_t>(width / aspect + 0.5);
        viewport[1] = (height - viewport[3]) / 2;
    }
}

// ---- CameraCore

CameraCore::CameraCore(Scene* owner, const char* cameraName)
    : autoCamera(std::make_unique<CameraAuto>(*this)), blender(*this), owner_(owner) {
    if (cameraName) std::strncpy(name, cameraName, sizeof(name) - 1);
    pose = matrix34Identity();
    viewTransform = matrix34Identity();
}

// The automatic camera releases its own smoothers, so the focus smoother is the one left to this
// destructor.
CameraCore::~CameraCore() { focusSmoother.release(); }

bool CameraCore::initialize(float fov) {
    screenAction = -1;
    hover = previousHover = 0;
    time = 0.0;
    // A negative fov is replaced before setProjection compares, so this value makes the next call
    // rebuild the projection instead of returning early.
    currentFov = -1.0f;
    setProjection(fov);
    boxHeight = 1.8f;
    boxWidth = 0.6f;
    sphereRadius = 0.2f;
    applyPose();
    // The sphere is set after the pose has been applied, and visibility comes last because it
    // reads the finished camera.
    sphere.setFromSize(pose, sphereRadius);
    if (owner_) pvs.reset(owner_->pvs);
    updateVisibility();
    return true;
}

// The separate field of view of a playing stack counts in mode 5, and just when the settings have
// one.
float CameraCore::defaultFov() const {
    if (effectiveMode() == 5 && cameraSettings.hasCameraFov) return cameraSettings.cameraFov;
    return cameraSettings.fov;
}

void CameraCore::setProjection(float fov) {
    if (fov < 0.0f) fov = defaultFov();
    // A new aspect ratio or clip distance with an unchanged fov is not noticed here. Callers that
    // need the rebuild set currentFov to -1 first.
    if (fov == currentFov) return;
    currentFov = fov;
    // The fov is the full horizontal angle in degrees, so dividing by 360 gives half of it in
    // radians. At 90 degrees the factor is 1; with an aspect of 1.25 the vertical factor is 1.25
    // and the vertical angle about 77.3 degrees.
    horizontalFactor = static_cast<float>(1.0 / std::tan(fov * kPi / 360.0));
    const float aspect = cameraSettings.fixedAspectRatio ? 1.25f : cameraServices.displayAspect;
    verticalFactor = aspect * horizontalFactor;
    const float verticalAngle = static_cast<float>(2.0 * std::atan(1.0 / verticalFactor) * 180.0 / kPi);
    frustum.setPerspective(fov, verticalAngle, cameraSettings.clipNear, cameraSettings.clipFar);
    std::memcpy(projectionMatrix, frustum.projection, sizeof(projectionMatrix));
}

// A mode other than kCameraModeFollow overrides the game's own mode; pinMode is what puts such a
// mode there.
std::uint32_t CameraCore::effectiveMode() const {
    return mode == kCameraModeFollow ? mappedCameraMode(gameCore.cameraModeIndex()) : mode;
}

// Acts when the game's mapped mode changes. Going from 4 to 1 pins mode 4, so the camera goes on
// moving as before; going from 5 to 1 follows the game, and the camera keeps the pose the stack
// left.
void CameraCore::pinMode() {
    const std::uint32_t mapped = mappedCameraMode(gameCore.cameraModeIndex());
    if (mapped == lastMappedMode) return;
    // Entering a fixed view keeps the kind of pose the camera had, unless
    // a stack was playing.
    mode = mapped == 1 && lastMappedMode != 5 ? lastMappedMode : kCameraModeFollow;
    lastMappedMode = mapped;
}

// Compares what is under the cursor now with what was last reported and raises the leave event
// before the enter event. Scripts run inside these calls, so the members must be right at the
// moment of each call.
void CameraCore::raiseEvents() {
    const std::int32_t index = gameCore.cameraModeIndex();
    if ((index == 3 || (index >= 7 && index <= 10)) && cameraServices.actionAtCursor) {
        const std::int32_t action = cameraServices.actionAtCursor();
        // The leave event still sees the action left, the enter event the
        // action entered.
        if (action != screenAction) {
            if (screenAction >= 0) raiseWorldEvent(10);
            screenAction = -1;
            if (action >= 0) {
                screenAction = action;
                raiseWorldEvent(9);
            }
        }
    }
    if (hover != previousHover) {
        // The old value is still in previousHover during the leave event and the new one is there
        // during the enter event.
        if (previousHover) {
            raiseWorldEvent(8);
            previousHover = 0;
        }
        if (hover) {
            previousHover = hover;
            raiseWorldEvent(7);
        }
    }
    // Cleared so that the visibility queries before the next update can collect the nearest item
    // afresh.
    hover = 0;
}

// The mode and the events come first because scripts may change what the camera does. The pose is
// then taken, and everything after it works from that pose.
bool CameraCore::update(const CurrentTime& sample) {
    time = sample.game.time;
    pinMode();
    raiseEvents();
    // Zero means "no factor"; a playing stack is what sets another value in takePose.
    fovFactor = 0.0f;
    float before[3];
    std::memcpy(before, position(), sizeof(before));
    takePose(sample);
    float moved[3];
    for (int k = 0; k < 3; ++k) moved[k] = position()[k] - before[k];
    // After a cut the focus would otherwise glide over from the old scene. Without stages,
    // updateFocus starts again at the new distance.
    if (vector3Length(moved) > kFocusJump) focusSmoother.stages.clear();
    applyPose();
    updateFocus(sample);
    // The collision box stands behind the camera; the sphere sits on it.
    Matrix34 boxPose = pose;
    normalizeAxes(boxPose);
    // With the sizes set by initialize this is 1.8 / 2 + 0.6 + 0.2 = 1.7. The axes were normalized
    // above, so the offset is a true distance.
    const float back = boxHeight / 2.0f + boxWidth + 0.2f;
    for (int k = 0; k < 3; ++k) boxPose.m[9 + k] += axis(boxPose, 2)[k] * back;
    const float halfExtents[3] = {boxWidth / 2.0f, boxHeight / 2.0f, boxWidth / 2.0f};
    box.setFromExtents(boxPose, halfExtents);
    sphere.setFromSize(pose, sphereRadius);
    updateVisibility();
    return true;
}

void CameraCore::updateVisibility() {
    if (owner_) pvs.update(owner_->pvs, *this);
}

// A source that has nothing to offer leaves the camera where it was. Most sources fill a local
// matrix first, so that a failed call cannot leave a half-written pose.
void CameraCore::takePose(const CurrentTime& sample) {
    switch (effectiveMode()) {
    case 5:
        if (!blender.empty()) {
            Matrix34 blended;
            float factor = 0.0f;
            if (blender.update(sample, blended, factor)) {
                // A pose that is not finite is never taken.
                if (std::all_of(std::begin(blended.m), std::end(blended.m), [](float v) { return std::isfinite(v); }) &&
                    std::isfinite(factor)) {
                    pose = blended;
                    fovFactor = factor;
                }
            } else if (blender.empty()) {
                // The blender has run out of entries, so the stack mode is given up and the game's
                // own mode is selected again.
                finishStack();
            }
        }
        break;
    case 7: {
        Matrix34 screen;
        if (cameraServices.screenPose && cameraServices.screenPose(screen)) pose = screen;
        break;
    }
    case 8:
        // The result can be ignored because a failed step does not write to the pose.
        if (autoCamera) autoCamera->step(pose, sample);
        break;
    case 2:
    case 4:
    case 6: {
        // The game views of the input core.
        bool (*view)(double, Matrix34&) = effectiveMode() == 2   ? cameraServices.freeView
                                          : effectiveMode() == 4 ? cameraServices.smoothedView
                                                                 : cameraServices.fixedView;
        Matrix34 taken;
        if (view && view(sample.real.time, taken)) pose = taken;
        break;
    }
    default:
        // Modes 0, 1 and 3 keep the pose the game core placed.
        break;
    }
}

// Derives all matrices from the pose. The projection comes first, as the combined matrix at the
// end needs both parts up to date.
void CameraCore::applyPose() {
    float fov = defaultFov();
    // The factor divides the tangent of the half angle, so values above 1 magnify. A fov of 90
    // degrees with a factor of 2 becomes about 53.1.
    if (fovFactor > 0.0f)
        fov = static_cast<float>(2.0 * std::atan(std::tan(fov * kPi / 360.0) / fovFactor) * 180.0 / kPi);
    setProjection(fov);
    matrix34Inverse(pose, viewTransform);
    toMatrix44(viewTransform, viewMatrix);
    toMatrix44(pose, worldMatrix);
    frustum.setTransform(viewTransform, pose);
    // The effect replaces the projection used for drawing, while the frustum keeps the steady one
    // for its tests.
    if (effect == CameraEffectCrazy) {
        const double t = time;
        const float h = horizontalFactor, v = verticalFactor;
        const float n = cameraSettings.clipNear, f = cameraSettings.clipFar;
        // With the last row this maps the near plane to depth 0 and the far plane to depth 1.
        const float q = f / (n - f);
        // The bracket varies between 0.9 and 1.0 of the factor, so the divisor does not reach zero
        // for a positive factor. The next line does the same for the vertical.
        const float a = static_cast<float>(2.0 / ((1.0 - 0.05) * h + 0.05 * h * std::sin(1.5 * t + 0.6)));
        const float b = static_cast<float>(2.0 / ((1.0 - 0.05) * v + 0.05 * v * std::sin(1.0 * t + 0.2)));
        const float rows[16] = {a, static_cast<float>(0.1 * std::cos(1.0 * t + 3.0)), 0, 0,
                                static_cast<float>(0.1 * std::cos(0.5 * t + 0.5)), b, 0, 0,
                                0, 0, q, -1,
                                0, 0, q * n, 0};
        std::memcpy(projectionMatrix, rows, sizeof(rows));
    } else {
        // Copied on every call because setProjection may return early, which would leave the
        // matrix of an effect that has just been switched off.
        std::memcpy(projectionMatrix, frustum.projection, sizeof(projectionMatrix));
    }
    // Points are multiplied as rows, so the view matrix stands on the left.
    matrix44Multiply(viewMatrix, projectionMatrix, viewProjection);
}

// Picks a focus distance from the look target, or else the main character, limits it and smooths
// it over game time. Mode 4 uses fixed values and leaves the smoother alone.
void CameraCore::updateFocus(const CurrentTime& sample) {
    const CameraSettings& s = cameraSettings;
    if (effectiveMode() == 4) {
        focus[0] = 20.0f;
        focus[1] = -100.0f;
        return;
    }
    // This value stands when there is neither a look target nor a character: the farthest focus at
    // first, the last one later on.
    float distance = focusSmoother.stages.empty() ? s.dofMaximumFocusDistance : lastFocus;
    GameObject* character = owner_ ? owner_->mainCharacterObject() : nullptr;
    Matrix34 target;
    float offset[3];
    if (owner_ && owner_->findLookTarget(target, nullptr)) {
        // The scene's look target, unless it lies too far off the view
        // axis: then the last focus stays.
        for (int k = 0; k < 3; ++k) offset[k] = target.m[9 + k] - pose.m[9 + k];
        const float length = vector3Length(offset);
        float view[3] = {-pose.m[6], -pose.m[7], -pose.m[8]};
        vector3Normalize(view);
        // The division turns the dot product into the cosine of the angle to the view axis. A
        // limit of 0.2 accepts targets up to about 78 degrees off it.
        if (length > 0.0f && vector3Dot(offset, view) / length >= kFocusCone) distance = length;
        else distance = lastFocus;
    } else if (character && character->getWorldMatrix(target)) {
        for (int k = 0; k < 3; ++k) offset[k] = target.m[9 + k] - pose.m[9 + k];
        distance = vector3Length(offset);
    }
    distance = std::clamp(distance, s.dofMinimalFocusDistance, s.dofMaximumFocusDistance);
    const float value[3] = {distance, 0.0f, 0.0f};
    if (focusSmoother.stages.empty()) {
        // At least one stage is requested, since an empty smoother would be taken for a new start
        // on each update.
        focusSmoother.setStages(static_cast<std::uint32_t>(std::max(s.dofSmoothCount, 1)), s.dofSmoothStart,
                                s.dofSmoothStep);
        focusSmoother.reset(value, sample.game.time);
    } else {
        smoothVectorTo(focusSmoother, value, sample.game.time);
    }
    // Keeps the limited distance before smoothing, so a later fallback does not lag behind.
    lastFocus = distance;
    focus[0] = focusSmoother.output[0];
    focus[1] = 0.0f;
}

// Upper and lower case are treated alike. A null or unknown name is logged and leaves the effect
// in use unchanged.
bool CameraCore::setEffect(const char* effectName) {
    std::string lowered = effectName ? effectName : "";
    for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (std::uint32_t i = 0; i < 2; ++i)
        if (lowered == kEffectNames[i]) {
            effect = i;
            return true;
        }
    Log& log = engineLog();
    log.error("------------------%s----------------------------------------", name);
    return log.error("Can't set effect: invalid name: possible names is [%s]", "none, crazy");
}

// Called for a new camera mode: the automatic camera forgets its list and the projection is
// rebuilt from the settings in force.
void CameraCore::restart(bool smooth, const CurrentTime& sample) {
    if (autoCamera) autoCamera->restart();
    // A smooth change starts the game views where the camera stands: a view
    // a command left (a stack's last waypoint) stays until the player moves
    // it. A camera that has never taken a pose has nothing to give.
    const float* back = axis(pose, 2);
    if (smooth && cameraServices.startViewsAt && vector3Length(back) > 0.0f)
        cameraServices.startViewsAt(pose, sample.real.time);
    currentFov = -1.0f;
    setProjection(-1.0f);
    // Takes over the new mode at once instead of waiting for the next update.
    pinMode();
}

// Returns the first name that is neither reserved nor a camera waypoint of the scene, or null when
// all can be resolved. The pointer lies inside the stack and is good only as long as the stack is.
// The reserved names are those computePose handles itself.
const char* CameraCore::missingWaypoint(const CameraStack& stack) const {
    for (const CameraStackItem& item : stack.items) {
        bool reserved = false;
        for (const char* name : {"current", "head", "link", "trace"}) reserved |= std::strcmp(item.name, name) == 0;
        if (!reserved && !(owner_ && owner_->findWaypoint(item.name, PoseCamera))) return item.name;
    }
    return nullptr;
}

bool CameraCore::playStack(const CameraStack& stack, bool) {
    // This test must come first, because the blender takes the front item without asking.
    if (stack.items.empty()) return engineLog().error("Camera [%s]: camera stack is empty", name);
    if (!blender.play(stack, pose)) {
        // Nothing plays: a blender left empty must not hold the stack mode.
        if (blender.empty() && (gameCore.flags & kGameFlagCameraOverride)) finishStack();
        return false;
    }
    // The flag is set before the mode is selected, so that the selection can see that a stack is
    // playing.
    gameCore.flags |= kGameFlagCameraOverride;
    reselectCameraMode();
    return true;
}

// The reverse of playStack: the blender is emptied and the flag removed before the mode is
// selected, so that the selection no longer finds a playing stack.
void CameraCore::finishStack() {
    blender.clear();
    gameCore.flags &= ~kGameFlagCameraOverride;
    reselectCameraMode();
}

void CameraCore::stopStack() { finishStack(); }

// The clock restarts and a playing stack ends, since its targets belong to the scene; the
// visibility state is then reset to the owner's areas.
void CameraCore::onScenePopped() {
    time = 0.0;
    finishStack();
    if (owner_) pvs.reset(owner_->pvs);
}

// Maps to a virtual screen of 1024 by 768 whatever the window size. A point at (0.5, 0.5) after
// the division lands at x = 768, y = 192.
void CameraCore::projectToScreen(const float* point, float* screen) const {
    const float p[4] = {point[0], point[1], point[2], 1.0f};
    float q[4];
    for (int col = 0; col < 4; ++col) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += static_cast<double>(p[k]) * viewProjection[k * 4 + col];
        q[col] = static_cast<float>(sum);
    }
    // The absolute value keeps a point behind the camera on its own side, and the lower limit
    // avoids a division by zero.
    const float w = std::fabs(q[3]) > 1e-6f ? std::fabs(q[3]) : 1e-6f;
    // Screen y grows downwards, as screenRay reads it.
    screen[0] = (q[0] / w + 1.0f) * 512.0f;
    screen[1] = (1.0f - q[1] / w) * 384.0f;
    // A point behind the camera is pushed outward from the centre, so it cannot be taken for a
    // visible one: x = 600 becomes 20600.
    if (q[3] <= 0.0f) {
        screen[0] += screen[0] < 512.0f ? -kOffScreen : kOffScreen;
        screen[1] += screen[1] < 384.0f ? -kOffScreen : kOffScreen;
    }
}

// The inverse of projectToScreen for the steady projection. The centre (512, 384) gives local (0,
// 0, -1), which is the view axis; dividing by the two factors undoes the field of view.
void CameraCore::screenRay(float x, float y, float* direction) const {
    const float local[3] = {(x / 512.0f - 1.0f) / horizontalFactor, (1.0f - y / 384.0f) / verticalFactor, -1.0f};
    for (int k = 0; k < 3; ++k)
        direction[k] = local[0] * pose.m[k] + local[1] * pose.m[3 + k] + local[2] * pose.m[6 + k];
    vector3Normalize(direction);
}

// A model is visible as soon as one of its elements touches the frustum, so a model without
// elements is not. Other objects are tested as a single point.
bool CameraCore::isObjectVisible(GameObject* object) const {
    if (!object) return false;
    if (object->getType() == ObjectModel) {
        const auto& elements = static_cast<const Model*>(object)->elements;
        return std::any_of(elements.begin(), elements.end(), [this](const ModelElement& element) {
            return frustum.intersects(element.bounds());
        });
    }
    Matrix34 world;
    if (!object->getWorldMatrix(world)) return false;
    IntersectionSphere point;
    point.setFromSize(world, 0.0f);
    return frustum.intersects(point);
}

// Besides answering, this records the nearest visible item in hover, which raiseEvents then
// reports. The index limit of 0xFF is there because the index has to fit into eight bits.
bool CameraCore::isObjectVisible(std::int32_t itemIndex, Model* model) {
    if (!model || itemIndex < 0 || itemIndex > 0xFF || static_cast<std::size_t>(itemIndex) >= model->actionItems.size())
        return false;
    const float* spot = model->actionItems[static_cast<std::size_t>(itemIndex)].spot;
    IntersectionSphere point;
    Matrix34 at = matrix34Identity();
    for (int k = 0; k < 3; ++k) at.m[9 + k] = spot[k];
    point.setFromSize(at, 0.05f);
    if (!frustum.intersects(point)) return false;
    float offset[3];
    for (int k = 0; k < 3; ++k) offset[k] = spot[k] - pose.m[9 + k];
    // The squared distance is enough for comparing, and hoverDistance holds the same kind of
    // value.
    const float distance = vector3Dot(offset, offset);
    if (!hover || distance < hoverDistance) {
        // The model's id takes the low 24 bits and the item index the top 8: item 2 of model 0x12
        // gives 0x02000012.
        hover = (model->id & 0xFFFFFFu) | (static_cast<std::uint32_t>(itemIndex) << 24);
        hoverDistance = distance;
    }
    return true;
}

// Measures to the near side of a sphere around the object, not to its origin. With a distance of
// 60, a radius of 15 and a limit of 50 the object counts as near, because 45 is less than 50.
// Types other than models and particles are refused.
bool CameraCore::isWithinDistance(GameObject* object) const {
    if (!object || (object->getType() != ObjectModel && object->getType() != ObjectParticle)) return false;
    Matrix34 world;
    if (!object->getWorldMatrix(world)) return false;
    // The radius reaches the farthest corner of the model's element boxes.
    float radius = 0.0f;
    if (object->getType() == ObjectModel)
        for (const ModelElement& element : static_cast<const Model*>(object)->elements) {
            const IntersectionOBBox& box = element.bounds();
            float offset[3];
            for (int k = 0; k < 3; ++k) offset[k] = box.box.matrix.m[9 + k] - world.m[9 + k];
            // The distance to the box's centre plus the box's own radius covers its corners
            // however it is turned.
            radius = std::max(radius, vector3Length(offset) + box.radius());
        }
    float offset[3];
    for (int k = 0; k < 3; ++k) offset[k] = world.m[9 + k] - pose.m[9 + k];
    return vector3Length(offset) - radius < gameCore.renderParameters[12];
}

// Converts a world plane into clip space for the current view, so it must be set again when the
// camera has moved. Point (0, 2, 0) with normal (0, 1, 0) gives the plane (0, 1, 0, -2).
void CameraCore::setClipPlane(const float* point, const float* normal) {
    const float plane[4] = {normal[0], normal[1], normal[2], -vector3Dot(normal, point)};
    float inverse[16];
    // A combined matrix without an inverse cannot carry the plane over, and the earlier plane is
    // switched off as well.
    if (!matrix44Inverse(viewProjection, inverse)) {
        clipPlaneSet = false;
        return;
    }
    // Planes go through the inverse transpose: row j of the inverse.
    for (int j = 0; j < 4; ++j) {
        double sum = 0.0;
        for (int k = 0; k < 4; ++k) sum += static_cast<double>(plane[k]) * inverse[j * 4 + k];
        clipPlane[j] = static_cast<float>(sum);
    }
    clipPlaneSet = true;
}

// Stores the plane in the shared mirror target and asks for a reflection; renderMirror does the
// drawing later.
void CameraCore::setMirrorPlane(const float* point, const float* normal) {
    ProcMirror* mirror = gameCore.render ? gameCore.render->mirrorTarget() : nullptr;
    if (!mirror) return;
    std::memcpy(mirror->mirrorPoint, point, sizeof(mirror->mirrorPoint));
    std::memcpy(mirror->mirrorNormal, normal, sizeof(mirror->mirrorNormal));
    mirror->renderRequested = true;
}

bool CameraCore::renderMirror() {
    RenderCore* render = gameCore.render;
    ProcMirror* mirror = render ? render->mirrorTarget() : nullptr;
    if (!mirror) return false;
    // Without a user clip plane what lies behind the mirror would show in
    // it: such a device draws no reflection (the water takes the sky).
    if (!render->userClipPlanes()) {
        // Both marks are cleared so that neither an open request nor an old reflection stays
        // behind.
        mirror->renderRequested = false;
        mirror->rendered = false;
        return false;
    }
    return mirror->renderReflection(this);
}

void CameraCore::renderFrame(std::uint32_t renderMode) {
    RenderCore* render = gameCore.render;
    if (!render) return;
    const std::int32_t index = RenderCore::stateIndex();
    // This check applies when the camera follows the game. A caller that names a render mode gets
    // its pass in any state.
    if (renderMode == kCameraModeFollow && !RenderCore::drawsScene(index)) return;
    render->renderObjectPass(renderMode == kCameraModeFollow ? mode : renderMode, index);
}

void CameraCore::resetFrameState() {
    RenderCore* render = gameCore.render;
    if (!render) return;
    render->shaders().resetPass();
    // The flag belongs to the renderer and is shared, so the earlier value is put back instead of
    // a plain false.
    const bool saved = render->secondaryPass;
    render->secondaryPass = true;
    render->renderContextsShaderPass();
    render->secondaryPass = saved;
}

void CameraCore::updateFrustum() { updateFrustumRange(cameraSettings.clipNear, cameraSettings.clipFar); }

// Changes the frustum but not the drawing matrices. The range stays until updateFrustum or a
// rebuild in setProjection brings back the one from the settings.
void CameraCore::updateFrustumRange(float nearDistance, float farDistance) {
    const float verticalAngle = static_cast<float>(2.0 * std::atan(1.0 / verticalFactor) * 180.0 / kPi);
    frustum.setPerspective(currentFov, verticalAngle, nearDistance, farDistance);
    frustum.setTransform(viewTransform, pose);
}

// The order and sizes of the fields are the record's format, and read must follow them exactly.
// The first field that fails ends the writing.
std::int32_t CameraCore::write(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, s.write(name, sizeof(name)))) return total;
    if (writeFloats(s, viewTransform.m, 12, total) < 0 || writeFloats(s, pose.m, 12, total) < 0 ||
        writeFloats(s, viewMatrix, 16, total) < 0 || writeFloats(s, worldMatrix, 16, total) < 0 ||
        writeFloats(s, projectionMatrix, 16, total) < 0 || writeFloats(s, viewProjection, 16, total) < 0)
        return total;
    if (!addField(total, writeU32(s, effect))) return total;
    if (!addField(total, box.write(s)) || !addField(total, sphere.write(s)) || !addField(total, frustum.write(s)))
        return total;
    if (!addField(total, writeU32(s, hover)) || !addField(total, writeU32(s, previousHover))) return total;
    if (!addField(total, writeF32(s, sphereRadius)) || !addField(total, writeF32(s, boxHeight)) ||
        !addField(total, writeF32(s, boxWidth)))
        return total;
    if (!addField(total, blender.write(s))) return total;
    if (!addField(total, autoCamera->write(s))) return total;
    if (!addField(total, pvs.write(s))) return total;
    if (!addField(total, writeU32(s, mode))) return total;
    addField(total, writeU32(s, lastMappedMode));
    return total;
}

std::int32_t CameraCore::read(DataStream& s) {
    std::int32_t total = 0;
    if (!addField(total, readExact(s, name, sizeof(name)))) return total;
    // The name is read as raw bytes, which need not end in a zero.
    name[sizeof(name) - 1] = 0;
    // The saved projection goes to a side buffer, because the rebuild at the end would overwrite
    // it.
    float scratch[16];
    if (readFloats(s, viewTransform.m, 12, total) < 0 || readFloats(s, pose.m, 12, total) < 0 ||
        readFloats(s, viewMatrix, 16, total) < 0 || readFloats(s, worldMatrix, 16, total) < 0 ||
        readFloats(s, scratch, 16, total) < 0 || readFloats(s, viewProjection, 16, total) < 0)
        return total;
    if (!addField(total, readU32(s, effect))) return total;
    // A value beyond the known effects is replaced, as the effect selects a branch in applyPose.
    if (effect > CameraEffectCrazy) effect = CameraEffectNone;
    if (!addField(total, box.read(s)) || !addField(total, sphere.read(s)) || !addField(total, frustum.read(s)))
        return total;
    if (!addField(total, readU32(s, hover)) || !addField(total, readU32(s, previousHover))) return total;
    if (!addField(total, readF32(s, sphereRadius)) || !addField(total, readF32(s, boxHeight)) ||
        !addField(total, readF32(s, boxWidth)))
        return total;
    if (!addField(total, blender.read(s))) return total;
    if (!addField(total, autoCamera->read(s))) return total;
    // Checked against the scene's areas by the scene's read, which reads
    // those after its cameras.
    if (!addField(total, pvs.read(s))) return total;
    if (!addField(total, readU32(s, mode))) return total;
    if (!addField(total, readU32(s, lastMappedMode))) return total;
    // The projection is rebuilt from the settings, not taken from the save.
    currentFov = -1.0f;
    setProjection(-1.0f);
    // The effect's matrix depends on the moment it was made, so the saved one is kept until the
    // next applyPose.
    if (effect == CameraEffectCrazy) std::memcpy(projectionMatrix, scratch, sizeof(projectionMatrix));
    return total;
}

// ---- CameraBlender

namespace {

// The still-frame item laid over the view by a cross-fade, and the texture
// it shows: the screenshot target, holding the last frame before the cut.
const char* const kCrossFadeItem = "camera_blend";
// The same name is used for drawing the last frame and for creating the overlay, which is how the
// overlay finds that frame.
const char* const kScreenShotTexture = "procsavescreenshot";

// Null without a renderer, so callers have to test the result.
StillFrameData* stillFrameData() { return gameCore.render ? &gameCore.render->stillFrames().data : nullptr; }

// Draws the view as it stands, before the cut, into the screenshot target.
void keepLastFrame() {
    RenderCore* render = gameCore.render;
    // The cast gives null when the texture of that name is of another type, and no frame is kept
    // then.
    auto* target = render ? dynamic_cast<ProcScreenShotExport*>(render->textures.findOrCreate(kScreenShotTexture, 6, true))
                          : nullptr;
    if (target && target->texture) target->renderFrame();
}

void removeCrossFadeOverlay() {
    // The overlay is found by its fixed name, so removing it twice does no harm.
    if (StillFrameData* frames = stillFrameData())
        if (StillFrameScriptDataItem* overlay = frames->find(kCrossFadeItem)) frames->deleteObject(overlay);
}

// The fade time of an item's start (0 for a cross-fade, which cuts).
float fadeIn(const CameraStackItem& item) { return item.crossFade ? 0.0f : item.blendTime; }
// Zero stands for "not set" and means a coefficient of 1.
float curveOf(const CameraStackItem& item) { return item.curve == 0.0f ? 1.0f : item.curve; }

}  // namespace

bool CameraBlender::play(const CameraStack& stack, const Matrix34& startPose) {
    // Every item's envelope is tried first: a stack with an item whose
    // timing cannot be set (a negative or non-finite time, a curve outside
    // its range) is not played at all, so that no stack runs without end.
    for (std::size_t i = 0; i < stack.items.size(); ++i) {
        CameraBlendEntry trial;
        if (!setEnvelope(trial, 0.0, stack.items[i], i + 1 < stack.items.size() ? &stack.items[i + 1] : nullptr))
            return engineLog().error("Camera [%s]: can't set the envelope of stack item %u [%s]", owner_.name,
                                     static_cast<unsigned>(i), stack.items[i].name);
    }
    // The first fade starts from this pose: the caller's when idle, or where the camera stands
    // when a stack is already playing.
    base = entries.empty() ? startPose : owner_.pose;
    current = base;
    const CameraStackItem& first = stack.items.front();
    if (!entries.empty()) {
        // A blending start fades out of the newest live entry; otherwise
        // the new stack cuts in.
        auto newest = std::find_if(entries.rbegin(), entries.rend(), [](const CameraBlendEntry& e) { return e.alive; });
        if (fadeIn(first) > 0.0f && newest != entries.rend()) {
            // The entry is copied because clear destroys the list it lives in. Its new end starts
            // now and lasts as long as the first item's fade, so the old view goes out while the
            // new one comes in.
            CameraBlendEntry kept = *newest;
            kept.envelope.setEnd(0.0, fadeIn(first));
            clear();
            entries.push_back(kept);
        } else {
            clear();
        }
    }
    for (std::size_t i = 0; i < stack.items.size(); ++i)
        append(stack.items[i], i + 1 < stack.items.size() ? &stack.items[i + 1] : nullptr);
    return !entries.empty();
}

// Sets rise, hold and fall on one time line. From start 0, a blend of 1 and a hold of 3 put the
// end at 4; a following item with a blend of 2 makes the fall last 2. The last item has no
// successor and falls without a fade.
bool CameraBlender::setEnvelope(CameraBlendEntry& entry, double start, const CameraStackItem& item,
                                const CameraStackItem* next) {
    BlenderHeader& envelope = entry.envelope;
    envelope.setLow(0.0f);
    envelope.setHigh(1.0f);
    envelope.coefficient = curveOf(item);
    // Written as a negated comparison so that a hold that is not a number fails too.
    if (!(item.hold >= 0.0f) || !std::isfinite(item.hold) || !envelope.setStart(start, fadeIn(item))) return false;
    // Switched between the two calls: the coefficient is the item's own curve for the start and
    // the next item's curve for the end.
    if (next) envelope.coefficient = curveOf(*next);
    const double end = start + fadeIn(item) + item.hold;
    return std::isfinite(end) && envelope.setEnd(end, next ? fadeIn(*next) : 0.0f);
}

// Puts an item behind the newest entry. An item whose envelope cannot be set is logged and left
// out.
void CameraBlender::append(const CameraStackItem& item, const CameraStackItem* next) {
    CameraBlendEntry entry;
    entry.item = item;
    double start = 0.0;
    if (!entries.empty()) {
        const BlenderHeader& newest = entries.back().envelope;
        // The new entry begins when the previous one starts to end. An end time of 5 with 2
        // already elapsed gives a start of 3; an end that has passed gives 0.
        if (newest.endTime >= 0.0) start = std::max(0.0, newest.endTime - newest.elapsed);
    }
    if (!setEnvelope(entry, start, item, next)) {
        engineLog().error("Camera [%s]: can't set the envelope of stack item [%s]", owner_.name, item.name);
        return;
    }
    entry.envelope.run();
    if (item.crossFade) {
        // The overlay shows fully at the cut and fades out over the blend.
        BlenderHeader& fade = entry.crossFade.envelope;
        fade.setLow(0.0f);
        fade.setHigh(1.0f);
        fade.coefficient = 1.0f;
        // The rise takes no time and the fall starts at the cut, so the old picture covers the new
        // view at first. The item name is filled in on success alone, and the other methods read
        // it as "this entry has a cross-fade".
        if (fade.setStart(start, 0.0) && fade.setEnd(start, item.blendTime) && fade.run()) {
            std::strncpy(entry.crossFade.item, kCrossFadeItem, sizeof(entry.crossFade.item) - 1);
            keepLastFrame();
        }
    }
    entry.curve[2] = curveOf(item);
    // The camera's present pose stands in until computePose has succeeded once.
    entry.pose = owner_.pose;
    entries.push_back(entry);
}

void CameraBlender::clear() {
    // The overlay must go before the entries do, because they hold the record that it exists.
    if (std::any_of(entries.begin(), entries.end(), [](const CameraBlendEntry& e) { return e.crossFade.item[0]; }))
        removeCrossFadeOverlay();
    // Swapping with an empty vector gives back the memory as well, which a plain clear would not
    // do.
    std::vector<CameraBlendEntry>().swap(entries);
}

// Creates the overlay when it is first needed, dims it with the fade, and deletes it at the end.
// While the entry is not yet alive the fade runs on but nothing is drawn.
void CameraBlender::updateCrossFade(CameraBlendEntry& entry, const CurrentTime& time) {
    BlenderHeader& fade = entry.crossFade.envelope;
    fade.update(time);
    StillFrameData* frames = stillFrameData();
    StillFrameScriptDataItem* overlay = frames ? frames->find(kCrossFadeItem) : nullptr;
    if (!fade.enabled || !entry.alive) {
        if (!fade.enabled) {
            if (overlay) frames->deleteObject(overlay);
            // An empty name keeps update from coming back here for a fade that is over.
            entry.crossFade.item[0] = 0;
        }
        return;
    }
    if (!overlay && frames) overlay = frames->create(kCrossFadeItem, kScreenShotTexture, 0.0f, 0.0f, 1024.0f, 768.0f);
    if (!overlay) return;
    const float level = fade.level;
    // Colour and opacity sink together: level 1 gives 0.5 with an alpha of 1, and level 0.5 gives
    // 0.25 with an alpha of 0.5.
    for (int i = 0; i < 3; ++i) overlay->color[i] = 0.5f * level;
    overlay->color[3] = level;
}

// Marks the entry as over; the entry itself is removed in update, so the list does not change
// while it is being walked.
void CameraBlender::stopEntry(CameraBlendEntry& entry) {
    if (entry.ended) {
        engineLog().error("Camera item [%s] already stopped. Can't stop twice", entry.item.name);
        return;
    }
    entry.alive = false;
    entry.ended = true;
}

// Advances all entries, drops the finished ones from the front and blends what is left. False
// means that no entry remains, which takePose reads as the end of the stack.
bool CameraBlender::update(const CurrentTime& time, Matrix34& out, float& fovFactor) {
    if (entries.empty()) return engineLog().error("INVALID CAMERA BLENDER STATE: STACK IS EMPTY AT UPDATE START");
    for (CameraBlendEntry& entry : entries) {
        // A live entry's envelope is switched off only by its own end.
        if (entry.alive && !entry.envelope.enabled) {
            engineLog().error("Camera [%s] must be stopped when stack blender disabled", owner_.name);
            stopEntry(entry);
            continue;
        }
        // Waiting entries are advanced as well, since their start lies in the future of their own
        // envelope.
        if (!entry.envelope.update(time)) engineLog().error("Camera [%s] blender not updated correctly", owner_.name);
        if (entry.alive && !entry.envelope.enabled) {
            stopEntry(entry);
            continue;
        }
        // An entry comes alive once its level has left zero, which is also when its pose is first
        // needed.
        if (!entry.alive && entry.envelope.level != 0.0f) entry.alive = true;
        if (entry.crossFade.item[0]) updateCrossFade(entry, time);
        // Without CameraItemFollow the pose is computed once and then frozen. An attempt that
        // fails leaves started unset and is repeated on the next update.
        if (entry.alive && (!entry.started || (entry.item.flags & CameraItemFollow))) computePose(entry);
    }
    // Entries that have run their course leave the front.
    while (!entries.empty() && (entries.front().ended || !entries.front().envelope.enabled)) {
        if (entries.front().crossFade.item[0]) removeCrossFadeOverlay();
        entries.erase(entries.begin());
    }
    if (entries.empty()) return false;

    const CameraBlendEntry& first = entries[0];
    // With a single live entry the blend runs from the base pose to that entry, and its level is
    // the weight.
    if (entries.size() == 1 || !entries[1].alive) {
        const float level = first.alive ? first.envelope.level : 0.0f;
        blendTransforms(base, first.pose, out, level);
        // The factor starts from 1, which is no change: level 0.5 with a result of 1.5 gives 1.25.
        fovFactor = 1.0f + level * (first.result[0] - 1.0f);
    } else {
        const CameraBlendEntry& second = entries[1];
        // With two live entries the level of the second alone sets the weights, so they add up to
        // 1. At level 0.25, results of 1 and 2 give 1.25.
        const float level = second.envelope.level;
        blendTransforms(first.pose, second.pose, out, level);
        fovFactor = level * second.result[0] + (1.0f - level) * first.result[0];
    }
    current = out;
    return true;
}

namespace {

// A target point; false (logged) when its object or bone is missing. A
// missing bone is dropped, so later frames use the object.
bool resolveTarget(Scene* scene, CameraTarget& target, const Matrix34& pose, float* out) {
    // Without an object the target lies straight ahead and the value is its distance: from the
    // origin with identity axes, 5 gives (0, 0, -5).
    if (!target.object[0]) {
        for (int k = 0; k < 3; ++k) out[k] = pose.m[9 + k] - pose.m[6 + k] * target.value;
        return true;
    }
    Matrix34 found;
    bool boneMissing = false;
    if (!entityPose(scene, target.object, target.bone, found, boneMissing)) {
        if (boneMissing) {
            engineLog().error("Camera target: Can't find bone [%s] in model [%s]", target.bone, target.object);
            engineLog().error("Remove bone link from this camera target");
            std::memset(target.bone, 0, sizeof(target.bone));
            return false;
        }
        return engineLog().error("Expected object name for camera target");
    }
    for (int k = 0; k < 3; ++k) out[k] = found.m[9 + k];
    // For a named object the same value is a height above its origin or bone instead.
    out[1] += target.value;
    return true;
}

}  // namespace

// Takes a starting pose by the item's name and then applies rotation, twist, pan, zoom, target and
// shake, each step working on the result of the one before. A false result leaves the entry's pose
// and started flag as they were.
bool CameraBlender::computePose(CameraBlendEntry& entry) {
    CameraStackItem& item = entry.item;
    Scene* scene = owner_.owner();
    Matrix34 p = owner_.pose;
    const bool firstFrame = !entry.started;
    if (std::strcmp(item.name, "current") == 0) {
        p = owner_.pose;
    } else if (std::strcmp(item.name, "head") == 0) {
        GameObject* character = scene ? scene->mainCharacterObject() : nullptr;
        if (!character) return false;
        // The smoothed eye view; the character's own pose without an input
        // core.
        if (!(cameraServices.smoothedView && cameraServices.smoothedView(CurrentTime(-1.0).real.time, p)) &&
            !character->getWorldMatrix(p))
            return false;
    } else if (std::strcmp(item.name, "link") == 0 || std::strcmp(item.name, "trace") == 0) {
        // Both names start from the camera's present pose, and an item with a target takes the
        // pose of that object or bone instead.
        if (item.flags & CameraItemTarget) {
            bool boneMissing = false;
            if (!entityPose(scene, item.target.object, item.target.bone, p, boneMissing))
                return engineLog().error("Expected object name for camera target");
        }
        // The first letter is enough to tell the two apart, as no other name reaches this branch.
        // A trace is turned to its centre on the first frame and not again.
        if (item.name[0] == 't' && firstFrame && (item.flags & CameraItemCenter)) {
            float centre[3];
            if (!resolveTarget(scene, item.center, p, centre)) return false;
            const float up[3] = {0.0f, 1.0f, 0.0f};
            cameraLookAt(p, centre, up);
        }
    } else {
        const Y3Pose* waypoint = scene ? scene->findWaypoint(item.name, PoseCamera) : nullptr;
        if (!waypoint) return engineLog().error("Can't find camera with name [%s]", item.name);
        p = cameraPoseOfWaypoint(waypoint->pose);
    }
    entry.previousBasePose = entry.basePose;
    entry.basePose = p;
    // With unit axes, the pan and zoom amounts below are true distances.
    normalizeAxes(p);

    if (item.flags & CameraItemRotation) {
        // Without a centre the camera turns on the spot; with one it circles that point.
        float centre[3] = {p.m[9], p.m[10], p.m[11]};
        if ((item.flags & CameraItemCenter) && !resolveTarget(scene, item.center, p, centre)) return false;
        const float second[3] = {p.m[3], p.m[4], p.m[5]};
        rotatePose(p, second, item.rotation[0], centre);
        // Read after the first turn, so the second turn goes about the axis as already rotated.
        const float first[3] = {p.m[0], p.m[1], p.m[2]};
        rotatePose(p, first, -item.rotation[1], centre);
    }
    if (item.flags & CameraItemTwist) {
        const float third[3] = {p.m[6], p.m[7], p.m[8]};
        // The centre is the pose's own position, so the offset is zero and the camera only rolls.
        rotatePose(p, third, item.twist, &p.m[9]);
    }
    if (item.flags & CameraItemPan)
        for (int k = 0; k < 3; ++k) p.m[9 + k] += p.m[k] * item.pan[0] + p.m[3 + k] * item.pan[1];
    if (item.flags & CameraItemZoom)
        for (int k = 0; k < 3; ++k) p.m[9 + k] -= p.m[6 + k] * item.zoom;
    // A factor for the field of view, where 1 means no change: an item value of 0.5 gives 1.5.
    entry.result[0] = (item.flags & CameraItemFov) ? 1.0f + item.fov : 1.0f;
    entry.result[1] = item.twist;
    entry.result[2] = item.zoom;
    entry.lookTarget = (item.flags & CameraItemTarget) != 0;
    if (entry.lookTarget) {
        float target[3];
        if (!resolveTarget(scene, item.target, p, target)) return false;
        // The pose's own up axis is passed on, so a twist applied above is kept while the camera
        // turns to the target.
        const float up[3] = {p.m[3], p.m[4], p.m[5]};
        cameraLookAt(p, target, up);
        entry.targetPose = p;
    }
    for (int k = 0; k < 3; ++k) {
        if (!(item.shakeAxes & (1u << k))) continue;
        // A random draw of 0.75 gives half of the item's amount. The turn is about the camera's
        // own position, so shaking changes the direction and not the place.
        const float angle = static_cast<float>(2.0 * MersenneTwister::nextDouble() - 1.0) * item.shake[k][0];
        const float direction[3] = {p.m[3 * k], p.m[3 * k + 1], p.m[3 * k + 2]};
        const float centre[3] = {p.m[9], p.m[10], p.m[11]};
        rotatePose(p, direction, angle, centre);
    }
    entry.pose = p;
    // Set after all steps that can fail, as update relies on it to know that a usable pose exists.
    entry.started = true;
    // Once per entry, the game's own views are started at this pose, so that they can carry on
    // from it.
    if (firstFrame && (item.flags & CameraItemSnap) && cameraServices.startViewsAt)
        cameraServices.startViewsAt(p, CurrentTime(-1.0).real.time);
    return true;
}

namespace {

// The raw size of a cross-fade block in the entry record.
constexpr std::int32_t kCrossFadeEnvelopeSize = 96;

// Fills the envelope up to a fixed block size, so the size of the block does not depend on the
// size of the envelope's own record.
std::int32_t writeEnvelopeBlock(DataStream& s, const BlenderHeader& envelope) {
    std::int32_t total = 0;
    if (!addField(total, envelope.write(s))) return total;
    const std::uint8_t pad[kCrossFadeEnvelopeSize - BlenderHeader::kRecordSize] = {};
    addField(total, s.write(pad, sizeof(pad)));
    return total;
}

std::int32_t readEnvelopeBlock(DataStream& s, BlenderHeader& envelope) {
    std::int32_t total = 0;
    if (!addField(total, envelope.read(s))) return total;
    std::uint8_t pad[kCrossFadeEnvelopeSize - BlenderHeader::kRecordSize];
    // The padding is read and thrown away to bring the stream to the next field.
    addField(total, readExact(s, pad, sizeof(pad)));
    return total;
}

// alive, cross-fade (96 + 128), u32, item, envelope, 16, 12, 1, 4 poses.
constexpr std::int32_t kEntryRecordSize = 1 + 224 + 4 + 724 + BlenderHeader::kRecordSize + 16 + 12 + 1 + 4 * 48;

}  // namespace

// The two blender poses and a count come first, then one record of fixed size per entry. A change
// to these fields has to be made in read and in kEntryRecordSize too.
std::int32_t CameraBlender::write(DataStream& s) const {
    std::int32_t total = 0;
    if (writeFloats(s, current.m, 12, total) < 0 || writeFloats(s, base.m, 12, total) < 0) return total;
    if (!addField(total, writeU32(s, static_cast<std::uint32_t>(entries.size())))) return total;
    for (const CameraBlendEntry& e : entries) {
        if (!addField(total, writeU8(s, e.alive ? 1 : 0))) return total;
        if (!addField(total, writeEnvelopeBlock(s, e.crossFade.envelope))) return total;
        if (!addField(total, s.write(e.crossFade.item, sizeof(e.crossFade.item)))) return total;
        // The entry's state: bit 0 started, bit 1 ended.
        if (!addField(total, writeU32(s, (e.started ? 1u : 0u) | (e.ended ? 2u : 0u)))) return total;
        // The item goes out as raw memory, so its layout is part of the format and its size must
        // agree with the 724 in kEntryRecordSize.
        if (!addField(total, s.write(&e.item, sizeof(e.item)))) return total;
        if (!addField(total, e.envelope.write(s))) return total;
        if (writeFloats(s, e.curve, 4, total) < 0 || writeFloats(s, e.result, 3, total) < 0) return total;
        if (!addField(total, writeU8(s, e.lookTarget ? 1 : 0))) return total;
        for (const Matrix34* m : {&e.targetPose, &e.basePose, &e.previousBasePose, &e.pose})
            if (writeFloats(s, m->m, 12, total) < 0) return total;
    }
    return total;
}

// Loads into a separate list and swaps it in at the end, so a record that breaks off does not
// disturb the entries now in use. The current and base poses are replaced earlier.
std::int32_t CameraBlender::read(DataStream& s) {
    std::int32_t total = 0;
    if (readFloats(s, current.m, 12, total) < 0 || readFloats(s, base.m, 12, total) < 0) return total;
    std::uint32_t count = 0;
    if (!addField(total, readU32(s, count))) return total;
    // The count is compared with what the remaining bytes can hold before memory is reserved for
    // it, so a damaged count cannot cause a huge allocation.
    if (count > static_cast<std::uint32_t>(bytesLeft(s) / kEntryRecordSize)) {
        engineLog().error("Camera [%s]: blender record holds %u entries, but only %i bytes follow", owner_.name,
                          count, bytesLeft(s));
        return -1;
    }
    std::vector<CameraBlendEntry> loaded(count);
    for (CameraBlendEntry& e : loaded) {
        std::uint8_t flag = 0;
        std::uint32_t state = 0;
        if (!addField(total, readU8(s, flag))) return total;
        e.alive = flag != 0;
        if (!addField(total, readEnvelopeBlock(s, e.crossFade.envelope))) return total;
        if (!addField(total, readExact(s, e.crossFade.item, sizeof(e.crossFade.item)))) return total;
        // Texts come in as raw bytes, so a terminator is forced into the last place of this one
        // and of those in the item below.
        e.crossFade.item[127] = 0;
        if (!addField(total, readU32(s, state))) return total;
        e.started = (state & 1u) != 0;
        e.ended = (state & 2u) != 0;
        if (!addField(total, readExact(s, &e.item, sizeof(e.item)))) return total;
        e.item.name[127] = 0;
        e.item.target.object[127] = e.item.target.bone[127] = 0;
        e.item.center.object[127] = e.item.center.bone[127] = 0;
        if (!addField(total, e.envelope.read(s))) return total;
        if (readFloats(s, e.curve, 4, total) < 0 || readFloats(s, e.result, 3, total) < 0) return total;
        if (!addField(total, readU8(s, flag))) return total;
        e.lookTarget = flag != 0;
        for (Matrix34* m : {&e.targetPose, &e.basePose, &e.previousBasePose, &e.pose})
            if (readFloats(s, m->m, 12, total) < 0) return total;
    }
    entries.swap(loaded);
    return total;
}
