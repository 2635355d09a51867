// The server's list of known clients: added by tovapp's modules, their ports
// learnt from registrations, looked up for each request. Entries are never
// removed one by one, so a callback read under the mutex stays valid after it.
#include "tk_list.h"
#include "tk_log.h"
#include "tk_os.h"
#include "urpc_internal.h"

#include <cstring>

namespace {

// Null before urpc_clients_init and after urpc_clients_free; ready() and urpc_clients_free test it
// to tell whether the list exists.
tk_list *clients;
tk_handle clients_mutex;

// Copies text into a field of URPC_NAME_MAX + 1 bytes, cut to fit.
void copy_name(char *field, const char *text)
{
    strncpy(field, text ? text : "", URPC_NAME_MAX);
    // strncpy leaves no NUL when text has URPC_NAME_MAX or more characters, so the last byte is
    // set here: a 20-character name keeps its first 15.
    field[URPC_NAME_MAX] = '\0';
}

urpc_client *entry_of(tk_list_node *node)
{
    return static_cast<urpc_client *>(tk_list_node_data(node));
}

urpc_client *find_id(int id)
{
    // The caller must hold clients_mutex; the first entry with the id wins.
    for (tk_list_node *n = tk_list_first(clients); n; n = tk_list_next(clients, n))
        if (entry_of(n)->id == id)
            return entry_of(n);
    return nullptr;
}

bool ready(void)
{
    if (clients)
        return true;
    tk_log_error("pls call server init first");
    return false;
}

} // namespace

int urpc_clients_init(void)
{
    clients = tk_list_create(-1);
    // When the list was made but the mutex was not, the list is destroyed again and clients is
    // reset, so ready() keeps refusing and init may be tried again.
    if (!clients || tk_mutex_create(&clients_mutex) != TK_OK) {
        tk_list_destroy(clients);
        clients = nullptr;
        return TK_ERR_FAIL;
    }
    return TK_OK;
}

void urpc_clients_free(void)
{
    if (!clients)
        return;
    // Entries are reached through the nodes, so they are freed before the list is cleared.
    for (tk_list_node *n = tk_list_first(clients); n; n = tk_list_next(clients, n))
        tk_mem_free(entry_of(n));
    tk_list_clear(clients);
    tk_list_destroy(clients);
    clients = nullptr;
    // No lock is taken here; urpc_server_deinit stops the server thread before calling this.
    tk_mutex_destroy(clients_mutex);
    clients_mutex = 0;
}

int urpc_client_add(int id, const char *name)
{
    if (!ready())
        return TK_ERR_NOINIT;
    tk_mutex_lock(clients_mutex, TK_WAIT_FOREVER);
    // A second add with an existing id changes nothing and still returns TK_OK.
    if (!find_id(id)) {
        urpc_client *c = static_cast<urpc_client *>(tk_mem_malloc(sizeof(urpc_client)));
        if (c) {
            memset(c, 0, sizeof *c);
            c->id = id;
            copy_name(c->name, name);
            // When the append fails, the entry is freed and the result is still TK_OK.
            if (list_append_data(clients, nullptr, c) == 0)
                tk_log_info("add %s id:%d", c->name, id);
            else
                tk_mem_free(c);
        }
    }
    tk_mutex_unlock(clients_mutex);
    return TK_OK;
}

int urpc_set_callback(int id, void *arg, urpc_callback callback)
{
    if (!ready())
        return TK_ERR_NOINIT;
    tk_mutex_lock(clients_mutex, TK_WAIT_FOREVER);
    urpc_client *c = find_id(id);
    if (c) {
        c->callback = callback;
        c->arg = arg;
        tk_log_info("set callback:%p", (void *)callback);
    }
    tk_mutex_unlock(clients_mutex);
    if (!c) {
        tk_log_error("%d has not register yet", id);
        return TK_ERR_FAIL;
    }
    return TK_OK;
}

bool urpc_clients_register(const char *name, int port, const char *ip)
{
    // No ready() check here; this relies on init having made the list and the mutex.
    tk_mutex_lock(clients_mutex, TK_WAIT_FOREVER);
    urpc_client *found = nullptr;
    for (tk_list_node *n = tk_list_first(clients); n && !found; n = tk_list_next(clients, n))
        if (strcmp(entry_of(n)->name, name) == 0)
            found = entry_of(n);
    if (found) {
        found->port = port;
        copy_name(found->ip, ip);
    }
    tk_mutex_unlock(clients_mutex);
    return found != nullptr;
}

bool urpc_clients_route(int sender_port, urpc_callback *callback, void **arg)
{
    tk_mutex_lock(clients_mutex, TK_WAIT_FOREVER);
    urpc_client *chosen = nullptr;
    // Port 0 marks an entry that never registered, so it never matches a sender. Example: entries
    // A (port 0) then B (port 7834): a sender on 7834 gets B, and a sender on 5000 also gets B,
    // the last added.
    for (tk_list_node *n = tk_list_first(clients); n && !chosen; n = tk_list_next(clients, n))
        if (entry_of(n)->port != 0 && entry_of(n)->port == sender_port)
            chosen = entry_of(n);
    // A sender that never registered belongs to the client added last.
    if (!chosen && clients->count > 0)
        chosen = static_cast<urpc_client *>(clients->link.prev->data);
    // The chosen entry's callback may still be null; the caller tests it.
    if (chosen) {
        *callback = chosen->callback;
        *arg = chosen->arg;
    }
    tk_mutex_unlock(clients_mutex);
    return chosen != nullptr;
}
