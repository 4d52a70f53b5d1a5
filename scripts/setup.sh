#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need, and
# generates the en_US.UTF-8 locale. Quick and silent when all is there.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libboost-all-dev libfmt-dev libfreetype-dev libpng-dev libjpeg-dev
  liblcms2-dev libutf8proc-dev libagg-dev zlib1g-dev libusb-1.0-0-dev
  libobjc-12-dev libx11-dev libxext-dev libxtst-dev libxkbcommon-dev libxkbcommon-x11-dev
  libx11-xcb-dev libxrandr-dev libxfixes-dev x11-utils xdotool
  xvfb xauth openbox fluxbox icewm twm i3-wm spectrwm wmctrl fonts-dejavu-core locales gettext libfontconfig-dev fontconfig
  libgtest-dev libgmock-dev libbenchmark-dev libpixman-1-dev
  umockdev libumockdev-dev libglib2.0-dev dfu-util
  clang libclang-rt-14-dev
)

# Installing needs root: as root directly, else through sudo.
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
need_root() {
  if [ -n "$SUDO" ] && ! command -v sudo >/dev/null 2>&1; then
    echo "setup: $1 needs root: run as root or install sudo" >&2
    exit 1
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  need_root "installing ${missing[*]}"
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The text code asks for en_US.UTF-8 (it falls back to C.UTF-8 without it).
if ! locale -a 2>/dev/null | grep -qi '^en_US\.utf-\?8$'; then
  need_root "generating the en_US.UTF-8 locale"
  echo "setup: generating the en_US.UTF-8 locale"
  $SUDO localedef -i en_US -c -f UTF-8 -A /usr/share/locale/locale.alias en_US.UTF-8 || \
    echo "setup: could not generate en_US.UTF-8; C.UTF-8 will be used"
fi
