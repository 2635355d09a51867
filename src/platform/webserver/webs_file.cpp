// Static files of the document root, for the routes of the "file" handler. The
// path is already cleaned of "." and ".." segments; only regular files are
// served (no directory listings), and only to GET and HEAD.
#include "webs_internal.h"

#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const struct {
    const char *ext, *type;
} kTypes[] = {
    {".html", "text/html"},       {".htm", "text/html"},      {".js", "application/javascript"},
    {".css", "text/css"},         {".ico", "image/x-icon"},   {".png", "image/png"},
    {".jpg", "image/jpeg"},       {".svg", "image/svg+xml"},  {".json", "application/json"},
    {".txt", "text/plain"},
};

const char *type_of(const std::string &path)
{
    size_t dot = path.rfind('.');
    if (dot != std::string::npos && path.find('/', dot) == std::string::npos)
        for (const auto &t : kTypes)
            if (strcasecmp(path.c_str() + dot, t.ext) == 0)
                return t.type;
    return "application/octet-stream";
}

} // namespace

void webs_file_serve(webs *wp)
{
    if (wp->method != "GET" && wp->method != "HEAD") {
        webs_add_header(wp, "Allow", "GET, HEAD");
        webs_error(wp, 405, "Method not allowed");
        return;
    }
    std::string full = webs_state.document_root + wp->path;
    int fd = open(full.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        webs_error(wp, 404, "Not found");
        return;
    }
    webs_reply(wp, 200, type_of(wp->path), nullptr, 0);
    wp->file_fd = fd;
    wp->file_size = st.st_size;
}
