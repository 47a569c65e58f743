/*
 * Turns a family's small integer defines into permutation names, slot numbers and a listing of the
 * combinations its rules accept. A constructor binds defines to fields of its setup record and
 * fills the tables for naming, indexing and walking; the base class methods work from those tables
 * and from the virtual valid(). The setup record is the shared state: names and indices are read
 * from its current values, and the walks count directly in it, so a walk overwrites values a
 * caller had set before.
 */
#include "render/shaders/MultyShader.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

struct DefineInfo {
    const char* name;
    std::vector<const char*> suffixes;
};

// Indexed by FamilyDefine, so the rows must keep the enum's order; inside a row the suffix's
// position is the define's value. BONES 2 gives "-2", and BONES 0 still gives a bare "-".
const DefineInfo kDefines[kFamilyDefineCount] = {
    {"BONES", {"-", "-1", "-2", "-3", "-4"}},
    {"LIGHT", {"", "+P", "+D"}},
    {"LMASK", {"", "+msk"}},
    {"LMODE", {"", "+A", "+Am"}},
    {"AMBIENT", {"", "[B]", "[T]", "[Lm]", "[S]", "[U]"}},
    {"SPECULAR", {"", "S", "Sm"}},
    {"ENVMAP", {"", "VE", "VEm", "RE", "REm", "", "Ea"}},
    {"TERRAIN", {"", "-T", "-T2"}},
    {"PARALLAX", {"", "#"}},
    {"NORMALMAP", {"", "N"}},
    {"DEPTH", {"", "-DoF"}},
    {"WAVE", {"", "-wave1", "-wave2"}},
    {"WATER", {"-river", "-lake", "-ocean"}},
    {"ALIGN", {"-eye", "-eye+", "-up", "-particle", "-particle2", "-floor"}},
    {"VERTEXDEBUG", {"-dTangent", "-dBinormal", "-dNormal", "-dLight", "-dEye", "-dCT", "-dCB", "-dCN"}},
};

}  // namespace

const char* familyDefineName(FamilyDefine define) { return kDefines[define].name; }

const char* familyDefineSuffix(FamilyDefine define, std::int32_t value) {
    const auto& table = kDefines[define].suffixes;
    return value >= 0 && std::size_t(value) < table.size() ? table[std::size_t(value)] : "";
}

std::int32_t MultyShader::value(FamilyDefine define) const { return values_[define] ? *values_[define] : 0; }

void MultyShader::set(FamilyDefine define, std::int32_t value) {
    if (values_[define]) *values_[define] = value;
}

void MultyShader::appendDefines(ShaderDefineList& list) const {
    for (FamilyDefine define : emitted_) list.add(familyDefineName(define), std::to_string(value(define)));
}

void MultyShader::name(const Naming& naming, char (&buffer)[256]) const {
    // Written in place: the shader core names some fifteen thousand
    // permutations at each start.
    std::size_t n = 0;
    auto append = [&](const char* text) {
        while (*text && n < sizeof buffer - 1) buffer[n++] = *text++;
    };
    append(naming.prefix);
    // The suffixes follow the naming's own order, not the enum's. For the dynamic family's vertex
    // program, BONES 2, LIGHT 1 and NORMALMAP 1 with the rest at 0 give "vs-dyn20-2+PN".
    for (FamilyDefine define : naming.suffixes) append(familyDefineSuffix(define, value(define)));
    buffer[n] = 0;
}

void MultyShader::vertexName(char (&buffer)[256]) const { name(vertexNaming_, buffer); }
void MultyShader::pixelName(char (&buffer)[256]) const { name(pixelNaming_, buffer); }

// Horner's scheme over the digits, most significant first. In the vertex debug family BONES 2 and
// VERTEXDEBUG 3 give 2 * 8 + 3 = 19. The largest product of radices here, 388800 for the dynamic
// vertex digits, fits easily in 32 bits.
std::int32_t MultyShader::slotIndex(const std::vector<Digit>& digits) const {
    std::int32_t index = 0;
    for (const Digit& digit : digits) {
        std::int32_t v = value(digit.define);
        // Clamping comes before the range test, so a value the vertex index does not tell apart
        // still finds a slot: SPECULAR 2 counts as 1 in the dynamic vertex index, while the pixel
        // index keeps 2.
        if (digit.clamp >= 0 && v > digit.clamp) v = digit.clamp;
        // A value outside its digit's range (set by a caller) has no slot.
        if (v < 0 || v >= digit.radix) return -1;
        index = index * digit.radix + v;
    }
    return index;
}

