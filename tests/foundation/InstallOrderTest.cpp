// The order in which owners installed process-wide services: whatever
// order they go in, the service in use is always a standing owner's (the
// newest's), and the first one's predecessor once all are gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "foundation/InstallOrder.h"

namespace {

struct Service {
    const char* name;
};

Service* gInUse = nullptr;
Service* inUse() { return gInUse; }
void install(Service* service) { gInUse = service; }

}  // namespace

TEST(InstallOrder, EveryOrderOfGoingLeavesTheNewestStandingOwnersServiceInUse) {
    Service start{"start"};
    std::array<Service, 3> own{{{"a"}, {"b"}, {"c"}}};
    std::array<int, 3> order{0, 1, 2};
    do {
        SCOPED_TRACE(std::string(own[order[0]].name) + own[order[1]].name + own[order[2]].name);
        gInUse = &start;
        InstallOrder installed;
        for (Service& service : own) installed.install(&service, {installedService(&service, inUse, install)});
        EXPECT_EQ(gInUse, &own[2]);
        std::vector<int> standing{0, 1, 2};
        for (int going : order) {
            installed.giveBack(&own[going]);
            standing.erase(std::find(standing.begin(), standing.end(), going));
            EXPECT_EQ(gInUse, standing.empty() ? &start : &own[standing.back()]);
        }
        EXPECT_EQ(installed.size(), 0u);
    } while (std::next_permutation(order.begin(), order.end()));
}

// One installed by hand since the newest owner's stays when that owner
// goes; an owner not listed changes nothing.
TEST(InstallOrder, AServiceInstalledByHandStays) {
    Service start{"start"}, first{"first"}, hand{"hand"};
    gInUse = &start;
    InstallOrder installed;
    installed.install(&first, {installedService(&first, inUse, install)});
    install(&hand);
    installed.giveBack(&start);
    EXPECT_EQ(installed.size(), 1u);
    installed.giveBack(&first);
    EXPECT_EQ(gInUse, &hand);
    EXPECT_EQ(installed.size(), 0u);
    gInUse = nullptr;
}
