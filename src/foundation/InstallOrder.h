// The order in which objects installed process-wide services (managers, a
// loading state) in place of the ones in use, so that each is given back
// in turn whatever order the objects go in.
#pragma once

#include <cstddef>
#include <functional>
#include <type_traits>
#include <vector>

// One kind of owner (render cores, save games) keeps one of these, each
// owner installing the same services in the same order. The owners alive
// are kept oldest first with what each replaced: the newest one's services
// are those in use. One that goes gives back what it replaced, or, while
// one installed after it stands, hands that one what to give back in its
// turn; so no gone owner's service is ever left installed. A service
// installed by hand since an owner's own stays where it is.
class InstallOrder {
public:
    // One process-wide service: how to read the one in use and to install
    // one, and the owner's own.
    struct Service {
        void* own = nullptr;
        std::function<void*()> current;
        std::function<void(void*)> install;
    };

    // Notes what each service has in use, then installs the owner's own.
    void install(const void* owner, std::vector<Service> services);
    // Gives back what the owner replaced, as above; an owner not listed
    // changes nothing.
    void giveBack(const void* owner);
    // How many owners stand.
    std::size_t size() const { return live_.size(); }

private:
    struct Entry {
        const void* owner;
        std::vector<Service> services;
        std::vector<void*> replaced;
    };
    std::vector<Entry> live_;
};

// A service of type T: current() gives a T* (or a T&), install takes a T*.
// T is given at the call when own is of a class derived from it.
template <class T, class Current, class Install>
InstallOrder::Service installedService(T* own, Current current, Install install) {
    return {static_cast<void*>(own),
            [current] {
                if constexpr (std::is_pointer_v<decltype(current())>) {
                    T* in = current();
                    return static_cast<void*>(in);
                } else {
                    T* in = &current();
                    return static_cast<void*>(in);
                }
            },
            [install](void* p) { install(static_cast<T*>(p)); }};
}
