// Private System V shared memory: created with IPC_EXCL, so that a segment found
// under the key is always checked before it is used.
#include "tk_shm.h"
#include "tk_log.h"

#include <cerrno>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

bool tk_shm_is_private(int id, size_t *size)
{
    struct shmid_ds ds;
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return false;
    if (size)
        *size = ds.shm_segsz;
    uid_t me = geteuid();
    return ds.shm_perm.uid == me && ds.shm_perm.cuid == me && (ds.shm_perm.mode & 0777) == 0600;
}

int tk_shm_get_private(key_t key, size_t size)
{
    // Twice at most: the second try follows the removal of a segment not ours.
    for (int attempt = 0; attempt < 2; attempt++) {
        int id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0600);
        if (id >= 0 || errno != EEXIST)
            return id;
        id = shmget(key, 0, 0);
        if (id < 0 && errno == ENOENT)
            continue; // gone meanwhile
        size_t have = 0;
        if (id >= 0 && tk_shm_is_private(id, &have) && have >= size)
            return id;
        if (id < 0 || shmctl(id, IPC_RMID, nullptr) != 0) {
            tk_log_error("shared memory %d is not this user's own and cannot be removed: refused", (int)key);
            return -1;
        }
        tk_log_error("shared memory %d was not this user's own: removed", (int)key);
    }
    return -1;
}
