// The upload route: a streaming multipart/form-data parser (RFC 7578) whose file
// part goes into the hand-over segment as it arrives, the hand-over to
// tovupgrade at the end of that part, and the action that answers the browser.
//
// Nothing is stopped before the request is known to fit: a body without a
// length or longer than the segment plus room for the part headers is refused
// first. Once the programs were stopped, any failure reboots the camera, so it
// never stays up without tovapp.
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"
#include "tk_upgrade_handover.h"
#include "tk_watchdog.h"
#include "tk_webserver.h"
#include "tk_webserver_upload.h"
#include "webs.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

enum upload_parse_state { UPLOAD_START = 0, UPLOAD_BOUNDARY = 2, UPLOAD_HEADERS = 3, UPLOAD_DATA = 4, UPLOAD_END = 5 };

const size_t LINE_MAX_BYTES = 8192;      // a boundary or header line
const size_t FIELD_MAX_BYTES = 64 * 1024; // a plain form field
const long long PROGRESS_NOMINAL = 10240000;
const unsigned PROGRESS_PAUSE_MS = 1000;
const char UPLOAD_OK[] = "{\"code\":\"S0000\",\"msg\":\"SUCCESS\" }\r\n";

// An upload request's own state (the engine feeds one request's blocks one at
// a time; two uploads may run side by side, only one past the guard).
struct upload_state {
    int state = UPLOAD_START;
    std::string boundary; // "--" and the Content-Type's boundary
    std::string buf;      // body bytes not yet consumed
    std::string name, client_filename, tmp_path;
    int fd = -1;
    bool file_part = false;
    upload_record current;
    std::map<std::string, upload_record> files;
    bool stopped = false;     // the programs were stopped
    bool handed_over = false; // tovupgrade gave its verdict
    bool rebooting = false;   // the reboot was asked for
    int verdict = -1;
    long long last_step = 0;
};

upload_state &state_of(webs *wp) { return *(upload_state *)webs_private(wp); }

void fail(webs *wp, int status, const std::string &text)
{
    tk_log_error("%s", text.c_str());
    webs_error(wp, status, text.c_str());
}

