// Test helpers around camera roots and files.
#pragma once

#include <map>
#include <string>
#include <vector>

// Folder of this test program's scratch files (removed when every test passed).
const std::string &tk_test_tmpdir(void);
// The root the test program runs on: made by tools/mkroot, exported as TK_ROOT
// before any test starts.
const std::string &tk_test_root(void);
// A further fresh root, for tests that run several cameras.
std::string tk_test_make_root(const std::string &name);
// tools/mkroot [options] dir: a new dir is copied from the build's template root
// (mkroot --from), with an identity of its own; an existing one is made again.
// mkroot's exit status; its output goes to *output when given.
int tk_test_mkroot(const std::string &dir, const std::vector<std::string> &options = {},
                   std::string *output = nullptr);

std::string tk_test_tool(const std::string &name); // tools/<name>
std::string tk_test_bin(const std::string &name);  // build/bin/<name>

std::string tk_test_read(const std::string &path); // "" when it cannot be read
// Appends what can be read from fd up to its present end.
void tk_test_read_fd(int fd, std::string &text);
// Sets key's text value in a settings file of a root (e.g. <root>/etc/
// rw_config_default.json before the camera's first start); a test failure when
// the key is not there.
void tk_test_set_default(const std::string &file, const std::string &key, const std::string &value);
// The strategy text ("str_content") a timer file keeps, or the whole file when
// it keeps none.
std::string tk_test_timer_strategy(const std::string &path);
// Writes a timer file again with its strategy text replaced by text, as one
// stored before sets were checked or by hand; a test failure when it keeps none
// or holds that text already.
void tk_test_timer_strategy_replace(const std::string &path, const std::string &text);
void tk_test_write(const std::string &path, const std::string &text);
bool tk_test_exists(const std::string &path);
// Names in dir that contain part (all names for ""); none when dir is missing.
std::vector<std::string> tk_test_dir_names(const std::string &dir, const std::string &part = "");
// Every file of dir, name to content.
std::map<std::string, std::string> tk_test_dir_files(const std::string &dir);
// The names whose content differs between two such maps (a name gone or new
// included), separated by spaces; "" when none.
std::string tk_test_changed_files(const std::map<std::string, std::string> &before,
                                  const std::map<std::string, std::string> &after);
long tk_test_size(const std::string &path);
// The first n bytes of the System V segment with key ("" when there is none).
std::string tk_test_shm_read(int key, size_t n);
// A segment of size bytes with mode under key, as another local user could leave
// it there first (owner: its uid; the segment made before is removed). Its id, or -1.
int tk_test_shm_plant(int key, size_t size, int mode, unsigned owner);

// What this test program's log wrote to the root's two log files.
std::string tk_test_log_text(void);
// How often needle occurs in text (occurrences that do not overlap).
int tk_test_count(const std::string &text, const std::string &needle);

// The whole history of one of root's board logs (name "board.log",
// "commands.log", "watchdog.log"): past its bound the board moves a log to
// name.1 and begins anew, so this is name.1, then name.
std::string tk_test_board_file(const std::string &root, const std::string &name);

// One line of a root's tmp/board/board.log: its time (wall clock, ms) and event.
struct TestBoardEvent {
    double ms;
    std::string event;
};
// The lines of root's board log from line number from on.
std::vector<TestBoardEvent> tk_test_board_log(const std::string &root, size_t from = 0);
