// Stand-in for the ONVIF service daemon: its side of tovapp's command socket
// (127.0.0.1:7654, one command per connection) and the two files it writes.
//
//   TK_ROOT=DIR tovrinax_onvif                    run as the daemon: make sure
//       /data/onvif/onvifdiscovery.cfg exists, and on SIGRTMIN+3 record a Bye
//       ("bye" line in tmp/board/onvif.log) as the real daemon would announce it.
//   tovrinax_onvif cmd CODE [HEX] [CODE HEX ...]  send commands (one connection
//       each) with their payloads in hex ("-" for none); prints for each
//       "code=C length=N" and the reply record in hex, or "code=C none".
//   tovrinax_onvif json TEXT...                   command 226 with each TEXT;
//       prints "code=226 length=2048" and the reply's JSON text for each.
//   TK_ROOT=DIR tovrinax_onvif subscribe SLOT URI TYPE SECONDS
//       records a subscription (expiry SECONDS from now) and asks for a reload.
// Exit status 0, or 1 when the camera gave no reply.
#include "tk_onvif_cmd.h"
#include "tk_root.h"

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> byes{0};
volatile sig_atomic_t stop = 0;

bool read_all(int fd, uint8_t *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        ssize_t r = recv(fd, buf + got, n - got, 0);
        if (r <= 0)
            return false;
        got += (size_t)r;
    }
    return true;
}

// One command: the reply record, or false when none came.
bool command(uint32_t code, const std::vector<uint8_t> &payload, std::vector<uint8_t> *reply)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(TK_ONVIF_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        perror("tovrinax_onvif: connect");
        if (fd >= 0)
            close(fd);
        return false;
    }
    struct timeval tv = {15, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    tk_onvif_cmd_header h = {TK_ONVIF_MAGIC, code, (uint32_t)payload.size(), 0};
    uint8_t head[TK_ONVIF_HEADER_LEN];
    tk_onvif_header_encode(&h, head);
    std::vector<uint8_t> out(head, head + sizeof head);
    out.insert(out.end(), payload.begin(), payload.end());
    bool ok = send(fd, out.data(), out.size(), MSG_NOSIGNAL) == (ssize_t)out.size() && read_all(fd, head, sizeof head);
    tk_onvif_cmd_header r;
    ok = ok && tk_onvif_get_u32(head) == TK_ONVIF_MAGIC;
    if (ok) {
        r.code = tk_onvif_get_u32(head + 4);
        r.length = tk_onvif_get_u32(head + 8);
        reply->assign(r.length, 0);
        ok = r.length < (1u << 20) && read_all(fd, reply->data(), r.length);
        if (ok)
            printf("code=%u length=%u\n", r.code, r.length);
    }
    close(fd);
    return ok;
}

std::vector<uint8_t> from_hex(const char *hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        char two[3] = {hex[i], hex[i + 1], 0};
        out.push_back((uint8_t)strtoul(two, nullptr, 16));
    }
    return out;
}

void print_hex(const std::vector<uint8_t> &v)
{
    for (uint8_t b : v)
        printf("%02x", b);
    printf("\n");
}

std::string root_path(const char *path)
{
    return tk_path(path);
}

std::string read_file(const std::string &path)
{
    std::string text;
    FILE *f = fopen(path.c_str(), "r");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

void write_file(const std::string &path, const std::string &text)
{
    std::string tmp = path + ".tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return;
    fputs(text.c_str(), f);
    fclose(f);
    rename(tmp.c_str(), path.c_str());
}

int daemon_main(void)
{
    mkdir(root_path("/data/onvif").c_str(), 0755);
    std::string cfg = root_path("/data/onvif/onvifdiscovery.cfg");
    if (access(cfg.c_str(), F_OK) != 0)
        write_file(cfg, read_file(root_path("/etc/onvif/onvifdiscovery.cfg")));
    signal(SIGRTMIN + 3, [](int) { byes++; });
    signal(SIGTERM, [](int) { stop = 1; });
    signal(SIGINT, [](int) { stop = 1; });
    printf("tovrinax_onvif: ready\n");
    fflush(stdout);
    int seen = 0;
    while (!stop) {
        usleep(100000);
        for (; seen < byes.load(); seen++) {
            FILE *log = fopen(root_path("/tmp/board/onvif.log").c_str(), "a");
            if (log) {
                fprintf(log, "bye %ld\n", (long)time(nullptr));
                fclose(log);
            }
            printf("tovrinax_onvif: Bye\n");
            fflush(stdout);
        }
    }
    return 0;
}

// Rewrites one slot of the subscription file, keeping the others.
int subscribe_main(int slot, const char *uri, int type, long seconds)
{
    if (slot < 0 || slot > 9)
        return 2;
    std::string path = root_path("/data/onvif/onvifsubscribe.cfg");
    std::map<std::string, std::string> keys;
    std::string text = read_file(path);
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t eq = line.find('=');
        if (eq != std::string::npos)
            keys[line.substr(0, eq)] = line.substr(eq + 1);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    std::string n = std::to_string(slot);
    keys["time" + n] = std::to_string((long)time(nullptr) + seconds);
    keys["uri" + n] = uri;
    keys["type" + n] = std::to_string(type);
    std::string out;
    for (auto &k : keys)
        out += k.first + "=" + k.second + "\n";
    mkdir(root_path("/data/onvif").c_str(), 0755);
    write_file(path, out);
    std::vector<uint8_t> reply;
    return command(101, {}, &reply) ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "cmd") == 0) {
        int status = 0;
        for (int i = 2; i < argc; i += 2) {
            uint32_t code = (uint32_t)strtoul(argv[i], nullptr, 10);
            std::vector<uint8_t> payload, reply;
            if (i + 1 < argc && strcmp(argv[i + 1], "-") != 0)
                payload = from_hex(argv[i + 1]);
            if (command(code, payload, &reply)) {
                print_hex(reply);
            } else {
                printf("code=%u none\n\n", code);
                status = 1;
            }
        }
        fflush(stdout);
        return status;
    }
    if (argc >= 3 && strcmp(argv[1], "json") == 0) {
        for (int i = 2; i < argc; i++) {
            std::vector<uint8_t> payload(4, 0);
            payload.insert(payload.end(), argv[i], argv[i] + strlen(argv[i]) + 1);
            std::vector<uint8_t> reply;
            if (!command(226, payload, &reply))
                return 1;
            reply.push_back(0);
            printf("%s\n", reinterpret_cast<const char *>(reply.data()));
        }
        return 0;
    }
    if (argc >= 6 && strcmp(argv[1], "subscribe") == 0)
        return tk_root_init() == 0 ? subscribe_main(atoi(argv[2]), argv[3], atoi(argv[4]), atol(argv[5])) : 2;
    // As a program of the board: a reboot of the camera ends it.
    if (argc == 1)
        return tk_root_enter("tovrinax_onvif") == 0 ? daemon_main() : 2;
    fprintf(stderr, "usage: tovrinax_onvif [cmd CODE [HEX] | json TEXT | subscribe SLOT URI TYPE SECONDS]\n");
    return 2;
}
