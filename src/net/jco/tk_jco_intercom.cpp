// TCP 8004, "intercom": one client at a time; what it sends is read and dropped.
#include "tk_jco_internal.h"

#include "tk_log.h"
#include "tk_os.h"

#include <arpa/inet.h>
#include <atomic>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int kWaitMs = 10000;
// Cleared when the task ends. Because tk_jco_intercom_start creates the task only once, the
// service is then not restarted.
std::atomic<int> intercom_run{0};

// Reads and drops until the client leaves; false on a wait error.
bool serve(int client)
{
    char buf[2048];
    while (intercom_run && !tk_task_stop_requested()) {
        int ready = tk_jco_wait_readable(client, kWaitMs);
        // A wait error returns false, which ends the listening task too.
        if (ready < 0)
            return false;
        if (ready == 0)
            continue;
        // A read of 0 means the client closed, and a negative read is an error. Both end this
        // client, and the task goes back to accepting.
        if (read(client, buf, sizeof buf) <= 0) {
            tk_log_error("Disconnected with the sock %d\n", client);
            return true;
        }
    }
    return true;
}

} // namespace

void tk_jco_intercom_start(void)
{
    static std::atomic<bool> started{false};
    // Only the first call ever creates the task. A failed create is not tried again.
    if (started.exchange(true))
        return;
    // Set before the task exists, so its loop runs from the start.
    intercom_run = 1;
    long id = -1;
    if (tk_task_create(&id, "jco_intercom_thread", tk_jco_intercom_task, nullptr, 0, TK_JCO_TASK_STACK,
                       TK_JCO_TASK_PRIO) != 0) {
        tk_log_error("jco_intercom_thread failed\n");
        intercom_run = 0;
    }
}

void tk_jco_intercom_task(void *)
{
    int sock = tk_jco_tcp_listen(TK_JCO_INTERCOM_PORT);
    bool ok = sock >= 0;
    while (ok && intercom_run && !tk_task_stop_requested()) {
        int ready = tk_jco_wait_readable(sock, kWaitMs);
        // A time-out only loops back to check the stop flags. An error ends the task.
        if (ready <= 0) {
            ok = ready == 0;
            continue;
        }
        sockaddr_in peer;
        socklen_t len = sizeof peer;
        int client = accept4(sock, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        char ip[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof ip);
        tk_log_error("new accept sock:[%s] %d\n", ip, client);
        // Clients are served one at a time. Others wait in the listen queue until this one leaves.
        ok = serve(client);
        close(client);
    }
    tk_log_error("exit tk_jco_intercom_task!!!!!!!!!!!!\n");
    if (sock >= 0)
        close(sock);
    intercom_run = 0;
}
