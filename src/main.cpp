#include "app/CrashReport.h"
#include "app/GlobalObjects.h"
#include "platform/Window.h"

int main() {
    // First of all: a stop that comes while the game starts ends it through
    // its release, as one that comes later does.
    platform::installStopSignals();
    installCrashReporter();
    return engineMain();
}
