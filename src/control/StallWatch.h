// What a stalled move is, for walking characters and sailing boats alike:
// one that has come no nearer its aim by kProgress in kSeconds of the
// game's time. A move measures what it has left: the distance to its aim
// (metres) while it goes, the angle to its facing (radians, a radian
// counted as a metre) while it turns on the spot.
#pragma once

#include <cfloat>

class StallWatch {
public:
    static constexpr float kProgress = 0.2f;
    static constexpr double kSeconds = 3.0;

    // A fresh watch: the move under way is measured from its next step.
    void reset() {
        best_ = FLT_MAX;
        time_ = 0.0;
    }
    // One step of the game's time with left still to go; true once the
    // move has stalled.
    bool stalled(float left, double step) {
        if (left < best_ - kProgress) {
            best_ = left;
            time_ = 0.0;
            return false;
        }
        time_ += step;
        return time_ >= kSeconds;
    }

private:
    // The nearest the move has come to its aim, and the time since.
    float best_ = FLT_MAX;
    double time_ = 0.0;
};
