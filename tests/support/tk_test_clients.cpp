#include "tk_test_clients.h"

#include "tk_test_clock.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <atomic>
#include <cstdlib>
#include <sstream>

std::string tk_test_rtsp_url(const std::string &path, uint16_t port)
{
    return "rtsp://127.0.0.1:" + std::to_string(port) + "/" + path;
}

namespace {

// FFmpeg's RTSP client over UDP takes the first free local ports from 5000 on;
// clients started together race for them, and the loser reports the port it
// lost before it takes the next one. That report says nothing of the stream.
std::string without_port_races(const std::string &output)
{
    std::string kept;
    for (size_t at = 0; at < output.size();) {
        size_t end = output.find('\n', at);
        end = end == std::string::npos ? output.size() : end + 1;
        std::string line = output.substr(at, end - at);
        if (!(line.rfind("[udp @ ", 0) == 0 && line.find("] bind failed: Address already in use") != std::string::npos))
            kept += line;
        at = end;
    }
    return kept;
}

} // namespace

ClientRun tk_test_run_client(const std::string &what, const std::vector<std::string> &argv, const std::string &file,
                             int timeout_ms)
{
    ClientRun r;
    r.what = what;
    r.file = file;
    int64_t t0 = tk_test_now_ms();
    r.rc = tk_test_run(argv, &r.output, {}, {}, timeout_ms);
    r.ms = (long)(tk_test_now_ms() - t0);
    r.output = without_port_races(r.output);
    return r;
}

ClientRun tk_test_ffprobe(const std::string &transport, const std::string &url, int timeout_ms)
{
    return tk_test_run_client("ffprobe " + transport + " " + url,
                              {"/usr/bin/ffprobe", "-v", "error", "-rtsp_transport", transport, "-show_entries",
                               "stream=codec_name,width,height,sample_rate,channels", "-of", "csv=p=0", url},
                              "", timeout_ms);
}

ClientRun tk_test_ffmpeg(const std::string &transport, const std::string &url, double seconds, bool grey)
{
    static std::atomic<int> serial{0};
    std::string file = tk_test_tmpdir() + "/client-" + std::to_string(serial++) + (grey ? ".grey" : ".md5");
    std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-rtsp_transport",
                                     transport, "-i", url, "-t", std::to_string(seconds)};
    if (grey)
        argv.insert(argv.end(), {"-map", "0:v", "-fps_mode", "passthrough", "-enc_time_base", "-1", "-f", "rawvideo",
                                 "-pix_fmt", "gray", "-y", file});
    else
        argv.insert(argv.end(), {"-map", "0", "-f", "framemd5", "-y", file});
    return tk_test_run_client("ffmpeg " + transport + " " + url, argv, file, (int)(seconds * 1000) + 30000);
}

ClientRun tk_test_ffmpeg_copy(const std::string &transport, const std::string &url, double seconds)
{
    static std::atomic<int> serial{0};
    std::string file = tk_test_tmpdir() + "/copy-" + std::to_string(serial++) + ".mkv";
    return tk_test_run_client("ffmpeg copy " + transport + " " + url,
                              {"/usr/bin/ffmpeg", "-nostdin", "-hide_banner", "-v", "warning", "-rtsp_transport",
                               transport, "-i", url, "-t", std::to_string(seconds), "-map", "0", "-c", "copy", "-f",
                               "matroska", "-y", file},
                              file, (int)(seconds * 1000) + 30000);
}

namespace {

// rtspsrc may say it has all its pads before its last one comes (a pad comes with
// its stream's first packet). gst-launch then warns that a link is still pending,
// and makes it when the pad comes. In a run that reached its end of stream both
// branches were linked and filled, so these warnings are dropped from its output.
std::string drop_late_pad_warnings(const std::string &out)
{
    auto starts = [](const std::string &line, const char *with) { return line.rfind(with, 0) == 0; };
    std::istringstream in(out);
    std::string kept;
    bool in_warning = false; // its lines: the warning, "Additional debug info:", where, what
    for (std::string line; std::getline(in, line);) {
        if (starts(line, "WARNING: from element") && line.find("Delayed linking failed.") != std::string::npos)
            in_warning = true;
        else if (in_warning && !starts(line, "Additional debug info:") &&
                 line.find("gst_parse_no_more_pads") == std::string::npos && !starts(line, "failed delayed linking "))
            in_warning = false;
        if (!in_warning)
            kept += line + "\n";
    }
    return kept;
}

} // namespace

ClientRun tk_test_gst(const std::string &scheme, uint16_t port, const std::string &path, const std::string &codec)
{
    std::string pipeline = "rtspsrc location=" + scheme + "://127.0.0.1:" + std::to_string(port) + "/" + path +
                           " name=s s. ! application/x-rtp,media=video ! rtp" + codec + "depay ! " + codec +
                           "parse ! avdec_" + codec +
                           " ! fakesink num-buffers=50 s. ! application/x-rtp,media=audio ! rtppcmadepay ! alawdec ! "
                           "fakesink num-buffers=20";
    std::vector<std::string> argv = {"/usr/bin/gst-launch-1.0"};
    std::istringstream in(pipeline);
    for (std::string word; in >> word;)
        argv.push_back(word);
    ClientRun r = tk_test_run_client("gst " + scheme + " " + path + " " + codec, argv);
    // Once both sinks have their buffers the pipeline stops: rtspsrc queues a
    // PAUSE and, from another thread, closes the connection at once; the close
    // can cut the PAUSE short ("Could not send message. (Received end-of-file)",
    // its TEARDOWN still goes out). That race is the client's own: a run that
    // reached its end of stream and failed only so has decoded everything.
    const std::string eos = "Got EOS from element \"pipeline0\"";
    if (r.output.find(eos) != std::string::npos)
        r.output = drop_late_pad_warnings(r.output);
    size_t end = r.output.find(eos);
    if (r.rc != 0 && end != std::string::npos && r.output.find("ERROR") > end) {
        std::string after = r.output.substr(end);
        int errors = tk_test_count(after, "ERROR: from element");
        if (errors > 0 && errors == tk_test_count(after, "Could not send message. (Received end-of-file)")) {
            r.rc = 0;
            r.output = r.output.substr(0, end) + eos + "\n(its closing PAUSE cut short by its own shutdown)\n";
        }
    }
    return r;
}

long tk_test_camera_pictures(const std::string &root)
{
    std::string out;
    if (tk_test_run({tk_test_bin("misimctl"), "state"}, &out, {"TK_ROOT=" + root}) != 0)
        return -1;
    size_t at = out.find("frames=");
    return at == std::string::npos ? -1 : atol(out.c_str() + at + 7);
}
