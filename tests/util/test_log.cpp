// Logging: the exact head, cutting, one line end a line, gates, start-up
// configuration, the two /tmp files and the SD-card files, whole lines under
// concurrency, the message sink.
#include "tk_log.h"
#include "tk_test_root.h"
#include "tk_wallclock.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <regex>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Sends standard output to a file for the life of the object.
class StdoutCapture {
public:
    // Flushing first sends anything already buffered to the real stdout rather than into the
    // capture file.
    StdoutCapture()
    {
        path_ = tk_test_tmpdir() + "/stdout.txt";
        fflush(stdout);
        // A copy of descriptor 1 is kept so restore can put it back; saved_ stays -1 whenever
        // nothing needs restoring.
        saved_ = dup(1);
        int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        close(fd);
    }
    ~StdoutCapture() { restore(); }
    // Restores before reading so pending output is flushed into the file; the destructor's later
    // restore then finds saved_ at -1 and does nothing.
    std::string text()
    {
        restore();
        return tk_test_read(path_);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
    }
    std::string path_;
    int saved_ = -1;
};

// The /tmp log path for this process and file index 0 or 1.
std::string tmp_log(int index)
{
    return tk_test_root() + "/tmp/log_" + std::to_string(getpid()) + "_" + std::to_string(index) + ".log";
}

// A line may sit in either of the two files depending on rotation, so both are searched together.
std::string tmp_logs(void) { return tk_test_read(tmp_log(0)) + tk_test_read(tmp_log(1)); }

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    for (std::string l; std::getline(ss, l);)
        out.push_back(l);
    return out;
}

// Mode 2 writes to the console and to the /tmp files, as the head test sees in both; level 3
// admits debug lines but not level 4.
class Log : public testing::Test {
protected:
    void SetUp() override
    {
        tk_tbx_set_log_output_mode(2);
        tk_tbx_set_log_level(3);
    }
    // Unpins the clock so later tests get real time again.
    void TearDown() override { tk_wallclock_pin(nullptr); }
};

TEST_F(Log, HeadIsExactInUtcPlusEight)
{
    // In the head the microseconds show as milliseconds (500123 gives .500), the wall time is
    // shifted eight hours, and the raw seconds follow it.
    struct timeval pinned = {1623110400, 500123}; // 2021-06-08 00:00:00.500 UTC
    tk_wallclock_pin(&pinned);
    StdoutCapture cap;
    tk_log_error("pinned %d", 1);
    tk_log_info("info");
    tk_log_debug("debug");
    EXPECT_EQ(cap.text(), "[{E} |06-08 08:00:00.500 1623110400] pinned 1\n"
                          "[{I} |06-08 08:00:00.500 1623110400] info\n"
                          "[{D} |06-08 08:00:00.500 1623110400] debug\n");
    EXPECT_NE(tmp_logs().find("[{E} |06-08 08:00:00.500 1623110400] pinned 1\n"), std::string::npos);
}

TEST_F(Log, LongMessageIsCutTo1022Characters)
{
    for (const char *end : {"", "\n"}) {
        // A message of 2000 characters is cut to 1022 bytes including head and line end, with or
        // without a line end of its own; the newline at index 1021 is the only one.
        SCOPED_TRACE(*end ? "with its own line end" : "without");
        StdoutCapture cap;
        tk_log_error("%s%s", std::string(2000, 'x').c_str(), end);
        std::string line = cap.text();
        EXPECT_EQ(line.size(), 1022u);
        EXPECT_EQ(line.find('\n'), 1021u) << "one line end, at the end";
    }
}

