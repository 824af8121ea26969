#!/usr/bin/env bash
# Makes the route map's media with ffmpeg alone, into resources/media (committed, so builds need no
# ffmpeg):
#   RouteMapBGM.m4a  24 s soft chord pad, Opus 96 kb/s in MP4. Every tone and the swell complete
#                    whole cycles in 24 s (frequency × 24 is a whole number), so the loop has no
#                    click.
#   RouteMapBG.mp4   12 s of slowly drifting dark-blue gradients, VP9 in MP4, no audio. Drawn at
#                    960×540 and 30 frames a second, then stored at 480×270 and 10 frames a
#                    second: the introduction scales it up and dims it, and the gradients move
#                    less than a grey level between two frames, so the smaller clip looks the
#                    same on screen at a twelfth of the pixels to decode and convert.
# Opus and VP9 play through GStreamer's own plugins (base and good, over libopus and libvpx): with
# AAC or H.264 it would load its FFmpeg plugin, which maps FFmpeg's whole tree of libraries (some
# 40 MB resident) into the dashboard for a chord pad and a background.
# Run again to rebuild them; the seed keeps the picture the same.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
out="$root/resources/media"
mkdir -p "$out"

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "make-route-map-media: ffmpeg is needed (apt-get install ffmpeg)" >&2
  exit 1
fi

# A minor seventh chord (A2 A3 C4 E4 G4) with a slow swell of 12 s; right channel a touch brighter.
pad='(0.75+0.25*sin(2*PI*t/12))*(0.35*sin(2*PI*110*t)+0.30*sin(2*PI*220*t)+0.22*sin(2*PI*261.625*t)+0.20*sin(2*PI*329.625*t)+0.12*sin(2*PI*392*t))'
left="0.22*$pad"
right="0.22*$pad*(0.9+0.1*sin(2*PI*t/8))"

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "aevalsrc=exprs=${left}|${right}:s=48000:d=24" \
  -c:a libopus -b:a 96k -movflags +faststart -f mp4 "$out/RouteMapBGM.m4a"

ffmpeg -hide_banner -loglevel error -y \
  -f lavfi -i "gradients=s=960x540:r=30:d=12:n=4:seed=7:speed=0.008:c0=0x06122b:c1=0x0b2552:c2=0x0f3a6e:c3=0x041027,scale=480:270:flags=area,fps=10" \
  -an -c:v libvpx-vp9 -b:v 0 -crf 32 -deadline good -cpu-used 1 -pix_fmt yuv420p -movflags +faststart \
  -f mp4 "$out/RouteMapBG.mp4"

ls -l "$out"
