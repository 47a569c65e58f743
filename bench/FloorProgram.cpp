// The floors the game's start-up and idle window are measured against: what
// any program of this kind pays, with no engine code.
//   engine_bench_floor startup <data root>
//       headless (the offscreen video driver): an SDL window, a surfaceless
//       EGL context with OpenGL 4.5 (compatibility profile, as the game
//       asks), a Lua state with its libraries, every file under the data
//       root read whole (executables left out), then one clear presented
//       (glFlush, the headless present);
//       on a display: the same with the clear shown in the window, as the
//       game shows its frames: a borderless GL window of the desktop's size
//       at its corner, its OpenGL 4.5 context through EGL (as the game's),
//       the clear swapped into it
//   engine_bench_floor splash <data root>
//       headless as startup, but the one frame is the game's splash as the
//       game draws it: the picture bin/splash_screen.dds under the data root
//       (uncompressed 32-bit) as a texture, stretched with linear filtering
//       by a textured quad of its own shaders over the game's picture area
//       of the 1024 x 768 frame (960 x 768 at its centre, black beside it;
//       top row first in the framebuffer, as the game's back buffer holds
//       it), presented (glFlush)
//   engine_bench_floor idle <seconds> [<width> <height>]
//       an SDL window (1024 x 768 unless given: the game's window on the
//       same display, for the same picture) with an OpenGL 4.5 context: each frame
//       clears an offscreen picture to the sky colour, draws a 256 x 256
//       textured quad at its centre, blits the picture into the window
//       (turned over, as the game's present does) and swaps, paced to 60
//       frames a second by sleeping until the next frame is due
//   engine_bench_floor tour <record> [<picture>]
//       headless as startup (without the Lua state and the data root): the
//       tour's recorded frames (GLReplay.h, written by engine_bench_demo_frame
//       from the game's tour) drawn one after the other in bare GL calls,
//       each read from the file as it comes: the objects it uses first made
//       (textures with their images, one buffer for each run of vertex or
//       index bytes, programs linked from their shader texts), its
//       framebuffers made, its steps drawn (the state set where it differs
//       from the draw before, each uniform block written into its buffer
//       where it differs), presented as the game presents headless
//       (glFlush, at most two frames unfinished in the driver) as many
//       times in a row as the record says, then the framebuffers and the objects no later frame uses deleted. glibc's heap thresholds are fixed as
//       the game fixes them. The last frame's presented picture goes to
//       <picture> ("<width> <height>\n", then BGRA rows, top first). With
//       the record "-" nothing is drawn: the window and context alone
// With tests/demo/PresentProbe.cpp preloaded the presents can be seen from outside.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <lua.hpp>
#include <malloc.h>

#include "GLReplay.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <iterator>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

namespace {

int fail(const char* what) {
    std::fprintf(stderr, "engine_bench_floor: %s (%s)\n", what, SDL_GetError());
    return 1;
}

std::size_t readTree(const std::filesystem::path& root) {
    std::size_t total = 0;
    std::vector<char> buffer;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const auto permissions = entry.status().permissions();
        if ((permissions & std::filesystem::perms::owner_exec) != std::filesystem::perms::none) continue;
        std::ifstream file(entry.path(), std::ios::binary);
        buffer.resize(std::size_t(entry.file_size()));
        file.read(buffer.data(), std::streamsize(buffer.size()));
        total += std::size_t(file.gcount());
    }
    return total;
}

// The context a GL window gets from here on: OpenGL 4.5, compatibility
// profile (as the game asks), double-buffered.
void askGL45Windows() {
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

int startupInWindow(const char* dataRoot) {
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) != 0) return fail("no desktop mode");
    askGL45Windows();
    SDL_Window* window =
        SDL_CreateWindow("floor", 0, 0, desktop.w, desktop.h, SDL_WINDOW_OPENGL | SDL_WINDOW_BORDERLESS);
    if (!window) return fail("no window");
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) return fail("no OpenGL 4.5 context");
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    const std::size_t bytes = readTree(dataRoot);
    glViewport(0, 0, desktop.w, desktop.h);
    glClearColor(0.25f, 0.375f, 0.5f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window);
    std::printf("read %zu bytes of the data root\n", bytes);
    lua_close(lua);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

GLuint compile(GLenum stage, const char* text) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// A linked program of the vertex stage given (it writes uv) and a fragment
// stage that shows texture unit 0 at uv.
GLuint texturedProgram(const char* vertexText) {
    const GLuint vs = compile(GL_VERTEX_SHADER, vertexText);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, R"(#version 450 core
layout(binding = 0) uniform sampler2D image;
in vec2 uv;
out vec4 fragment;
void main() { fragment = texture(image, uv); })");
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Freed with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

