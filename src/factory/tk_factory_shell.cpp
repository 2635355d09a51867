// Shell commands and tasks of the production test. Every command line holds fixed
// words and system paths mapped under the camera root and quoted; nothing the
// production tool sends reaches a shell.
#include "tk_factory.h"
#include "tk_factory_internal.h"

#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_shell.h"
#include "tk_syscall.h"

#include <cstring>
#include <unistd.h>

namespace {

const long kCommandWaitMs = 10000;

} // namespace

tk_factory_flags &tk_factory_flags_get(void)
{
    static tk_factory_flags flags;
    return flags;
}

std::string tk_factory_shell_path(const char *path)
{
    std::string mapped = tk_path(path);
    std::string quoted(mapped.size() * 4 + 3, '\0');
    if (tk_shell_quote(mapped.c_str(), &quoted[0], quoted.size()) != 0)
        return "''";
    quoted.resize(strlen(quoted.c_str()));
    return quoted;
}

void tk_factory_path_command(const char *verb, const char *path)
{
    std::string command = std::string(verb) + " " + tk_factory_shell_path(path);
    tk_syscall(TK_SYSCALL_MODE_WAIT, command.c_str(), kCommandWaitMs);
}

bool tk_factory_path_exists(const char *path)
{
    return access(tk_path(path).c_str(), F_OK) == 0;
}

bool tk_factory_popen_all(const char *command, std::string *output, long timeout_ms)
{
    char buf[TK_SYSCALL_OUTPUT_MAX] = "";
    int rc = tk_syscall_popen(command, buf, sizeof buf, timeout_ms);
    *output = buf;
    return rc != -1;
}

int tk_factory_popen_read(const char *command, char *buffer, size_t length)
{
    if (!command || !buffer || length == 0)
        return TK_ERR_FAIL;
    memset(buffer, 0, length);
    std::string output;
    tk_factory_popen_all(command, &output, kCommandWaitMs);
    size_t end = output.find('\n');
    std::string line = output.substr(0, end == std::string::npos ? end : end + 1);
    strncpy(buffer, line.c_str(), length - 1);
    return 0;
}

int tk_factory_task_start(const char *name, void (*entry)(void *))
{
    long id = -1;
    if (tk_task_create(&id, name, entry, nullptr, 0, 128 * 1024, 64) != 0) {
        tk_log_error("!!!!!!!!!!!! %s Task START FAIL.............", name);
        return TK_ERR_FAIL;
    }
    return 0;
}

void tk_factory_play(const char *file)
{
    // The production test has no speaker path of its own: the step names its sound.
    tk_log_info("factory sound: %s", file);
}