// A binary search, so the table must be ascending by index. The pointer goes into the vector and
// is good only until the table is refilled or emptied.
ShaderSlot* MultyShader::slot(ShaderSlotTable& slots, std::int32_t index) {
    auto it = std::lower_bound(slots.begin(), slots.end(), index,
                               [](const ShaderSlot& s, std::int32_t value) { return s.index < value; });
    return index >= 0 && it != slots.end() && it->index == index ? &*it : nullptr;
}

std::int32_t MultyShader::vertexSlotIndex() const { return slotIndex(vertexIndexDigits_); }
std::int32_t MultyShader::pixelSlotIndex() const { return slotIndex(pixelIndexDigits_); }

// Counts like an odometer: a digit that reaches its radix goes back to 0 and carries into the one
// after it. Digits must name bound defines, as the field is used without a null test. False means
// that the last digit wrapped too, which leaves the walk's digits at 0.
bool MultyShader::step(const Walk& walk) {
    for (const Digit& digit : walk.digits) {
        std::int32_t* field = values_[digit.define];
        if (++*field < digit.radix) return true;
        *field = 0;
    }
    return false;
}

void MultyShader::resetValues(const Walk& walk) {
    for (int define = 0; define < kFamilyDefineCount; ++define)
        if (values_[define] && !(walk.keepBones && define == DefineBones)) *values_[define] = 0;
}

bool MultyShader::next(const Walk& walk, bool reset) {
    if (reset) {
        resetValues(walk);
        // Without validateFirst the start combination is given out even if valid() rejects it;
        // with it, a rejected start falls through to the stepping below.
        if (!walk.validateFirst || valid()) return true;
    }
    do {
        if (!step(walk)) return false;
    } while (walk.validate && !valid());
    return true;
}

bool MultyShader::nextVertex(bool reset) { return next(vertexWalk_, reset); }
bool MultyShader::nextPixel(bool reset) { return next(pixelWalk_, reset); }

bool MultyShader::walk(bool pixel, const std::function<bool()>& visit) {
    const Walk& walk = pixel ? pixelWalk_ : vertexWalk_;
    // With every define read by the rules (or combinations passed untried)
    // trying each combination is as cheap as listing them.
    if (walk.unread.empty() || !walk.validate || !walk.validateFirst) {
        for (bool more = next(walk, true); more; more = next(walk, false))
            if (!visit()) return false;
        return true;
    }
    resetValues(walk);
    // The digits slowest first. The read ones form a mixed-radix number of
    // their own (the slowest most significant); span is the count of
    // numbers one step of a digit covers.
    struct Level {
        std::int32_t* field;
        std::int32_t radix;
        bool read;
        std::uint32_t span;
    };
    std::vector<Level> levels;
    for (auto digit = walk.digits.rbegin(); digit != walk.digits.rend(); ++digit) {
        const bool read = std::find(walk.unread.begin(), walk.unread.end(), digit->define) == walk.unread.end();
        levels.push_back({values_[digit->define], digit->radix, read, 1});
    }
    std::uint32_t combinations = 1;
    // From the fastest digit up. In the dynamic vertex walk NORMALMAP gets span 1, LMODE 2,
    // AMBIENT 6 and ENVMAP 36; the read digits make 25920 combinations, against 388800 with BONES
    // and WAVE.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
        if (level->read) {
            level->span = combinations;
            combinations *= std::uint32_t(level->radix);
        }
    // The rules' answers over the read digits (the unread ones at 0) as a
    // running count: a range of numbers holds a valid combination when the
    // counts at its ends differ.
    std::vector<std::uint32_t> counts(std::size_t(combinations) + 1, 0);
    for (std::uint32_t number = 0; number < combinations; ++number) {
        counts[number + 1] = counts[number] + (valid() ? 1 : 0);
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
            if (!level->read) continue;
            if (++*level->field < level->radix) break;
            *level->field = 0;
        }
    }
    // The walk's order, entering only digit values under which a valid
    // combination lies.
    auto descend = [&](auto& self, std::size_t at, std::uint32_t prefix) -> bool {
        // Each read digit on the way here was tested together with its prefix, the last one with
        // span 1, so the combination is valid without another call of valid().
        if (at == levels.size()) return visit();
        const Level& level = levels[at];
        // The slowest digit is the outermost loop, which gives the same order as step(). A digit
        // is put back to 0 after its last value, so a complete walk ends as a wrap does.
        for (std::int32_t value = 0; value < level.radix; ++value) {
            std::uint32_t number = prefix;
            if (level.read) {
                number = prefix * std::uint32_t(level.radix) + std::uint32_t(value);
                // This digit value covers the numbers from number * span up to, but not including,
                // (number + 1) * span. PARALLAX 1 in the dynamic vertex walk has span 12960 and
                // compares counts[25920] with counts[12960]. An unread digit passes the prefix on
                // unchanged, so the same branches are visited for each of its values.
                if (counts[std::size_t(number + 1) * level.span] == counts[std::size_t(number) * level.span]) continue;
            }
            *level.field = value;
            if (!self(self, at + 1, number)) return false;
        }
        *level.field = 0;
        return true;
    };
    return descend(descend, 0, 0);
}