// An uncompressed 32-bit DDS picture (A8R8G8B8 or X8R8G8B8, no levels
// needed): its texels as BGRA rows, top row first; false for anything else.
bool readDds(const std::filesystem::path& path, int& width, int& height, std::vector<unsigned char>& texels) {
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 | std::uint32_t(bytes[at + 2]) << 16 |
               std::uint32_t(bytes[at + 3]) << 24;
    };
    constexpr std::size_t kHeader = 128;
    if (bytes.size() < kHeader || std::memcmp(bytes.data(), "DDS ", 4) != 0) return false;
    height = int(u32(12));
    width = int(u32(16));
    const std::uint32_t flags = u32(80), bits = u32(88);
    if ((flags & 0x40) == 0 || (flags & 0x4) != 0 || bits != 32 || width <= 0 || height <= 0 || width > 8192 ||
        height > 8192)
        return false;
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    if (bytes.size() < kHeader + size) return false;
    texels.assign(bytes.begin() + kHeader, bytes.begin() + std::ptrdiff_t(kHeader + size));
    return true;
}

// Draws the splash picture over the bound framebuffer's viewport, its top
// row in the framebuffer's row 0, as the game keeps its back buffer (a
// window's present turns it over).
bool drawSplash(const char* dataRoot) {
    int width = 0, height = 0;
    std::vector<unsigned char> texels;
    if (!readDds(std::filesystem::path(dataRoot) / "bin" / "splash_screen.dds", width, height, texels)) return false;
    const GLuint program = texturedProgram(R"(#version 450 core
out vec2 uv;
void main() { uv = vec2(gl_VertexID & 1, gl_VertexID >> 1); gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0); })");
    GLuint vertexArray = 0, texture = 0;
    glCreateVertexArrays(1, &vertexArray);
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA8, width, height);
    glTextureSubImage2D(texture, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTextureParameteri(texture, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glUseProgram(program);
    glBindVertexArray(vertexArray);
    glBindTextureUnit(0, texture);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    return true;
}

// The surfaceless EGL display and its OpenGL 4.5 context (compatibility
// profile, as the game asks), made current; false when the host has none.
bool openSurfacelessContext(EGLDisplay& display, EGLContext& context) {
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    display = getPlatformDisplay ? getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr)
                                 : EGL_NO_DISPLAY;
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor) || !eglBindAPI(EGL_OPENGL_API))
        return false;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
                                 EGL_NONE};
    context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    return context != EGL_NO_CONTEXT && eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context);
}

int startup(const char* dataRoot, bool splash) {
    // Read as the video subsystem opens: GL windows on an X display through EGL.
    SDL_SetHint(SDL_HINT_VIDEO_X11_FORCE_EGL, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("no SDL video");
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && std::strcmp(driver, "offscreen") != 0 && std::strcmp(driver, "dummy") != 0) {
        if (splash) return fail("the splash floor runs headless only");
        return startupInWindow(dataRoot);
    }
    SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1024, 768, 0);
    if (!window) return fail("no window");
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    if (!openSurfacelessContext(display, context)) return fail("no surfaceless OpenGL 4.5 context");
    lua_State* lua = luaL_newstate();
    luaL_openlibs(lua);
    const std::size_t bytes = readTree(dataRoot);
    GLuint color = 0, framebuffer = 0;
    glCreateRenderbuffers(1, &color);
    glNamedRenderbufferStorage(color, GL_RGBA8, 1024, 768);
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferRenderbuffer(framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    const float sky[4] = {0.25f, 0.375f, 0.5f, 1.0f};
    glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, sky);
    if (splash) {
        // The game's picture area at 1024 x 768 keeps its camera's 5:4: 960
        // x 768 at the centre, black beside it.
        const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, black);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(32, 0, 960, 768);
        if (!drawSplash(dataRoot)) return fail("no uncompressed 32-bit bin/splash_screen.dds under the data root");
    }
    glFlush();
    std::printf("read %zu bytes of the data root\n", bytes);
    lua_close(lua);
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

