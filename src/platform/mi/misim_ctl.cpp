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

const char *kHelp =
    "ok commands: object ID box|person X Y W H [CONF] | velocity ID VX VY | remove ID | clear | light L | "
    "tint RED% BLUE% | occlude on [X Y W H] | occlude off | ir NIGHT LEVEL | ir board | exposure GAIN BV | "
    "exposure auto | stall CHN on|off | inject CHN BYTES | fail MI_CALL CODE [COUNT] | fail clear | count MI_CALL | notready MS | "
    "audio tone HZ | audio wav PATH | state";

int reply(char *out, unsigned long size, bool ok, const char *fmt, ...)
{
    char text[768] = "";
    if (fmt) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
    }
    snprintf(out, size, "%s%s%s", ok ? "ok" : "error", text[0] ? " " : "", text);
    return ok ? 0 : -1;
}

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

int run(const std::string &line, char *out, unsigned long size)
{
    std::istringstream in(line);
    std::string cmd, word;
    in >> cmd;
    std::vector<double> n;
    if (cmd == "help")
        return reply(out, size, true, "%s", kHelp + 3);
    if (cmd == "state")
        return reply(out, size, true, "frames=%u sensor=%s", misim_frame_counter(), misim_sensor_model());
    if (cmd == "clear") {
        misim_object_clear();
        return reply(out, size, true, nullptr);
    }
    if (cmd == "object") {
        int id;
        if (!(in >> id >> word) || (word != "box" && word != "person") || !numbers(in, n) || n.size() < 4 ||
            n.size() > 5)
            return reply(out, size, false, "usage: object ID box|person X Y W H [CONF]");
        float conf = n.size() == 5 ? (float)n[4] : 1.0f;
        int r = misim_object_set(id, word == "person" ? MISIM_OBJ_PERSON : MISIM_OBJ_BOX, (int)n[0], (int)n[1],
                                 (int)n[2], (int)n[3], conf);
        return reply(out, size, r == 0, r ? "bad object" : nullptr);
    }
    if (cmd == "velocity") {
        int id;
        if (!(in >> id) || !numbers(in, n) || n.size() != 2)
            return reply(out, size, false, "usage: velocity ID VX VY");
        int r = misim_object_velocity(id, (int)n[0], (int)n[1]);
        return reply(out, size, r == 0, r ? "no such object" : nullptr);
    }
    if (cmd == "remove") {
        int id;
        if (!(in >> id))
            return reply(out, size, false, "usage: remove ID");
        int r = misim_object_remove(id);
        return reply(out, size, r == 0, r ? "no such object" : nullptr);
    }
    if (cmd == "light") {
        if (!numbers(in, n) || n.size() != 1 || n[0] < 0 || n[0] > 1)
            return reply(out, size, false, "usage: light 0..1");
        misim_set_light((float)n[0]);
        return reply(out, size, true, nullptr);
    }
    if (cmd == "tint") {
        if (!numbers(in, n) || n.size() != 2)
            return reply(out, size, false, "usage: tint RED% BLUE%");
        misim_set_tint((int)n[0], (int)n[1]);
        return reply(out, size, true, nullptr);
    }
    if (cmd == "occlude") {
        int on;
        if (!(in >> word) || !on_off(word, &on) || !numbers(in, n) || (n.size() != 0 && n.size() != 4))
            return reply(out, size, false, "usage: occlude on [X Y W H] | occlude off");
        if (n.empty())
            n.assign(4, 0);
        misim_set_occlusion(on, (int)n[0], (int)n[1], (int)n[2], (int)n[3]);
        return reply(out, size, true, nullptr);
    }
    if (cmd == "ir") {
        std::streampos at = in.tellg();
        if (in >> word && word == "board") {
            misim_clear_ir_override();
            return reply(out, size, true, nullptr);
        }
        in.clear();
        in.seekg(at);
        if (!numbers(in, n) || n.size() != 2)
            return reply(out, size, false, "usage: ir NIGHT LEVEL | ir board");
        misim_set_ir((int)n[0], (int)n[1]);
        return reply(out, size, true, nullptr);
    }
    if (cmd == "exposure") {
        std::streampos at = in.tellg();
        if (in >> word && word == "auto") {
            misim_set_exposure(0, 0, 0);
            return reply(out, size, true, nullptr);
        }
        in.clear();
        in.seekg(at);
        if (!numbers(in, n) || n.size() != 2)
            return reply(out, size, false, "usage: exposure GAIN BV | exposure auto");
        misim_set_exposure(1, (MI_U32)n[0], (MI_S32)n[1]);
        return reply(out, size, true, nullptr);
    }
    if (cmd == "stall") {
        int chn, on;
        if (!(in >> chn >> word) || !on_off(word, &on) || misim_venc_stall(chn, on) != 0)
            return reply(out, size, false, "usage: stall CHN on|off");
        return reply(out, size, true, nullptr);
    }
    if (cmd == "inject") {
        int chn;
        unsigned bytes;
        if (!(in >> chn >> bytes) || misim_venc_inject_size(chn, bytes) != 0)
            return reply(out, size, false, "usage: inject CHN BYTES");
        return reply(out, size, true, nullptr);
    }
    if (cmd == "fail") {
        if (!(in >> word))
            return reply(out, size, false, "usage: fail MI_CALL CODE [COUNT] | fail clear");
        if (word == "clear") {
            misim_fail_clear();
            return reply(out, size, true, nullptr);
        }
        std::string code;
        int count = -1;
        if (!(in >> code))
            return reply(out, size, false, "usage: fail MI_CALL CODE [COUNT]");
        in >> count;
        MI_S32 c = (MI_S32)strtoul(code.c_str(), nullptr, 0);
        int r = misim_fail(word.c_str(), c, count);
        return reply(out, size, r == 0, r ? "bad call name or count" : nullptr);
    }
    if (cmd == "count") {
        if (!(in >> word))
            return reply(out, size, false, "usage: count MI_CALL");
        return reply(out, size, true, "%lu", misim_call_count(word.c_str()));
    }
    if (cmd == "notready") {
        if (!numbers(in, n) || n.size() != 1)
            return reply(out, size, false, "usage: notready MS");
        misim_isp_not_ready_ms((int)n[0]);
        return reply(out, size, true, nullptr);
    }
    if (cmd == "audio") {
        if (!(in >> word))
            return reply(out, size, false, "usage: audio tone HZ | audio wav PATH");
        if (word == "tone" && numbers(in, n) && n.size() == 1 && n[0] > 0 && n[0] < 20000) {
            misim_audio_source(nullptr, (int)n[0]);
            return reply(out, size, true, nullptr);
        }
        std::string path;
        if (word == "wav" && in >> path) {
            int r = misim_audio_source(path.c_str(), 0);
            return reply(out, size, r == 0, r ? "not a 16-bit PCM WAV file" : nullptr);
        }
        return reply(out, size, false, "usage: audio tone HZ | audio wav PATH");
    }
    return reply(out, size, false, "unknown command (try help)");
}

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
    if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid())
        return;
    struct pollfd p = {c, POLLIN, 0};
    std::string line;
    char buf[512];
    while (line.find('\n') == std::string::npos && line.size() < 4096 && poll(&p, 1, 1000) > 0) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0)
            break;
        line.append(buf, (size_t)n);
    }
    line = line.substr(0, line.find('\n'));
    char out[1024];
    misim_command(line.c_str(), out, sizeof out);
    std::string r = std::string(out) + "\n";
    if (write(c, r.data(), r.size()) < 0)
        return;
}

void accept_loop(int fd)
{
    while (!server().stop) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            continue;
        serve_one(c);
        close(c);
    }
}

} // namespace

extern "C" {

int misim_command(const char *line, char *reply_buf, unsigned long reply_size)
{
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
    unlink(s.path.c_str());
    if (fd < 0 || fchmod(fd, 0600) != 0 || bind(fd, (struct sockaddr *)&a, sizeof a) != 0 ||
        chmod(s.path.c_str(), 0600) != 0 || listen(fd, 4) != 0) {
        misim::log("control socket %s: %s", s.path.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    s.fd = fd;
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
        t.swap(s.thread);
    }
    if (!t.joinable())
        return;
    t.join();
    std::lock_guard<std::mutex> lock(s.mu);
    close(s.fd);
    s.fd = -1;
    unlink(s.path.c_str());
}

} // extern "C"
