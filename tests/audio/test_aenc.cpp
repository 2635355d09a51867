// Audio capture on the simulated chip's microphone (a 1 kHz tone at -20 dBFS):
// frames as the callbacks receive them, checked with FFmpeg's decoders.
#include "ff_pcm.h"
#include "tk_g711.h"
#include "tk_hdi_aenc.h"

#include "misim.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_test_root.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>

namespace {

// The RMS of a sine with peak 3277 is peak/sqrt(2), about 2317. 3277 is a tenth of 32767.
const double kToneRms = 3277 / std::sqrt(2.0); // the simulated microphone at full volume

struct Frame {
    int handle, type, codec;
    uint64_t pts;
    std::vector<uint8_t> data;
    // Taken inside add, when the callback delivers the frame; the timing checks compare it with
    // the start.
    std::chrono::steady_clock::time_point arrived;
};

// Everything the callbacks receive, per channel.
struct Frames {
    std::mutex mu;
    std::condition_variable cv;
    // Indexed by channel: 0 is filled by on_chn0, 1 by on_chn1.
    std::vector<Frame> got[2];

    void add(const tk_hdi_frame *f, int chn)
    {
        std::lock_guard<std::mutex> lock(mu);
        // The bytes are copied out of f, so a stored Frame never points into the callback's
        // buffer.
        got[chn].push_back({f->handle, f->frame_type, f->codec, f->pts, {f->data, f->data + f->len},
                            std::chrono::steady_clock::now()});
        cv.notify_all();
    }
    // Waits until channel chn has n frames; a copy of them.
    std::vector<Frame> wait(int chn, size_t n)
    {
        std::unique_lock<std::mutex> lock(mu);
        // The deadline grows with n: 5 s plus 100 ms per frame, which is 6.2 s for 12 frames. On
        // timeout the frames that did arrive are still returned, so callers check the size.
        cv.wait_for(lock, std::chrono::seconds(5) + std::chrono::milliseconds(100 * n),
                    [&] { return got[chn].size() >= n; });
        // Returns every frame of the channel, which may be more than n.
        return got[chn];
    }
    size_t count(int chn)
    {
        std::lock_guard<std::mutex> lock(mu);
        return got[chn].size();
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mu);
        got[0].clear();
        got[1].clear();
    }
};
// A single global, because the callbacks are plain function pointers that receive only the frame.
Frames frames;

int on_chn0(tk_hdi_frame *f)
{
    frames.add(f, 0);
    return 0;
}
int on_chn1(tk_hdi_frame *f)
{
    frames.add(f, 1);
    return 0;
}

// The samples of frames [from, to), decoded by FFmpeg as their codec says.
std::vector<int16_t> decoded(const std::vector<Frame> &fs, size_t from, size_t to)
{
    std::vector<int16_t> pcm;
    // Stops at the end of fs when to lies beyond it.
    for (size_t i = from; i < to && i < fs.size(); i++) {
        const Frame &f = fs[i];
        std::vector<int16_t> s;
        // PCM bytes are read as native 16-bit samples. G711A goes to FFmpeg's A-law decoder, and
        // every other codec to its mu-law decoder.
        if (f.codec == TK_HDI_CODEC_PCM)
            s.assign(reinterpret_cast<const int16_t *>(f.data.data()),
                     reinterpret_cast<const int16_t *>(f.data.data() + f.data.size()));
        else
            s = ff_decode(f.codec == TK_HDI_CODEC_G711A ? "pcm_alaw" : "pcm_mulaw", f.data);
        pcm.insert(pcm.end(), s.begin(), s.end());
    }
    return pcm;
}

bool all_bytes(const Frame &f, uint8_t value)
{
    return std::all_of(f.data.begin(), f.data.end(), [&](uint8_t b) { return b == value; });
}

// Names of this process's threads.
std::vector<std::string> threads()
{
    std::vector<std::string> names;
    DIR *d = opendir("/proc/self/task");
    // A failed opendir ends the loop at once and yields an empty list.
    while (dirent *e = d ? readdir(d) : nullptr) {
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        if (std::getline(comm, name))
            names.push_back(name);
    }
    if (d)
        closedir(d);
    return names;
}

