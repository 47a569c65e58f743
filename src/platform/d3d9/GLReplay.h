// Recorded GL work (GLFrameRecord.h) made again in bare GL calls: the
// textures, samplers, framebuffers, programs and pipeline state of a
// recorded draw. Used by the GL backend's making threads (GLMakers.h) and
// by the benchmarks that replay a recorded frame.
#pragma once

// Turns recorded descriptions of GL objects and state back into live ones, mostly through calls
// that name the object and leave the context's bindings alone. Textures and renderbuffers have to
// exist, or be made on demand, when makeFramebuffer asks its callbacks for their names.
// applyState, clear and blit overwrite shared context state and do not put it back, so a draw that
// follows a clear or a blit needs applyState again. The names returned belong to the caller: only
// a program that fails to link is deleted here.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/d3d9/GLFrameRecord.h"

namespace platform::d3d9::glreplay {

using platform::d3d9::GLRecordedAttachment;
using platform::d3d9::GLRecordedFramebuffer;
using platform::d3d9::GLRecordedSampler;
using platform::d3d9::GLRecordedState;
using platform::d3d9::GLRecordedTexture;

// A texture with the recorded storage and images.
inline GLuint makeTexture(const GLRecordedTexture& t) {
    GLuint name = 0;
    const bool cube = t.target == GL_TEXTURE_CUBE_MAP;
    glCreateTextures(t.target, 1, &name);
    if (t.byteOrder && !t.compressed) {
        // Stored as the backend stores it, through the texture unit's
        // binding, which is put back.
        GLint bound = 0;
        // glTexImage2D works on whatever is bound to the active unit, so the name bound there is
        // read before the bind replaces it.
        glGetIntegerv(cube ? GL_TEXTURE_BINDING_CUBE_MAP : GL_TEXTURE_BINDING_2D, &bound);
        glBindTexture(t.target, name);
        // This storage is allocated image by image, one call for each level and face; the null
        // data only reserves it, and the pixels come in the upload loop below. Each side halves
        // per level and stops at 1: an 8x2 texture goes 8x2, 4x1, 2x1, 1x1.
        for (int level = 0; level < std::max(t.levels, 1); ++level)
            for (int face = 0; face < (cube ? 6 : 1); ++face)
                glTexImage2D(cube ? GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face) : GLenum(t.target), level, GL_RGBA,
                             std::max(1, t.width >> level), std::max(1, t.height >> level), 0, GL_BGRA,
                             GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(t.target, GLuint(bound));
    } else {
        // One call allocates the whole chain, and for a cube map all six faces. A level count
        // below 1 is a GL error, so a recorded 0 becomes 1.
        glTextureStorage2D(name, std::max(t.levels, 1), t.internalFormat, t.width, t.height);
    }
    // GL's default maximum level is 1000, and mipmapped filtering needs the chain complete up to
    // the maximum or the last possible level. Four levels give a maximum of 3, so a short chain
    // still samples.
    glTextureParameteri(name, GL_TEXTURE_MAX_LEVEL, std::max(t.levels, 1) - 1);
    glTextureParameteriv(name, GL_TEXTURE_SWIZZLE_RGBA, t.swizzle);
    // Stops at the shorter of the level count and the recorded images; a level with no image keeps
    // undefined contents. An entry holds one whole level, which for a cube map is its six faces
    // one after another, uploaded in one call with the face as the z offset.
    for (int level = 0; level < t.levels && level < int(t.images.size()); ++level) {
        const int w = std::max(1, t.width >> level), h = std::max(1, t.height >> level);
        const auto& image = t.images[std::size_t(level)];
        if (t.compressed && cube)
            glCompressedTextureSubImage3D(name, level, 0, 0, 0, w, h, 6, t.internalFormat, GLsizei(image.size()), image.data());
        else if (t.compressed)
            glCompressedTextureSubImage2D(name, level, 0, 0, w, h, t.internalFormat, GLsizei(image.size()), image.data());
        else if (cube)
            glTextureSubImage3D(name, level, 0, 0, 0, w, h, 6, t.readFormat, t.readType, image.data());
        else
            glTextureSubImage2D(name, level, 0, 0, w, h, t.readFormat, t.readType, image.data());
    }
    return name;
}

// A framebuffer of the recorded attachments: texture gives the GL texture
// of a recorded texture key, renderbuffer the GL renderbuffer of a recorded
// renderbuffer attachment.
inline GLuint makeFramebuffer(const GLRecordedFramebuffer& f, const std::function<GLuint(unsigned)>& texture,
                              const std::function<GLuint(const GLRecordedAttachment&)>& renderbuffer) {
    GLuint name = 0;
    glCreateFramebuffers(1, &name);
    // A type that is neither a texture nor a renderbuffer, such as 0, attaches nothing and calls
    // neither callback.
    auto attach = [&](const GLRecordedAttachment& a, GLenum point) {
        if (a.type == GL_TEXTURE) {
            // A layer of 0 or more attaches that single layer, which for a cube map is one face; a
            // negative one attaches the whole level.
            if (a.layer >= 0)
                glNamedFramebufferTextureLayer(name, point, texture(a.name), a.level, a.layer);
            else
                glNamedFramebufferTexture(name, point, texture(a.name), a.level);
        } else if (a.type == GL_RENDERBUFFER) {
            glNamedFramebufferRenderbuffer(name, point, GL_RENDERBUFFER, renderbuffer(a));
        }
    };
    attach(f.color, GL_COLOR_ATTACHMENT0);
    // A new framebuffer draws to colour attachment 0, so a depth-only one has its draw buffer
    // switched off.
    if (!f.color.type) glNamedFramebufferDrawBuffer(name, GL_NONE);
    // The combined point binds one image as both depth and stencil; a format without stencil bits
    // has to go to the depth point.
    attach(f.depth, f.depthStencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT);
    return name;
}

// The storage of a recorded renderbuffer attachment.
inline GLuint makeRenderbuffer(const GLRecordedAttachment& a) {
    GLuint renderbuffer = 0;
    glCreateRenderbuffers(1, &renderbuffer);
    // Only storage is made: the contents are undefined until something clears or draws into it.
    glNamedRenderbufferStorage(renderbuffer, a.internalFormat, a.width, a.height);
    return renderbuffer;
}

// The key of a draw's vertex layout (its attributes' locations, sizes,
// types and offsets), and a vertex array of that layout reading binding 0.
inline std::string vertexLayout(const std::vector<platform::d3d9::GLRecordedAttribute>& attributes) {
    // The separators keep neighbouring numbers apart, so 1 and 23 cannot read as 12 and 3. Three
    // unnormalised floats at location 0, offset 0 give "0 3 5126 0 0;", 5126 being GL_FLOAT. Order
    // counts: the same attributes listed differently give another key.
    std::string layout;
    for (const auto& a : attributes)
        layout += std::to_string(a.location) + ' ' + std::to_string(a.size) + ' ' + std::to_string(a.type) + ' ' +
                  std::to_string(a.normalized) + ' ' + std::to_string(a.offset) + ';';
    return layout;
}
// The buffer and its stride belong to binding 0, not to the attribute formats, so the caller sets
// them on the array before drawing. Draws that differ only in those can share one array.
inline GLuint makeVertexArray(const std::vector<platform::d3d9::GLRecordedAttribute>& attributes) {
    GLuint vertexArray = 0;
    glCreateVertexArrays(1, &vertexArray);
    for (const auto& a : attributes) {
        glEnableVertexArrayAttrib(vertexArray, GLuint(a.location));
        glVertexArrayAttribFormat(vertexArray, GLuint(a.location), a.size, a.type, a.normalized, a.offset);
        glVertexArrayAttribBinding(vertexArray, GLuint(a.location), 0);
    }
    return vertexArray;
}

// While bound to a unit, a sampler's values replace the texture's own, but the maximum level is no
// sampler state and stays with makeTexture. The maximum LOD and the compare mode are left at GL's
// defaults, 1000 and no comparison.
inline GLuint makeSampler(const GLRecordedSampler& s) {
    GLuint sampler = 0;
    glCreateSamplers(1, &sampler);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_S, s.wrap[0]);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_T, s.wrap[1]);
    glSamplerParameteri(sampler, GL_TEXTURE_WRAP_R, s.wrap[2]);
    glSamplerParameterfv(sampler, GL_TEXTURE_BORDER_COLOR, s.border);
    glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, s.minFilter);
    glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, s.magFilter);
    glSamplerParameterf(sampler, GL_TEXTURE_MAX_ANISOTROPY, s.anisotropy);
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, s.lodBias);
    glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, s.minLod);
    return sampler;
}

