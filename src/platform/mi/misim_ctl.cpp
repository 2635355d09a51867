// Text commands to the simulated chip, and the control socket that takes them
// from outside a running program: <root>/tmp/board/misim.sock, mode 0600, and
// only from a peer of the same user. One command a connection, one reply line.
#include "misim.h"
#include "misim_internal.h"

#include "tk_root.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Where a command's reply goes.
struct Reply {
    // The caller's buffer and its size. reply writes at most size bytes, terminator included, so
    // long replies are cut off.
    char *out;
    unsigned long size;
};

int reply(const Reply &r, bool ok, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
// Builds "ok" or "error", then a space and the text when there is any. For example, reply(r,
// false, "%s", "bad object") writes "error bad object" and returns -1.
int reply(const Reply &r, bool ok, const char *fmt, ...)
{
    char text[768] = "";
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
    }
    snprintf(r.out, r.size, "%s%s%s", ok ? "ok" : "error", text[0] ? " " : "", text);
    return ok ? 0 : -1;
}

int done(const Reply &r) { return reply(r, true, nullptr); }

// A call's result: ok, or the reason it was refused.
int result(const Reply &r, int ret, const char *why) { return reply(r, ret == 0, ret ? "%s" : nullptr, why); }

// Accepts on/1 and off/0 only; v is untouched when the word is neither.
bool on_off(const std::string &w, int *v)
{
    if (w == "on" || w == "1")
        *v = 1;
    else if (w == "off" || w == "0")
        *v = 0;
    else
        return false;
    return true;
}

// Parses every remaining word as a number; false when one is not.
bool numbers(std::istringstream &in, std::vector<double> &out)
{
    // strtod must use the whole word, so "1.5" and "-3" pass but "1x" fails. Numbers read before a
    // bad word stay in out.
    std::string w;
    while (in >> w) {
        char *end;
        double v = strtod(w.c_str(), &end);
        if (*end)
            return false;
        out.push_back(v);
    }
    return true;
}

// Reads n numbers and nothing else.
bool exactly(std::istringstream &in, size_t n, std::vector<double> &out)
{
    // numbers reads to the end of the line, so any extra word, numeric or not, makes this fail.
    return numbers(in, out) && out.size() == n;
}

// True when no word is left.
bool at_end(std::istringstream &in)
{
    // Consumes a word when there is one, so it is used only where a leftover word already fails
    // the command.
    std::string w;
    return !(in >> w);
}

// Takes the next word when it is the given keyword; otherwise reads nothing.
bool keyword(std::istringstream &in, const char *word)
{
    std::streampos at = in.tellg();
    std::string w;
    if (in >> w && w == word)
        return true;
    // The read may have set eofbit or failbit, and seekg does nothing on a failed stream, so the
    // flags are cleared first.
    in.clear();
    in.seekg(at);
    return false;
}

// A handler answers with reply(); false means the words did not fit the usage.
using Handler = bool (*)(std::istringstream &in, const Reply &r, int *ret);

// One entry of the command table: the first word of a line, the usage sent when the words do not
// fit, and the handler.
struct Command {
    const char *name;
    const char *usage;
    Handler handler;
};

bool cmd_state(std::istringstream &, const Reply &r, int *ret)
{
    char isp[512];
    misim_isp_describe(isp, sizeof isp);
    *ret = reply(r, true, "frames=%u sensor=%s %s", misim_frame_counter(), misim_sensor_model(), isp);
    return true;
}

bool cmd_object(std::istringstream &in, const Reply &r, int *ret)
{
    int id;
    std::string kind;
    std::vector<double> n;
    // Takes an id, box or person, then four or five numbers. "object 3 person 100 200 40 80" gets
    // confidence 1.0, and the casts cut fractional numbers to integers.
    if (!(in >> id >> kind) || (kind != "box" && kind != "person") || !numbers(in, n) || n.size() < 4 || n.size() > 5)
        return false;
    float conf = n.size() == 5 ? (float)n[4] : 1.0f;
    *ret = result(r,
                  misim_object_set(id, kind == "person" ? MISIM_OBJ_PERSON : MISIM_OBJ_BOX, (int)n[0], (int)n[1],
                                   (int)n[2], (int)n[3], conf),
                  "bad object");
    return true;
}

