// Firmware upload: a multipart/form-data request to the "upload" route is parsed
// as it arrives; its file part goes straight into the hand-over segment (never a
// file), after the programs that would fight the upgrade were stopped and the
// watchdog started. At the end of the file part the image is handed to
// tovupgrade and its verdict awaited; the action "sysConfig/uploadSystem" then
// answers the browser and the watchdog reboots the camera.
//
// Threads: the engine feeds a request's body to the parser block by block on
// its worker threads, one block at a time and without the handler lock, so the
// stop of the programs and the segment writes hold up no other request; the
// state is the request's own (two uploads may run side by side; the guard
// /tmp/updating lets one past the file part's start). Only the wait for the
// verdict holds every other request (webs_hold_handlers). From the stop of the
// programs on, webserver_upgrading keeps every other request from tovapp. The
// watchdog feeder (wdt_proc of tk_watchdog) runs from the stop of the programs
// until wdt_pause.
#pragma once

#include <cstdint>
#include <map>
#include <string>

struct webs;

#define UPLOAD_DIR "/data"
// Room for the part headers and small form fields around the image: a body
// longer than the segment plus this is refused before anything is stopped.
#define UPLOAD_BODY_OVERHEAD (64 * 1024)

struct upload_record {
    std::string filename;        // temporary file (stays empty: the data goes to the segment)
    std::string client_filename; // as the browser named it, cleaned of path elements
    std::string content_type;
    uint32_t size = 0; // bytes written to the segment
};

// Module open: the upload directory, the engine's upload hooks and the route
// handler "upload".
void upload_open(void);
// Route handler "upload": the hooks took the body; false (declined, so that the
// route file's next handler runs the action) unless they answered an error.
bool upload_handler(webs *wp);
// Parses the buffered body data; called for every block that arrives.
void upload_process_data(webs *wp);
// End of the request: records and temporary file released.
void upload_free(webs *wp);
const upload_record *upload_get(webs *wp, const char *name);
const std::map<std::string, upload_record> *upload_files(webs *wp);

// "sysConfig/uploadSystem": the verdict of the hand-over made by this request,
// then the reboot by the watchdog.
void uploadSystemAction(webs *wp);

// Stopping the programs (tk_webserver_upload_stop.cpp). Only processes of this
// camera's root are looked at or signalled, by kill(2), never through a shell.
// First pid of a process of this name (zombies do not count), 0 when none.
int tk_get_pid(const char *name);
// Signal 35 to the system-command daemon, SIGRTMIN+2 to the target, for tovapp
// a 5 s pause, then SIGKILL to the target: 0, or -1 for an empty name.
int kill_app(const char *name);
// kill_app of the ONVIF daemon and tovapp, then up to five looks 5 s apart for
// tovapp, SIGHUP when it still runs; then the watchdog and its feeder.
void upload_stop_programs(void);
// Ends the feeder and releases the device, still counting down: tovupgrade
// opens it and feeds it while it burns.
void wdt_pause(void);
// An upload that stopped the programs and ended without its answer's reboot
// (a failure, or a request gone after the verdict): the reason is logged and
// the watchdog reboots the camera within 2 s, so it comes back with tovapp
// running.
void upload_reboot_camera(const char *why);
