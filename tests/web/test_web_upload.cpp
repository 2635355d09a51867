// Firmware upload through tkwebserver, end to end: curl (or a raw client that
// splits the body where it hurts) posts an image built by tools/mkimage; the
// real tk_srv_syscall and stand-ins of the ONVIF daemon and tovapp receive their
// signals; tovupgrade, started when /tmp/update_flag appears, burns the image;
// the browser gets the verdict and the watchdog reboots the board.
#include "tk_test_process.h"
#include "tk_test_net.h"
#include "tk_test_clock.h"
#include "tk_test_root.h"
#include "upgrade_test.h"
#include "web_test.h"
#include "web_upload_test.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const int PORT = WEB_UPLOAD_PORT;
const long SEGMENT = 11534336;
const char UPLOAD_OK[] = "{\"code\":\"S0000\",\"msg\":\"SUCCESS\" }\r\n";

// curl posting the file as the page does: status and body.
std::pair<int, std::string> curl_upload(const WebUploadCamera &cam, const std::string &image)
{
    std::string body = tk_test_tmpdir() + "/upload.body", code;
    unlink(body.c_str());
    tk_test_run({"/usr/bin/curl", "-s", "--max-time", "60", "-o", body, "-w", "%{http_code}", "-b", cam.jar, "-c",
                 cam.jar, "-F", "firmware=@" + image + ";filename=fw.img;type=application/octet-stream",
                 cam.url("/upload/sysConfig/uploadSystem")},
                &code, {}, {}, 90000);
    return {atoi(code.c_str()), tk_test_read(body)};
}

std::string poll_progress(const WebUploadCamera &cam) { return web_get(cam.url("/?jcpcmd=update%25"), cam.jar).body; }

// A raw HTTP client: the pieces go out one by one with a pause between them, so
// the server reads them apart. The whole answer.
std::string raw_request(const std::vector<std::string> &pieces)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    struct timeval tv = {90, 0}; // the verdict: the burn, tovupgrade's pauses, a loaded machine
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string answer;
    if (connect(fd, (struct sockaddr *)&a, sizeof a) == 0) {
        for (const std::string &p : pieces) {
            if (send(fd, p.data(), p.size(), MSG_NOSIGNAL) != (ssize_t)p.size())
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
        // Until the answer is whole: the server may go on waiting for a body
        // it refused.
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
            answer.append(buf, (size_t)n);
            size_t end = answer.find("\r\n\r\n"), at = answer.find("Content-Length: ");
            if (end != std::string::npos && at < end && answer.size() >= end + 4 + atol(answer.c_str() + at + 16))
                break;
        }
    }
    close(fd);
    return answer;
}

std::string request_head(const WebUploadCamera &cam, const std::string &type, long long length, const std::string &extra = "")
{
    std::string head = "POST /upload/sysConfig/uploadSystem HTTP/1.1\r\nHost: camera\r\nCookie: tk_session=" +
                       web_jar_session(cam.jar) + "\r\n";
    if (!type.empty())
        head += "Content-Type: " + type + "\r\n";
    if (length >= 0)
        head += "Content-Length: " + std::to_string(length) + "\r\n";
    return head + extra + "\r\n";
}

int raw_status(const std::string &answer) { return answer.size() > 12 ? atoi(answer.c_str() + 9) : 0; }

// The head at once, then the body step bytes every 100 ms; before each step
// each(at) is told how far it came. The whole answer.
std::string send_slowly(const std::string &head, const std::string &body, size_t step,
                        const std::function<void(size_t)> &each = nullptr)
{
    int fd = tk_test_tcp_connect(PORT);
    std::string answer;
    if (fd < 0 || send(fd, head.data(), head.size(), MSG_NOSIGNAL) != (ssize_t)head.size()) {
        if (fd >= 0)
            close(fd);
        return answer;
    }
    for (size_t at = 0; at < body.size(); at += step) {
        if (each)
            each(at);
        size_t n = std::min(step, body.size() - at);
        if (send(fd, body.data() + at, n, MSG_NOSIGNAL) != (ssize_t)n)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    tk_test_read_fd(fd, answer);
    close(fd);
    return answer;
}

// A multipart body of one file part "firmware".
std::string multipart(const std::string &boundary, const std::string &file)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"firmware\"; filename=\"fw.img\"" +
           "\r\nContent-Type: application/octet-stream\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";
}

