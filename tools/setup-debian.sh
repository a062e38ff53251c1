#!/usr/bin/env bash
# Installs every Debian package needed to build, test and run the project.
# Safe to run again: packages already present are left as they are.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake pkgconf ninja-build ccache lld git clang-14 libclang-rt-14-dev clang-format
  # Qt 5.15 (the dev tools: qmlcachegen compiles the QML; the private headers: the platform's
  # native interface) and the QML modules the interface uses
  qtbase5-dev qtbase5-dev-tools qtbase5-private-dev qtdeclarative5-dev qtdeclarative5-dev-tools qtquickcontrols2-5-dev
  libqt5networkauth5-dev qtpdf5-dev libqt5svg5-dev
  qml-module-qtqml qml-module-qtquick2 qml-module-qtquick-window2
  qml-module-qtquick-layouts qml-module-qtqml-models2 qml-module-qtquick-controls
  qml-module-qtquick-controls2 qml-module-qtquick-templates2 qml-module-qtquick-dialogs
  qml-module-qtquick-privatewidgets qml-module-qtgraphicaleffects
  qml-module-qt-labs-settings qml-module-qt-labs-calendar qml-module-qt-labs-folderlistmodel qml-module-qttest
  # interface fonts, the PDF export's oblique DejaVu Sans
  fonts-roboto-unhinted fonts-open-sans fonts-dejavu-extra
  # the remembered password: the desktop keyring (Secret Service), and the tests' own session bus and keyring
  libsecret-1-dev gnome-keyring dbus-daemon
  # the application lock: the X screen-saver extension's idle time, and a mocked logind for the tests
  libxss-dev python3-dbusmock
  # PDF reading, export and rendering
  libqpdf-dev qpdf libhpdf-dev libpng-dev zlib1g-dev fonts-dejavu-core
  # the export's font for the characters its own lack (Chinese, Japanese): TrueType outlines
  fonts-droid-fallback
  # a text field's lines: shaped (joined Arabic, marks on their letters) and their fonts cut
  # down to the glyphs drawn, right-to-left runs in the order they show
  libharfbuzz-dev libfribidi-dev
  # storage, crypto, transport, serialisation, logging
  libsqlcipher-dev sqlcipher sqlite3 libssl-dev openssl libasio-dev libcurl4-openssl-dev
  libprotobuf-dev protobuf-compiler nlohmann-json3-dev libeasyloggingpp-dev
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth imagemagick poppler-utils libgl1-mesa-dri
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "setup: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "setup: done"
