// The web engine's set-up, the signals and the event loop.
#include "tk_log.h"
#include "tk_root.h"
#include "tk_webserver.h"
#include "tk_webserver_ping.h"
#include "tk_webserver_upload.h"
#include "webs.h"

#include <csignal>
#include <cstdio>
#include <cstring>

std::atomic<int> webserver_finish{0};
std::atomic<int> webserver_upgrading{0};
char webserver_user_file[512];
int webserver_port = 0;

namespace {

void webserver_signal_handler(int sig)
{
    if (sig == SIGUSR2)
        return;
    webserver_finish = 1; // a lock-free atomic: safe in a handler
}

void webserver_signals_init(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = webserver_signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGUSR2})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

// A path of the command line: absolute system paths live under the root.
std::string rooted(const char *path) { return path[0] == '/' ? tk_path(path) : std::string(path); }

// Serves on the stored port, or on 80 when that cannot be opened (another
// program holds it, such as a service of the camera's own): a stored port
// nobody can open would otherwise lock the pages out at every start. The port
// served, or -1 when neither opens.
int listen_port(int port)
{
    if (webs_listen(port) == 0)
        return port;
    if (port != WEBSERVER_DEFAULT_PORT) { // the engine logged why
        tk_log_error("port %d cannot be opened: serving on port %d", port, WEBSERVER_DEFAULT_PORT);
        if (webs_listen(WEBSERVER_DEFAULT_PORT) == 0)
            return WEBSERVER_DEFAULT_PORT;
    }
    return -1;
}

} // namespace

int webserver_init(const char *document_root, const char *route_file, const char *user_file, int port)
{
    webserver_signals_init();
    tk_log_info("Instructed to init");
    tk_log_info("listen:%d", port);
    snprintf(webserver_user_file, sizeof webserver_user_file, "%s", rooted(user_file).c_str());
    if (webs_open(rooted(document_root).c_str(), rooted(route_file).c_str()) != 0) {
        tk_log_error("Cannot initialize server. Exiting.");
        return -1;
    }
    upload_open();
    webserver_actions_define();
    if (webs_load_users(webserver_user_file) != 0) {
        tk_log_error("Cannot load %s", user_file);
        return -1;
    }
    webs_set_index("login.html");
    // Before the engine's workers exist: a ping request may reach one at once.
    net_task_start();
    webserver_port = listen_port(port);
    if (webserver_port < 0) {
        tk_log_error("webslisten error. Exiting.");
        net_task_stop();
        return -1;
    }
    return 0;
}

void webserver_run(void)
{
    webs_service_events(&webserver_finish);
    net_task_stop(); // the request under way has finished: no action waits on a ping
    webs_close();
    tk_log_info("webserver exit");
}
