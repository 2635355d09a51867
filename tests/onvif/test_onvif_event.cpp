// Event notification end to end in this process: subscriptions in the root's
// subscription file, alarm starts and ends through tk_onvif_event_begin/end, the
// event task posting Notify messages to HTTP receivers on 127.0.0.1.
#include "tk_onvif.h"
#include "tk_onvif_internal.h"
#include "tk_test_http_sink.h"
#include "tk_test_root.h"

#include <ctime>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace {

std::unique_ptr<TestHttpSink> motion_sink, other_sink;

std::string uri(const TestHttpSink &sink, const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(sink.port()) + "/" + path;
}

int count_with(const std::vector<std::string> &requests, const std::string &text)
{
    int n = 0;
    for (auto &r : requests)
        n += r.find(text) != std::string::npos;
    return n;
}

class OnvifEvent : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        motion_sink = std::make_unique<TestHttpSink>();
        other_sink = std::make_unique<TestHttpSink>();
        long later = (long)time(nullptr) + 600, past = (long)time(nullptr) - 10;
        std::string m = uri(*motion_sink, "events/motion"), o = uri(*other_sink, "events/other");
        // Slots that must never receive anything point at the motion receiver with
        // paths of their own.
        std::string text = "time0=" + std::to_string(later) + "\nuri0=" + m + "\ntype0=2\n" +
                           "time1=" + std::to_string(later) + "\nuri1=" + o + "\ntype1=4\n" +
                           "time2=" + std::to_string(past) + "\nuri2=" + uri(*motion_sink, "expired") + "\ntype2=15\n" +
                           "time3=" + std::to_string(later) + "\nuri3=0" + uri(*motion_sink, "zero") + "\ntype3=15\n" +
                           "time4=" + std::to_string(later) + "\nuri4=http://127.0.0.1/noport\ntype4=15\n" +
                           "time5=" + std::to_string(later) + "\nuri5=" + uri(*motion_sink, "none") + "\ntype5=0\n";
        mkdir((tk_test_root() + "/data/onvif").c_str(), 0755);
        tk_test_write(tk_test_root() + "/data/onvif/onvifsubscribe.cfg", text);
        tk_onvif_event_start();
    }
    static void TearDownTestSuite()
    {
        tk_onvif_event_stop();
        motion_sink.reset();
        other_sink.reset();
    }
};

// The first pass tells the non-motion subscriber that line, region and occlusion
// are off; the motion-only subscriber hears nothing of them.
TEST_F(OnvifEvent, FirstPassReportsLineRegionAndOcclusionOffOnce)
{
    ASSERT_TRUE(other_sink->wait_requests(3, 5000));
    usleep(1200 * 1000); // two more passes: nothing new
    auto r = other_sink->requests();
    EXPECT_EQ(r.size(), 3u);
    EXPECT_EQ(count_with(r, "Name=\"Rule\" Value=\"VgLineDetectorRule\"/></tt:Source><tt:Data><tt:SimpleItem "
                            "Name=\"IsLine\" Value=\"false\""),
              1);
    EXPECT_EQ(count_with(r, "Name=\"Rule\" Value=\"VgRectDetectorRule\"/></tt:Source><tt:Data><tt:SimpleItem "
                            "Name=\"Isfield\" Value=\"false\""),
              2); // region and occlusion
    EXPECT_EQ(motion_sink->requests().size(), 0u);
}

// A motion alarm that begins and ends: one "true" and one "false" Notify, each on
// its own connection, to the motion subscriber only; expired, "0" and port-less
// subscriptions and type 0 get nothing.
TEST_F(OnvifEvent, MotionAlarmNotifiesTheMotionSubscriber)
{
    size_t others = other_sink->requests().size();
    tk_alarm_info alarm = {TOVALARM_MOTION, 0};
    tk_onvif_event_begin(&alarm);
    ASSERT_TRUE(motion_sink->wait_requests(1, 3000));
    tk_onvif_event_end(&alarm);
    ASSERT_TRUE(motion_sink->wait_requests(2, 3000));
    usleep(1200 * 1000);
    auto r = motion_sink->requests();
    ASSERT_EQ(r.size(), 2u);
    for (int i = 0; i < 2; i++) {
        const std::string &req = r[i];
        SCOPED_TRACE(req);
        EXPECT_EQ(req.rfind("POST /events/motion HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(tk_test_http_header(req, "Host"), "127.0.0.1");
        EXPECT_EQ(tk_test_http_header(req, "Content-Type"), "application/soap+xml; charset=utf-8");
        std::string body = tk_test_http_body(req);
        EXPECT_EQ(tk_test_http_header(req, "Content-Length"), std::to_string(body.size()));
        EXPECT_NE(body.find("<a:To s:mustUnderstand=\"true\">uri=" + uri(*motion_sink, "events/motion") + "</a:To>"),
                  std::string::npos);
        EXPECT_NE(body.find("<wsnt:Notify><wsnt:NotificationMessage><wsnt:Topic Dialect=\"http://www.onvif.org/ver10/"
                            "tev/topicExpression/ConcreteSet\">tns1:RuleEngine/CellMotionDetector/Motion</wsnt:Topic>"),
                  std::string::npos);
        EXPECT_NE(body.find("PropertyOperation=\"Changed\"><tt:Source><tt:SimpleItem "
                            "Name=\"VideoSourceConfigurationToken\" Value=\"profile_VideoSource_1\"/>"),
                  std::string::npos);
        EXPECT_NE(body.find("Name=\"Rule\" Value=\"MyMotionDetectorRule\"/>"), std::string::npos);
        std::string value = i == 0 ? "true" : "false";
        EXPECT_NE(body.find("<tt:Data><tt:SimpleItem Name=\"IsMotion\" Value=\"" + value + "\"/></tt:Data>"),
                  std::string::npos);
        size_t t = body.find("UtcTime=\"");
        ASSERT_NE(t, std::string::npos);
        int y, mo, d, h, mi, s, ms;
        EXPECT_EQ(sscanf(body.c_str() + t + 9, "%4d-%2d-%2dT%2d:%2d:%2d.%3d\"", &y, &mo, &d, &h, &mi, &s, &ms), 7);
        EXPECT_EQ(ms, 321);
    }
    EXPECT_EQ(other_sink->requests().size(), others) << "type 4 does not cover motion";
}

// A person alarm goes to the type 4 subscriber with the people topic.
TEST_F(OnvifEvent, PersonAlarmNotifiesTheOtherSubscriber)
{
    size_t others = other_sink->requests().size(), motions = motion_sink->requests().size();
    tk_alarm_info alarm = {TOVALARM_HUMAN, 0};
    tk_onvif_event_begin(&alarm);
    ASSERT_TRUE(other_sink->wait_requests(others + 1, 3000));
    std::string body = tk_test_http_body(other_sink->requests()[others]);
    EXPECT_NE(body.find("<wsnt:Notify> <wsnt:NotificationMessage>"), std::string::npos) << body;
    EXPECT_NE(body.find(">tns1:RuleEngine/CellTovPeopleDetector/People<"), std::string::npos);
    EXPECT_NE(body.find("Name=\"IsPeople\" Value=\"true\""), std::string::npos);
    EXPECT_EQ(motion_sink->requests().size(), motions);
}

} // namespace
