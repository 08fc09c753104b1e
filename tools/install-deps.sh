#!/bin/sh
# Installs the Debian packages LingXu builds, tests and runs with, skipping those already present.
# Works as root, or as a user with sudo.
set -e
PACKAGES="build-essential cmake ninja-build pkg-config git dpkg-dev
libsdl2-dev libepoxy-dev libbullet-dev libfreetype-dev libfontconfig-dev libcurl4-openssl-dev
libphysfs-dev libssl-dev nlohmann-json3-dev libglm-dev libstb-dev libgtest-dev libgmock-dev
libbenchmark-dev libcpp-httplib-dev libopenal-dev fonts-noto-cjk fonts-noto-color-emoji xvfb xauth
libgl1-mesa-dri libegl1 libegl-mesa0 libgles2 zip unzip openssl ca-certificates clang-format
clang libclang-rt-14-dev nginx-light python3"

missing=""
for p in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

echo "install-deps: installing$missing"
if [ "$(id -u)" -eq 0 ]; then SUDO=""; else SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# shellcheck disable=SC2086
$SUDO apt-get install -y -q --no-install-recommends $missing
