#include "runner/CookieStore.h"

#include <QtGlobal>

#include <cstdlib>
#include <string>

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

namespace runner {

namespace {

constexpr char LibraryName[] = "libquorvane-cookies.so";

using Factory = CookieStore* (*)();

// The folder of the running program, with its links resolved: where the
// program and the library are built and installed side by side.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    const std::string program(path, size_t(n));
    return program.substr(0, program.rfind('/') + 1);
}

Factory loadFactory() {
    // Beside the program first; then by name, through the program's run
    // path and the system's (the tests, which live in a folder of their own).
    void* library = ::dlopen((programFolder() + LibraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        library = ::dlopen(LibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        qWarning("Quorvane: %s: cookies are not kept", ::dlerror());
        return nullptr;
    }
    const auto factory = reinterpret_cast<Factory>(::dlsym(library, "quorvane_make_cookie_store"));
    if (!factory)
        qWarning("Quorvane: %s has no cookie store: cookies are not kept", LibraryName);
    return factory;
}

} // namespace

std::unique_ptr<CookieStore> makeCookieStore() {
    // Loaded once, by the first client, on whichever thread it runs; the
    // library stays loaded until the program ends.
    static const Factory factory = loadFactory();
    return std::unique_ptr<CookieStore>(factory ? factory() : nullptr);
}

} // namespace runner
