// The monitor's state (the device list, its record pool, the drive-letter table,
// one mutex) and the task "fs_task" that polls the partition table.
#include "tk_fs_monitor.h"
#include "tk_fs_monitor_internal.h"
#include "tk_fs_mount.h"
#include "tk_fs_scan.h"

#include "tk_list.h"
#include "tk_log.h"
#include "tk_os.h"
#include "tk_root.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

// Fifteen drive-letter slots, 'c' through 'q'. tk_fs_letter_slot takes a bool array of 15, so this
// count and that one must stay equal.
const int kLetters = 15;
const int kPollMs = 2000;
// Waited once, after the already-mounted devices are listed and before the listed devices are
// logged and the first poll runs.
const int kSettleMs = 10000;
const size_t kTableMax = 4095;

// The list nodes point into records, and record_used marks which records are taken. The list,
// records and letters are changed only while a Locked guard is held. task stays -1 until fs_task
// has been created, which lets tk_fs_monitor_init run once.
struct Monitor {
    tk_handle mutex = 0;
    tk_list *list = nullptr;
    tk_list_pool *nodes = nullptr;
    tk_storage_info records[TK_FS_DEVICES_MAX];
    bool record_used[TK_FS_DEVICES_MAX] = {};
    char letters[kLetters][TK_FS_TEXT] = {}; // the mount point owning 'c' + slot
    long task = -1;
};

// A function-local static, so the state exists on first use whatever order static objects are
// built in.
Monitor &mon()
{
    static Monitor m;
    return m;
}

// Atomic because it is set from any thread and read by announce on fs_task without the monitor
// mutex.
std::atomic<tk_fs_card_cb> card_listener{nullptr};

struct Event {
    int event;
    tk_storage_info device;
};

// Runs after the poll has released the mutex, so listeners run outside it. Each event holds a copy
// of its record, so a listener still sees a removed device whose record has already been freed.
// names is indexed by the event codes 1 to 3.
void announce(const std::vector<Event> &events)
{
    static const char *const names[] = {"", "inserted", "removed", "error"};
    for (const Event &e : events) {
        // Loaded once per event, so a listener registered partway through a batch gets the
        // remaining events.
        tk_fs_card_cb cb = card_listener;
        if (cb)
            cb(e.event, &e.device);
        else
            tk_log_error("card %s: %s (no card-status listener)", names[e.event], e.device.dev_path);
    }
}

// Scoped guard: every return path releases the mutex. It needs tk_fs_monitor_prepare to have
// created the mutex.
struct Locked {
    Locked() { tk_mutex_lock(mon().mutex, TK_WAIT_FOREVER); }
    ~Locked() { tk_mutex_unlock(mon().mutex); }
};

// Linear search by kernel name, such as "mmcblk0p1". The caller holds the lock.
tk_storage_info *find(const std::string &name)
{
    for (tk_list_node *n = tk_list_first(mon().list); n; n = tk_list_next(mon().list, n)) {
        auto *rec = static_cast<tk_storage_info *>(tk_list_node_data(n));
        if (name == rec->dev_name)
            return rec;
    }
    return nullptr;
}

// A free record for the device, with its drive letter; NULL when the list is full.
tk_storage_info *record_take(const std::string &name, uint32_t size)
{
    Monitor &m = mon();
    for (int i = 0; i < TK_FS_DEVICES_MAX; i++) {
        if (m.record_used[i])
            continue;
        tk_storage_info *rec = &m.records[i];
        // Clearing the record drops the previous device's mount point, letter and drive. It also
        // sets state to 0, TK_FS_LISTED, until the caller sets it.
        memset(rec, 0, sizeof *rec);
        snprintf(rec->dev_name, sizeof rec->dev_name, "%s", name.c_str());
        snprintf(rec->dev_path, sizeof rec->dev_path, "/dev/%s", name.c_str());
        rec->size = size;
        rec->fs_code = TK_FS_OTHER;
        m.record_used[i] = true;
        return rec;
    }
    // With TK_FS_DEVICES_MAX at 4, a fifth device stays unlisted. Because find misses it, it is
    // tried again, and logged again, on every later poll.
    tk_log_error("the dev list is full, %s is not handled", name.c_str());
    return nullptr;
}

void record_free(tk_storage_info *rec)
{
    // The index comes from pointer subtraction, so rec must point into records.
    mon().record_used[rec - mon().records] = false;
}

// Lists rec with a drive letter for its mount point.
void list_add(tk_storage_info *rec)
{
    Monitor &m = mon();
    bool taken[kLetters];
    for (int i = 0; i < kLetters; i++)
        taken[i] = m.letters[i][0] != '\0';
    // Example: nothing taken and "mmcblk0p1" gives slot 1, letter 'd' and drive "d:/". A name with
    // "hd" would get slot 0, 'c'.
    int slot = tk_fs_letter_slot(rec->dev_name, taken);
    // With every slot taken, the device is still listed, with letter 0 and an empty drive.
    if (slot < 0) {
        tk_log_error("not find the free logal disk str for dev %s ", rec->dev_name);
    } else {
        rec->letter = (uint8_t)('c' + slot);
        snprintf(rec->drive, sizeof rec->drive, "%c:/", rec->letter);
        snprintf(m.letters[slot], TK_FS_TEXT, "%s", rec->mount_point);
    }
    // The node stores rec itself, so the record must stay in records until list_remove.
    tk_list_node *node = tk_list_pool_get(m.nodes, rec);
    if (node)
        tk_list_append_node(node, m.list);
}