bool cmd_velocity(std::istringstream &in, const Reply &r, int *ret)
{
    int id;
    std::vector<double> n;
    if (!(in >> id) || !exactly(in, 2, n))
        return false;
    *ret = result(r, misim_object_velocity(id, (int)n[0], (int)n[1]), "no such object");
    return true;
}

bool cmd_remove(std::istringstream &in, const Reply &r, int *ret)
{
    int id;
    if (!(in >> id))
        return false;
    *ret = result(r, misim_object_remove(id), "no such object");
    return true;
}

bool cmd_clear(std::istringstream &, const Reply &r, int *ret)
{
    misim_object_clear();
    *ret = done(r);
    return true;
}

bool cmd_light(std::istringstream &in, const Reply &r, int *ret)
{
    std::vector<double> n;
    // Out-of-range light is refused with the usage text here, although misim_set_light would clamp
    // it.
    if (!exactly(in, 1, n) || n[0] < 0 || n[0] > 1)
        return false;
    misim_set_light((float)n[0]);
    *ret = done(r);
    return true;
}

bool cmd_tint(std::istringstream &in, const Reply &r, int *ret)
{
    std::vector<double> n;
    if (!exactly(in, 2, n))
        return false;
    misim_set_tint((int)n[0], (int)n[1]);
    *ret = done(r);
    return true;
}

bool cmd_grain(std::istringstream &in, const Reply &r, int *ret)
{
    std::vector<double> n;
    // A level that misim_set_grain refuses is answered with the usage text, like a malformed
    // command.
    if (!exactly(in, 1, n) || misim_set_grain((int)n[0]) != 0)
        return false;
    *ret = done(r);
    return true;
}

bool cmd_barcode(std::istringstream &in, const Reply &r, int *ret)
{
    std::string word;
    int on;
    if (!(in >> word) || !on_off(word, &on))
        return false;
    misim_set_barcode(on);
    *ret = done(r);
    return true;
}

bool cmd_occlude(std::istringstream &in, const Reply &r, int *ret)
{
    std::string word;
    int on;
    std::vector<double> n;
    // Takes zero or four numbers after the word. With none, the zeros make misim_set_occlusion
    // cover the whole picture.
    if (!(in >> word) || !on_off(word, &on) || !numbers(in, n) || (n.size() != 0 && n.size() != 4))
        return false;
    if (n.empty())
        n.assign(4, 0);
    misim_set_occlusion(on, (int)n[0], (int)n[1], (int)n[2], (int)n[3]);
    *ret = done(r);
    return true;
}

bool cmd_ir(std::istringstream &in, const Reply &r, int *ret)
{
    std::vector<double> n;
    // "ir board" alone drops the override. With a word after "board", at_end consumes that word
    // and exactly finds nothing left, so the usage text is sent.
    if (keyword(in, "board") && at_end(in))
        misim_clear_ir_override();
    else if (exactly(in, 2, n))
        misim_set_ir((int)n[0], (int)n[1]);
    else
        return false;
    *ret = done(r);
    return true;
}

bool cmd_exposure(std::istringstream &in, const Reply &r, int *ret)
{
    std::vector<double> n;
    // "exposure auto" passes all zeros; two numbers are passed with a first argument of 1.
    if (keyword(in, "auto") && at_end(in))
        misim_set_exposure(0, 0, 0);
    else if (exactly(in, 2, n))
        misim_set_exposure(1, (MI_U32)n[0], (MI_S32)n[1]);
    else
        return false;
    *ret = done(r);
    return true;
}

bool cmd_stall(std::istringstream &in, const Reply &r, int *ret)
{
    int chn, on;
    std::string word;
    if (!(in >> chn >> word) || !on_off(word, &on) || misim_venc_stall(chn, on) != 0)
        return false;
    *ret = done(r);
    return true;
}

bool cmd_inject(std::istringstream &in, const Reply &r, int *ret)
{
    int chn;
    unsigned bytes;
    if (!(in >> chn >> bytes) || misim_venc_inject_size(chn, bytes) != 0)
        return false;
    *ret = done(r);
    return true;
}

