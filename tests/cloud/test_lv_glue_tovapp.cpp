// Cloud viewers of a running tovapp: a viewer's request published on the
// device's live-view topic of the test cloud travels the camera's whole way
// (thing-model kit, cloud client, live-view kit, the glue's slot, P2P event,
// session, start notice, live or pre-buffer window, media-bridge consumer or
// pre-event sender, p2p session, glue, kit) into the kit stand-in's file under
// the camera's root, which must decode in FFmpeg. The program's one camera
// (tk_test_cloud_camera.h).
#include "tk_test_broker.h"
#include "tk_test_cloud_camera.h"
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

namespace {

// The program's one camera on the test cloud.
TestBroker &broker = tk_test_cloud_camera().broker;
const TestBrokerDevice &device = tk_test_cloud_camera().device;
std::unique_ptr<TestProcess> &sub = tk_test_cloud_camera().sub;
std::unique_ptr<TestProcess> &app = tk_test_cloud_camera().app;
const std::string &root = tk_test_cloud_camera().root;

std::string lvsim(const std::string &name)
{
    return root + "/tmp/lvsim/" + name;
}

std::string kit_trace()
{
    return tk_test_read(lvsim("kit.log"));
}

bool trace_has(const std::string &line, int ms = 10000)
{
    return tk_test_wait_until([&] { return kit_trace().find(line) != std::string::npos; }, ms);
}

// A viewer's request from the cloud, as the live-view kit receives it.
void viewer_request(const std::string &service, const std::string &payload)
{
    ASSERT_EQ(broker.publish(device.topic_base() + "down/lv/" + service, payload), 0);
}

// The service id the kit gave the n-th viewer (1, 2, ...) of this tovapp.
std::string viewer(int n)
{
    return std::to_string(n);
}

struct Stream {
    std::string video_codec; // "h264" or "hevc"
    int width = 0, video_frames = -1, audio_frames = -1;
    std::string audio; // "pcm_alaw,8000,1"
};

Stream probe(const std::string &file)
{
    std::string out;
    EXPECT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_type,codec_name,width,sample_rate,channels,nb_read_frames", "-of",
                           "json", file},
                          &out),
              0)
        << out;
    Stream s;
    cJSON *root_json = cJSON_Parse(out.c_str());
    const cJSON *stream;
    cJSON_ArrayForEach(stream, cJSON_GetObjectItemCaseSensitive(root_json, "streams"))
    {
        auto text = [&](const char *key) {
            const cJSON *item = cJSON_GetObjectItemCaseSensitive(stream, key);
            return std::string(cJSON_IsString(item) ? item->valuestring : "");
        };
        auto number = [&](const char *key) {
            const cJSON *item = cJSON_GetObjectItemCaseSensitive(stream, key);
            return cJSON_IsNumber(item) ? item->valueint : atoi(text(key).c_str());
        };
        if (text("codec_type") == "video") {
            s.video_codec = text("codec_name");
            s.width = number("width");
            s.video_frames = number("nb_read_frames");
        } else if (text("codec_type") == "audio") {
            s.audio = text("codec_name") + "," + text("sample_rate") + "," + std::to_string(number("channels"));
            s.audio_frames = number("nb_read_frames");
        }
    }
    cJSON_Delete(root_json);
    return s;
}

// The camera time (ms) between the file's first and last video packets.
double video_span_ms(const std::string &file)
{
    std::string out;
    EXPECT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v", "-show_entries",
                           "packet=pts_time", "-of", "csv=p=0", file},
                          &out),
              0)
        << out;
    std::vector<double> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty())
            times.push_back(std::stod(line));
    return times.size() < 2 ? 0 : (times.back() - times.front()) * 1000;
}

std::string decode_errors(const std::string &file)
{
    std::string out;
    int rc = tk_test_run({"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-i", file, "-f", "null", "-"}, &out);
    return rc == 0 ? out : "rc " + std::to_string(rc) + ": " + out;
}

