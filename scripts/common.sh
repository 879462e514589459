# Shared by run.sh and test.sh: install what is missing, then build.
# Sourced, not run.

QUORVANE_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-qpa-plugins libqt6test6 libxcb1-dev
    fonts-dejavu-core
)

# Installs the packages above and any given as arguments that are missing.
# Packages are installed for building and testing only: a package that ships a
# service (nginx for the tests) must neither start it now, where it would fail
# without systemd or take port 80, nor at the next boot.
ensure_packages() {
    local missing=()
    local pkg
    for pkg in "${QUORVANE_PACKAGES[@]}" "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    $sudo apt-get update -q
    local policy=/usr/sbin/policy-rc.d
    local own_policy=""
    if [ ! -e "$policy" ]; then
        # invoke-rc.d and deb-systemd-invoke ask this script before starting a
        # service; 101 means "not now".
        printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
        $sudo chmod 755 "$policy"
        own_policy=yes
        # Left behind, it would keep every service of the machine from starting.
        trap "$sudo rm -f $policy" EXIT
    fi
    local status=0
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends \
        "${missing[@]}" || status=$?
    if [ -n "$own_policy" ]; then
        $sudo rm -f "$policy"
        trap - EXIT
    fi
    [ $status -eq 0 ] || return $status
    for pkg in "${missing[@]}"; do
        [ -e "/etc/init.d/$pkg" ] || continue
        if [ -d /run/systemd/system ]; then
            $sudo systemctl disable --quiet "$pkg" 2>/dev/null || true
        else
            $sudo update-rc.d "$pkg" disable >/dev/null 2>&1 || true
        fi
    done
    return 0
}

# Builds the Release build in build/: everything, the tests and the
# benchmark included, or only the targets named. A plain build (all) makes
# only what gets installed; quorvane_checks makes the tests and the benchmark.
build_release() {
    if [ ! -f build/build.ninja ]; then
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    fi
    if [ $# -gt 0 ]; then
        cmake --build build --target "$@"
    else
        cmake --build build --target all quorvane_checks
    fi
}

# The same code and tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# for test.sh. -O1 keeps the instrumented tests quick without hiding reports;
# -g1 (line tables) is all a report's stack needs and compiles a third faster.
# The benchmark is timed in the Release build only: not built here.
build_sanitized() {
    if [ ! -f build-asan/build.ninja ]; then
        cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DQUORVANE_SANITIZE=ON
    fi
    cmake --build build-asan --target all quorvane_tests
}

# The runner and its own tests under ThreadSanitizer, for test.sh: the post
# run works on a thread of its own and hands its result over to the window's.
build_thread_sanitized() {
    if [ ! -f build-tsan/build.ninja ]; then
        cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_CXX_FLAGS_DEBUG="-g1 -O1" -DQUORVANE_SANITIZE_THREAD=ON
    fi
    cmake --build build-tsan --target all quorvane_tests
}
