# Shared by scripts/run and scripts/test: install what is missing, configure, build.
# shellcheck shell=bash

MORVANE_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian packages the build and the tests need.
MORVANE_PACKAGES=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools libgl-dev)

morvane_missing_packages() {
    local missing=() pkg
    for pkg in "${MORVANE_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$pkg")
    done
    echo "${missing[@]}"
}

# morvane_install [extra packages...]: apt-get what is missing (as root), or
# print the exact command and stop.
morvane_install() {
    local missing
    missing=$(morvane_missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Morvane needs these Debian packages: $missing" >&2
        echo "Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y $missing" >&2
        exit 1
    fi
    echo "Installing: $missing"
    apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
}

# The build with AddressSanitizer and UndefinedBehaviorSanitizer, made with
# clang: the tests run in it (scripts/test --sanitize) and the fuzz targets are
# built in it too (scripts/fuzz), so that the code is compiled once for both.
MORVANE_SANITIZE_DIR="$MORVANE_ROOT/build-sanitize"
MORVANE_SANITIZE_PACKAGES=(clang libclang-rt-dev)
morvane_build_sanitize() {
    morvane_install "${MORVANE_SANITIZE_PACKAGES[@]}"
    if [ ! -f "$MORVANE_SANITIZE_DIR/build.ninja" ]; then
        CC=clang CXX=clang++ cmake -S "$MORVANE_ROOT" -B "$MORVANE_SANITIZE_DIR" -G Ninja \
            -DMORVANE_SANITIZE=ON -DMORVANE_FUZZ=ON \
            -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only"
    fi
    cmake --build "$MORVANE_SANITIZE_DIR" -j "$(nproc)" "$@"
}

# morvane_build BUILD_DIR [cmake options...]: configure once, then build incrementally.
morvane_build() {
    local dir=$1
    shift
    if [ ! -f "$dir/build.ninja" ]; then
        cmake -S "$MORVANE_ROOT" -B "$dir" -G Ninja "$@"
    fi
    cmake --build "$dir" -j "$(nproc)"
}
