// No thread of this process is cancelled asynchronously.
//
// Some SANE backends start their reader thread with asynchronous
// cancellation and cancel it whenever a scan stops. A thread cancelled at an
// arbitrary instruction can die holding the allocator's or the dynamic
// loader's lock, and the next malloc or dlopen of any other thread then waits
// for ever; POSIX allows only three calls in that mode, and a reader makes
// many more. This library comes before the C library in the process's global
// symbol scope, so a backend that asks for asynchronous cancellation gets
// deferred cancellation instead: its thread still ends, at its next
// cancellation point (the write or the sleep it spends its time in).

#include <dlfcn.h>
#include <pthread.h>

#include <cerrno>

extern "C" __attribute__((visibility("default"))) int pthread_setcanceltype(int Type, int* OldType) {
    using Real = int (*)(int, int*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "pthread_setcanceltype"));
    if (Type != PTHREAD_CANCEL_DEFERRED && Type != PTHREAD_CANCEL_ASYNCHRONOUS) return EINVAL;
    if (!real) return ENOSYS;
    return real(PTHREAD_CANCEL_DEFERRED, OldType);
}