void list_remove(tk_list_node *node, tk_storage_info *rec)
{
    Monitor &m = mon();
    tk_list_unlink(m.list, node);
    tk_list_pool_put(m.nodes, node);
    // The range test skips records that never got a letter. Clearing the slot lets the next device
    // take that letter.
    if (rec->letter >= 'c' && rec->letter < 'c' + kLetters)
        m.letters[rec->letter - 'c'][0] = '\0';
    // The record is freed last, because rec is read until here.
    record_free(rec);
}

// The mount table, "" when unreadable.
std::vector<tk_fs_mount> mounts(void)
{
    std::string text;
    // The read result is ignored. An unreadable table leaves text empty, so the parsed table is
    // empty. At most 64 KiB are read.
    tk_fs_read_file("/proc/mounts", &text, 1 << 16);
    return tk_fs_parse_mounts(text);
}

// Matches the full device path as written in the mount table, such as "/dev/sda1". The pointer is
// into table and is valid only while that vector lives.
const tk_fs_mount *mounted(const std::vector<tk_fs_mount> &table, const std::string &device)
{
    for (const tk_fs_mount &m : table)
        if (m.device == device)
            return &m;
    return nullptr;
}

// A device the mount table shows, listed as mounted.
void add_mounted(const std::string &name, uint32_t size, const tk_fs_mount &m)
{
    // When called from tk_fs_monitor_list_mounted, size is 0 because the mount table has no sizes.
    // The next poll fills it in through find.
    tk_storage_info *rec = record_take(name, size);
    if (!rec)
        return;
    snprintf(rec->mount_point, sizeof rec->mount_point, "%s", m.mount_point.c_str());
    rec->fs_code = tk_fs_code_of(m.fstype);
    rec->state = TK_FS_MOUNTED;
    list_add(rec);
}

// Up to three attempts, 100 ms apart. On false the whole poll is skipped, so an unreadable table
// never empties the scan and never drops listed devices.
bool read_partitions(std::string *text)
{
    for (int i = 0; i < 3; i++) {
        if (tk_fs_read_file("/proc/partitions", text, kTableMax))
            return true;
        tk_sleep_ms(100);
    }
    return false;
}

// A device that is new to the list: mounted already, or mounted now.
void add_new(const tk_fs_partition &p, const std::vector<tk_fs_mount> &table, std::vector<Event> *events)
{
    std::string path = "/dev/" + p.name;
    // A device someone else has already mounted is listed as mounted, with no event.
    if (const tk_fs_mount *m = mounted(table, path)) {
        add_mounted(p.name, p.size, *m);
        return;
    }
    tk_log_error("the dev is %s will mount ", path.c_str());
    tk_storage_info *rec = record_take(p.name, p.size);
    if (!rec)
        return;
    char tried = '0';
    int r = tk_fs_mount_device(rec, &tried);
    // Only names under "/dev/sd" or "/dev/mmcblk" are kept after a failed mount. A result of 0 (no
    // folder could be made) or a failed "hd" device frees the record, and the device is tried
    // again on the next poll.
    bool listed_failure = r < 0 && (path.compare(0, 7, "/dev/sd") == 0 || path.compare(0, 11, "/dev/mmcblk") == 0);
    if (r == 1) {
        rec->state = TK_FS_MOUNTED;
    } else if (listed_failure) {
        // tried is the failed folder's last character, so a failure on "/mnt/disk_0" is listed as
        // "disk_unknow_0".
        snprintf(rec->mount_point, sizeof rec->mount_point, "disk_unknow_%c", tried);
        rec->state = TK_FS_MOUNT_FAILED;
    } else {
        record_free(rec);
        return;
    }
    list_add(rec);
    // The event copies the record after list_add, so it carries the letter and drive.
    events->push_back({r == 1 ? TK_FS_CARD_INSERTED : TK_FS_CARD_ERROR, *rec});
}

void log_listed(void)
{
    Locked lock;
    for (tk_list_node *n = tk_list_first(mon().list); n; n = tk_list_next(mon().list, n)) {
        auto *rec = static_cast<tk_storage_info *>(tk_list_node_data(n));
        tk_log_error("dev point is %s dev %s total size %u ", rec->mount_point, rec->dev_path, rec->size);
        const char *name = nullptr;
        // The first table entry with the code gives the name. TK_FS_NTFS therefore logs as "tntfs"
        // and TK_FS_OTHER as "ext4".
        for (const tk_fs_type &t : tk_fs_types)
            if (!name && t.code == rec->fs_code)
                name = t.name;
        if (name)
            tk_log_error("dev fs type is %d %s \n\n", rec->fs_code, name);
        else
            tk_log_error("not find dev fs type is");
    }
}