// The tour's recorded frames replayed (see the usage above).
class TourReplay {
public:
    // False with the reason printed when the file is damaged or GL fails.
    bool run(const char* path, const char* picturePath) {
        bench_replay::TourFile file(path, false);
        if (!file.ok()) return failed("the tour record cannot be read");
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glFrontFace(GL_CW);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
        glCreateBuffers(4, blocks_);
        bench_replay::TourFrame frame;
        std::uint32_t played = 0, frames = 0;
        while (file.readFrame(frame, played)) {
            if (!draw(frame)) return false;
            ++frames;
        }
        if (!file.ok()) return failed("the tour record is damaged");
        if (picturePath && !writePicture(picturePath)) return failed("the picture cannot be written");
        std::printf("%u recorded frames drawn of %u played, %zu programs\n", frames, played, programs_.size());
        return glGetError() == GL_NO_ERROR || failed("a GL error");
    }

private:
    static bool failed(const char* why) {
        std::fprintf(stderr, "engine_bench_floor: %s\n", why);
        return false;
    }

    bool draw(bench_replay::TourFrame& frame) {
        for (auto& [id, shader] : frame.shaders) shaders_[id] = std::move(shader);
        for (auto& [id, texture] : frame.textures) {
            textures_[id] = bench_replay::makeTexture(texture);
            texture.images = {};
        }
        for (auto& [id, bytes] : frame.buffers) {
            GLuint& buffer = buffers_[id];
            glCreateBuffers(1, &buffer);
            glNamedBufferStorage(buffer, GLsizeiptr(bytes.size()), bytes.data(), 0);
            bytes = {};
        }
        std::map<unsigned, GLuint> framebuffers;
        for (const auto& [key, f] : frame.framebuffers)
            framebuffers[key] = bench_replay::makeFramebuffer(
                f, [&](unsigned id) { return textures_[id]; },
                [&](const platform::d3d9::GLRecordedAttachment& a) {
                    GLuint& renderbuffer = renderbuffers_[{a.name, a.internalFormat, a.width, a.height}];
                    if (!renderbuffer) renderbuffer = bench_replay::makeRenderbuffer(a);
                    return renderbuffer;
                });
        for (std::uint32_t time = 0; time < std::max<std::uint32_t>(frame.repeats, 1); ++time)
            if (!drawSteps(frame, framebuffers)) return false;
        presented_ = framebuffers[frame.presented];
        // The picture is read before the frame's framebuffers go.
        if (readPicture_) readBack();
        for (const auto& [key, name] : framebuffers) glDeleteFramebuffers(1, &name);
        for (unsigned id : frame.lastTextures) {
            glDeleteTextures(1, &textures_[id]);
            textures_.erase(id);
        }
        for (unsigned id : frame.lastBuffers) {
            glDeleteBuffers(1, &buffers_[id]);
            buffers_.erase(id);
        }
        return true;
    }

