/*
 * Keeps a list of owners, oldest first, each with what its services replaced; giveBack either
 * reinstalls those or passes them to the next owner's entry.
 */
#include "foundation/InstallOrder.h"

#include <algorithm>
#include <utility>

void InstallOrder::install(const void* owner, std::vector<Service> services) {
    Entry entry{owner, std::move(services), {}};
    entry.replaced.reserve(entry.services.size());
    // All are read before any is installed, so installing one service cannot change what is noted
    // for another.
    for (const Service& service : entry.services) entry.replaced.push_back(service.current());
    for (const Service& service : entry.services) service.install(service.own);
    live_.push_back(std::move(entry));
}

void InstallOrder::giveBack(const void* owner) {
    const auto self = std::find_if(live_.begin(), live_.end(), [owner](const Entry& e) { return e.owner == owner; });
    if (self == live_.end()) return;
    const std::size_t count = self->services.size();
    if (self + 1 != live_.end()) {
        // The next owner replaced this one's: it gives back what this one
        // replaced.
        Entry& next = *(self + 1);
        // If A replaced X and B replaced A, B now gives back X; anything else B replaced stays
        // noted.
        for (std::size_t i = 0; i < count && i < next.replaced.size(); ++i)
            if (next.replaced[i] == self->services[i].own) next.replaced[i] = self->replaced[i];
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            const Service& service = self->services[i];
            if (service.current() == service.own) service.install(self->replaced[i]);
        }
    }
    live_.erase(self);
}