std::string good_image(const std::string &name, std::string *kernel, std::string *rootfs)
{
    *kernel = upgrade_test_bytes(90000, 7);
    *rootfs = upgrade_test_bytes(150003, 8);
    return upgrade_test_image(name, {{"kernel", *kernel}, {"rootfs", *rootfs}});
}

class WebUpload : public ::testing::Test {
protected:
    static void SetUpTestSuite() { web_rpc_standin_start(); }
};

TEST_F(WebUpload, ImageIsBurnedAfterTheProgramsStopInOrderAndTheWatchdogReboots)
{
    WebUploadCamera cam("upload_good");
    std::string kernel, rootfs, image = good_image("good", &kernel, &rootfs);
    ASSERT_FALSE(image.empty());

    auto reply = cam.with_watcher([&] { return curl_upload(cam, image); });
    std::string progress = poll_progress(cam); // before the reboot empties /tmp
    EXPECT_EQ(reply.first, 200) << cam.web->output();
    EXPECT_EQ(reply.second, UPLOAD_OK);
    EXPECT_NE(progress.find("progressbar=100;"), std::string::npos) << progress;
    ASSERT_TRUE(cam.upgrade) << "the hand-over never asked for the upgrade";

    // The daemon was told twice (once per program); each program got SIGRTMIN+2
    // and then SIGKILL, the ONVIF daemon first; nothing else (no SIGHUP). The
    // ONVIF daemon's SIGKILL follows at once, so it may die before it notes the
    // first; tovapp has its 5 s between the two.
    EXPECT_EQ(tk_test_count(cam.syscalld->output(), "signal 35 noted"), 2) << cam.syscalld->output();
    std::vector<WebUploadSignal> got = cam.signals();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().name, "tovapp");
    for (const WebUploadSignal &s : got)
        EXPECT_EQ(s.sig, SIGRTMIN + 2) << s.name;
    EXPECT_LE(got.size(), 2u);
    if (got.size() == 2) {
        EXPECT_EQ(got[0].name, "tovrinax_onvif");
    }
    for (TestProcess *p : {cam.tovapp.get(), cam.onvif.get()}) {
        ASSERT_TRUE(p->wait_exit(30000));
        EXPECT_EQ(p->term_signal(), SIGKILL);
    }

    EXPECT_TRUE(upgrade_test_part_holds(cam.root, 1, kernel));
    EXPECT_TRUE(upgrade_test_part_holds(cam.root, 2, rootfs));
    EXPECT_EQ(upgrade_test_flag(cam.root), "boot_partition=major");
    // The answer came first, then the watchdog's 2 s ran out, long before
    // tovupgrade's own reboot (10 s after the boot flag): its reset ended
    // tovupgrade, so the board reset once.
    std::vector<std::string> resets = cam.settled_reboots(90000);
    ASSERT_EQ(resets.size(), 1u) << cam.reboot_story();
    EXPECT_EQ(resets[0], "reboot (watchdog)") << cam.reboot_story();
    std::string wdt = tk_test_read(cam.root + "/tmp/board/watchdog.log");
    size_t armed = wdt.find("timeout 150 s"), reboot = wdt.find("timeout 2 s");
    EXPECT_TRUE(armed < reboot && reboot != std::string::npos) << wdt;
    // The upload released the device at the hand-over; tovupgrade opened it and
    // fed it while it burned, so a burn of slow flash never outlasts the time-out.
    size_t burner = wdt.find(" open\n", wdt.find(" close", armed));
    EXPECT_TRUE(burner < reboot && wdt.find(" keepalive\n", burner) < reboot) << wdt;
    EXPECT_EQ(wdt.find(" keepalive\n", reboot), std::string::npos) << "fed after the reboot was asked for";
    // The verdict's reboot alone: nothing more is asked (a request of the
    // upload's failure would set the time-out again).
    EXPECT_NE(cam.web->output().find("reboot\n"), std::string::npos);
    EXPECT_EQ(cam.reboot_requests(), 1) << wdt;
}