// The rule every line goes through, in a buffer of 8 bytes: the last case is
// cut to make room for its line end.
TEST(LogLineEnd, OneLineEndWhateverTheTextBrings)
{
    struct {
        const char *text, *ended;
    } cases[] = {
        {"", "\n"},          {"a", "a\n"},         {"a\n", "a\n"},         {"a\r\n", "a\r\n"},
        {"\n", "\n"},        {"\n\r\n", "\n"},    {"a\r\n\n", "a\r\n"},    {"a\n\n\n", "a\n"},
        {"a\r", "a\r\n"},     {"a\n ", "a\n \n"},   {"abcdef", "abcdef\n"}, {"abcdef\n", "abcdef\n"},
        {"abcdefg", "abcdef\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Eight bytes leave room for seven characters. "abcdefg" fills it with no room for a line
        // end, so its last character gives way: "abcdef\n". A trailing run of line ends keeps only
        // its first ("\n\r\n" gives "\n", "a\r\n\n" gives "a\r\n"); a lone "\r" is completed to
        // "\r\n"; text after a line end ("a\n ") gets its own.
        char buf[8];
        snprintf(buf, sizeof buf, "%s", c.text);
        // The return value is the new length, which must match the text left in the buffer.
        int n = tk_log_end_line(buf, (int)strlen(buf), sizeof buf);
        EXPECT_EQ(std::string(buf), c.ended);
        EXPECT_EQ(n, (int)strlen(c.ended));
    }
}

// tk_log_at and tk_log_vprintf take a va_list, so these variadic wrappers build one for the tests.
void log_at(int level, const char *file, int line, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tk_log_at(level, file, line, fmt, ap);
    va_end(ap);
}

void log_raw(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    tk_log_vprintf(fmt, ap);
    va_end(ap);
}

TEST_F(Log, LogAtAndRawText)
{
    struct timeval pinned = {1623110400, 7000};
    tk_wallclock_pin(&pinned);
    StdoutCapture cap;
    // Level 1 shows as {E}; the file and line are written straight before the message with no
    // blank between them.
    log_at(1, "a.c", 7, "kit says %s", "hi");
    log_at(4, "b.c", 8, "verbose is above level 3");
    log_raw("raw-%d", 42);
    // In mode 2 neither the located nor the raw calls reach the console; they appear only in the
    // /tmp files.
    EXPECT_EQ(cap.text(), "") << "neither goes to the console";
    std::string files = tmp_logs();
    EXPECT_NE(files.find("[{E} |06-08 08:00:00.007 1623110400] a.c:7kit says hi\n"), std::string::npos);
    EXPECT_EQ(files.find("verbose is above"), std::string::npos);
    EXPECT_NE(files.find("raw-42"), std::string::npos);
}

// A message may bring its own line end or none: on the console, in the /tmp
// files and on the card each line ends once, so none runs into the next and no
// empty line follows one.
TEST_F(Log, EveryLineEndsOnceOnTheConsoleAndInTheFiles)
{
    // Mode 4 also writes to the card folder, which must exist before logging starts.
    std::string sd = tk_test_root() + "/mnt/disk_0";
    mkdir(sd.c_str(), 0755);
    tk_tbx_set_log_output_mode(4);
    struct timeval pinned = {1623110400, 42000};
    tk_wallclock_pin(&pinned);
    const std::string head = "|06-08 08:00:00.042 1623110400] ";
    StdoutCapture cap;
    tk_log_error("ends-once bare %d", 1);
    tk_log_info("ends-once ended %d\n", 2);
    tk_log_debug("ends-once crlf\r\n");
    tk_log_debug("ends-once sdp=%s\n", "a=control:track2\r\n"); // a text that ends, then the format's end
    // An empty message still yields a full head followed by a single line end.
    tk_log_error("%s", "");
    log_at(1, "k.c", 3, "ends-once kit ended\n");
    log_at(2, "k.c", 4, "ends-once kit bare");
    std::string console = cap.text();
    tk_tbx_set_log_output_mode(2);
    const std::string shown = "[{E} " + head + "ends-once bare 1\n"
                              "[{I} " + head + "ends-once ended 2\n"
                              "[{D} " + head + "ends-once crlf\r\n"
                              "[{D} " + head + "ends-once sdp=a=control:track2\r\n"
                              "[{E} " + head + "\n";
    // The located lines are expected only in the files, after the console lines and in the same
    // order.
    const std::string filed = shown + "[{E} " + head + "k.c:3ends-once kit ended\n"
                                      "[{I} " + head + "k.c:4ends-once kit bare\n";
    EXPECT_EQ(console, shown);
    EXPECT_NE(tmp_logs().find(filed), std::string::npos);
    std::string card;
    // Card files are named log_<pid>_NN with a two-digit index; all of them are read, since
    // rotation decides which one holds the lines.
    for (int i = 0; i < TK_LOG_SD_FILES; i++) {
        char name[64];
        snprintf(name, sizeof name, "/log_%d_%02d.log", (int)getpid(), i);
        card += tk_test_read(sd + name);
    }
    EXPECT_NE(card.find(filed), std::string::npos);
}

TEST_F(Log, LevelAndModeGates)
{
    tk_tbx_set_log_level(0);
    // Level 0 is read back as 1. At level 1 errors still pass but info is dropped.
    EXPECT_EQ(tk_tbx_get_log_level(), 1u);
    {
        StdoutCapture cap;
        tk_log_info("gated-info");
        tk_log_error("level-one-error");
        std::string out = cap.text();
        EXPECT_EQ(out.find("gated-info"), std::string::npos);
        EXPECT_NE(out.find("level-one-error"), std::string::npos);
    }
    tk_tbx_set_log_level(3);

    // Mode 1 prints each line twice to the console, each copy with its own line end, and writes
    // nothing to /tmp.
    tk_tbx_set_log_output_mode(1);
    {
        StdoutCapture cap;
        tk_log_error("console-only");
        std::string out = cap.text();
        size_t first = out.find("console-only");
        ASSERT_NE(first, std::string::npos);
        EXPECT_NE(out.find("console-only", first + 1), std::string::npos) << "mode 1 prints the line twice";
        EXPECT_EQ(tk_test_count(out, "\n"), 2) << "each ending once";
    }
    EXPECT_EQ(tmp_logs().find("console-only"), std::string::npos);

    // Mode 0 writes to neither the console nor the files.
    tk_tbx_set_log_output_mode(0);
    {
        StdoutCapture cap;
        tk_log_error("mode-zero");
        EXPECT_EQ(cap.text().find("mode-zero"), std::string::npos);
    }
    EXPECT_EQ(tmp_logs().find("mode-zero"), std::string::npos);
}

TEST_F(Log, StartUpConfigurationFromTheMarkerFile)
{
    std::string sd = tk_test_root() + "/mnt/disk_0";
    mkdir(sd.c_str(), 0755);
    struct {
        const char *marker; // folder under the root holding tk_log_config.json, or none
        unsigned mode, level;
    } cases[] = {{nullptr, 2, 1}, {"/data", 4, 3}, {"/mnt/disk_0", 4, 3}};
    for (auto &c : cases) {
        std::string marker;
        if (c.marker) {
            marker = tk_test_root() + c.marker + "/tk_log_config.json";
            tk_test_write(marker, "{}");
        }
        StdoutCapture cap;
        tk_tbx_init();
        // Discards whatever init prints; the marker is removed afterwards so the next case starts
        // without it.
        cap.text();
        EXPECT_EQ(tk_tbx_get_log_output_mode(), c.mode) << (c.marker ? c.marker : "none");
        EXPECT_EQ(tk_tbx_get_log_level(), c.level) << (c.marker ? c.marker : "none");
        if (!marker.empty())
            unlink(marker.c_str());
    }
}

TEST_F(Log, TmpFilesAlternateAndKeepTheNewestLines)
{
    StdoutCapture cap; // 200 KiB on the console is noise
    const int count = 2000;
    for (int i = 0; i < count; i++)
        tk_log_error("rotation line %06d %s", i, std::string(70, 'r').c_str());
    cap.text();
    // A file may pass TK_LOG_TMP_LIMIT by at most one line, and a line is at most 1022 bytes.
    const long limit = TK_LOG_TMP_LIMIT + 1022;
    EXPECT_LE(tk_test_size(tmp_log(0)), limit);
    EXPECT_LE(tk_test_size(tmp_log(1)), limit);

    // Older file first, then the newer: the rotation lines must run without a gap
    // up to the very last one.
    std::vector<int> numbers;
    std::vector<std::vector<int>> per_file(2);
    std::regex re("rotation line (\\d{6}) r+$");
    for (int f = 0; f < 2; f++)
        for (auto &l : lines_of(tk_test_read(tmp_log(f)))) {
            std::smatch m;
            if (std::regex_search(l, m, re))
                per_file[f].push_back(std::stoi(m[1]));
        }
    ASSERT_FALSE(per_file[0].empty());
    ASSERT_FALSE(per_file[1].empty());
    // The file whose first rotation number is smaller is the older one; it is read first so the
    // numbers should run on without a gap into the newer file.
    int older = per_file[0].front() < per_file[1].front() ? 0 : 1;
    numbers = per_file[older];
    numbers.insert(numbers.end(), per_file[1 - older].begin(), per_file[1 - older].end());
    EXPECT_EQ(numbers.back(), count - 1);
    for (size_t i = 1; i < numbers.size(); i++)
        ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << "gap at " << i;
    // More than 1400 surviving lines means both files hold kept lines, not one file alone.
    EXPECT_GT(numbers.size(), 1400u) << "the two files hold more than one file's worth";
}

TEST_F(Log, SdCardFilesInModeFour)
{
    std::string sd = tk_test_root() + "/mnt/disk_0";
    mkdir(sd.c_str(), 0755);
    std::string marker = tk_test_root() + "/data/tk_log_config.json";
    // The marker in /data makes tk_tbx_init choose mode 4, as the start-up test shows, so these
    // lines also go to the card.
    tk_test_write(marker, "{}");
    {
        StdoutCapture cap;
        tk_tbx_init();
        std::string chunk(1000, 's');
        for (int i = 0; i < 10600; i++) // a little over 10 MiB
            tk_log_error("sd %05d %s", i, chunk.c_str());
        cap.text();
    }
    unlink(marker.c_str());
    std::string base = sd + "/log_" + std::to_string(getpid());
    // The first card file must have reached TK_LOG_SD_LIMIT but passed it by at most one line, and
    // the very last line, 10599, must be in the second.
    EXPECT_GE(tk_test_size(base + "_00.log"), TK_LOG_SD_LIMIT);
    EXPECT_LE(tk_test_size(base + "_00.log"), TK_LOG_SD_LIMIT + 1022);
    EXPECT_GT(tk_test_size(base + "_01.log"), 0);
    EXPECT_NE(tk_test_read(base + "_01.log").find("sd 10599"), std::string::npos);
}

TEST_F(Log, ConcurrentLinesStayWhole)
{
    StdoutCapture cap;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; i++)
                tk_log_error("thread %d line %d end", t, i);
        });
    for (auto &th : threads)
        th.join();
    cap.text();
    // The whole line must match from head to end; two lines mixed together, or one cut short,
    // would fail the match.
    std::regex whole("^\\[\\{E\\} \\|\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\d+\\] thread \\d line \\d+ end$");
    int checked = 0;
    for (int f = 0; f < 2; f++)
        for (auto &l : lines_of(tk_test_read(tmp_log(f))))
            if (l.find("thread ") != std::string::npos) {
                ASSERT_TRUE(std::regex_match(l, whole)) << l;
                checked++;
            }
    // Rotation drops older lines, so only a lower bound on the surviving count is checked.
    EXPECT_GT(checked, 1000);
}

TEST_F(Log, MessageSinkReachesTheQueue)
{
    ASSERT_EQ(tk_msglog_print("font %s %d", "cleared", 7), 0);
    // After a print, the queue at TK_MSGLOG_KEY must exist, opened here without creating it, with
    // permissions 0600.
    int id = msgget((key_t)TK_MSGLOG_KEY, 0);
    ASSERT_GE(id, 0);
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.msg_perm.mode & 0777, 0600);
    struct {
        long type;
        char text[TK_MSGLOG_TEXT];
    } rec;
    // The record is received by type 1 without waiting and fills the whole TK_MSGLOG_TEXT, with
    // the formatted text held NUL-terminated inside it.
    ASSERT_EQ(msgrcv(id, &rec, sizeof rec.text, 1, IPC_NOWAIT), (ssize_t)TK_MSGLOG_TEXT);
    EXPECT_STREQ(rec.text, "font cleared 7");
}

} // namespace
