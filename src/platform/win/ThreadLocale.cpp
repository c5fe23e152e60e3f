// The process's locale is the main thread's to set.
//
// Some SANE backends set the locale while they initialise (a network library
// one of them uses calls setlocale(LC_CTYPE, "")), and they initialise in
// the device listing's thread. setlocale frees the name it replaces, so the
// GUI thread, which reads the locale's name as it lays out text, could read
// freed memory. The application set the locale from the environment as it
// started, which is what such calls ask for again; so, as with cancellation,
// this library comes before the C library in the global symbol scope, and
// a setlocale from any thread but the main one only answers with the
// current name and changes nothing.

#include <dlfcn.h>
#include <unistd.h>

extern "C" __attribute__((visibility("default"))) char* setlocale(int Category, const char* Locale) {
    using Real = char* (*)(int, const char*);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "setlocale"));
    if (!real) return nullptr;
    if (Locale && gettid() != getpid()) return real(Category, nullptr);
    return real(Category, Locale);
}
