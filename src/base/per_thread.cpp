// The thread library's keys behind qw::per_thread: a key's value is the
// object itself, so destroying it at a thread's end needs nothing else that
// thread held.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "base.hpp"

namespace qw::detail {

void* adopt_per_thread(PerThreadKey& slot, void* object) {
    static_assert(sizeof(pthread_key_t) <= sizeof slot.key);
    pthread_key_t key;
    // Made once per object type, before the first object is handed over.
    std::call_once(slot.made, [&] {
        if (pthread_key_create(&key, slot.destroy) != 0) {
            std::fputs("quotewall: no thread key is left for a per-thread object\n", stderr);
            std::abort();
        }
        slot.key = static_cast<unsigned long>(key);
    });
    key = static_cast<pthread_key_t>(slot.key);
    pthread_setspecific(key, object);
    return object;
}

}  // namespace qw::detail
