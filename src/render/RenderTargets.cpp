// The render core's allocation of its render targets by the video options.
#include "render/RenderTargets.h"

#include "app/GameCore.h"
#include "foundation/Log.h"
#include "foundation/TimeCore.h"
#include "effects/Y3Sky.h"
#include "render/ProcRenderTarget.h"
#include "render/RenderCore.h"
#include "render/RenderSettings.h"
#include "render/VideoCore.h"
#include "render/VideoSetup.h"
#include "scene/CameraCore.h"
#include "scene/Scene.h"
#include "ui/StillFrameData.h"

namespace {

// The flag word of the targets' links: bulk load, no mip filter,
// uncompressed.
constexpr std::uint32_t kTargetLinkFlags = 0x100300;

ProcRenderTarget* targetOf(const TextureLink& link) { return dynamic_cast<ProcRenderTarget*>(link.handler()); }

// Gives the target of name its size; a target already created at another
// size is created anew.
void sizeTarget(TextureLibrary& library, const char* name, std::int32_t width, std::int32_t height) {
    // The lookup is test-only, so a name the library lacks adds nothing to it.
    auto* target = dynamic_cast<ProcRenderTarget*>(library.findOrCreate(name, 6, true));
    if (!target || (target->width == width && target->height == height)) return;
    target->width = width;
    target->height = height;
    // A target without a texture only takes the new numbers; one that has a texture must drop and
    // rebuild it to get them.
    if (target->texture) {
        target->unload();
        target->load();
    }
}

// Attaches link unless it holds its handler already; logs message on
// failure.
bool attach(TextureLink& link, const char* message, bool systemError = false) {
    // A link that is already attached is left alone, so the allocation can run again after an
    // option changes without attaching its targets twice.
    if (link.handler()) return true;
    if (link.allocateDefault(kTargetLinkFlags, false)) return true;
    if (systemError)
        engineLog().systemError("%s", message);
    else
        engineLog().error("%s", message);
    return false;
}

}  // namespace

// Gathers references to the ten built-in links, so attaching or releasing through the result acts
// on the render core's own links. The values fill the struct by position and must keep the order
// of its fields; each name must be present, as find's result is dereferenced at once.
RenderTargetLinks RenderCore::targetLinks() {
    const auto link = [this](const char* name) -> TextureLink& { return *builtinTextures.find(name); };
    return {link("ProcHDR1"),    link("ProcHDR2"),       link("ProcHDR3"),    link("ProcHDR4"),
            link("ProcHDR5"),    link("ProcPoissonDOF"), link("ProcSHADOW1"), link("ProcSHADOW2"),
            link("ProcMirror"), link("procsavescreenshot")};
}

void RenderTargetLinks::releaseAll() {
    // The fields are listed by hand: a link added to the struct must be added here to be released.
    for (TextureLink* link : {&hdr1, &hdr2, &hdr3, &hdr4, &hdr5, &poissonDof, &shadow1, &shadow2, &mirror, &screenshot})
        link->release(false);
}

bool RenderCore::depthOfFieldWanted(const VideoSetup& mode) {
    return mode.pp_depth == 1 && mode.details != 0 && !(gameCore.video && gameCore.video->depthOfFieldVeto);
}

// Attaches the targets of bloom and depth of field, or releases those of an effect that is off.
// The back buffer copy comes first because both effects need it and the later sizes derive from
// it; if it fails, the call ends before the other links are touched.
bool RenderCore::allocateHDRTargets() {
    const VideoSetup& mode = textureEnvironment().videoSetup();
    RenderTargetLinks links = targetLinks();
    const bool bloom = mode.pp_bloom == 1 && mode.details != 0;
    const bool dof = depthOfFieldWanted(mode);
    bool result = true;
    std::int32_t width = 0, height = 0;
    if (bloom || dof) {
        if (backBufferSize(width, height)) {
            width = shiftedSize(width, renderSettings.hdrBackBufferDownscalePower);
            height = shiftedSize(height, renderSettings.hdrBackBufferDownscalePower);
            sizeTarget(textures, "prochdr3", width, height);
        }
        if (!attach(links.hdr3, "Fail initialize texture HDR-AA-BB", true)) return false;
        if (ProcRenderTarget* copy = targetOf(links.hdr3)) {
            copy->draws = false;
            // The later targets are sized from the copy itself, so they still get a size when
            // backBufferSize failed and no new one was computed.
            width = copy->width;
            height = copy->height;
        }
    }
    if (dof) {
        const std::int32_t power = renderSettings.hdrDepthDownscalePower;
        sizeTarget(textures, "prochdr1", shiftedSize(width, power), shiftedSize(height, power));
        sizeTarget(textures, "prochdr2", shiftedSize(width, power), shiftedSize(height, power));
        sizeTarget(textures, "procpoissondof", width, height);
        // The chain stops at the first failure, and then all three links are released, since the
        // effect needs the whole set. Bloom is still tried.
        const bool attached = attach(links.hdr1, "Fail initialize texture HDRA") &&
                              attach(links.hdr2, "Fail initialize texture HDRB") &&
                              attach(links.poissonDof, "Fail initialize texture HDRDEPTH");
        if (!attached) {
            links.hdr1.release(false);
            links.hdr2.release(false);
            links.poissonDof.release(false);
            result = false;
        }
    } else {
        links.hdr1.release(false);
        links.hdr2.release(false);
        links.poissonDof.release(false);
    }
    if (bloom) {
        const std::int32_t power = renderSettings.hdrBloomDownsamplePower;
        // Width and height are still those of the back buffer copy here; the depth power above was
        // applied to arguments only, so the two powers do not add up.
        sizeTarget(textures, "prochdr5", shiftedSize(width, power), shiftedSize(height, power));
        sizeTarget(textures, "prochdr4", shiftedSize(width, power), shiftedSize(height, power));
        if (!attach(links.hdr5, "Fail initialize texture HDRE")) result = false;
        if (!attach(links.hdr4, "Fail initialize texture HDRD")) result = false;
    } else {
        links.hdr5.release(false);
        links.hdr4.release(false);
    }
    if (!bloom && !dof) links.hdr3.release(false);
    return result;
}

