#!/usr/bin/env bash
# Installs every Debian package Tolvecam needs to build, run and test. Safe to run again.
set -euo pipefail

packages=(
  # build
  build-essential g++ cmake ninja-build pkg-config
  # libraries
  nlohmann-json3-dev libasio-dev libcurl4-openssl-dev libcpp-httplib-dev libssl-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libnotify-dev
  libxcb1-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-keysyms1-dev libxcb-xkb-dev
  libswscale-dev libavutil-dev libavcodec-dev libavformat-dev libyuv-dev libpulse-dev
  libpipewire-0.3-dev
  # run time
  ffmpeg gstreamer1.0-libav gstreamer1.0-gl gstreamer1.0-plugins-good gstreamer1.0-plugins-base
  libgl1-mesa-dri dbus dbus-x11
  # tests
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-format  # the unit.format check and scripts/format.sh
  xvfb x11-xserver-utils x11-utils x11-xkb-utils xdotool pulseaudio pulseaudio-utils
  python3-dbus python3-gi webkit2gtk-driver imagemagick nodejs
  # tests on a headless Wayland desktop: sway, XWayland, PipeWire and the ScreenCast portal
  sway xwayland pipewire pipewire-pulse wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -o DPkg::Lock::Timeout=600
  "${sudo_cmd[@]}" apt-get install -y --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
