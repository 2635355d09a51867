// TCP 8006: a firmware image pushed by a peer goes into the upgrade hand-over;
// once tovupgrade has given its verdict the common thread reboots the camera.
// A push moves idle -> receiving (first chunk) -> done (connection closed) ->
// reboot (verdict read). The push flags are written by the upgrade thread only.
// A push that falls silent or ends short of a whole image is abandoned: nothing
// is handed over and, since the first chunk already stopped the camera's
// services for the upgrade, the camera restarts.
#include "tk_jco_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_syslog.h"
#include "tk_upgrade_handover.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kSelectMs = 2000;
const int kIdleWaits = 5;         // 10 s without a byte: the client is dropped
const int kAnnounceMs = 6000;     // the application stops its services meanwhile
const int kRebootDelayMs = 3000;

std::atomic<int> push_receiving{0};
std::atomic<int> push_done{0};

enum class chunk_result { more, close };

// A push that cannot be handed over: the segment and the mark go, and since the
// application has already stopped its services for the upgrade, the camera
// restarts.
void push_refuse(const char *why)
{
    shm_image_abandon();
    unlink(tk_path(UPDATING_FLAG).c_str());
    push_receiving = 0;
    tk_log_error("jco upgrade refused: %s", why);
    tk_syslog(0, "jco: firmware push refused: %s\n", why);
    tk_jco_upgrade_notify(0);
    tk_sleep_ms(kRebootDelayMs);
    tk_jco_reboot("tk_jco_upgrade_get_task", __LINE__, 0);
}

// The first chunk: only one upgrade at a time, announced before the image comes.
chunk_result push_begin(const char *peer)
{
    tk_log_error("start jco upgrade");
    if (updating_flag_create() != 0) {
        if (access(tk_path(UPDATING_FLAG).c_str(), F_OK) == 0)
            tk_log_error("UPDATING_FLAG is access, exit");
        else
            tk_log_error("UPDATING_FLAG create failed, exit");
        return chunk_result::close;
    }
    tk_syslog(0, "jco: firmware push from %s\n", peer);
    tk_jco_upgrade_notify(1);
    tk_sleep_ms(kAnnounceMs);
    tk_jco_drop_caches();
    if (shm_image_attach() != 0) {
        push_refuse("no hand-over segment");
        return chunk_result::close;
    }
    push_receiving = 1;
    return chunk_result::more;
}

chunk_result chunk_take(const char *buf, size_t n, const char *peer)
{
    if (push_done)
        return chunk_result::more; // after a completed push: read and dropped
    if (!push_receiving) {
        if (push_begin(peer) == chunk_result::close)
            return chunk_result::close;
    }
    if (shm_image_append(buf, n) != 0) {
        push_refuse("image larger than the hand-over segment");
        return chunk_result::close;
    }
    return chunk_result::more;
}

void push_end(int client)
{
    tk_log_error("Disconnected with the sock %d\n", client);
    if (!push_receiving)
        return;
    if (!shm_image_complete()) {
        push_refuse("the connection ended short of a whole image");
        return;
    }
    push_receiving = 0;
    if (shm_image_finish() != 0) {
        push_refuse("image size not written");
        return;
    }
    push_done = 1;
    update_flag_write_and_wait();
}

void push_serve(int client, const char *peer)
{
    char buf[2048];
    int idle = 0;
    while (!tk_task_stop_requested()) {
        int ready = tk_jco_wait_readable(client, kSelectMs);
        if (ready < 0)
            break;
        if (ready == 0) {
            if (++idle < kIdleWaits)
                continue;
            tk_log_error("jco upgrade: client silent, closed");
            if (push_receiving)
                push_refuse("the push stalled");
            return;
        }
        idle = 0;
        ssize_t n = read(client, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (chunk_take(buf, (size_t)n, peer) == chunk_result::close)
            return;
    }
    push_end(client);
}

} // namespace

void tk_jco_upgrade_get_task(void *)
{
    int sock = tk_jco_tcp_listen(TK_JCO_UPGRADE_PORT);
    if (sock < 0) {
        tk_log_error("jco upgrade: no listening socket on %d", TK_JCO_UPGRADE_PORT);
        return;
    }
    while (!tk_task_stop_requested()) {
        int ready = tk_jco_wait_readable(sock, kSelectMs);
        if (ready < 0)
            break;
        if (ready == 0)
            continue;
        sockaddr_in from;
        socklen_t len = sizeof from;
        int client = accept4(sock, reinterpret_cast<sockaddr *>(&from), &len, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        char peer[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &from.sin_addr, peer, sizeof peer);
        tk_log_error("new accept sock:[%s] %d\n", peer, client);
        push_serve(client, peer);
        close(client);
    }
    close(sock);
}

void tk_jco_common_task(void *)
{
    bool rebooted = false;
    while (!tk_task_stop_requested()) {
        tk_sleep_ms(1000);
        if (!push_done || rebooted)
            continue;
        int progress = 0, errcode = -1;
        update_info_verdict(&progress, &errcode);
        if (!update_info_is_verdict(progress, errcode))
            continue;
        tk_log_error("progress:%d", progress);
        tk_log_error("errcode:%d", errcode);
        tk_syslog(0, "jco: firmware push verdict errcode %d progress %d\n", errcode, progress);
        tk_jco_upgrade_notify(errcode == 1 ? 2 : 0);
        tk_sleep_ms(kRebootDelayMs);
        tk_jco_reboot("tk_jco_common_task", 1744, 0);
        rebooted = true;
    }
}
