#!/usr/bin/env bash
# Builds the Debian package dist/velno_<version>_<arch>.deb from this tree and checks
# it with desktop-file-validate, appstreamcli and lintian. Installs what is missing
# and builds build/ first (scripts/build.sh), like the other scripts.
#
# The package's dependencies are computed, not listed here: dpkg-shlibdeps reads the
# libraries velno links, and the libraries it opens while running (libcurl,
# libarchive, PortAudio: support/shared_library.cpp) are looked up in the shlibs
# data of the packages that hold them on this machine.
#
# Prints the package's path on standard output; everything else goes to standard error.
set -euo pipefail
exec 3>&1 1>&2
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages.txt package-packages.txt
"$root/scripts/build.sh"

# The sonames velno opens at run time on Linux, and the Qt platform plugin it needs
# to show a window (Qt loads it itself, so no library check sees it).
runtime_sonames=(libcurl.so.4 libarchive.so.13 libportaudio.so.2)
plugin_packages=(qt6-qpa-plugins)

version=$(sed -n 's/^project(velno VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
arch=$(dpkg --print-architecture)
work="$root/build/package"
stage="$work/velno_${version}_${arch}"
umask 022
rm -rf "$work"
mkdir -p "$stage/DEBIAN" "$root/dist"

DESTDIR="$stage" cmake --install "$root/build" --prefix /usr --strip >/dev/null
gzip -9n "$stage/usr/share/man/man1/velno.1"

doc="$stage/usr/share/doc/velno"
mkdir -p "$doc"
cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Velno
Source: https://velno.app

Files: *
Copyright: 2026 The Velno developers
License: proprietary
 All rights reserved. Velno may be installed and used free of charge; it may not be
 redistributed in modified form.
EOF
release_date=$(date -u -d "$(sed -n 's/.*<release version="[^"]*" date="\([0-9-]*\)".*/\1/p' \
  "$root/packaging/linux/app.velno.Velno.metainfo.xml" | head -n1) 12:00" -R)
cat <<EOF | gzip -9n >"$doc/changelog.gz"
velno ($version) stable; urgency=medium

  * The first release.

 -- The Velno developers <hello@velno.app>  $release_date
EOF

# One soname to the dependency its package's shlibs data gives ("libcurl4 (>= 7.16.2)").
dependency_of_soname() {
  local soname=$1 path pkg shlibs
  path=$(/sbin/ldconfig -p | awk -v s="$soname" '$1 == s { print $NF; exit }')
  [[ -n "$path" ]] || { echo "$soname is not installed: scripts/packages.txt must bring it" >&2; return 1; }
  # dpkg knows a file under the name its package gave it (/lib/... even where /lib
  # leads to /usr/lib); a link ldconfig made is known by its target only.
  pkg=$({ dpkg -S "$path" 2>/dev/null || dpkg -S "$(readlink -f "$path")"; } | head -n1 | cut -d: -f1)
  shlibs=$(dpkg-query --control-show "$pkg" shlibs 2>/dev/null |
    awk -v lib="${soname%%.so*}" -v ver="${soname##*.so.}" '$1 == lib && $2 == ver { $1 = $2 = ""; sub(/^ +/, ""); print; exit }')
  echo "${shlibs:-$pkg}"
}

joined() {
  local separator=$1 out=$2
  shift 2
  for item in "$@"; do out+="$separator$item"; done
  echo "$out"
}

mkdir -p "$work/debian"
printf 'Source: velno\n\nPackage: velno\nArchitecture: any\n' >"$work/debian/control"
linked=$(cd "$work" && dpkg-shlibdeps -O -e"$stage/usr/bin/velno" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
depends=("$linked")
for soname in "${runtime_sonames[@]}"; do depends+=("$(dependency_of_soname "$soname")"); done
depends+=("${plugin_packages[@]}")
rm -rf "$work/debian"

installed_kb=$(du -sk --exclude=DEBIAN "$stage" | cut -f1)
cat >"$stage/DEBIAN/control" <<EOF
Package: velno
Version: $version
Architecture: $arch
Maintainer: The Velno developers <hello@velno.app>
Installed-Size: $installed_kb
Depends: $(joined ", " "${depends[@]}")
Recommends: gnome-keyring, fonts-dejavu-core, fonts-wqy-microhei, xdg-utils
Section: utils
Priority: optional
Homepage: https://velno.app
Description: writing assistant for the text of every application
 Velno lives in the system tray and works on text in any other program: select
 text anywhere and press a shortcut to have it proofread, shortened or rephrased
 in place, or summarized and fact-checked in a popup. A sixth shortcut dictates:
 it records the microphone, transcribes on this computer and types the text.
 .
 It answers with a local model it installs itself, no account needed, or with
 Claude, ChatGPT, Gemini, Grok or Ollama. Velno drives other programs through
 X11; in a Wayland session it reaches only the programs running under XWayland.
EOF
(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"

deb="$root/dist/velno_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

desktop-file-validate "$stage/usr/share/applications/app.velno.Velno.desktop"
appstreamcli validate --no-net --explain "$stage/usr/share/metainfo/app.velno.Velno.metainfo.xml"
# Errors fail the build; warnings are printed (there are none today).
lintian --fail-on error "$deb"
echo "$deb" >&3