MultyShaderDynamic20::MultyShaderDynamic20() : MultyShader(240, 25, 34) {
    Setup& s = values;
    bind(DefineDepth, &s.depth);
    bind(DefineParallax, &s.parallax);
    bind(DefineBones, &s.bones);
    bind(DefineTerrain, &s.terrain);
    bind(DefineNormalmap, &s.normalmap);
    bind(DefineEnvmap, &s.envmap);
    bind(DefineAmbient, &s.ambient);
    bind(DefineLight, &s.light);
    bind(DefineLmask, &s.lmask);
    bind(DefineLmode, &s.lmode);
    bind(DefineSpecular, &s.specular);
    bind(DefineWave, &s.wave);
    emitted_ = {DefineBones,    DefineLight,    DefineEnvmap,    DefineLmask,   DefineLmode, DefineAmbient,
                DefineSpecular, DefineParallax, DefineNormalmap, DefineTerrain, DefineDepth, DefineWave};
    vertexNaming_ = {"vs-dyn20",
                     {DefineBones, DefineTerrain, DefineEnvmap, DefineLight, DefineLmask, DefineAmbient,
                      DefineSpecular, DefineNormalmap, DefineParallax, DefineLmode, DefineDepth, DefineWave}};
    pixelNaming_ = {"ps-dyn20",
                    {DefineTerrain, DefineEnvmap, DefineLight, DefineLmask, DefineAmbient, DefineSpecular,
                     DefineNormalmap, DefineParallax, DefineLmode, DefineDepth}};
    vertexIndexDigits_ = {{DefineBones, 5, -1},    {DefineDepth, 2, -1},     {DefineTerrain, 3, -1},
                          {DefineEnvmap, 5, 4},    {DefineLight, 3, -1},     {DefineLmask, 2, -1},
                          {DefineAmbient, 6, -1},  {DefineSpecular, 2, 1},   {DefineNormalmap, 2, -1},
                          {DefineParallax, 2, -1}, {DefineLmode, 3, -1},     {DefineWave, 3, -1}};
    pixelIndexDigits_ = {{DefineDepth, 2, -1},   {DefineTerrain, 3, -1},   {DefineEnvmap, 5, -1},
                         {DefineLight, 3, -1},   {DefineLmask, 2, -1},     {DefineAmbient, 6, -1},
                         {DefineSpecular, 3, -1}, {DefineNormalmap, 2, -1}, {DefineParallax, 2, -1},
                         {DefineLmode, 3, -1}};
    vertexWalk_.digits = {{DefineNormalmap, 2, -1}, {DefineWave, 3, -1},   {DefineLmode, 3, -1},
                          {DefineAmbient, 6, -1},   {DefineEnvmap, 5, -1}, {DefineLight, 3, -1},
                          {DefineLmask, 2, -1},     {DefineSpecular, 2, -1}, {DefineDepth, 2, -1},
                          {DefineBones, 5, -1},     {DefineTerrain, 3, -1}, {DefineParallax, 2, -1}};
    vertexWalk_.validate = vertexWalk_.validateFirst = true;
    // Must agree with valid(), which reads neither BONES nor WAVE. A rule that starts to read one
    // of them must take it off this list, as the walk calls valid() with the listed defines at 0.
    vertexWalk_.unread = {DefineBones, DefineWave};
    pixelWalk_.digits = {{DefineDepth, 2, -1},   {DefineParallax, 2, -1}, {DefineTerrain, 3, -1},
                         {DefineNormalmap, 2, -1}, {DefineEnvmap, 5, -1}, {DefineAmbient, 6, -1},
                         {DefineLight, 3, -1},   {DefineLmask, 2, -1},    {DefineLmode, 3, -1},
                         {DefineSpecular, 3, -1}};
    pixelWalk_.validate = pixelWalk_.validateFirst = true;
    pixelWalk_.keepBones = true;
}