// The closing boundary arrives in pieces, one of them ending between the line
// end and the boundary: no byte of it may reach the image (its digest would fail).
TEST_F(WebUpload, BoundarySplitAcrossReadsIsFound)
{
    WebUploadCamera cam("upload_split");
    std::string kernel, rootfs, path = good_image("split", &kernel, &rootfs);
    std::string image = tk_test_read(path);
    const std::string b = "----tkBoundary7MA4YWxk";
    std::string first = "--" + b + "\r\nContent-Disposition: form-data; name=\"firmware\"; filename=\"C:\\fw\\fw.img\"" +
                        "\r\nContent-Type: application/octet-stream\r\n\r\n" + image.substr(0, 70000);
    std::vector<std::string> body = {first, image.substr(70000) + "\r", "\n--" + b.substr(0, 9), b.substr(9) + "--\r\n"};
    size_t length = 0;
    for (const std::string &p : body)
        length += p.size();
    body.insert(body.begin(), request_head(cam, "multipart/form-data; boundary=" + b, (long long)length));

    std::string answer = cam.with_watcher([&] { return raw_request(body); });
    EXPECT_EQ(raw_status(answer), 200) << answer;
    EXPECT_NE(answer.find(UPLOAD_OK), std::string::npos) << answer << cam.web->output();
    EXPECT_TRUE(upgrade_test_part_holds(cam.root, 1, kernel));
    EXPECT_TRUE(upgrade_test_part_holds(cam.root, 2, rootfs));
}

// An image that comes slowly (3 MB at 70 KiB/s, above the floor of 64 KiB/s) is
// taken, and while it comes (the programs stopped, the segment filled) a login
// and a settings read from another address are answered at once (the read,
// once the programs stop, with the camera being upgraded); only the wait for the
// verdict holds them.
TEST_F(WebUpload, OtherRequestsAreAnsweredWhileAnImageComes)
{
    WebUploadCamera cam("upload_slow");
    WebRun other; // the same server, as another browser sees it
    other.root = cam.root;
    other.port = WEB_UPLOAD_PORT;
    WebSettingsAnswered answering;
    std::string kernel = upgrade_test_bytes(1000000, 11), rootfs = upgrade_test_bytes(2000003, 12);
    std::string image = tk_test_read(upgrade_test_image("slow", {{"kernel", kernel}, {"rootfs", rootfs}}));
    ASSERT_GT(image.size(), 3000000u);
    const std::string b = "tkSlowBoundary";
    std::string body = multipart(b, image);
    std::string head = request_head(cam, "multipart/form-data; boundary=" + b, (long long)body.size());

    std::unique_ptr<WebProbes> others;
    auto slow_upload = [&] {
        others.reset(new WebProbes(other, true));
        // 7 KiB every 100 ms: 70 KiB/s
        std::string answer = send_slowly(head, body, 7 * 1024, [&](size_t at) {
            if (at > body.size() * 9 / 10)
                others->stop(); // the end comes: the verdict's wait will hold them
        });
        others->stop();
        return answer;
    };
    int64_t start = tk_test_now_ms();
    std::string answer = cam.with_watcher(slow_upload);
    RecordProperty("upload_ms", (int)(tk_test_now_ms() - start));
    EXPECT_EQ(raw_status(answer), 200) << answer;
    EXPECT_NE(answer.find(UPLOAD_OK), std::string::npos) << answer << cam.web->output();
    EXPECT_TRUE(upgrade_test_part_holds(cam.root, 1, kernel));
    EXPECT_TRUE(upgrade_test_part_holds(cam.root, 2, rootfs));
    ASSERT_TRUE(others);
    RecordProperty("worst_login_and_read_ms", (int)others->expect_answered(20));
}

