// misimctl: sends one command to the simulated chip of the camera running on
// $TK_ROOT and prints the reply; exit status 0 when it starts with "ok".
//   misimctl object 1 person 800 300 300 600 0.7
#include "tk_root.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: misimctl COMMAND [ARGS...]   (misimctl help)\n");
        return 2;
    }
    if (tk_root_init() != 0)
        return 2;
    std::string line;
    for (int i = 1; i < argc; i++)
        line += std::string(i > 1 ? " " : "") + argv[i];
    line += "\n";
    std::string path = tk_path("/tmp/board/misim.sock");
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        fprintf(stderr, "misimctl: socket path too long\n");
        return 2;
    }
    strcpy(a.sun_path, path.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, (struct sockaddr *)&a, sizeof a) != 0) {
        fprintf(stderr, "misimctl: no camera listens on %s\n", path.c_str());
        return 2;
    }
    if (write(fd, line.data(), line.size()) != (ssize_t)line.size()) {
        fprintf(stderr, "misimctl: write failed\n");
        return 2;
    }
    std::string reply;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        reply.append(buf, (size_t)n);
    close(fd);
    fputs(reply.c_str(), stdout);
    return reply.compare(0, 2, "ok") == 0 ? 0 : 1;
}
