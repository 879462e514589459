# Shared by run.sh and test.sh: install what is missing, then build.
# Sourced, not run.

QUORVANE_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-qpa-plugins libqt6test6
    fonts-dejavu-core
)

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
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build_release() {
    if [ ! -f build/build.ninja ]; then
        cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
    fi
    cmake --build build
}

# The same code and tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# for test.sh. -O1 keeps the instrumented tests quick without hiding reports.
build_sanitized() {
    if [ ! -f build-asan/build.ninja ]; then
        cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
            -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DQUORVANE_SANITIZE=ON
    fi
    cmake --build build-asan
}