bool RenderCore::allocateReflectionTarget() {
    const VideoSetup& mode = textureEnvironment().videoSetup();
    // An option switched off counts as success: the link is released and true returned.
    if (mode.details <= 0 || mode.waterReflection != 1 || mode.water <= 0) {
        targetLinks().mirror.release(false);
        return true;
    }
    std::int32_t width = 0, height = 0;
    if (backBufferSize(width, height)) {
        // Details 1 halves each side, so a back buffer of 1024 by 768 gives a mirror of 512 by
        // 384; from details 2 on the full size is used.
        const std::int32_t shift = mode.details < 2 ? 1 : 0;
        sizeTarget(textures, "procmirror", width >> shift, height >> shift);
    }
    if (attach(targetLinks().mirror, "Fail initialize reflection")) return true;
    targetLinks().mirror.release(false);
    return false;
}

bool RenderCore::allocateShadowTargets() {
    const VideoSetup& mode = textureEnvironment().videoSetup();
    if (mode.details == 0 || mode.shadows == 0) return false;
    std::int32_t width = 0, height = 0;
    shadowTargetSize(mode, shadowLimits, width, height);
    sizeTarget(textures, "procshadow1", width, height);
    bool attached = attach(targetLinks().shadow1, "Fail initialize shadowA");
    // The second target is made only with shadows and details both at 2, at the size of the first.
    // If it fails, the first is released as well.
    if (attached && mode.shadows == 2 && mode.details == 2) {
        sizeTarget(textures, "procshadow2", width, height);
        attached = attach(targetLinks().shadow2, "Fail initialize shadowB");
    }
    if (attached) return true;
    targetLinks().shadow1.release(false);
    targetLinks().shadow2.release(false);
    return false;
}

bool RenderCore::allocateScreenshotTarget() {
    if (attach(targetLinks().screenshot, "Fail initialize screenshot rendertarget")) return true;
    targetLinks().screenshot.release(false);
    return false;
}

bool RenderCore::allocateRenderTargets() {
    bool result = allocateScreenshotTarget();
    // The call stands left of && so that each allocation runs even after an earlier one failed.
    result = allocateHDRTargets() && result;
    result = allocateReflectionTarget() && result;
    result = allocateShadowTargets() && result;
    return result;
}

void RenderCore::refreshSceneFrame() {
    if (!camera || !drawsScene(stateIndex())) return;
    takeCamera();
    Scene* scene = camera->owner();
    if (scene) {
        // A weather or time of day changed in this step: the sky's values
        // (its fog and horizon colours) and the clear colour follow it, as
        // the models' light sets do; no time passes in a picture.
        if (scene->sky) scene->sky->update(CurrentTime(0.0));
        refreshBackground();
        scene->applyLightingChange();
    }
    // The water of the last frame showed its mirror: the picture's mirror
    // is drawn anew, of the picture's hour and light sets, not the last
    // frame's.
    ProcMirror* mirror = mirrorTarget();
    if (mirror && mirror->rendered) {
        mirror->renderRequested = true;
        camera->renderMirror();
    }
    // The list stays locked while the contexts are updated and the shadows drawn. The flag is
    // cleared outright afterwards, not put back to its former state as RenderListLock does.
    renderList.flags |= RenderList::FlagLocked;
    if (scene) SoftShadow::placeCells(scene->shadows);
    updateContexts();
    renderShadows();
    renderList.flags &= ~RenderList::FlagLocked;
}

void RenderCore::renderTargetFrame(bool withStillFrames) {
    if (camera) scenePass(stateIndex(), false);
    if (withStillFrames && (stillFrames().flags & 0x1)) {
        stillFrames().data.render(1);
        // Flushed between the two calls so that quads batched by render(1) are drawn before those
        // of render(0).
        quadBatch.flush();
        stillFrames().data.render(0);
    }
    quadBatch.flush();
}