// Each rule can only reject, so their order does not matter. AMBIENT 4 and 5 fail whatever the
// rest is, though the digits have radix 6: slot indices with them stay empty after a load. With
// all defines at 0 the combination passes.
bool MultyShaderDynamic20::valid() const {
    const Setup& s = values;
    if (s.ambient == 4 || s.ambient == 5) return false;
    if (s.ambient == 2 && s.terrain != 0) return false;
    if (s.depth == 1 && !((s.ambient == 0 || s.ambient == 1) && s.parallax == 0 && s.normalmap == 0 &&
                          s.terrain == 0 && s.envmap == 0 && s.specular == 0 && s.lmode == 0 && s.lmask == 0 &&
                          s.light == 0))
        return false;
    // Parallax excludes an environment map, and also terrain, ambient and light all being above 0:
    // terrain 1 with ambient 1 passes here with light 0 and fails with light 1.
    if (s.parallax == 1 && !(s.envmap == 0 && (s.terrain == 0 || s.ambient == 0 || s.light == 0))) return false;
    if (s.envmap > 0 &&
        !(s.lmask == 0 && s.lmode != 2 && (s.light == 0 || s.terrain == 0) && (s.specular == 0 || s.terrain != 2)))
        return false;
    if (s.terrain > 0 && !(s.lmask == 0 && s.lmode != 2)) return false;
    if (s.normalmap == 1 && !(s.envmap > 0 || s.light > 0 || s.ambient == 3)) return false;
    if (s.light == 0 && !(s.lmask == 0 && s.lmode == 0 && (s.specular == 0 || s.ambient == 3))) return false;
    return true;
}

MultyShaderWaterBase::MultyShaderWaterBase(std::int32_t source, std::int32_t vertex, std::int32_t pixel,
                                           bool model20) :
    MultyShader(source, vertex, pixel), values(model20) {
    Setup& s = values;
    bind(DefineAmbient, &s.ambient);
    bind(DefineBones, &s.bones);
    bind(DefineLight, &s.light);
    bind(DefineLmode, &s.lmode);
    bind(DefineSpecular, &s.specular);
    bind(DefineWater, &s.water);
    emitted_ = {DefineWater, DefineBones, DefineAmbient, DefineLight, DefineLmode, DefineSpecular};
    pixelIndexDigits_ = {{DefineAmbient, 6, -1}, {DefineLight, 3, -1}, {DefineLmode, 3, -1},
                         {DefineSpecular, 3, -1}, {DefineWater, 3, -1}};
    // The water walks take the digits in the order of the slot index, the
    // most significant one (AMBIENT) stepping fastest.
    pixelWalk_.digits = pixelIndexDigits_;
    // validateFirst is left false here, so the pixel walk also gives the combination of all zeros,
    // which valid() rejects because LIGHT 0 asks for AMBIENT above 0.
    pixelWalk_.validate = true;
}

