/*
 * Maps the Windows library calls onto dlopen and dlsym. The manager's folder comes from
 * PAGORA_SYSTEM_DIR or this library's own resolved location. The static asserts pin the byte
 * layout of the protocol records.
 */
#include "TwainTypes.h"
#include "WinApi.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

// The manager and the application exchange these records byte for byte.
static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_VERSION) == 42);
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(sizeof(TW_IMAGEINFO) == 42);
static_assert(sizeof(TW_PENDINGXFERS) == 6);
// These two records hold a pointer, so their size follows the platform's pointer width.
static_assert(sizeof(TW_USERINTERFACE) == 4 + sizeof(void*));
static_assert(sizeof(TW_EVENT) == sizeof(void*) + 2);

namespace {

// Where this library itself lies: the source manager is installed beside it.
std::string OwnFolder() {
    Dl_info info{};
    // The address of one of this library's own functions leads dladdr to this library's file.
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return std::string();
    std::string path = info.dli_fname;
    // Symbolic links are resolved so the real folder is given; on failure the path stays as dladdr
    // gave it.
    if (char* resolved = realpath(path.c_str(), nullptr)) {
        path = resolved;
        std::free(resolved);
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string(".");
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string SystemDirectory() {
    const char* env = std::getenv("PAGORA_SYSTEM_DIR");
    if (env && *env) return env;
    return OwnFolder();
}

} // namespace

extern "C" {

HMODULE LoadLibraryA(const char* lpLibFileName) {
    if (!lpLibFileName || !*lpLibFileName) return nullptr;
    // RTLD_LOCAL keeps the loaded library's symbols out of the global scope.
    return static_cast<HMODULE>(dlopen(lpLibFileName, RTLD_NOW | RTLD_LOCAL));
}

BOOL FreeLibrary(HMODULE hLibModule) {
    if (!hLibModule) return FALSE;
    return dlclose(hLibModule) == 0;
}

FARPROC GetProcAddress(HMODULE hModule, const char* lpProcName) {
    if (!hModule || !lpProcName) return nullptr;
    void* symbol = dlsym(hModule, lpProcName);
    FARPROC proc;
    static_assert(sizeof proc == sizeof symbol);
    // The object pointer is copied bytewise into the function pointer type rather than cast.
    std::memcpy(&proc, &symbol, sizeof proc);
    return proc;
}

HMODULE GetModuleHandleA(const char* lpModuleName) {
    if (lpModuleName) return nullptr;
    // The program is never unloaded, so the extra reference does no harm.
    static void* const self = dlopen(nullptr, RTLD_LAZY);
    return static_cast<HMODULE>(self);
}

UINT GetWindowsDirectoryA(char* lpBuffer, UINT uSize) {
    const std::string dir = SystemDirectory();
    // Guards length + 1 from overflowing UINT.
    if (dir.size() >= UINT_MAX) return 0;
    const UINT length = UINT(dir.size());
    // For "/opt/x" (length 6), a uSize of 6 returns 7 and leaves the buffer alone; a uSize of 7
    // copies 7 bytes and returns 6.
    if (!lpBuffer || uSize <= length) return length + 1;
    std::memcpy(lpBuffer, dir.c_str(), size_t(length) + 1);
    return length;
}

} // extern "C"
