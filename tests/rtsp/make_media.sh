#!/bin/bash
# Generates the media the RTSP tests stream, with the encoder settings of the
# camera (no B-frames, a key frame every 25 frames, parameter sets before every
# key frame): H.265 main stream, H.264 sub stream with four slices per picture,
# 8 kHz A-law audio; and the decoded frames' checksums of both video files.
#   make_media.sh OUTDIR
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
ff=(ffmpeg -hide_banner -loglevel error -y)
"${ff[@]}" -f lavfi -i testsrc2=size=352x288:rate=25 -t 8 -pix_fmt yuv420p -c:v libx265 -preset ultrafast \
    -x265-params keyint=25:min-keyint=25:scenecut=0:bframes=0:repeat-headers=1:log-level=error -f hevc main.265.tmp
"${ff[@]}" -f lavfi -i testsrc2=size=320x240:rate=25 -t 8 -pix_fmt yuv420p -c:v libx264 -preset ultrafast \
    -bf 0 -g 25 -keyint_min 25 -sc_threshold 0 -slices 4 -x264-params repeat-headers=1 -f h264 sub.264.tmp
"${ff[@]}" -f lavfi -i sine=frequency=1000:sample_rate=8000 -t 8 -c:a pcm_alaw -f alaw audio.alaw.tmp
for f in main.265 sub.264; do
    "${ff[@]}" -i "$f.tmp" -f framemd5 "$f.md5.tmp"
done
for f in main.265 sub.264 audio.alaw main.265.md5 sub.264.md5; do
    mv "$f.tmp" "$f"
done
