/*
 * Fills the global renderSettings from the settings' render section, then has the shader, shadow,
 * console and sky settings read as well. Downscale powers are clamped on the way and the alpha
 * clip is turned into a fraction. The render target allocation later takes its sizes from these
 * powers and from the shadow limits set here.
 */
#include "render/RenderSettings.h"

#include <algorithm>

#include "app/GameCore.h"
#include "effects/SceneShadows.h"
#include "effects/SkyDome.h"
#include "foundation/IniFile.h"
#include "foundation/Log.h"
#include "foundation/SettingsReader.h"
#include "render/RenderCore.h"
#include "render/shaders/ShaderCore.h"
#include "ui/StillFrameSettings.h"

RenderSettings renderSettings;

namespace {

// A downscale power shifts a target's size: past the bits of a size the
// shift means nothing, so the power is held within them, with a warning.
void readDownscalePower(IniCategory& render, const char* key, std::int32_t& power, std::int32_t defaultValue) {
    constexpr std::int32_t kMost = 31;
    readSetting(render, key, power, defaultValue);
    const std::int32_t held = std::clamp(power, -kMost, kMost);
    // A value of 40 is held to 31 and one of -40 to -31; both differ from what was read, so the
    // warning shows both numbers before the power is replaced.
    if (held == power) return;
    engineLog().warning("Setting [render] %s: downscale power %i out of range, %i is used", key, power, held);
    power = held;
}

}  // namespace

void RenderCore::readConfig() {
    // Without settings the initial values of RenderSettings stay. They equal the defaults passed
    // below, so change a default in both places.
    if (!gameCore.settings) return;
    IniCategory& render = gameCore.settings->getCategory("render");
    RenderSettings& s = renderSettings;
    readSetting(render, "progress_max_fps", s.progressMaxFps, 12.0f);
    readSetting(render, "shadow_offset", s.shadowOffset, 0.007f);
    readSetting(render, "HDR_disable_bloom_blur", s.hdrDisableBloomBlur, false);
    readSetting(render, "HDR_disable_depth_blur", s.hdrDisableDepthBlur, false);
    readSetting(render, "HDR_debug_downscale", s.hdrDebugDownscale, false);
    readSetting(render, "HDR_debug_poisson", s.hdrDebugPoisson, false);
    readDownscalePower(render, "HDR_BB_downscale_power", s.hdrBackBufferDownscalePower, 0);
    readDownscalePower(render, "HDR_bloom_downsample_power", s.hdrBloomDownsamplePower, 1);
    readSetting(render, "HDR_bloom_blur_Gaussian_Coeff", s.hdrBloomBlurGaussianCoeff, 5.0f);
    readSetting(render, "HDR_bloom_bloor_offsetX", s.hdrBloomBlurOffsetX, 4.0f);
    readSetting(render, "HDR_bloom_bloor_offsetY", s.hdrBloomBlurOffsetY, 4.0f);
    readSetting(render, "HDR_depth_blur_Gaussian_Coeff", s.hdrDepthBlurGaussianCoeff, 5.0f);
    readSetting(render, "HDR_depth_bloor_offsetX", s.hdrDepthBlurOffsetX, 1.0f);
    readSetting(render, "HDR_depth_bloor_offsetY", s.hdrDepthBlurOffsetY, 1.0f);
    readDownscalePower(render, "HDR_depth_downscale_power", s.hdrDepthDownscalePower, 0);
    readSetting(render, "HDR_shadow_blur_Gaussian_Coeff", s.hdrShadowBlurGaussianCoeff, 3.0f);
    readSetting(render, "HDR_texelX_offset", s.hdrTexelOffsetX, -0.5f);
    readSetting(render, "HDR_texelY_offset", s.hdrTexelOffsetY, -0.5f);
    readSetting(render, "HDR_PoissonDOF_texelX_offset", s.hdrPoissonDofTexelOffsetX, 1.0f);
    readSetting(render, "HDR_PoissonDOF_texelY_offset", s.hdrPoissonDofTexelOffsetY, 1.0f);
    std::int32_t alphaClip = 127;
    readSetting(render, "HDR_depth_alpha_clip", alphaClip, 127);
    // The key holds an integer from 0 to 255 and the field a fraction: the default 127 becomes
    // about 0.498.
    s.hdrDepthAlphaClip = static_cast<float>(alphaClip) / 255.0f;
    // The alpha-test references of the draw paths and the shader debug name.
    shaders_->readAlphaSettings();
    shaders_->readDebugSettings();
    readShadowSettings(*gameCore.settings);
    // The limits are copies taken after readShadowSettings has run; allocateShadowTargets sizes
    // its targets by them, so a later change to shadowSettings has no effect there until it is
    // copied again.
    shadowLimits.maxWidth = shadowSettings.textureMaxWidth;
    shadowLimits.maxHeight = shadowSettings.textureMaxHeight;
    shadowLimits.softMax = shadowSettings.softTextureMax;
    readConsoleSettings(*gameCore.settings);
    // The sky dome's rings (section "sky").
    readSkyDomeSettings(*gameCore.settings);
}
