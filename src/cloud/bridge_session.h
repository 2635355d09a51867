// Which media-bridge consumer (send list) feeds which viewer session, and the
// media-bridge handle the frame senders read stream information from.
//
// Locking: the table has its own mutex, a leaf; the sessions are told of a
// binding after it was released.
#pragma once

#include "tk_api_client.h"
#include "tk_os.h"

#include <atomic>
#include <vector>

namespace tk_cloud {

class bridge_session {
public:
    // Made on first use, never destroyed.
    static bridge_session *instance();

    int bind(int handle, esSndlist *list, int key);
    int unbind(int handle, int key);
    esSndlist *get(int handle, int key);

    std::atomic<tk_stream_bridge *> m_bridge_handle{nullptr};

private:
    bridge_session();
    struct entry {
        int handle;
        esSndlist *list;
        int key;
    };
    std::vector<entry> entries_;
    tk_handle mutex_ = 0;
};

} // namespace tk_cloud
