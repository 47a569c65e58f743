/*
 * Fills the process-wide records of light, particle and sprite settings from the INI store. A
 * reader fetches its section and passes a key, the field to set and a default on to readSetting.
 * The defaults of lights and particles come from a freshly built record, so a value changed in the
 * header is followed here without an edit. The readers set separate fields and can run in any
 * order, but code that uses a record before its reader has run sees the initial values.
 */
#include "effects/EffectsSettings.h"

#include "foundation/IniFile.h"
#include "foundation/SettingsReader.h"

LightSettings lightSettings;
ParticleSettings particleSettings;
SpriteSettings spriteSettings;

void readLightRenderSettings(IniFile& settings) {
    IniCategory& ffp = settings.getCategory("render_ffp");
    LightSettings& s = lightSettings;
    const LightSettings d;
    readSetting(ffp, "fpp_diffuse_mult", s.ffpDiffuseMult, d.ffpDiffuseMult);
    readSetting(ffp, "ffp_light_radius_mult", s.ffpLightRadiusMult, d.ffpLightRadiusMult);
    readSetting(ffp, "ffp_light_touch_radius_mult", s.ffpLightTouchRadiusMult, d.ffpLightTouchRadiusMult);
    readSetting(ffp, "ffp_point_atten0", s.ffpPointAtten0, d.ffpPointAtten0);
    readSetting(ffp, "ffp_point_atten1", s.ffpPointAtten1, d.ffpPointAtten1);
    readSetting(ffp, "ffp_point_atten2", s.ffpPointAtten2, d.ffpPointAtten2);
}

// Sets only the fill multiplier and leaves the fixed-function fields to readLightRenderSettings,
// so neither call undoes the other.
void readLightSettings(IniFile& settings) {
    const LightSettings d;
    readSetting(settings.getCategory("render"), "fill_color_diffuse_mult", lightSettings.fillColorDiffuseMult,
                d.fillColorDiffuseMult);
}

void readParticleSettings(IniFile& settings) {
    ParticleSettings& s = particleSettings;
    const ParticleSettings d;
    IniCategory& particle = settings.getCategory("particle");
    readSetting(particle, "min_particle_aabb_size", s.minParticleAabbSize, d.minParticleAabbSize);
    readSetting(particle, "max_particle_layer_points_count", s.maxParticleLayerPointsCount,
                d.maxParticleLayerPointsCount, 0);
    readSetting(particle, "bg_particle_simulation_fps", s.bgParticleSimulationFps, d.bgParticleSimulationFps);
    IniCategory& debug = settings.getCategory("debug");
    readSetting(debug, "debug_particle_name", s.debugParticleName, d.debugParticleName.c_str());
    readSetting(debug, "disable_particle_update", s.disableParticleUpdate, d.disableParticleUpdate);
    readSetting(debug, "disable_particle_render", s.disableParticleRender, d.disableParticleRender);
}

void readSpriteSettings(IniFile& settings) {
    readSetting(settings.getCategory("debug"), "debug_sprite_name", spriteSettings.debugSpriteName, "");
}