// A linked program of a recorded draw and the locations of its integer and
// boolean constants ("vi", "vb", "pi", "pb"; -1 where it has none); name 0
// when it does not link.
struct Program {
    GLuint name = 0;
    GLint locations[4] = {-1, -1, -1, -1};
};

inline Program linkProgram(unsigned vertexStage, const std::string& vertexText, unsigned pixelStage,
                           const std::string& pixelText) {
    Program p;
    p.name = glCreateProgram();
    GLuint shaders[2] = {};
    const std::pair<unsigned, const std::string*> stages[2] = {{vertexStage, &vertexText}, {pixelStage, &pixelText}};
    for (int i = 0; i < 2; ++i) {
        const char* text = stages[i].second->c_str();
        shaders[i] = glCreateShader(stages[i].first);
        glShaderSource(shaders[i], 1, &text, nullptr);
        glCompileShader(shaders[i]);
        glAttachShader(p.name, shaders[i]);
    }
    // Compile results are not queried one by one: a stage that did not compile makes the link
    // fail, so the single check below covers both.
    glLinkProgram(p.name);
    GLint linked = GL_FALSE;
    glGetProgramiv(p.name, GL_LINK_STATUS, &linked);
    // An attached shader is only marked for deletion and goes when its program does, so this
    // serves the linked and the failed case alike.
    for (GLuint shader : shaders) glDeleteShader(shader);
    if (!linked) {
        glDeleteProgram(p.name);
        p.name = 0;
        return p;
    }
    const char* names[4] = {"vi", "vb", "pi", "pb"};
    // The order of the names fixes the meaning of the indices; setUniforms relies on the same
    // order for its four vectors.
    for (int i = 0; i < 4; ++i) p.locations[i] = glGetUniformLocation(p.name, names[i]);
    return p;
}