    // The frame's steps drawn and presented.
    bool drawSteps(const bench_replay::TourFrame& frame, std::map<unsigned, GLuint>& framebuffers) {
        using platform::d3d9::GLFrameRecord;
        // The state the previous draw left (none after a clear or a copy).
        bool stateValid = false;
        platform::d3d9::GLRecordedState state;
        for (const auto& [kind, index] : frame.steps) {
            if (kind == GLFrameRecord::Kind::Clear) {
                bench_replay::clear(frame.clears[index], framebuffers[frame.clears[index].framebuffer]);
                stateValid = false;
                continue;
            }
            if (kind == GLFrameRecord::Kind::Blit) {
                const auto& b = frame.blits[index];
                bench_replay::blit(b, framebuffers[b.source], framebuffers[b.dest]);
                stateValid = false;
                continue;
            }
            const bench_replay::TourDraw& t = frame.draws[index];
            const platform::d3d9::GLRecordedDraw& d = t.draw;
            glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[d.framebuffer]);
            const bench_replay::Program& p = program(d.vertexShader, d.pixelShader);
            if (!p.name) return failed("a recorded program does not link");
            glUseProgram(p.name);
            if (auto& last = uniforms_[p.name]; last != d.uniforms) {
                bench_replay::setUniforms(p, d.uniforms);
                last = d.uniforms;
            }
            for (GLuint b = 0; b < 4; ++b)
                if (blockBytes_[b] != d.uniformBlocks[b]) {
                    blockBytes_[b] = d.uniformBlocks[b];
                    glNamedBufferData(blocks_[b], GLsizeiptr(std::max<std::size_t>(blockBytes_[b].size(), 16)), nullptr,
                                      GL_DYNAMIC_DRAW);
                    glNamedBufferSubData(blocks_[b], 0, GLsizeiptr(blockBytes_[b].size()), blockBytes_[b].data());
                    glBindBufferBase(GL_UNIFORM_BUFFER, b, blocks_[b]);
                }
            for (std::size_t unit = 0; unit < d.textures.size() && unit < d.samplers.size(); ++unit) {
                glBindTextureUnit(GLuint(unit), d.textures[unit] ? textures_[d.textures[unit]] : 0);
                glBindSampler(GLuint(unit), sampler(d.samplers[unit]));
            }
            if (!stateValid || std::memcmp(&d.state, &state, sizeof state) != 0) {
                bench_replay::applyState(d.state);
                state = d.state;
                stateValid = true;
            }
            const GLuint vertices = vertexArray(d);
            glBindVertexArray(vertices);
            glVertexArrayVertexBuffer(vertices, 0, buffers_[t.vertexBuffer], 0, d.stride);
            if (t.indexBuffer) {
                glVertexArrayElementBuffer(vertices, buffers_[t.indexBuffer]);
                glDrawElements(d.mode, d.count, GL_UNSIGNED_INT, nullptr);
            } else {
                glDrawArrays(d.mode, 0, d.count);
            }
        }
        present();
        return true;
    }

    // The headless present: glFlush, then at most two frames unfinished in
    // the driver (the oldest waited for before another is added).
    void present() {
        glFlush();
        if (fences_.size() == 2) {
            glClientWaitSync(fences_.front(), GL_SYNC_FLUSH_COMMANDS_BIT, GLuint64(10) * 1000 * 1000 * 1000);
            glDeleteSync(fences_.front());
            fences_.erase(fences_.begin());
        }
        fences_.push_back(glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0));
    }

    const bench_replay::Program& program(unsigned vertex, unsigned pixel) {
        auto found = programs_.find({vertex, pixel});
        if (found != programs_.end()) return found->second;
        const auto& [vertexStage, vertexText] = shaders_[vertex];
        const auto& [pixelStage, pixelText] = shaders_[pixel];
        return programs_[{vertex, pixel}] = bench_replay::linkProgram(vertexStage, vertexText, pixelStage, pixelText);
    }
    GLuint sampler(const platform::d3d9::GLRecordedSampler& s) {
        GLuint& sampler = samplers_[std::string(reinterpret_cast<const char*>(&s), sizeof s)];
        if (!sampler) sampler = bench_replay::makeSampler(s);
        return sampler;
    }
    GLuint vertexArray(const platform::d3d9::GLRecordedDraw& d) {
        GLuint& vertexArray = vertexArrays_[bench_replay::vertexLayout(d.attributes)];
        if (!vertexArray) vertexArray = bench_replay::makeVertexArray(d.attributes);
        return vertexArray;
    }
    void readBack() {
        GLint width = 0, height = 0;
        GLint type = 0, name = 0;
        glGetNamedFramebufferAttachmentParameteriv(presented_, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        glGetNamedFramebufferAttachmentParameteriv(presented_, GL_COLOR_ATTACHMENT0, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &name);
        if (type == GL_RENDERBUFFER) {
            glGetNamedRenderbufferParameteriv(GLuint(name), GL_RENDERBUFFER_WIDTH, &width);
            glGetNamedRenderbufferParameteriv(GLuint(name), GL_RENDERBUFFER_HEIGHT, &height);
        } else if (type == GL_TEXTURE) {
            glGetTextureLevelParameteriv(GLuint(name), 0, GL_TEXTURE_WIDTH, &width);
            glGetTextureLevelParameteriv(GLuint(name), 0, GL_TEXTURE_HEIGHT, &height);
        }
        pictureWidth_ = width;
        pictureHeight_ = height;
        lastPicture_.resize(std::size_t(width) * std::size_t(height) * 4);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, presented_);
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, lastPicture_.data());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    bool writePicture(const char* path) const {
        std::ofstream file(path, std::ios::binary);
        file << pictureWidth_ << ' ' << pictureHeight_ << '\n';
        file.write(reinterpret_cast<const char*>(lastPicture_.data()), std::streamsize(lastPicture_.size()));
        return file.good() && !lastPicture_.empty();
    }

public:
    bool readPicture_ = false;

private:
    std::map<unsigned, std::pair<unsigned, std::string>> shaders_;
    std::map<std::pair<unsigned, unsigned>, bench_replay::Program> programs_;
    std::map<GLuint, std::array<std::vector<int>, 4>> uniforms_;  // by program: the constants last given
    std::map<unsigned, GLuint> textures_, buffers_;
    std::map<std::tuple<unsigned, unsigned, int, int>, GLuint> renderbuffers_;
    std::map<std::string, GLuint> samplers_, vertexArrays_;
    GLuint blocks_[4] = {};
    std::vector<std::uint8_t> blockBytes_[4];
    std::vector<GLsync> fences_;
    GLuint presented_ = 0;
    int pictureWidth_ = 0, pictureHeight_ = 0;
    std::vector<std::uint8_t> lastPicture_;
};

