// tovapp's start-up steps of the media layer, as a process on its own root: the
// chip comes up, the sensor on the board is probed and its driver loaded, the
// wide-dynamic-range setting is applied; the streams a player gets have the sizes
// of the settings and, with the sensor's grain, the main stream's rate.
#include "tk_test_process.h"
#include "tk_test_root.h"

#include <cstdlib>
#include <csignal>
#include <gtest/gtest.h>
#include <sstream>

namespace {

TEST(HdiTovapp, StartUpBringsTheChipUpAndLoadsTheDriverOfTheBoardsSensor)
{
    std::string root = tk_test_tmpdir() + "/gc4653";
    ASSERT_EQ(tk_test_mkroot(root, {"--sensor", "gc4653"}), 0);
    TestProcess app({tk_test_bin("tovapp")}, {"TK_ROOT=" + root});
    ASSERT_TRUE(app.wait_output("start-up step: first initialisation", 120000)) << app.output();
    EXPECT_NE(app.output().find("####################### set drc enable:0 level:3"), std::string::npos);
    std::string calls = tk_test_read(root + "/tmp/board/commands.log");
    EXPECT_NE(calls.find("insmod /config/modules/4.9.84/gc4653_MIPI.ko chmap=1 lane_num=2 hdr_lane_num=2"),
              std::string::npos)
        << calls;
    // The chip answers on its control socket: it runs, with the board's sensor.
    std::string out;
    ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "state"}, &out, {"TK_ROOT=" + root}), 0) << out;
    EXPECT_NE(out.find("sensor=gc4653"), std::string::npos) << out;
    app.send(SIGKILL);
}

struct CameraCase {
    const char *codec, *main_res, *probe_name;
};

class HdiTovappStreams : public ::testing::TestWithParam<CameraCase> {};

// The shipped sub-stream setting is 640*360: a player shows 640x360, the 8 rows
// the encoder adds to fill its last 16-row block cropped away. With the bitrate at
// its largest and the sensor's grain, the main stream runs at about 2 Mbit/s.
TEST_P(HdiTovappStreams, SubStreamShows640x360AndGrainBringsTheMainStreamToItsRate)
{
    const CameraCase &c = GetParam();
    std::string root = tk_test_tmpdir() + "/" + c.probe_name;
    ASSERT_EQ(tk_test_mkroot(root), 0);
    std::string defaults = root + "/etc/rw_img_config_default.json";
    const std::pair<std::string, std::string> settings[] = {
        {"rw_video_codec_master", c.codec},        {"rw_video_codec_sub", c.codec},
        {"rw_video_resolution_master", c.main_res}, {"rw_video_bitrate_master", "2048"},
    };
    for (auto &kv : settings) {
        std::string expr = "s/(\"" + kv.first + "\":[[:space:]]*)\"[^\"]*\"/\\1\"" + kv.second + "\"/";
        ASSERT_EQ(tk_test_run({"/usr/bin/sed", "-i", "-E", expr, defaults}), 0);
        ASSERT_NE(tk_test_read(defaults).find("\"" + kv.second + "\""), std::string::npos) << kv.first;
    }
    tk_test_write(root + "/data/tk_log_config.json", "{}"); // information lines too
    TestProcess app({tk_test_bin("tovapp")}, {"TK_ROOT=" + root});
    // The server starts in the first initialisation, after the wait for a network.
    ASSERT_TRUE(app.wait_output("start  doEventLoop", 120000)) << app.output();

    std::string out;
    ASSERT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v",
                           "-show_entries", "stream=codec_name,width,height", "-of", "csv=p=0",
                           "rtsp://127.0.0.1/stream2"},
                          &out, {}, {}, 60000),
              0)
        << out;
    EXPECT_EQ(out, std::string(c.probe_name) + ",640,360\n");

    ASSERT_EQ(tk_test_run({tk_test_bin("misimctl"), "grain", "16"}, &out, {"TK_ROOT=" + root}), 0) << out;
    ASSERT_EQ(tk_test_run({"/usr/bin/ffprobe", "-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v",
                           "-read_intervals", "%+#250", "-show_entries", "packet=size", "-of", "csv=p=0",
                           "rtsp://127.0.0.1/stream1"},
                          &out, {}, {}, 300000),
              0);
    // One size a line.
    std::istringstream sizes(out);
    std::vector<long> bytes;
    for (std::string line; std::getline(sizes, line);)
        if (!line.empty())
            bytes.push_back(atol(line.c_str()));
    // A count of pictures, however long a slow build takes for them; in the first
    // three seconds' worth the rate control moves from the flat scene to the grain.
    ASSERT_GE(bytes.size(), 200u);
    long sum = 0;
    for (size_t i = 75; i < bytes.size(); i++)
        sum += bytes[i];
    double bps = sum * 8.0 * 25 / (double)(bytes.size() - 75);
    EXPECT_GT(bps, 2048 * 1024 * 0.8) << bytes.size() << " pictures";
    EXPECT_LT(bps, 2048 * 1024 * 1.2) << bytes.size() << " pictures";
    printf("%s main stream %s: %.2f Mbit/s with grain 16\n", c.codec, c.main_res, bps / 1e6);
    app.send(SIGKILL);
}

// H.265 with a main picture a loaded host still encodes in real time.
INSTANTIATE_TEST_SUITE_P(Codecs, HdiTovappStreams,
                         ::testing::Values(CameraCase{"H264", "1920*1080", "h264"},
                                           CameraCase{"H265", "1280*720", "hevc"}),
                         [](const ::testing::TestParamInfo<CameraCase> &i) { return std::string(i.param.codec); });

} // namespace
