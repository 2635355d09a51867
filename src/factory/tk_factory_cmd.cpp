// The command server: a local stream socket at /tmp/factory, one request and one
// answer per connection. The socket is the owner's only (0600) and a client
// that is not root is refused, since the commands read the device secrets and
// rewrite the identity.
#include "tk_factory.h"
#include "tk_factory_cmd.h"
#include "tk_factory_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const int kRequestMax = 128;
// A client that connects and sends nothing must not hold the one-client server.
const int kReadTimeoutS = 10;
const char kMasked[] = "***";

int server_open(void)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        tk_log_error("cannot create communication socket:%d\n", fd);
        return -1;
    }
    std::string path = tk_path(TK_FACTORY_SOCKET);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    bool fits = path.size() < sizeof addr.sun_path;
    if (fits)
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    unlink(path.c_str());
    // The file takes the socket's mode at bind: never visible with a wider one.
    fchmod(fd, 0600);
    if (!fits || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || chmod(path.c_str(), 0600) != 0) {
        tk_log_error("cannot bind server socket\n");
        close(fd);
        return -1;
    }
    if (listen(fd, 1) != 0) {
        tk_log_error("cannot listen the client connect request\n");
        close(fd);
        return -1;
    }
    return fd;
}

bool peer_is_root(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        tk_log_error("factory command: no peer credentials, refused");
        return false;
    }
    if (cred.uid != 0) {
        tk_log_error("factory command: refused a client of uid %u (pid %d)", (unsigned)cred.uid, (int)cred.pid);
        return false;
    }
    return true;
}

// One read of the request; 0 bytes when the client closed or failed.
ssize_t request_read(int fd, char *buf, size_t size)
{
    timeval tv{kReadTimeoutS, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    for (;;) {
        ssize_t n = recv(fd, buf, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? 0 : n;
    }
}

void answer_write(int fd, const std::string &answer)
{
    size_t done = 0;
    while (done < answer.size()) {
        ssize_t n = send(fd, answer.data() + done, answer.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += n;
    }
}

void serve(int fd)
{
    if (!peer_is_root(fd))
        return;
    char buf[kRequestMax + 1] = "";
    ssize_t n = request_read(fd, buf, kRequestMax);
    if (n <= 0)
        return;
    buf[n] = '\0';
    std::string name, param;
    bool has_param = false;
    tk_factory_request_split(buf, &name, &param, &has_param);
    const tk_factory_cmd *cmd = tk_factory_cmd_find(name);
    bool secret = cmd && cmd->secret;
    std::string shown = secret && has_param ? name + "," + kMasked : std::string(buf);
    tk_log_error("cmdBuf:%s\n", shown.c_str());
    tk_log_error("paramBuf:%s\n", secret ? kMasked : param.c_str());
    tk_log_error("doCmd :%s\n", name.c_str());
    std::string answer = name + ":" + tk_factory_cmd_run(cmd, param, has_param);
    tk_log_error("TkCmdReciver cmd respone :%s\n", secret ? (name + ":" + kMasked).c_str() : answer.c_str());
    answer_write(fd, answer);
}

} // namespace

void tk_factory_cmdReceiver(void *)
{
    int server = server_open();
    if (server < 0)
        return;
    for (;;) {
        tk_log_error("Waitting Accept Cmd\n");
        int fd = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            tk_log_error("TkCmdReciver socketID is %d\n", fd);
            if (errno != EINTR)
                tk_sleep_ms(100); // e.g. out of descriptors: do not spin
            continue;
        }
        serve(fd);
        close(fd);
    }
}