bool cmd_fail(std::istringstream &in, const Reply &r, int *ret)
{
    // "fail clear" alone removes every fault. When the first word is not clear, keyword rewinds
    // and that word is read as the call name.
    if (keyword(in, "clear") && at_end(in)) {
        misim_fail_clear();
        *ret = done(r);
        return true;
    }
    std::string call, code;
    // Without a third word the read finds the stream at its end and count stays -1, so the fault
    // lasts until cleared.
    int count = -1;
    if (!(in >> call >> code))
        return false;
    in >> count;
    // strtoul with base 0 takes decimal or 0x-prefixed hex. A code of 0 removes the call's fault
    // instead of setting one.
    MI_S32 c = (MI_S32)strtoul(code.c_str(), nullptr, 0);
    *ret = result(r, misim_fail(call.c_str(), c, count), "bad call name or count");
    return true;
}

bool cmd_count(std::istringstream &in, const Reply &r, int *ret)
{
    std::string call;
    if (!(in >> call))
        return false;
    *ret = reply(r, true, "%lu", misim_call_count(call.c_str()));
    return true;
}

bool cmd_notready(std::istringstream &in, const Reply &r, int *ret)
{
    std::vector<double> n;
    if (!exactly(in, 1, n))
        return false;
    misim_isp_not_ready_ms((int)n[0]);
    *ret = done(r);
    return true;
}

bool cmd_audio(std::istringstream &in, const Reply &r, int *ret)
{
    std::vector<double> n;
    std::string path;
    if (keyword(in, "tone")) {
        if (!exactly(in, 1, n) || n[0] <= 0 || n[0] >= 20000)
            return false;
        misim_audio_source(nullptr, (int)n[0]);
        *ret = done(r);
    } else if (keyword(in, "wav") && in >> path) {
        *ret = result(r, misim_audio_source(path.c_str(), 0), "not a 16-bit PCM WAV file");
    } else {
        return false;
    }
    return true;
}

// Declared ahead of kCommands because the table names it and its body walks the table.
bool cmd_help(std::istringstream &, const Reply &r, int *ret);

// The commands, in the order the help text lists them.
const Command kCommands[] = {
    {"object", "object ID box|person X Y W H [CONF]", cmd_object},
    {"velocity", "velocity ID VX VY", cmd_velocity},
    {"remove", "remove ID", cmd_remove},
    {"clear", "clear", cmd_clear},
    {"light", "light 0..1", cmd_light},
    {"tint", "tint RED% BLUE%", cmd_tint},
    {"grain", "grain 0..64", cmd_grain},
    {"barcode", "barcode on|off", cmd_barcode},
    {"occlude", "occlude on [X Y W H] | occlude off", cmd_occlude},
    {"ir", "ir NIGHT LEVEL | ir board", cmd_ir},
    {"exposure", "exposure GAIN BV | exposure auto", cmd_exposure},
    {"stall", "stall CHN on|off", cmd_stall},
    {"inject", "inject CHN BYTES", cmd_inject},
    {"fail", "fail MI_CALL CODE [COUNT] | fail clear", cmd_fail},
    {"count", "count MI_CALL", cmd_count},
    {"notready", "notready MS", cmd_notready},
    {"audio", "audio tone HZ | audio wav PATH", cmd_audio},
    {"state", "state", cmd_state},
    {"help", "help", cmd_help},
};

bool cmd_help(std::istringstream &, const Reply &r, int *ret)
{
    std::string text = "commands:";
    // The first usage follows "commands:" after a space and later ones after " | ", giving a
    // single line.
    for (const Command &c : kCommands)
        text += std::string(&c == kCommands ? " " : " | ") + c.usage;
    *ret = reply(r, true, "%s", text.c_str());
    return true;
}

// The first word picks the handler by a linear search. An empty line leaves name empty and gets
// the unknown-command reply. Returns 0 for an ok reply and -1 for any error reply.
int run(const std::string &line, char *out, unsigned long size)
{
    std::istringstream in(line);
    std::string name;
    in >> name;
    Reply r{out, size};
    for (const Command &c : kCommands) {
        if (name != c.name)
            continue;
        int ret = 0;
        if (!c.handler(in, r, &ret))
            return reply(r, false, "usage: %s", c.usage);
        return ret;
    }
    return reply(r, false, "unknown command (try help)");
}