class Aenc : public testing::Test {
protected:
    // Runs once for the suite, so the task table and the encoder module are ready before any test
    // opens a channel.
    static void SetUpTestSuite()
    {
        tk_task_table_init();
        ASSERT_EQ(tk_hdi_aenc_init(), 0);
    }
    void SetUp() override { frames.clear(); }
    // Clears injected chip failures and closes each handle the test recorded, so the next test
    // finds both channels free.
    void TearDown() override
    {
        misim_fail_clear();
        for (int h : opened)
            tk_hdi_aenc_close(h);
    }
    int open(int codec, int mic, tk_hdi_frame_cb cb)
    {
        tk_hdi_aenc_param p = {codec, mic, 16000};
        int h = -1;
        EXPECT_EQ(tk_hdi_aenc_open(&h, &p), 0);
        // These are expectations, not assertions, because the helper returns a value. A failed
        // open still records h in opened.
        EXPECT_EQ(tk_hdi_aenc_set_callback(h, cb), 0);
        opened.push_back(h);
        return h;
    }
    std::vector<int> opened;
};

} // namespace

TEST_F(Aenc, FramesEvery64msWithRisingTimeStampsAndTheTone)
{
    const struct {
        int codec;
        uint32_t len;
    } cases[] = {{TK_HDI_CODEC_G711A, 1024}, {TK_HDI_CODEC_G711U, 1024}, {TK_HDI_CODEC_PCM, 2048}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.codec);
        frames.clear();
        int h = open(c.codec, 1, on_chn0);
        // Each case closes its channel before the next one starts, so handle 0 is given out again.
        ASSERT_EQ(h, 0);
        auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(tk_hdi_aenc_start(h), 0);
        std::vector<Frame> fs = frames.wait(0, 12);
        ASSERT_GE(fs.size(), 12u);
        for (size_t i = 0; i < fs.size(); i++) {
            EXPECT_EQ(fs[i].handle, 0);
            EXPECT_EQ(fs[i].type, TK_HDI_FRAME_AUDIO);
            EXPECT_EQ(fs[i].codec, c.codec);
            EXPECT_EQ(fs[i].data.size(), c.len);
            if (i > 0) {
                EXPECT_EQ(fs[i].pts - fs[i - 1].pts, 64u) << "1024 samples at 16 kHz";
            }
            // A frame comes when its last sample has been captured, not before.
            auto at = std::chrono::duration_cast<std::chrono::milliseconds>(fs[i].arrived - started).count();
            // Frame i can be complete only after (i+1)*64 ms. Frame 0 must arrive between 62 ms
            // and 464 ms after the start, allowing 2 ms of slack below and 400 ms above.
            EXPECT_GE(at, 64 * (long)(i + 1) - 2) << "frame " << i;
            EXPECT_LE(at, 64 * (long)(i + 1) + 400) << "frame " << i;
        }
        // The RMS tolerance is 5% of kToneRms, about 116.
        EXPECT_TRUE(is_tone(decoded(fs, 0, 12), 16000, 1000, kToneRms, kToneRms * 0.05));

        ASSERT_EQ(tk_hdi_aenc_close(h), 0);
        // Emptied so that TearDown does not close this handle a second time.
        opened.clear();
        size_t after_stop = frames.count(0);
        for (const std::string &name : threads())
            EXPECT_TRUE(name != "tk_hdi_aenc" && name != "aenc_task_0") << "the capture task was joined";
        // 200 ms is more than three frame periods, so a frame still produced after the close would
        // show up here.
        tk_sleep_ms(200);
        EXPECT_EQ(frames.count(0), after_stop) << "no frame after the stop";
    }
}

// Microphone off sends the silence code of the frame's codec, and the codec
// label follows a codec change frame by frame.
TEST_F(Aenc, MicrophoneOffSendsG711SilenceInTheRightCodec)
{
    int h = open(TK_HDI_CODEC_G711A, 0, on_chn0);
    ASSERT_EQ(tk_hdi_aenc_start(h), 0);
    std::vector<Frame> fs = frames.wait(0, 2);
    ASSERT_GE(fs.size(), 2u);
    EXPECT_TRUE(all_bytes(fs[1], TK_G711_ALAW_SILENCE));

    // set_codec takes no handle; it switches the codec of the running capture.
    ASSERT_EQ(tk_hdi_aenc_set_codec(TK_HDI_CODEC_G711U), 0);
    size_t n = frames.count(0);
    // Frames already under way may still carry the old codec. So each frame after n is judged by
    // its own codec label, and only the last one must be mu-law.
    fs = frames.wait(0, n + 2);
    ASSERT_GE(fs.size(), n + 2);
    for (size_t i = n; i < fs.size(); i++) {
        const Frame &f = fs[i];
        EXPECT_TRUE(f.codec == TK_HDI_CODEC_G711U ? all_bytes(f, TK_G711_ULAW_SILENCE)
                                                  : all_bytes(f, TK_G711_ALAW_SILENCE))
            << "codec " << f.codec;
    }
    EXPECT_EQ(fs.back().codec, TK_HDI_CODEC_G711U);

    ASSERT_EQ(tk_hdi_aenc_mic_enable(1), 0);
    n = frames.count(0);
    fs = frames.wait(0, n + 6);
    // Frames n and n+1 are skipped before measuring, so frames captured while the microphone was
    // still off are left out.
    EXPECT_TRUE(is_tone(decoded(fs, n + 2, n + 6), 16000, 1000, kToneRms, kToneRms * 0.05));
}