bool MultyShaderWaterBase::valid() const {
    const Setup& s = values;
    if (s.ambient != 0 && s.ambient != 1 && s.ambient != 4) return false;
    if (s.lmode != 0 && s.lmode != 1) return false;
    // While lowProfile holds, a light goes only with ambient 0; otherwise ambient 1 and 4 may
    // stand beside it too.
    if (lowProfile && s.light > 0 && s.ambient != 0) return false;
    if (s.light == 0 && !(s.ambient > 0 && s.lmode == 0 && s.specular == 0)) return false;
    return true;
}

MultyShaderWater20::MultyShaderWater20() : MultyShaderWaterBase(244, 26, 32, false) {
    vertexNaming_ = {"vs-water20", {DefineWater, DefineBones, DefineAmbient, DefineLight, DefineSpecular}};
    pixelNaming_ = {"ps-water20", {DefineWater, DefineAmbient, DefineLight, DefineSpecular, DefineLmode}};
    vertexIndexDigits_ = {{DefineAmbient, 6, -1}, {DefineBones, 5, -1}, {DefineLight, 3, -1},
                          {DefineSpecular, 2, -1}, {DefineWater, 3, -1}};
    // AMBIENT is the fastest digit and the all-zero start is rejected, so the first permutation is
    // AMBIENT 1, named "vs-water20-river-[B]". LMODE is in neither the digits nor the vertex name
    // and stays 0 during the walk.
    vertexWalk_.digits = vertexIndexDigits_;
    vertexWalk_.validate = vertexWalk_.validateFirst = true;
}

MultyShaderWaterNorm20::MultyShaderWaterNorm20() : MultyShaderWaterBase(245, 27, 33, true) {
    vertexNaming_ = {"vs-waternorm20",
                     {DefineWater, DefineBones, DefineAmbient, DefineLight, DefineSpecular, DefineLmode}};
    pixelNaming_ = {"ps-waternorm20", {DefineWater, DefineAmbient, DefineLight, DefineSpecular, DefineLmode}};
    // LMODE is a digit of the vertex slots: the walk names permutations by
    // it, and without it the LMODE 1 program would take the LMODE 0 slot.
    vertexIndexDigits_ = {{DefineAmbient, 6, -1}, {DefineBones, 5, -1},    {DefineLight, 3, -1},
                          {DefineLmode, 3, -1},   {DefineSpecular, 2, -1}, {DefineWater, 3, -1}};
    vertexWalk_.digits = vertexIndexDigits_;
    vertexWalk_.validate = true;
    pixelWalk_.keepBones = true;
}

MultyShaderParticle20::MultyShaderParticle20() : MultyShader(225, 24, 31) {
    bind(DefineAlign, &values.align);
    emitted_ = {DefineAlign};
    vertexNaming_ = {"vs-particle20", {DefineAlign}};
    // No suffixes and no digits: the pixel walk gives one combination, its first step wraps at
    // once, and the slot index is 0 whatever the align value.
    pixelNaming_ = {"ps-particle20", {}};
    vertexIndexDigits_ = {{DefineAlign, 6, -1}};
    vertexWalk_.digits = vertexIndexDigits_;
}

MultyShaderVertexDebug::MultyShaderVertexDebug() : MultyShader(210, 28, 35) {
    bind(DefineBones, &values.bones);
    bind(DefineVertexDebug, &values.vertexDebug);
    emitted_ = {DefineBones, DefineVertexDebug};
    vertexNaming_ = {"vs-vd", {DefineBones, DefineVertexDebug}};
    pixelNaming_ = {"ps-vd-vertexdebug", {}};
    vertexIndexDigits_ = {{DefineBones, 5, -1}, {DefineVertexDebug, 8, -1}};
    // VERTEXDEBUG steps fastest and is also the least significant index digit, so the walk
    // produces the 40 slot indices in ascending order.
    vertexWalk_.digits = {{DefineVertexDebug, 8, -1}, {DefineBones, 5, -1}};
}
