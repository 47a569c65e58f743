#include "platform/d3d9/GLMakers.h"

#include "platform/d3d9/GLContext.h"
#include "platform/d3d9/GLReplay.h"
#include "platform/Process.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::d3d9 {

bool isSoftwareRenderer(std::string_view renderer);

namespace {

// Whether the driver's shader disk cache is switched off (Mesa's variables):
// the threads' makings would then reach nothing.
bool diskCacheOff() {
    for (const char* name : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
        const char* value = std::getenv(name);
        if (value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0 ||
                      std::strcmp(value, "yes") == 0 || std::strcmp(value, "on") == 0))
            return true;
    }
    return false;
}

// The device context's fixed state that the driver's code depends on (as
// GLBackend::start sets it), a uniform buffer of zeros at each block binding
// and a vertex buffer of zeros the draws read.
struct ThreadObjects {
    GLuint uniforms = 0, vertices = 0;
    static constexpr GLsizeiptr kVertexBytes = 64 * 1024;

    ThreadObjects() {
        glClipControl(GL_UPPER_LEFT, GL_ZERO_TO_ONE);
        glFrontFace(GL_CW);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
        GLint blockSize = 16 * 1024;
        glGetIntegerv(GL_MAX_UNIFORM_BLOCK_SIZE, &blockSize);
        glCreateBuffers(1, &uniforms);
        glNamedBufferData(uniforms, std::min<GLint>(blockSize, 64 * 1024), nullptr, GL_STATIC_DRAW);
        glClearNamedBufferData(uniforms, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
        for (GLuint i = 0; i < 4; ++i) glBindBufferBase(GL_UNIFORM_BUFFER, i, uniforms);
        glCreateBuffers(1, &vertices);
        glNamedBufferData(vertices, kVertexBytes, nullptr, GL_STATIC_DRAW);
        glClearNamedBufferData(vertices, GL_R8, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    }
    ~ThreadObjects() {
        glDeleteBuffers(1, &uniforms);
        glDeleteBuffers(1, &vertices);
    }
};

// Draws the draw once with nothing inside the scissor; false when its
// program does not link.
bool makeDraw(const GLMakingDraw& d, const ThreadObjects& objects) {
    const glreplay::Program program =
        glreplay::linkProgram(GL_VERTEX_SHADER, d.vertexText, GL_FRAGMENT_SHADER, d.pixelText);
    if (!program.name) return false;
    // The driver keys a target by its format alone: the targets are made of
    // one pixel (one level), unless the draw samples them too.
    auto sampled = [&](unsigned key) { return std::find(d.units.begin(), d.units.end(), key) != d.units.end(); };
    GLRecordedFramebuffer target = d.framebuffer;
    std::map<unsigned, GLuint> textures;
    for (const auto& [key, texture] : d.textures) {
        const bool attached = (target.color.type == GL_TEXTURE && target.color.name == key) ||
                              (target.depth.type == GL_TEXTURE && target.depth.name == key);
        if (!attached || sampled(key)) {
            textures[key] = glreplay::makeTexture(texture);
            continue;
        }
        GLRecordedTexture pixel = texture;
        pixel.width = pixel.height = 1;
        pixel.levels = 1;
        textures[key] = glreplay::makeTexture(pixel);
        for (GLRecordedAttachment* a : {&target.color, &target.depth})
            if (a->type == GL_TEXTURE && a->name == key) a->level = 0;
    }
    for (GLRecordedAttachment* a : {&target.color, &target.depth})
        if (a->type == GL_RENDERBUFFER) a->width = a->height = 1;
    std::vector<GLuint> renderbuffers;
    const GLuint framebuffer = glreplay::makeFramebuffer(
        target, [&](unsigned key) { return textures[key]; },
        [&](const GLRecordedAttachment& a) { return renderbuffers.emplace_back(glreplay::makeRenderbuffer(a)); });
    std::vector<GLuint> samplers;
    for (std::size_t unit = 0; unit < d.units.size() && unit < d.samplers.size(); ++unit) {
        if (!d.units[unit]) continue;
        glBindTextureUnit(GLuint(unit), textures[d.units[unit]]);
        const GLuint sampler = samplers.emplace_back(glreplay::makeSampler(d.samplers[unit]));
        glBindSampler(GLuint(unit), sampler);
    }
    const GLuint vertexArray = glreplay::makeVertexArray(d.attributes);
    const GLsizei stride = GLsizei(std::clamp<int>(d.stride, 0, 2048));
    glVertexArrayVertexBuffer(vertexArray, 0, objects.vertices, 0, stride);
    glUseProgram(program.name);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    glreplay::applyState(d.state);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 0, 0);
    glBindVertexArray(vertexArray);
    glDrawArrays(d.mode, 0, 3);
    // The driver compiles at the draw; the finish lets what it queued go
    // before the objects do.
    glFinish();
    glBindVertexArray(0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glUseProgram(0);
    glDeleteVertexArrays(1, &vertexArray);
    for (std::size_t unit = 0; unit < d.units.size(); ++unit)
        if (d.units[unit]) {
            glBindTextureUnit(GLuint(unit), 0);
            glBindSampler(GLuint(unit), 0);
        }
    if (!samplers.empty()) glDeleteSamplers(GLsizei(samplers.size()), samplers.data());
    glDeleteFramebuffers(1, &framebuffer);
    if (!renderbuffers.empty()) glDeleteRenderbuffers(GLsizei(renderbuffers.size()), renderbuffers.data());
    for (const auto& [key, name] : textures) glDeleteTextures(1, &name);
    glDeleteProgram(program.name);
    return true;
}

// The processors the process may run on.
unsigned processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return unsigned(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

std::unique_ptr<GLMakers> GLMakers::forRenderer(const std::string& renderer, unsigned threads) {
    if (!isSoftwareRenderer(renderer) || diskCacheOff() || threads == 0) return nullptr;
    return std::unique_ptr<GLMakers>(new GLMakers(renderer, threads));
}

unsigned GLMakers::threadsFor() {
    // One processor is the game's own; the others, three at most, make.
    return std::clamp(processors(), 2u, 4u) - 1;
}

GLMakers::GLMakers(std::string renderer, unsigned threads) : renderer_(std::move(renderer)), limit_(threads) {}

GLMakers::~GLMakers() {
    std::vector<Thread> threads;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
        queue_.clear();
        threads.swap(threads_);
    }
    for (Thread& t : threads) t.thread.join();
}

void GLMakers::add(std::uint64_t key, GLMakingDraw draw) {
    std::vector<Thread> ended;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (disabled_ || stopping_) return;
        queue_.emplace_back(key, std::move(draw));
        // The threads that ended are joined, and one more starts while
        // there are more queued draws than threads, up to the limit.
        for (auto t = threads_.begin(); t != threads_.end();) {
            if (*t->ended) {
                ended.push_back(std::move(*t));
                t = threads_.erase(t);
            } else {
                ++t;
            }
        }
        if (running_ < limit_ && queue_.size() > running_ - busy_) {
            ++running_;
            auto flag = std::make_shared<bool>(false);
            threads_.push_back({std::thread([this, flag] { run(*flag); }), flag});
        }
    }
    for (Thread& t : ended) t.thread.join();
}

void GLMakers::takeBack(std::uint64_t key) {
    std::lock_guard<std::mutex> guard(lock_);
    const auto found =
        std::find_if(queue_.begin(), queue_.end(), [key](const auto& queued) { return queued.first == key; });
    if (found != queue_.end()) queue_.erase(found);
    idle_.notify_all();
}

std::uint64_t GLMakers::made() const {
    std::lock_guard<std::mutex> guard(lock_);
    return made_;
}

void GLMakers::waitIdle() {
    std::unique_lock<std::mutex> guard(lock_);
    idle_.wait(guard, [this] { return queue_.empty() && busy_ == 0; });
}

void GLMakers::run(bool& ended) {
    // The lowest priority: processor time the game does not use.
    setpriority(PRIO_PROCESS, id_t(gettid()), 19);
    {
        std::string why;
        GLThreadContext context;
        bool usable = context.open(why);
        if (usable) {
            const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
            // Code made by another driver is of no use to the device.
            usable = name && renderer_ == name;
        }
        std::unique_ptr<ThreadObjects> objects;
        if (usable) objects = std::make_unique<ThreadObjects>();
        std::unique_lock<std::mutex> guard(lock_);
        if (!usable) {
            disabled_ = true;
            queue_.clear();
        }
        while (!stopping_ && !queue_.empty()) {
            GLMakingDraw draw = std::move(queue_.back().second);
            queue_.pop_back();
            ++busy_;
            guard.unlock();
            const bool made = makeDraw(draw, *objects);
            guard.lock();
            --busy_;
            if (made) ++made_;
        }
        --running_;
        idle_.notify_all();
        // The objects and the context go before the thread says it ended.
    }
    // What the driver's compiles and the draws' objects took from the heap
    // goes back to the system.
    returnFreeHeapPages();
    std::lock_guard<std::mutex> guard(lock_);
    ended = true;
}

}  // namespace platform::d3d9