// Volume index to chip volume: 0 mutes, 5 is 11 of 21, 10 is 21 (full scale).
TEST_F(Aenc, VolumeTableAndMute)
{
    int h = open(TK_HDI_CODEC_PCM, 1, on_chn0);
    ASSERT_EQ(tk_hdi_aenc_start(h), 0);
    const struct {
        int index;
        double rms;
    } cases[] = {{5, kToneRms * 11 / 21}, {0, 0}, {10, kToneRms}, {1, kToneRms / 21}};
    for (auto &c : cases) {
        ASSERT_EQ(tk_hdi_aenc_set_volume(c.index), 0);
        size_t n = frames.count(0);
        std::vector<Frame> fs = frames.wait(0, n + 4);
        // Two frames after the change are skipped, so the measured ones come from the new volume.
        Tone t = tone_of(decoded(fs, n + 2, n + 4), 16000);
        // The tolerance is 2% of the full-volume RMS, about 46.
        EXPECT_NEAR(t.rms, c.rms, kToneRms * 0.02) << "volume " << c.index;
        tk_hdi_aenc_info info;
        ASSERT_EQ(tk_hdi_aenc_get(h, &info), 0);
        EXPECT_EQ(info.volume, c.index);
    }
    // 11 is above the indices used here and is refused with 16. The volume stays at 1, the last
    // case's value.
    EXPECT_EQ(tk_hdi_aenc_set_volume(11), 16);
    tk_hdi_aenc_info info;
    ASSERT_EQ(tk_hdi_aenc_get(h, &info), 0);
    EXPECT_EQ(info.volume, 1) << "a refused volume changes nothing";
    EXPECT_EQ(info.type, TK_HDI_CODEC_PCM);
    EXPECT_EQ(info.sample_rate, 16000);
    EXPECT_EQ(info.bit_per_sample, 16);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.aec_enable, 1);
    EXPECT_EQ(info.denoise_enable, 0);
}

// Channel 1 taps the raw PCM that channel 0 encodes.
TEST_F(Aenc, SecondChannelGetsTheRawFramesOfTheFirst)
{
    int h0 = open(TK_HDI_CODEC_G711A, 1, on_chn0);
    int h1 = open(TK_HDI_CODEC_PCM, 1, on_chn1);
    ASSERT_EQ(h0, 0);
    // Handles follow the order of opening: 0, then 1.
    ASSERT_EQ(h1, 1);
    ASSERT_EQ(tk_hdi_aenc_start(h1), 0);
    ASSERT_EQ(tk_hdi_aenc_start(h0), 0);
    std::vector<Frame> raw = frames.wait(1, 4);
    std::vector<Frame> coded = frames.wait(0, 4);
    ASSERT_GE(raw.size(), 4u);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(raw[i].handle, 1);
        EXPECT_EQ(raw[i].codec, TK_HDI_CODEC_PCM);
        ASSERT_EQ(raw[i].data.size(), 2048u);
        // Equal timestamps pair each raw frame with the coded frame made from the same capture.
        ASSERT_EQ(raw[i].pts, coded[i].pts);
        std::vector<uint8_t> expect(1024);
        // Encoding channel 1's samples with the module's A-law (flag 1) must reproduce channel 0's
        // bytes exactly.
        tk_g711_encode(1, reinterpret_cast<const int16_t *>(raw[i].data.data()), 1024, expect.data());
        EXPECT_EQ(coded[i].data, expect);
    }
}

