#!/bin/sh
# Installs the Debian packages Marrowlark builds and tests with.
# Idempotent: packages already present are skipped, and the package lists
# are refreshed at most once per run, only when something is missing.
#
#   tools/install-deps.sh       everything: building, running, every test, fuzzing, benchmarks
#   tools/install-deps.sh run   only what building and running the engine needs (tools/dev run)
set -eu

PACKAGES="
build-essential cmake pkg-config git
clang libclang-rt-14-dev
libsdl2-dev libegl1 libegl-mesa0 libgl1-mesa-dri
libmruby-dev mruby
libopenal-dev
libphysfs-dev
libstb-dev
liblodepng-dev
libcjson-dev
libexpat1-dev
libmpg123-dev
libcurl4-openssl-dev libcurl4
chromium valgrind curl
fonts-dejavu-core
libgtest-dev libgmock-dev googletest
libvorbis-dev libmp3lame-dev
libbenchmark-dev
cmark libcmark-dev
xvfb xdotool
gnuplot-nox
"

# Needed by the tests, the fuzzers, the benchmarks and the sanitizer runs only.
TEST_ONLY="
clang libclang-rt-14-dev
chromium valgrind curl
libgtest-dev libgmock-dev googletest
libvorbis-dev libmp3lame-dev
libbenchmark-dev
xvfb xdotool
"

if [ "${1:-}" = run ]; then
    wanted=""
    for p in $PACKAGES; do
        case " $(echo $TEST_ONLY) " in
        *" $p "*) ;;
        *) wanted="$wanted $p" ;;
        esac
    done
    PACKAGES=$wanted
fi

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

if [ -n "$missing" ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing packages:$missing" >&2
        echo "Run this script as root to install them." >&2
        exit 1
    fi
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update
    # shellcheck disable=SC2086
    apt-get install -y --no-install-recommends $missing
fi