int tour(const char* record, const char* picture) {
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("no SDL video");
    SDL_Window* window = SDL_CreateWindow("floor", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1024, 768, 0);
    if (!window) return fail("no window");
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    if (!openSurfacelessContext(display, context)) return fail("no OpenGL 4.5 context");
    bool drawn = true;
    if (std::strcmp(record, "-") != 0) {
        TourReplay replay;
        replay.readPicture_ = picture != nullptr;
        drawn = replay.run(record, picture);
    }
    glFinish();
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return drawn ? 0 : 1;
}

int idle(double seconds, int pictureWidth, int pictureHeight) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail("no SDL video");
    askGL45Windows();
    SDL_Window* window =
        SDL_CreateWindow("floor", 0, 0, pictureWidth, pictureHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
    if (!window) return fail("no window");
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) return fail("no OpenGL 4.5 context");
    if (SDL_GL_SetSwapInterval(1) != 0) SDL_GL_SetSwapInterval(0);
    GLuint color = 0, framebuffer = 0;
    glCreateRenderbuffers(1, &color);
    glNamedRenderbufferStorage(color, GL_RGBA8, pictureWidth, pictureHeight);
    glCreateFramebuffers(1, &framebuffer);
    glNamedFramebufferRenderbuffer(framebuffer, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color);
    const GLuint program = texturedProgram(R"(#version 450 core
const vec2 corners[4] = vec2[4](vec2(-0.25, -0.333), vec2(0.25, -0.333), vec2(-0.25, 0.333), vec2(0.25, 0.333));
out vec2 uv;
void main() { uv = corners[gl_VertexID] * vec2(2.0, 1.5) + 0.5; gl_Position = vec4(corners[gl_VertexID], 0.0, 1.0); })");
    GLuint vertexArray = 0, texture = 0;
    glCreateVertexArrays(1, &vertexArray);
    glCreateTextures(GL_TEXTURE_2D, 1, &texture);
    glTextureStorage2D(texture, 1, GL_RGBA8, 256, 256);
    std::vector<std::uint32_t> texels(256 * 256);
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = ((i / 32 + i / 256 / 32) % 2) ? 0xFFAA8C78u : 0xFF504030u;
    glTextureSubImage2D(texture, 0, 0, 0, 256, 256, GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    glTextureParameteri(texture, GL_TEXTURE_MIN_FILTER, GL_LINEAR);

    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60.0));
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    auto next = Clock::now();
    bool running = true;
    while (running && Clock::now() < end) {
        SDL_Event event;
        while (SDL_PollEvent(&event))
            if (event.type == SDL_QUIT) running = false;
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glViewport(0, 0, pictureWidth, pictureHeight);
        const float sky[4] = {0.25f, 0.375f, 0.5f, 1.0f};
        glClearNamedFramebufferfv(framebuffer, GL_COLOR, 0, sky);
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        glBindTextureUnit(0, texture);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        int width = 0, height = 0;
        SDL_GL_GetDrawableSize(window, &width, &height);
        glBlitNamedFramebuffer(framebuffer, 0, 0, 0, pictureWidth, pictureHeight, 0, height, width, 0,
                               GL_COLOR_BUFFER_BIT, GL_LINEAR);
        SDL_GL_SwapWindow(window);
        next += interval;
        const auto now = Clock::now();
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }
    glDeleteTextures(1, &texture);
    glDeleteVertexArrays(1, &vertexArray);
    glDeleteProgram(program);
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteRenderbuffers(1, &color);
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "startup") == 0) return startup(argv[2], false);
    if (argc == 3 && std::strcmp(argv[1], "splash") == 0) return startup(argv[2], true);
    if ((argc == 3 || argc == 5) && std::strcmp(argv[1], "idle") == 0) {
        const int width = argc == 5 ? std::atoi(argv[3]) : 1024;
        const int height = argc == 5 ? std::atoi(argv[4]) : 768;
        if (width < 64 || height < 64 || width > 8192 || height > 8192) return fail("bad window size");
        return idle(std::atof(argv[2]), width, height);
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "tour") == 0) return tour(argv[2], argc == 4 ? argv[3] : nullptr);
    std::fprintf(stderr,
                 "usage: engine_bench_floor startup <data root> | splash <data root> | idle <seconds> [<width> <height>]"
                 " | tour <record> [<picture>]\n");
    return 2;
}