// Failures of the chip: a channel that does not enable fails the start, which
// can be tried again; frames that fail to come are retried.
TEST_F(Aenc, ChipFailures)
{
    int h = open(TK_HDI_CODEC_G711A, 1, on_chn0);
    misim_fail("MI_AI_EnableChn", (MI_S32)0xA0000014, 1);
    // Once MI_AI_EnableChn fails, start returns 16, and each MI_AI_Enable must have been matched
    // by an MI_AI_Disable.
    EXPECT_EQ(tk_hdi_aenc_start(h), 16);
    EXPECT_EQ(misim_call_count("MI_AI_Disable"), misim_call_count("MI_AI_Enable")) << "the device went down again";

    misim_fail("MI_AI_GetFrame", (MI_S32)0xA0000014, 5);
    // The same handle starts on a second try. The injected GetFrame failures must not break the 64
    // ms spacing between frames 1 and 2.
    ASSERT_EQ(tk_hdi_aenc_start(h), 0);
    std::vector<Frame> fs = frames.wait(0, 3);
    ASSERT_GE(fs.size(), 3u);
    EXPECT_EQ(fs[2].pts - fs[1].pts, 64u);
}

TEST_F(Aenc, CallsOutsideTheirState)
{
    tk_hdi_aenc_info info;
    int dev, handle;
    // With nothing open, both handle 0 and handle 2 are refused with 16.
    EXPECT_EQ(tk_hdi_aenc_get(0, &info), 16) << "closed";
    EXPECT_EQ(tk_hdi_aenc_get(2, &info), 16);
    EXPECT_EQ(tk_hdi_aenc_start(-1), 16);
    // set_codec reports -1 rather than 16 when no channel is open.
    EXPECT_EQ(tk_hdi_aenc_set_codec(TK_HDI_CODEC_G711U), -1);
    EXPECT_EQ(tk_hdi_aenc_mic_enable(1), 16);
    EXPECT_EQ(tk_hdi_aenc_set_volume(5), 16);
    EXPECT_EQ(tk_hdi_aenc_get_dev_handle(&dev, &handle), 16);
    EXPECT_EQ(tk_hdi_aenc_set_input_dev(2), 16);

    open(TK_HDI_CODEC_G711A, 1, on_chn0);
    open(TK_HDI_CODEC_PCM, 1, on_chn1);
    tk_hdi_aenc_param p = {TK_HDI_CODEC_PCM, 1, 0};
    int third = -1;
    // A third open is refused once both channels are taken.
    EXPECT_EQ(tk_hdi_aenc_open(&third, &p), 16) << "two channels only";
    ASSERT_EQ(tk_hdi_aenc_get_dev_handle(&dev, &handle), 0);
    EXPECT_EQ(dev, 0);
    EXPECT_EQ(handle, 0);

    uint8_t caps[4];
    EXPECT_EQ(tk_hdi_audio_caps_get(caps), 0);
    EXPECT_EQ(std::vector<uint8_t>(caps, caps + 4), (std::vector<uint8_t>{1, 1, 1, 0}));
    // A null buffer is refused with 1.
    EXPECT_EQ(tk_hdi_audio_caps_get(nullptr), 1);

    // The detector's parameters come back as they were set, but stop and term return 16 because
    // the detector was never started.
    tk_hdi_aed_param aed = {2, 77}, back{};
    EXPECT_EQ(tk_hdi_aed_set_param(&aed), 0);
    EXPECT_EQ(tk_hdi_aed_get_param(&back), 0);
    EXPECT_EQ(back.level, 2);
    EXPECT_EQ(back.reserved, 77);
    EXPECT_EQ(tk_hdi_aed_stop(), 16) << "nothing starts the detector";
    EXPECT_EQ(tk_hdi_aed_term(), 16);
}

TEST(AencTerm, CallsBeforeInitAndAfterTerm)
{
    int h;
    tk_hdi_aenc_param p = {TK_HDI_CODEC_G711A, 1, 0};
    // This test has no fixture, so it calls init itself. A second init also returns 0.
    ASSERT_EQ(tk_hdi_aenc_init(), 0);
    EXPECT_EQ(tk_hdi_aenc_init(), 0) << "once";
    ASSERT_EQ(tk_hdi_aenc_open(&h, &p), 0);
    ASSERT_EQ(tk_hdi_aenc_start(h), 0);
    // term succeeds while a channel is open and started. After a new init, the first open gets
    // handle 0 again.
    ASSERT_EQ(tk_hdi_aenc_term(), 0);
    EXPECT_EQ(tk_hdi_aenc_open(&h, &p), 16) << "did not inited";
    EXPECT_EQ(tk_hdi_aenc_set_volume(3), 16);
    ASSERT_EQ(tk_hdi_aenc_init(), 0);
    ASSERT_EQ(tk_hdi_aenc_open(&h, &p), 0);
    EXPECT_EQ(h, 0) << "term freed the channels";
    EXPECT_EQ(tk_hdi_aenc_close(h), 0);
}