void fs_monintor_proc(void *)
{
    tk_log_error("file iamge task pid =%u \n", (unsigned)getpid());
    // Devices mounted before the task started are listed first. The first poll then finds them
    // through find and does not mount them again.
    tk_fs_monitor_list_mounted();
    tk_sleep_ms(kSettleMs);
    log_listed();
    while (!tk_task_stop_requested()) {
        tk_fs_monitor_poll();
        tk_sleep_ms(kPollMs);
    }
}

} // namespace

// Returns 0 at once after a successful call. A mutex from an earlier call is reused, and the list
// is created only when both the mutex and the node pool exist.
int tk_fs_monitor_prepare(void)
{
    Monitor &m = mon();
    if (m.list)
        return 0;
    if (!m.mutex && tk_mutex_create(&m.mutex) != 0)
        m.mutex = 0;
    m.nodes = tk_list_pool_create(TK_FS_DEVICES_MAX);
    m.list = m.mutex && m.nodes ? tk_list_create(TK_FS_DEVICES_MAX) : nullptr;
    if (!m.list) {
        tk_log_error("not create the fs list");
        return TK_ERR_FAIL;
    }
    return 0;
}

void tk_fs_monitor_list_mounted(void)
{
    std::vector<tk_fs_mount> table = mounts();
    Locked lock;
    for (const tk_fs_mount &m : table) {
        size_t slash = m.device.rfind('/');
        // The name is the text after the last '/': "/dev/mmcblk0p1" gives "mmcblk0p1". find keeps
        // a device from being listed twice.
        std::string name = slash == std::string::npos ? m.device : m.device.substr(slash + 1);
        if (tk_fs_is_storage(m.device) && m.device.compare(0, 5, "/dev/") == 0 && !find(name))
            add_mounted(name, 0, m);
    }
}

void tk_fs_monitor_poll(void)
{
    // Both tables are read before locking. The first loop adds or updates devices, skipping whole
    // disks whose partitions are listed. The second loop drops listed devices missing from the
    // scan. Events are announced only after the lock is released.
    std::string text;
    if (!read_partitions(&text))
        return;
    std::vector<tk_fs_partition> scan = tk_fs_parse_partitions(text);
    std::vector<tk_fs_mount> table = mounts();
    std::vector<Event> events;
    {
        Locked lock;
        for (const tk_fs_partition &p : scan) {
            if (!tk_fs_wanted(p.name, scan))
                continue;
            std::string path = "/dev/" + p.name;
            // A missing device node is only logged. The 200 ms pause gives it time to appear, and
            // the device is handled anyway.
            if (access(tk_path(path).c_str(), F_OK) != 0) {
                tk_log_error("the dev is [%s] not exsit ", path.c_str());
                tk_sleep_ms(200);
            }
            // For a device already listed, only the size is refreshed. Its mount and state are not
            // checked again.
            if (tk_storage_info *rec = find(p.name))
                rec->size = p.size;
            else
                add_new(p, table, &events);
        }
        Monitor &m = mon();
        for (tk_list_node *n = tk_list_first(m.list), *next; n; n = next) {
            // next is read before list_remove returns n to the pool.
            next = tk_list_next(m.list, n);
            auto *rec = static_cast<tk_storage_info *>(tk_list_node_data(n));
            bool present = false;
            for (const tk_fs_partition &p : scan)
                present = present || p.name == rec->dev_name;
            if (present)
                continue;
            // Unmounts only a record in TK_FS_MOUNTED state. The event copy is taken before
            // list_remove frees the record.
            tk_fs_umount_device(rec);
            events.push_back({TK_FS_CARD_REMOVED, *rec});
            list_remove(n, rec);
        }
    }
    announce(events);
}

extern "C" {

int tk_fs_monitor_init(void)
{
    if (tk_fs_monitor_prepare() != 0)
        return TK_ERR_FAIL;
    Monitor &m = mon();
    if (m.task != -1)
        return 0;
    // Stale "/mnt/disk_*" folders are removed first. tk_fs_mount_device skips any folder whose
    // mkdir fails, so a leftover folder would block its name.
    tk_fs_scan_disk_dirs();
    if (tk_task_create(&m.task, "fs_task", fs_monintor_proc, nullptr, 0, 0x20000, 40) != 0) {
        m.task = -1;
        tk_log_error("not create the fs task");
        return TK_ERR_FAIL;
    }
    return 0;
}

int tk_fs_monitor_devices(tk_storage_info *out, int max)
{
    // Before tk_fs_monitor_prepare has succeeded, nothing is listed and 0 is returned. A max of 0
    // or less also gives 0.
    if (!mon().list || !out)
        return 0;
    Locked lock;
    int n = 0;
    for (tk_list_node *node = tk_list_first(mon().list); node && n < max; node = tk_list_next(mon().list, node))
        out[n++] = *static_cast<tk_storage_info *>(tk_list_node_data(node));
    return n;
}

void tk_fs_card_status_register(tk_fs_card_cb cb)
{
    // Takes effect from the next event that announce sends.
    card_listener = cb;
}

} // extern "C"
