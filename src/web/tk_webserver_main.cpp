// tkwebserver <document root> <route file> [user file]: the default user file,
// the port from the user settings, the registration with tovapp's RPC server,
// the web engine, then serving until told to finish.
#include "iot_msg.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_web_auth.h"
#include "tk_webserver.h"
#include "urpc_client.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    if (argc < 3) {
        tk_log_error("usage:%s webhome route \n", argv[0]);
        return -1;
    }
    if (tk_root_enter("tkwebserver") != 0)
        return -1;
    tk_tbx_init();
    // Tests only: the upload's pauses of several seconds run on a shorter clock.
    tk_sleep_scale_from_env();
    tk_webserver_auth_file_init();
    iot_msg_cmd_list_init();
    int port = webserver_config_port();
    int rc = -1;
    if (connect_register(URPC_CLIENT_WEBSERVER) != 0) {
        tk_log_error("web sever init failed");
    } else if (webserver_init(argv[1], argv[2], argc > 3 ? argv[3] : TK_WEB_AUTH_FILE, port) == 0) {
        webserver_run();
        rc = 0;
    }
    tk_root_leave();
    return rc;
}
