#!/usr/bin/env bash
# Puts the fonts the app embeds into third_party/fonts (or the folder given),
# with their licences beside them:
#  - Space Grotesk 300-700 from the npm package
#    @expo-google-fonts/space-grotesk 0.4.1, checked against its pinned
#    integrity hash;
#  - JetBrains Mono 400-700, roman and italic, from Debian's
#    fonts-jetbrains-mono;
#  - JetBrainsMono Nerd Font Regular and Bold, built by build_nerd_font.py
#    from JetBrains Mono, fonts-powerline and fonts-font-awesome.
# Needs the Debian packages fonts-jetbrains-mono, fonts-powerline,
# fonts-font-awesome and python3-fonttools, and npm. Idempotent: files
# already in place are kept (the package's digest test checks them).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/third_party/fonts}"
mkdir -p "$out"

sg_version="0.4.1"
sg_integrity="sha512-ZVQYw4Ok/pgcSJiufP8oRZE3AVxS9xtmKEUfsurbHkHNdMc/GA1gDXP9G4Cr7KL4KqSc0haexR2TuMigotCn4Q=="
declare -A sg_files=(
  [300]=300Light/SpaceGrotesk_300Light.ttf
  [400]=400Regular/SpaceGrotesk_400Regular.ttf
  [500]=500Medium/SpaceGrotesk_500Medium.ttf
  [600]=600SemiBold/SpaceGrotesk_600SemiBold.ttf
  [700]=700Bold/SpaceGrotesk_700Bold.ttf
)
need=0
for w in "${!sg_files[@]}"; do [ -f "$out/SpaceGrotesk-$w.ttf" ] || need=1; done
[ -f "$out/SpaceGrotesk-OFL.txt" ] || need=1
if [ "$need" = 1 ]; then
  tmp="$(mktemp -d)"
  trap 'rm -rf "$tmp"' EXIT
  tarball="$(cd "$tmp" && npm pack --silent "@expo-google-fonts/space-grotesk@$sg_version")"
  got="sha512-$(/usr/bin/python3 -c 'import base64, hashlib, sys
print(base64.b64encode(hashlib.sha512(open(sys.argv[1], "rb").read()).digest()).decode())' "$tmp/$tarball")"
  if [ "$got" != "$sg_integrity" ]; then
    echo "fetch_fonts: $tarball has integrity $got, want $sg_integrity" >&2
    exit 1
  fi
  tar -xzf "$tmp/$tarball" -C "$tmp" package
  for w in "${!sg_files[@]}"; do
    install -m 0644 "$tmp/package/${sg_files[$w]}" "$out/SpaceGrotesk-$w.ttf"
  done
  install -m 0644 "$tmp/package/LICENSE_FONT" "$out/SpaceGrotesk-OFL.txt"
fi

jb=/usr/share/fonts/truetype/jetbrains-mono
declare -A jb_files=(
  [400]=Regular [400Italic]=Italic [500]=Medium [500Italic]=MediumItalic
  [600]=SemiBold [600Italic]=SemiBoldItalic [700]=Bold [700Italic]=BoldItalic
)
for k in "${!jb_files[@]}"; do
  if ! cmp -s "$jb/JetBrainsMono-${jb_files[$k]}.ttf" "$out/JetBrainsMono-$k.ttf"; then
    install -m 0644 "$jb/JetBrainsMono-${jb_files[$k]}.ttf" "$out/JetBrainsMono-$k.ttf"
  fi
done
install -m 0644 /usr/share/doc/fonts-jetbrains-mono/copyright "$out/JetBrainsMono-LICENSE.txt"

if [ ! -f "$out/JetBrainsMonoNerdFontMono-Regular.ttf" ] || [ ! -f "$out/JetBrainsMonoNerdFontMono-Bold.ttf" ]; then
  /usr/bin/python3 "$here/build_nerd_font.py" "$out"
fi
install -m 0644 /usr/share/doc/fonts-powerline/copyright "$out/NerdFont-Powerline-LICENSE.txt"
install -m 0644 /usr/share/doc/fonts-font-awesome/copyright "$out/NerdFont-FontAwesome-LICENSE.txt"