// The viewer watches for a while once its stream began (the kit's file starts
// at the first key frame), then leaves; its finished file.
std::string watch_and_leave(const std::string &id, int ms)
{
    std::string file = lvsim("stream_" + id + ".mkv");
    EXPECT_TRUE(tk_test_wait_until([&] { return tk_test_exists(file); }, 15000)) << "no key frame reached the viewer";
    std::this_thread::sleep_for(std::chrono::milliseconds(ms)); // the stream's length
    viewer_request("StopPushStreaming", "{\"ServiceId\":" + id + "}");
    EXPECT_TRUE(trace_has("\nend " + id + "\n")) << kit_trace();
    return file;
}

class LvGlueTovapp : public testing::Test {
protected:
    static void SetUpTestSuite() { tk_test_cloud_camera_start(); }

};

// Services of the kit are numbered in request order over the whole suite.
int next_viewer = 1;

} // namespace

TEST_F(LvGlueTovapp, LiveViewerGetsTheCameraStream)
{
    std::string id = viewer(next_viewer++);
    viewer_request("StartPushStreaming", "{}");
    ASSERT_TRUE(trace_has("lv_stream_start_service " + id + " 2000 ")) << kit_trace() << app->output();
    std::string file = watch_and_leave(id, 3000);
    Stream s = probe(file);
    EXPECT_TRUE(s.video_codec == "h264" || s.video_codec == "hevc") << s.video_codec;
    EXPECT_GT(s.width, 0);
    EXPECT_GE(s.video_frames, 10); // three seconds (slow sanitizer builds give fewer)
    EXPECT_EQ(s.audio, "pcm_alaw,8000,1");
    EXPECT_GE(s.audio_frames, 10);
    EXPECT_EQ(decode_errors(file), "");
    EXPECT_TRUE(app->running());
}

TEST_F(LvGlueTovapp, PreEventViewerGetsTheBuffer)
{
    std::string id = viewer(next_viewer++);
    viewer_request("StartPushStreaming", "{\"StreamType\":3}");
    ASSERT_TRUE(trace_has("lv_stream_start_service " + id + " 2000 ")) << kit_trace();
    EXPECT_TRUE(trace_has("lv_stream_send_pre_complete " + id + " rc=0", 15000)) << kit_trace();
    std::string file = watch_and_leave(id, 500);
    Stream s = probe(file);
    EXPECT_TRUE(s.video_codec == "h264" || s.video_codec == "hevc") << s.video_codec;
    // The buffer keeps at least the last second from a key picture, in the
    // camera's time: on a host too slow to run the sensor at its rate, that is
    // fewer pictures, never less time. The half second watched live adds less.
    EXPECT_GE(video_span_ms(file), 1000) << s.video_frames << " pictures";
    EXPECT_EQ(s.audio, "pcm_alaw,8000,1");
    EXPECT_EQ(decode_errors(file), "");
    EXPECT_EQ(tk_test_count(kit_trace(), "lv_stream_send_pre_complete " + id + " rc=0"), 1);
}

// A picture the cloud asks for: the main stream's JPEG reaches the kit and the
// upload's result goes to the cloud as "PicUploadResult".
TEST_F(LvGlueTovapp, PictureForTheCloud)
{
    viewer_request("TriggerPicCapture", "{\"TriggerId\":\"t-9\"}");
    ASSERT_TRUE(trace_has(" type=0 trigger=t-9 ")) << kit_trace();
    // "lv_post_alarm_picture <n> type=0 trigger=t-9 ...": the picture's number
    // (alarm pictures of the camera's own detections count too).
    std::string trace = kit_trace();
    size_t end = trace.find(" type=0 trigger=t-9 ");
    size_t start = trace.rfind(' ', end - 1) + 1;
    std::string pic = lvsim("pic_" + trace.substr(start, end - start) + ".jpg");
    ASSERT_TRUE(tk_test_exists(pic)) << pic;
    std::string line = trace.substr(end, trace.find('\n', end) - end);
    EXPECT_NE(line.find(" rc=0"), std::string::npos) << line;
    std::string out;
    ASSERT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0",
                           pic},
                          &out),
              0);
    EXPECT_EQ(out, "mjpeg\n");
    EXPECT_TRUE(tk_test_wait_until(
        [] { return sub->output().find("up/event/PicUploadResult") != std::string::npos; }, 10000))
        << sub->output();
    std::string events = sub->output();
    size_t at = events.find("up/event/PicUploadResult");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(events.find("\"Result\":0", at), std::string::npos) << events.substr(at, 200);
}
