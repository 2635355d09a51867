// The web user file: its first copy from the shipped default, the password
// change, and the login calls of the actions. The file holds password digests,
// so it is the owner's only, and it is always replaced whole and atomically: a
// power cut leaves the old or the new file, never an empty one that would keep
// the program from starting.
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_web_auth.h"
#include "tk_webserver.h"
#include "webs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <libgen.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

bool write_all(int fd, const std::string &text)
{
    for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += (size_t)n;
    }
    return true;
}

// Replaces the file with text: temporary file beside it, fsync, rename, and the
// folder synced so the rename itself survives a power cut.
bool file_replace(const std::string &path, const std::string &text)
{
    std::string temp = path + ".tmp.XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return false;
    bool ok = fchmod(fd, 0600) == 0 && write_all(fd, text) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    std::string dir = path;
    int dfd = open(dirname(&dir[0]), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

bool file_read(const std::string &path, std::string *text)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    *text = s.str();
    return true;
}

// True when the line is the user line of user; its roles into *roles.
bool user_line_of(const std::string &line, const char *user, std::string *roles)
{
    char n[128], d[128], r[128];
    if (sscanf(line.c_str(), "user name=%127s password=%127s roles=%127s", n, d, r) != 3 || strcmp(n, user) != 0)
        return false;
    *roles = r;
    return true;
}

} // namespace

void tk_webserver_auth_file_init(void)
{
    std::string working = tk_path(TK_WEB_AUTH_FILE), text;
    if (access(working.c_str(), F_OK) == 0) {
        tk_log_info("1111111111111");
        return;
    }
    if (!file_read(tk_path(TK_WEB_AUTH_DEFAULT_FILE), &text)) {
        tk_log_error("open :%s error %d", TK_WEB_AUTH_DEFAULT_FILE, errno);
        return;
    }
    if (!file_replace(working, text))
        tk_log_error("open :%s error %d", TK_WEB_AUTH_FILE, errno);
}

int authFileSetPassword(const char *path, const char *user, const char *digest)
{
    std::string text;
    if (!file_read(path, &text)) {
        tk_log_error("open :%s error %d", path, errno);
        return TK_ERR_FAIL;
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    int found = -1;
    std::string roles;
    for (size_t i = 0; i < lines.size(); i++)
        if (user_line_of(lines[i], user, &roles))
            found = (int)i;
    // Without the user's line there is nothing to change: overwriting some
    // other line would lose that user.
    if (found < 0) {
        tk_log_error("no user line for %s in %s", user, path);
        return TK_ERR_FAIL;
    }
    user_line_of(lines[(size_t)found], user, &roles);
    lines[(size_t)found] = std::string("user name=") + user + " password=" + digest + " roles=" + roles;
    std::string out;
    for (const std::string &line : lines)
        out += line + "\n";
    if (!file_replace(path, out)) {
        tk_log_error("rewrite %s failed: %s", path, strerror(errno));
        return TK_ERR_FAIL;
    }
    webs_remove_user(user); // ends every session of the old password
    webs_add_user(user, digest, roles.c_str());
    return 0;
}

int webLoginUser(webs *wp, const char *user, const char *password)
{
    if (!password)
        return webLoginWithoutPassword(wp, user);
    if (webs_login_user(wp, user, password)) {
        webs_session_set(wp, "loginStatus", "ok");
        printf("login succuss\n");
        return 0;
    }
    webs_session_set(wp, "loginStatus", "failed");
    printf("login failed\n");
    return -1;
}

int webLoginWithoutPassword(webs *wp, const char *user)
{
    webs_login_without_password(wp, user);
    return 1;
}
