// Linked into the test programs of the ThreadSanitizer build only.
//
// Qt 6.4 starts a child program with clone(CLONE_VM | CLONE_VFORK): until the
// program is executed the child runs in this process's memory. This
// compiler's sanitizer takes that clone for a fork and sets its after-fork
// state in the child, that is in this process: the test program is then
// stopped at the next thread it starts ("starting new threads after
// multi-threaded fork"), or, with die_after_fork=0, checked no more. Here a
// child gets memory of its own; Qt still waits for it to execute the program
// (CLONE_VFORK) and learns of a failure through its pipe, as before. Threads
// (CLONE_THREAD) are started as asked.

#include <dlfcn.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdarg>

extern "C" int clone(int (*Fn)(void*), void* Stack, int Flags, void* Arg, ...) {
    va_list more;
    va_start(more, Arg);
    pid_t* parentTid = va_arg(more, pid_t*);
    void* tls = va_arg(more, void*);
    pid_t* childTid = va_arg(more, pid_t*);
    va_end(more);
    using TClone = int (*)(int (*)(void*), void*, int, void*, ...);
    static const TClone next = reinterpret_cast<TClone>(dlsym(RTLD_NEXT, "clone"));
    if ((Flags & CLONE_VM) && !(Flags & CLONE_THREAD)) Flags &= ~CLONE_VM;
    return next(Fn, Stack, Flags, Arg, parentTid, tls, childTid);
}