std::string trim(const std::string &s, const char *chars)
{
    size_t a = s.find_first_not_of(chars), b = s.find_last_not_of(chars);
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

int hexval(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

std::string url_decode(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size() && hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
            out += (char)(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
            i += 2;
        } else {
            out += s[i] == '+' ? ' ' : s[i];
        }
    }
    return out;
}

void upload_start(webs *wp)
{
    upload_state &st = state_of(wp);
    const char *type = webs_header(wp, "Content-Type");
    const char *at = type ? strstr(type, "boundary=") : nullptr;
    std::string b = at ? trim(std::string(at + 9).substr(0, std::string(at + 9).find(';')), " \t\"") : "";
    if (b.empty()) {
        fail(wp, 400, "Bad boundary");
        return;
    }
    st.boundary = "--" + b;
    webs_set_var(wp, "UPLOAD_DIR", UPLOAD_DIR);
    st.state = UPLOAD_BOUNDARY;
}

void upload_boundary_line(webs *wp, const std::string &line)
{
    upload_state &st = state_of(wp);
    if (line.compare(0, st.boundary.size(), st.boundary) != 0) {
        fail(wp, 400, "Bad upload state. Incomplete boundary");
        return;
    }
    st.state = line.compare(st.boundary.size(), 2, "--") == 0 ? UPLOAD_END : UPLOAD_HEADERS;
}

// From here on no request reaches tovapp: set while no handler runs, so an
// exchange under way ends first, with tovapp still there to answer it.
void upgrading_begin(void *) { webserver_upgrading = 1; }

// Checks first, then the guard, then the stop: a refused part leaves the camera
// as it was, the guard included.
void upload_file_start(webs *wp, const std::string &client)
{
    upload_state &st = state_of(wp);
    if (st.name.empty()) {
        fail(wp, 400, "Bad upload state. Missing name field");
        return;
    }
    size_t slash = client.find_last_of("/\\"); // browsers on Windows send whole paths
    std::string clean = slash == std::string::npos ? client : client.substr(slash + 1);
    if (clean.empty() || clean[0] == '.') {
        fail(wp, 500, "Bad upload client filename");
        return;
    }
    if (updating_flag_create() != 0) {
        fail(wp, 500, "upgrade is running, exit.");
        return;
    }
    std::string path = tk_path(UPLOAD_DIR "/tmpXXXXXX");
    int fd = mkstemp(&path[0]);
    if (fd < 0) {
        unlink(tk_path(UPDATING_FLAG).c_str());
        fail(wp, 500, std::string("Cannot create upload temp file ") + path + ". Check upload temp dir " + UPLOAD_DIR);
        return;
    }
    st.fd = fd;
    st.tmp_path = path;
    st.client_filename = clean;
    tk_log_info("File upload of: %s stored as %s", clean.c_str(), path.c_str());
    st.stopped = true;
    webs_hold_handlers(upgrading_begin, nullptr);
    upload_stop_programs();
    if (shm_image_attach() != 0) {
        fail(wp, 500, "Cannot attach the image segment");
        return;
    }
    st.current = upload_record();
    st.current.filename = path;
    st.current.client_filename = clean;
    st.file_part = true;
    st.last_step = 0;
}

void upload_content_disposition(webs *wp, const std::string &line)
{
    upload_state &st = state_of(wp);
    if (line.empty()) {
        st.state = UPLOAD_DATA;
        return;
    }
    size_t sep = line.find(": ");
    if (sep == std::string::npos)
        return;
    std::string key = line.substr(0, sep), value = line.substr(sep + 2);
    if (strcasecmp(key.c_str(), "Content-Type") == 0 && st.file_part) {
        st.current.content_type = value;
        tk_log_info("Set files[%s][CONTENT_TYPE] = %s", st.name.c_str(), value.c_str());
        return;
    }
    if (strcasecmp(key.c_str(), "Content-Disposition") != 0)
        return;
    bool form_data = false, has_file = false;
    std::string client;
    size_t at = 0;
    while (at <= value.size()) {
        size_t end = value.find_first_of(";\r\n", at);
        std::string item = trim(value.substr(at, end == std::string::npos ? std::string::npos : end - at), " \t");
        size_t eq = item.find('=');
        std::string k = trim(item.substr(0, eq), " \t\""), v = eq == std::string::npos ? "" : trim(item.substr(eq + 1), " \t\"");
        if (k == "form-data")
            form_data = true;
        else if (form_data && k == "name")
            st.name = v;
        else if (form_data && k == "filename") {
            has_file = true;
            client = v;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    if (has_file)
        upload_file_start(wp, client);
}

// One piece of the file into the segment: false (answered) when it cannot go.
bool upload_write_chunk(webs *wp, const char *data, size_t len)
{
    upload_state &st = state_of(wp);
    if ((unsigned long long)st.current.size + len > SHM_IMAGE_SIZE) {
        fail(wp, 413, "Uploaded file exceeds maximum " + std::to_string(SHM_IMAGE_SIZE));
        return false;
    }
    if (!len)
        return true;
    if (shm_image_append(data, len) != 0) {
        fail(wp, 500, "Cannot write the image segment");
        return false;
    }
    st.current.size += (uint32_t)len;
    long long step = (long long)st.current.size * 10 / PROGRESS_NOMINAL;
    if (step != st.last_step) {
        st.last_step = step;
        tk_log_debug("uploadFilter: download percent:%lld0%%", step);
        tk_sleep_ms(PROGRESS_PAUSE_MS);
    }
    return true;
}

void upload_set_file_vars(webs *wp)
{
    upload_state &st = state_of(wp);
    const std::string &n = st.name;
    webs_set_var(wp, ("FILE_CLIENT_FILENAME_" + n).c_str(), st.current.client_filename.c_str());
    webs_set_var(wp, ("FILE_CONTENT_TYPE_" + n).c_str(), st.current.content_type.c_str());
    webs_set_var(wp, ("FILE_FILENAME_" + n).c_str(), st.current.filename.c_str());
    webs_set_var(wp, ("FILE_SIZE_" + n).c_str(), std::to_string(st.current.size).c_str());
}

// The wait for tovupgrade's verdict holds every other request: the camera
// restarts after it, and nothing is to change under the burn.
void verdict_wait(void *arg)
{
    upload_state &st = *(upload_state *)arg;
    update_flag_write_and_wait();
    int progress = 0;
    st.verdict = -1;
    update_info_verdict(&progress, &st.verdict);
    st.handed_over = true;
}

// The image is whole: tovupgrade takes it over; returns once it gave its verdict.
void upload_hand_over(upload_state &st)
{
    tk_log_info("uploadFilter: download percent:100%%");
    wdt_pause();
    if (shm_image_finish() == 0)
        webs_hold_handlers(verdict_wait, &st);
    close(st.fd);
    st.fd = -1;
    st.client_filename.clear();
    st.file_part = false;
}

// Part data: false while it waits for more bytes.
bool uploadFilter(webs *wp)
{
    upload_state &st = state_of(wp);
    // Held back while no boundary shows: the line end before it and all but its
    // last byte, which may be the start of the boundary.
    const size_t keep = st.boundary.size() + 1;
    if (st.buf.size() < keep)
        return false;
    size_t pos = st.buf.find(st.boundary);
    if (pos == std::string::npos) {
        if (st.file_part) {
            size_t n = st.buf.size() - keep;
            if (upload_write_chunk(wp, st.buf.data(), n))
                st.buf.erase(0, n);
        } else if (st.buf.size() > FIELD_MAX_BYTES) {
            fail(wp, 413, "Form field too large");
        }
        return false;
    }
    size_t end = pos >= 2 && st.buf.compare(pos - 2, 2, "\r\n") == 0 ? pos - 2 : pos;
    if (st.file_part) {
        if (!upload_write_chunk(wp, st.buf.data(), end))
            return false;
        st.files[st.name] = st.current;
        upload_set_file_vars(wp);
    } else if (!st.name.empty()) {
        std::string value = st.buf.substr(0, end);
        tk_log_info("uploadFilter: form[%s] = %s", st.name.c_str(), value.c_str());
        webs_set_var(wp, url_decode(st.name).c_str(), url_decode(value).c_str());
    }
    st.buf.erase(0, pos);
    if (st.file_part)
        upload_hand_over(st);
    st.name.clear();
    st.state = UPLOAD_BOUNDARY;
    return true;
}

// The engine's hooks: a request's state from its head to its end.
void hook_start(webs *wp)
{
    webs_set_private(wp, new upload_state);
    long long length = webs_content_length(wp);
    if (length < 0)
        fail(wp, 411, "Length Required");
    else if (length > (long long)SHM_IMAGE_SIZE + UPLOAD_BODY_OVERHEAD)
        fail(wp, 413, "Uploaded file exceeds maximum " + std::to_string(SHM_IMAGE_SIZE));
}

void hook_data(webs *wp, const char *data, size_t len)
{
    upload_state &st = state_of(wp);
    if (st.state == UPLOAD_END)
        return; // what follows the final boundary is not looked at
    st.buf.append(data, len);
    upload_process_data(wp);
}

void hook_end(webs *wp)
{
    if (state_of(wp).state != UPLOAD_END)
        fail(wp, 400, "Bad upload state. Incomplete body");
}

void hook_done(webs *wp)
{
    upload_state *st = (upload_state *)webs_private(wp);
    if (!st)
        return;
    if (st->stopped && !st->rebooting) // else the camera would stay up without tovapp
        upload_reboot_camera(st->handed_over ? "the upgrade gave its verdict, but its request ended unanswered"
                                             : "upload failed after the programs were stopped (no image handed over)");
    upload_free(wp);
    delete st;
    webs_set_private(wp, nullptr);
}

} // namespace

void upload_open(void)
{
    tk_log_debug("Upload directory is %s", UPLOAD_DIR);
    static const webs_upload_hooks hooks = {hook_start, hook_data, hook_end, hook_done};
    webs_set_upload_hooks(&hooks);
    webs_define_handler("upload", upload_handler);
}

void upload_process_data(webs *wp)
{
    upload_state &st = state_of(wp);
    while (!webs_replied(wp) && st.state != UPLOAD_END) {
        if (st.state == UPLOAD_START) {
            upload_start(wp);
            continue;
        }
        if (st.state == UPLOAD_DATA) {
            if (!uploadFilter(wp))
                return;
            continue;
        }
        size_t nl = st.buf.find('\n');
        if (nl == std::string::npos) {
            if (st.buf.size() > LINE_MAX_BYTES)
                fail(wp, 400, "Bad upload state. Line too long");
            return;
        }
        std::string line = st.buf.substr(0, nl);
        st.buf.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (st.state == UPLOAD_BOUNDARY)
            upload_boundary_line(wp, line);
        else
            upload_content_disposition(wp, line);
    }
}

void upload_free(webs *wp)
{
    upload_state &st = state_of(wp);
    for (const auto &f : st.files)
        unlink(f.second.filename.c_str());
    st.files.clear();
    if (st.fd >= 0)
        close(st.fd);
    st.fd = -1;
    if (!st.tmp_path.empty())
        unlink(st.tmp_path.c_str());
    st.tmp_path.clear();
    st.current = upload_record();
    st.buf.clear();
}

const upload_record *upload_get(webs *wp, const char *name)
{
    upload_state *st = (upload_state *)webs_private(wp);
    auto f = st ? st->files.find(name) : std::map<std::string, upload_record>::iterator();
    return st && f != st->files.end() ? &f->second : nullptr;
}

const std::map<std::string, upload_record> *upload_files(webs *wp)
{
    upload_state *st = (upload_state *)webs_private(wp);
    return st ? &st->files : nullptr;
}

bool upload_handler(webs *wp) { return webs_replied(wp); }

void uploadSystemAction(webs *wp)
{
    upload_state *st = (upload_state *)webs_private(wp);
    if (!st || !st->handed_over) {
        webs_error(wp, 400, "No firmware image in the request");
        return;
    }
    if (st->verdict == 1) {
        webs_reply(wp, 200, "application/json;charset=UTF-8", UPLOAD_OK, strlen(UPLOAD_OK));
    } else {
        cJSON *json = cJSON_CreateObject();
        cJSON_AddStringToObject(json, "code", "S0400");
        cJSON_AddStringToObject(json, "msg", "FAILED");
        cJSON_AddNumberToObject(json, "errcode", st->verdict);
        char *text = cJSON_PrintUnformatted(json);
        std::string body = std::string(text ? text : "{}") + "\r\n";
        webs_reply(wp, 200, "application/json;charset=UTF-8", body.data(), body.size());
        cJSON_free(text);
        cJSON_Delete(json);
    }
    printf("reboot\n");
    fflush(stdout);
    st->rebooting = true;
    tov_hdi_rebootbywatchdog("uploadSystemAction", __LINE__);
}
