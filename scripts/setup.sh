#!/usr/bin/env bash
# Installs what building and testing Morvex needs and is missing: Debian packages, then npm packages.
# Quick when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
  nlohmann-json3-dev libbrotli-dev libsodium-dev zlib1g-dev libcurl4-openssl-dev ca-certificates
  libqpdf-dev libpoppler-cpp-dev qpdf poppler-utils
  libayatana-appindicator3-1
  libgtest-dev libgmock-dev
  xvfb xauth x11-utils xdotool libx11-dev dbus dbus-x11 git tmux lsof jq python3 webkit2gtk-driver procps
  minisign python3-gi gir1.2-glib-2.0
  fonts-symbola
  clang-format
)
missing=()
# Node may come from elsewhere than Debian (which splits npm out of nodejs).
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web tests need Node 20 or later; Debian 12 ships 18. Then a newer Node comes from the npm
# registry's binary package into .tools/ (scripts/node-env.sh puts it on PATH).
source scripts/node-env.sh
node_major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$node_major" -lt 20 ]; then
  echo "Node $(node -v 2>/dev/null) is older than 20: installing $morvex_node_pkg 22.24.0 into .tools/"
  npm install --no-audit --no-fund --no-save --prefix .tools "$morvex_node_pkg@22.24.0"
  source scripts/node-env.sh
fi

# npm packages: reinstall only when the lock file changed since the last install.
stamp=node_modules/.morvex-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund
  cp package-lock.json "$stamp"
fi