// Gives the program the draw's integer and boolean constants.
inline void setUniforms(const Program& p, const std::array<std::vector<int>, 4>& u) {
    // glUniform calls act on the program in use, so p has to be current. The "vi" and "pi"
    // constants are four ints each, so 8 ints count as 2; the boolean ones take one int each.
    if (p.locations[0] >= 0) glUniform4iv(p.locations[0], GLsizei(u[0].size() / 4), u[0].data());
    if (p.locations[1] >= 0) glUniform1iv(p.locations[1], GLsizei(u[1].size()), u[1].data());
    if (p.locations[2] >= 0) glUniform4iv(p.locations[2], GLsizei(u[2].size() / 4), u[2].data());
    if (p.locations[3] >= 0) glUniform1iv(p.locations[3], GLsizei(u[3].size()), u[3].data());
}

// Sets the values of a test even when the test is off, so nothing covered here carries over from
// the draw before.
inline void applyState(const GLRecordedState& g) {
    auto enable = [](GLenum capability, int on) { on ? glEnable(capability) : glDisable(capability); };
    glViewport(g.viewport[0], g.viewport[1], g.viewport[2], g.viewport[3]);
    glDepthRangef(g.depthRange[0], g.depthRange[1]);
    enable(GL_SCISSOR_TEST, g.scissorTest);
    glScissor(g.scissor[0], g.scissor[1], g.scissor[2], g.scissor[3]);
    enable(GL_DEPTH_TEST, g.depthTest);
    glDepthFunc(GLenum(g.depthFunc));
    glDepthMask(GLboolean(g.depthMask));
    enable(GL_CULL_FACE, g.cull);
    glCullFace(GLenum(g.cullFace));
    glPolygonMode(GL_FRONT_AND_BACK, GLenum(g.polygonMode));
    enable(GL_BLEND, g.blend);
    glBlendFuncSeparate(GLenum(g.blendSource), GLenum(g.blendDest), GLenum(g.blendSourceAlpha), GLenum(g.blendDestAlpha));
    glBlendEquationSeparate(GLenum(g.blendEquation), GLenum(g.blendEquationAlpha));
    glBlendColor(g.blendColor[0], g.blendColor[1], g.blendColor[2], g.blendColor[3]);
    glColorMask(GLboolean(g.colorMask[0]), GLboolean(g.colorMask[1]), GLboolean(g.colorMask[2]), GLboolean(g.colorMask[3]));
    enable(GL_STENCIL_TEST, g.stencilTest);
    glStencilFunc(GLenum(g.stencilFunc), g.stencilRef, GLuint(g.stencilValueMask));
    glStencilOp(GLenum(g.stencilFail), GLenum(g.stencilDepthFail), GLenum(g.stencilPass));
    glStencilMask(GLuint(g.stencilWriteMask));
    // Bit i of the mask stands for clip distance i: a mask of 5 enables 0 and 2 and disables the
    // other six.
    for (int i = 0; i < 8; ++i) enable(GLenum(GL_CLIP_DISTANCE0 + i), g.clipDistances & (1 << i));
    enable(GL_POLYGON_OFFSET_FILL, g.polygonOffset);
    glPolygonOffset(g.offsetFactor, g.offsetUnits);
}