// Another browser uses the pages while an image comes (a file that is no
// image, 400 KB at 40 KB/s): it reads a setting and opens a page every second.
// The programs are stopped at the file's start, tovapp's RPC server with
// tovapp; a read before is answered with the value, after it is refused at
// once as the camera being upgraded (nothing waits for the gone tovapp, and
// the web server does not end), and one that comes while the verdict is awaited
// is answered as soon as it is in. The web server is the same process from
// start to verdict, the upload gets its verdict (code 15) and the camera is
// asked to reboot once (the answer's reboot, no failure's after it).
TEST_F(WebUpload, PagesUsedWhileAnImageComesKeepTheUpgrade)
{
    WebUploadCamera cam("upload_pages");
    WebTovappAnswers tovapp(*cam.tovapp);
    const std::string jar = tk_test_tmpdir() + "/upload_pages_other.jar", from = "127.0.0.2";
    ASSERT_EQ(web_code(web_curl({"--interface", from, "--data", "uname2=admin&passwd2=907183",
                                 cam.url("/action/login")}, jar)), "S0000");
    struct Use {
        int64_t start_ms, end_ms;
        Http read, page;
    };
    std::vector<Use> uses;
    std::atomic<bool> answered{false};
    std::thread user([&] {
        while (!answered) {
            Use u;
            u.start_ms = tk_test_now_ms();
            u.read = web_curl({"--interface", from, cam.url("/action/imgSettings/get")}, jar);
            u.page = web_curl({"--interface", from, cam.url("/image.html")}, jar);
            u.end_ms = tk_test_now_ms();
            uses.push_back(u);
            int64_t rest = std::max<int64_t>(0, 1000 - (u.end_ms - u.start_ms)); // one use a second
            std::this_thread::sleep_for(std::chrono::milliseconds(rest));
        }
    });
    const std::string b = "tkPagesBoundary";
    std::string body = multipart(b, upgrade_test_bytes(400000, 41));
    std::string head = request_head(cam, "multipart/form-data; boundary=" + b, (long long)body.size());
    std::string answer = cam.with_watcher([&] { return send_slowly(head, body, 4000); });
    int64_t answer_ms = tk_test_now_ms();
    std::string until_verdict = cam.web->output();
    answered = true;
    user.join();

    EXPECT_EQ(raw_status(answer), 200) << answer << until_verdict;
    EXPECT_NE(answer.find("{\"code\":\"S0400\",\"msg\":\"FAILED\",\"errcode\":15}"), std::string::npos) << answer;
    EXPECT_EQ(until_verdict.find("1111111111111 exit"), std::string::npos) << until_verdict;
    EXPECT_EQ(until_verdict.find("webserver exit"), std::string::npos) << until_verdict;
    ASSERT_GE(uses.size(), 5u);
    int refused = 0;
    for (const Use &u : uses) {
        if (u.start_ms >= answer_ms)
            continue; // after the verdict: the reboot may come first
        SCOPED_TRACE("a use " + std::to_string(u.start_ms - uses[0].start_ms) + " ms after the first");
        bool value = u.read.status == 200 && u.read.body == WEB_SETTINGS_REPLY;
        bool refusal = u.read.status == 503 && u.read.body.find("the camera is being upgraded") != std::string::npos;
        EXPECT_TRUE(value || refusal) << u.read.status << " " << u.read.body;
        refused += refusal;
        EXPECT_EQ(u.page.status, 200);
        // At once, or, held by the verdict's wait, as soon as the verdict is in.
        EXPECT_TRUE(u.read.seconds + u.page.seconds < tk_test_wait_ms(2000) / 1000.0 ||
                    u.end_ms < answer_ms + tk_test_wait_ms(2000))
            << u.read.seconds << " s, " << u.page.seconds << " s";
    }
    EXPECT_GE(refused, 3) << "the reads while the image came";

    std::vector<std::string> resets = cam.settled_reboots(90000);
    ASSERT_EQ(resets.size(), 1u) << cam.reboot_story();
    EXPECT_EQ(cam.reboot_requests(), 1) << cam.reboot_story();
}

TEST_F(WebUpload, BadImageAnswersItsCodeAndTheCameraReboots)
{
    WebUploadCamera cam("upload_bad");
    auto before = upgrade_test_flash(cam.root);
    std::string image = upgrade_test_image("bad", {{"kernel", upgrade_test_bytes(5000, 3)}}, {"--bad", "digest"});
    ASSERT_FALSE(image.empty());

    auto reply = cam.with_watcher([&] { return curl_upload(cam, image); });
    std::string progress = poll_progress(cam);
    EXPECT_EQ(reply.first, 200);
    EXPECT_EQ(reply.second, "{\"code\":\"S0400\",\"msg\":\"FAILED\",\"errcode\":13}\r\n");
    EXPECT_NE(progress.find("progressbar=-1;"), std::string::npos) << progress;
    EXPECT_EQ(upgrade_test_flash(cam.root), before) << "a refused image must leave the flash alone";
    // One reset: the watchdog's (2 s after the answer) or tovupgrade's own (10 s
    // after its verdict), whichever a loaded machine lets come first.
    std::vector<std::string> resets = cam.settled_reboots(90000);
    ASSERT_EQ(resets.size(), 1u) << cam.reboot_story();
    EXPECT_TRUE(resets[0] == "reboot (watchdog)" || resets[0] == "reboot (busybox reboot)") << cam.reboot_story();
}

