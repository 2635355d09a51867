#include "rtsp_clients.h"

#include "misim.h"
#include "rtsp_test_support.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <atomic>
#include <dirent.h>
#include <sstream>

namespace {

ClientRun run(const std::string &what, const std::vector<std::string> &argv, const std::string &file = "")
{
    ClientRun r;
    r.what = what;
    r.file = file;
    r.rc = tk_test_run(argv, &r.output, {}, {}, 40000);
    return r;
}

uint16_t port_of(const std::string &transport)
{
    return transport == "http" || transport == "rtsph" ? 555 : 554;
}

int count_entries(const std::string &dir)
{
    int n = 0;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

std::string proc_dir(int pid)
{
    return pid ? "/proc/" + std::to_string(pid) : std::string("/proc/self");
}

} // namespace

std::string camera_url(const std::string &stream, uint16_t port)
{
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + stream;
}

ClientRun run_ffprobe(const std::string &transport, const std::string &stream)
{
    return run("ffprobe " + transport + " " + stream,
               {"/usr/bin/ffprobe", "-v", "error", "-rtsp_transport", transport, "-show_entries",
                "stream=codec_name,width,height,sample_rate,channels", "-of", "csv=p=0",
                camera_url(stream, port_of(transport))});
}

ClientRun run_ffmpeg(const std::string &transport, const std::string &stream, int seconds, bool grey)
{
    static std::atomic<int> serial{0};
    std::string file = tk_test_tmpdir() + "/client-" + std::to_string(serial++) + (grey ? ".grey" : ".md5");
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-rtsp_transport",
                                     transport, "-i", camera_url(stream, port_of(transport)), "-t",
                                     std::to_string(seconds)};
    if (grey)
        argv.insert(argv.end(), {"-map", "0:v", "-fps_mode", "passthrough", "-enc_time_base", "-1", "-f", "rawvideo", "-pix_fmt", "gray", "-y",
                                 file});
    else
        argv.insert(argv.end(), {"-map", "0", "-f", "framemd5", "-y", file});
    return run("ffmpeg " + transport + " " + stream, argv, file);
}

ClientRun run_gst(const std::string &scheme, const std::string &stream, const std::string &codec)
{
    std::string pipeline = "rtspsrc location=" + scheme + "://127.0.0.1:" + std::to_string(port_of(scheme)) + "/" +
                           stream + " name=s s. ! application/x-rtp,media=video ! rtp" + codec + "depay ! " + codec +
                           "parse ! avdec_" + codec +
                           " ! fakesink num-buffers=50 s. ! application/x-rtp,media=audio ! rtppcmadepay ! alawdec ! "
                           "fakesink num-buffers=10";
    std::vector<std::string> argv = {"/usr/bin/gst-launch-1.0", "-q"};
    std::istringstream in(pipeline);
    for (std::string word; in >> word;)
        argv.push_back(word);
    return run("gst " + scheme + " " + stream, argv);
}

int framemd5_video_frames(const std::string &md5)
{
    return (int)framemd5_hashes(md5, 1).size();
}

std::vector<long> grey_barcodes(const std::string &raw, int w, int h)
{
    std::vector<long> out;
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
        long step = i ? codes[i] - codes[i - 1] : 1;
        if (step < 1 || step > max_step)
            return "picture " + std::to_string(codes[i - 1]) + " followed by " + std::to_string(codes[i]);
    }
    return "";
}

int count_fds(int pid)
{
    return count_entries(proc_dir(pid) + "/fd") - (pid ? 0 : 1); // our own listing's
}

int count_threads(int pid)
{
    return count_entries(proc_dir(pid) + "/task");
}