// The clear of a recorded clear step into the framebuffer given (the
// scissor on, held to its rectangle; all channels written).
inline void clear(const platform::d3d9::GLRecordedClear& c, GLuint target) {
    // GL clears obey the write masks and the scissor, so masks left by an earlier applyState would
    // hold back channels or depth.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDepthMask(GL_TRUE);
    glStencilMask(0xFFFFFFFFu);
    glEnable(GL_SCISSOR_TEST);
    glScissor(c.rect[0], c.rect[1], c.rect[2], c.rect[3]);
    if (c.color) glClearNamedFramebufferfv(target, GL_COLOR, 0, c.rgba);
    // Depth and stencil asked for together go in one call; the single clears leave the other part
    // as it was.
    if (c.depth && c.stencil) glClearNamedFramebufferfi(target, GL_DEPTH_STENCIL, 0, c.z, c.stencilValue);
    else if (c.depth) glClearNamedFramebufferfv(target, GL_DEPTH, 0, &c.z);
    else if (c.stencil) glClearNamedFramebufferiv(target, GL_STENCIL, 0, &c.stencilValue);
}

// The scissor also limits a blit's destination, so it is switched off first. The rectangles are
// corner pairs, x0 y0 x1 y1, not sizes; only colour is copied.
inline void blit(const platform::d3d9::GLRecordedBlit& b, GLuint source, GLuint dest) {
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glBlitNamedFramebuffer(source, dest, b.sourceRect[0], b.sourceRect[1], b.sourceRect[2], b.sourceRect[3],
                           b.destRect[0], b.destRect[1], b.destRect[2], b.destRect[3], GL_COLOR_BUFFER_BIT, b.filter);
}

}  // namespace platform::d3d9::glreplay
