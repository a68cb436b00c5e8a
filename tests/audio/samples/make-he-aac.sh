#!/bin/sh
# Remakes he-aac-v1.aac (SBR) and he-aac-v2.aac (SBR + parametric stereo): ADTS streams whose
# headers say AAC-LC at 22.05 kHz, as an AAC+ station sends them. The signal is our own (left
# 440 Hz + 9 kHz, right 660 Hz + 13 kHz, 3 s); the encoder is the FDK one from Debian's non-free
# component, unpacked into a work folder with a private apt state: nothing is installed and the
# machine's apt sources stay as they are. Needs ffmpeg, apt-get and dpkg-deb.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-$(mktemp -d)}
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs" "$work/root"

# The archive this machine already uses, read from its own apt sources.
archive=$(awk '/^URIs:/ && !/security/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$archive" ] || archive=$(awk '$1 == "deb" && !/security/ {print $2; exit}' /etc/apt/sources.list)
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive $suite non-free" \
  > "$work/sources.list"
apt_options="-o Dir::Etc::sourcelist=$work/sources.list -o Dir::Etc::sourceparts=- \
  -o Dir::State::Lists=$work/lists -o Dir::Cache=$work/cache"
# shellcheck disable=SC2086
apt-get $apt_options update
# shellcheck disable=SC2086
(cd "$work/debs" && apt-get $apt_options download aac-enc=2.0.2-1 libfdk-aac2=2.0.2-1)
(cd "$work/debs" && sha256sum -c - <<SUMS
07eb202ceec55e0879796377c25928ace1169b769353f1496222b0a225bc7d20  aac-enc_2.0.2-1_amd64.deb
65312f10cc6cb28bb1a2ee02153181500769b5ceef54f1fe74390bc47cabd297  libfdk-aac2_2.0.2-1_amd64.deb
SUMS
)
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$work/root"; done
export LD_LIBRARY_PATH="$work/root/usr/lib/x86_64-linux-gnu"
ffmpeg -v error -y -f lavfi \
  -i "aevalsrc=0.3*sin(2*PI*440*t)+0.15*sin(2*PI*9000*t)|0.3*sin(2*PI*660*t)+0.15*sin(2*PI*13000*t):s=44100:d=3" \
  -c:a pcm_s16le "$work/signal.wav"
"$work/root/usr/bin/aac-enc" -r 48000 -t 5 "$work/signal.wav" "$here/he-aac-v1.aac"
"$work/root/usr/bin/aac-enc" -r 24000 -t 29 "$work/signal.wav" "$here/he-aac-v2.aac"
sha256sum "$here/he-aac-v1.aac" "$here/he-aac-v2.aac"