// At the segment's size: an image that fills it is taken whole (handed over;
// tovupgrade refuses bytes that are no image), one byte more passes the length
// check (the part headers have room) but not the segment. The programs are
// stopped by then, so the camera reboots either way rather than staying up
// without tovapp: once. With the image handed over two causes end that boot,
// the watchdog (2 s after the answer) and tovupgrade's own reboot (10 s after
// its verdict); on a loaded machine either may come first, and the reset it
// makes ends the other (or drops its request). Without, only the watchdog.
TEST_F(WebUpload, ImageAtTheSegmentSizeIsTakenOneByteMoreIsRefused)
{
    struct Case {
        const char *name;
        long size;
        int status;
        std::string body;
        bool handed_over;
    } cases[] = {
        {"fills the segment", SEGMENT, 200, "{\"code\":\"S0400\",\"msg\":\"FAILED\",\"errcode\":15}\r\n", true},
        {"one byte over", SEGMENT + 1, 413, "Uploaded file exceeds maximum 11534336\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WebUploadCamera cam(std::string("upload_size") + std::to_string(c.size));
        std::string image = tk_test_tmpdir() + "/size.img";
        tk_test_write(image, std::string((size_t)c.size, 'x'));

        auto reply = cam.with_watcher([&] { return curl_upload(cam, image); });
        EXPECT_EQ(reply.first, c.status);
        EXPECT_EQ(reply.second, c.body);
        EXPECT_EQ((bool)cam.upgrade, c.handed_over);
        ASSERT_TRUE(cam.tovapp->wait_exit(30000));
        std::vector<std::string> resets = cam.settled_reboots(90000);
        ASSERT_EQ(resets.size(), 1u) << cam.reboot_story();
        if (c.handed_over)
            EXPECT_TRUE(resets[0] == "reboot (watchdog)" || resets[0] == "reboot (busybox reboot)")
                << cam.reboot_story();
        else
            EXPECT_EQ(resets[0], "reboot (watchdog)") << cam.reboot_story();
        EXPECT_FALSE(tk_test_exists(cam.root + "/tmp/updating")) << "the reboot clears the guard";
    }
}

// Requests refused before anything is stopped: the programs keep running and
// no one is signalled.
TEST_F(WebUpload, RefusedBeforeAnyProgramIsStopped)
{
    WebUploadCamera cam("upload_refused");
    const std::string b = "XyZ", type = "multipart/form-data; boundary=" + b;
    auto part = [&](const std::string &disposition, const std::string &data) {
        return "--" + b + "\r\nContent-Disposition: form-data; " + disposition + "\r\n\r\n" + data + "\r\n--" + b +
               "--\r\n";
    };
    std::string field = part("name=\"note\"", "hello"), hidden = part("name=\"firmware\"; filename=\".fw\"", "abc");
    std::string file = part("name=\"firmware\"; filename=\"fw.img\"", "abc");
    struct Case {
        const char *name;
        std::string head, body;
        int status;
        bool guard; // /tmp/updating exists before
    } cases[] = {
        {"over the segment", request_head(cam, type, SEGMENT + 64 * 1024 + 1), "", 413, false},
        {"no length", request_head(cam, type, -1, "Transfer-Encoding: chunked\r\n"), "3\r\nabc\r\n0\r\n\r\n", 411,
         false},
        {"no boundary", request_head(cam, "multipart/form-data", 3), "abc", 400, false},
        {"plain field only", request_head(cam, type, (long long)field.size()), field, 400, false},
        {"hidden file name", request_head(cam, type, (long long)hidden.size()), hidden, 500, false},
        {"upgrade running", request_head(cam, type, (long long)file.size()), file, 500, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.guard)
            tk_test_write(cam.root + "/tmp/updating", "");
        std::string answer = raw_request({c.head, c.body});
        EXPECT_EQ(raw_status(answer), c.status) << answer;
        EXPECT_EQ(tk_test_exists(cam.root + "/tmp/updating"), c.guard);
        EXPECT_TRUE(cam.signals().empty());
        EXPECT_TRUE(cam.tovapp->running());
        EXPECT_EQ(cam.syscalld->output().find("signal 35"), std::string::npos);
    }
    EXPECT_TRUE(cam.web->running());
    EXPECT_TRUE(cam.reboots().empty());
}

} // namespace