// mu guards thread, fd and path; stop is atomic because accept_loop reads it without the lock.
struct Server {
    std::mutex mu;
    std::thread thread;
    std::atomic<bool> stop{false};
    int fd = -1;
    std::string path;
};

Server &server()
{
    static Server &s = *new Server; // outlives threads still running at exit
    return s;
}

void serve_one(int c)
{
    struct ucred cred;
    socklen_t len = sizeof cred;
    // A peer whose credentials cannot be read, or whose user id differs from this process's, is
    // closed without any reply.
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
        return;
    struct pollfd p = {c, POLLIN, 0};
    std::string line;
    char buf[512];
    // Reads until a newline arrives, at least 4096 bytes are held, the peer closes, or a second
    // passes with nothing to read.
    while (line.find('\n') == std::string::npos && line.size() < 4096 && poll(&p, 1, 1000) > 0) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, (size_t)n);
    }
    // Only the first line is run; with no newline, the whole text received is taken as the
    // command.
    line = line.substr(0, line.find('\n'));
    char out[1024];
    // Replies longer than 1023 characters are cut by reply's snprintf before the newline is added.
    misim_command(line.c_str(), out, sizeof out);
    std::string r = std::string(out) + "\n";
    if (write(c, r.data(), r.size()) < 0)
        return;
}

void accept_loop(int fd)
{
    while (!server().stop) {
        struct pollfd p = {fd, POLLIN, 0};
        // The 100 ms poll timeout bounds how late a stop request is noticed when no client
        // connects.
        if (poll(&p, 1, 100) <= 0)
            continue;
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        // Connections are served one at a time on this thread, so the next client waits while this
        // one is read and answered.
        serve_one(c);
        close(c);
    }
}

} // namespace

extern "C" {

int misim_command(const char *line, char *reply_buf, unsigned long reply_size)
{
    // Null buffers or a zero size return -1 without writing a reply.
    if (!line || !reply_buf || reply_size == 0)
        return -1;
    return run(line, reply_buf, reply_size);
}

static void ctl_stop_at_exit(void) { misim_ctl_stop(); }

int misim_ctl_start(void)
{
    // The state exists before the exit hook is registered, so the hook runs first.
    static std::once_flag once;
    std::call_once(once, [] {
        server();
        atexit(ctl_stop_at_exit);
    });
    Server &s = server();
    std::lock_guard<std::mutex> lock(s.mu);
    // Starting again while the thread runs does nothing and reports success.
    if (s.thread.joinable())
        return 0;
    s.path = tk_path("/tmp/board/misim.sock");
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (s.path.size() >= sizeof a.sun_path) {
        misim::log("control socket path too long: %s", s.path.c_str());
        return -1;
    }
    strcpy(a.sun_path, s.path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Removes a socket file left by an earlier run, since bind fails on an existing path.
    unlink(s.path.c_str());
    // The socket and its file are both set to mode 0600 before listen, so no peer can connect
    // earlier. On any failure this logs errno, closes the socket and returns -1.
    if (fd < 0 || fchmod(fd, 0600) != 0 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 ||
        chmod(s.path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
        misim::log("control socket %s: %s", s.path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    s.fd = fd;
    // stop is reset because a previous misim_ctl_stop left it true.
    s.stop = false;
    s.thread = std::thread(accept_loop, fd);
    return 0;
}

void misim_ctl_stop(void)
{
    Server &s = server();
    std::thread t;
    {
        std::lock_guard<std::mutex> lock(s.mu);
        s.stop = true;
        // Moving the thread out under the lock means only one caller joins it; a repeated stop
        // finds nothing joinable and returns.
        t.swap(s.thread);
    }
    if (!t.joinable())
        return;
    // The loop is joined before its socket is closed, so it never polls a closed descriptor.
    t.join();
    std::lock_guard<std::mutex> lock(s.mu);
    close(s.fd);
    s.fd = -1;
    unlink(s.path.c_str());
}

} // extern "C"
