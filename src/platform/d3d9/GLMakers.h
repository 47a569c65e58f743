// Threads that have a software driver compile the code of draws the device
// put off under a making budget, ahead of the device's own drawing of them.
// Each thread draws a put-off draw once in a surfaceless context of its own
// (GLThreadContext): the same shader texts linked into a program of its own,
// the same pipeline state, vertex layout, texture and sampler kinds and
// target formats, with nothing inside the scissor. The driver compiles the
// same code there and keeps it in its shader disk cache, where the device's
// own draw of it later finds it instead of compiling it again. Nothing is
// shared with the device's context: a draw made here that the driver keys
// otherwise costs the device nothing but the compile it did anyway.
//
// The threads run at the lowest priority, as the driver's cache writers do:
// they use what processor time the game leaves, never the game's own, and
// leave the writers theirs. They start when draws are added and end, with
// their contexts, once nothing is left to make.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/d3d9/GLFrameRecord.h"

namespace platform::d3d9 {

// One draw to make: what the driver compiles its code from.
struct GLMakingDraw {
    std::string vertexText, pixelText;
    std::map<unsigned, GLRecordedTexture> textures;  // by the device's names; no images
    std::vector<unsigned> units;                     // per texture unit, a key of textures (0: none)
    std::vector<GLRecordedSampler> samplers;         // per texture unit
    GLRecordedFramebuffer framebuffer;               // texture attachments name keys of textures
    GLRecordedState state;
    std::vector<GLRecordedAttribute> attributes;
    int stride = 0;
    unsigned mode = 0;
};

class GLMakers {
public:
    // The threads for a device drawing with this renderer: none unless it is
    // a software one and its shader disk cache is on. At most `threads`
    // run at once.
    static std::unique_ptr<GLMakers> forRenderer(const std::string& renderer, unsigned threads);
    // The threads for this process: one fewer than the processors it may
    // run on, one at least and three at most.
    static unsigned threadsFor();
    ~GLMakers();
    GLMakers(const GLMakers&) = delete;
    GLMakers& operator=(const GLMakers&) = delete;

    // Adds a draw under the device's key (the device adds each key once).
    // The draws added last are made first: the device makes its put-off
    // draws in the order it met them.
    void add(std::uint64_t key, GLMakingDraw draw);
    // The device makes the draw of this key itself now: taken off the queue
    // when no thread has begun it.
    void takeBack(std::uint64_t key);
    // Draws made by the threads (tests).
    std::uint64_t made() const;
    // Waits until no draw is queued or being made (tests).
    void waitIdle();

private:
    GLMakers(std::string renderer, unsigned threads);
    // A thread's work: sets ended (under the lock) once its context is gone.
    void run(bool& ended);
    struct Thread {
        std::thread thread;
        std::shared_ptr<bool> ended;
    };

    const std::string renderer_;
    const unsigned limit_;
    mutable std::mutex lock_;
    std::condition_variable idle_;
    std::deque<std::pair<std::uint64_t, GLMakingDraw>> queue_;
    std::vector<Thread> threads_;
    unsigned running_ = 0, busy_ = 0;
    bool stopping_ = false;
    bool disabled_ = false;  // a thread found it cannot make the device's code
    std::uint64_t made_ = 0;
};

}  // namespace platform::d3d9
