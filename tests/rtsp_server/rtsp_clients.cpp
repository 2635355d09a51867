/*
 * Points the shared test clients at the camera and checks what they return. Port 555 is used for
 * the HTTP-tunnel transports and 554 for the rest. Helpers count framemd5 video frames and turn
 * raw grey pictures into barcode sequences.
 */
#include "rtsp_clients.h"

#include "misim.h"
#include "rtsp_test_support.h"

std::string camera_url(const std::string &stream, uint16_t port)
{
    return tk_test_rtsp_url(stream, port);
}

uint16_t camera_port(const std::string &transport)
{
    // Both ffmpeg's "http" transport and gstreamer's "rtsph" scheme tunnel over HTTP; "udp",
    // "tcp", "rtspu" and "rtspt" get 554.
    return transport == "http" || transport == "rtsph" ? 555 : 554;
}

ClientRun camera_ffprobe(const std::string &transport, const std::string &stream)
{
    return tk_test_ffprobe(transport, camera_url(stream, camera_port(transport)));
}

ClientRun camera_ffmpeg(const std::string &transport, const std::string &stream, int seconds, bool grey)
{
    return tk_test_ffmpeg(transport, camera_url(stream, camera_port(transport)), seconds, grey);
}

ClientRun camera_ffmpeg_copy(const std::string &transport, const std::string &stream, int seconds)
{
    return tk_test_ffmpeg_copy(transport, camera_url(stream, camera_port(transport)), seconds);
}

ClientRun camera_gst(const std::string &scheme, const std::string &stream, const std::string &codec)
{
    return tk_test_gst(scheme, camera_port(scheme), stream, codec);
}

int framemd5_video_frames(const std::string &md5)
{
    return (int)framemd5_hashes(md5, 1).size();
}

std::vector<long> grey_barcodes(const std::string &raw, int w, int h)
{
    std::vector<long> out;
    // Each picture is w*h bytes, for example 230400 at 640x360; a trailing partial picture is
    // ignored.
    size_t size = (size_t)w * h;
    for (size_t off = 0; off + size <= raw.size(); off += size) {
        MI_U32 v;
        out.push_back(misim_barcode_read((const MI_U8 *)raw.data() + off, w, h, w, &v) == 0 ? (long)v : -1);
    }
    return out;
}

std::string barcode_gaps(const std::vector<long> &codes, long max_step)
{
    if (codes.size() < 2)
        return "fewer than two pictures";
    for (size_t i = 0; i < codes.size(); i++) {
        if (codes[i] < 0)
            return "no barcode in picture " + std::to_string(i);
        // The first picture is given step 1, so only its barcode's presence is checked. With codes
        // 5,6,8, max_step 2 passes, while max_step 1 reports "picture 6 followed by 8". A repeat
        // or a backward step fails the lower bound.
        long step = i ? codes[i] - codes[i - 1] : 1;
        if (step < 1 || step > max_step)
            return "picture " + std::to_string(codes[i - 1]) + " followed by " + std::to_string(codes[i]);
    }
    return "";
}
