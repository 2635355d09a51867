// Stream-information objects and the consumer list base. Every object carries its
// own small lock: the producer changes it while consumers read it.
#include "media_bridge.h"

#include "libos.h"

#include <cstdio>
#include <cstring>
#include <mutex>

// Holds the descriptions a producer writes for each stream and consumers read back, plus the
// defaults of a consumer list. Each StreamInfo owns a Guard whose mutex every setter and getter of
// the video and audio info takes, so a reader always copies a whole parameter block, never a
// half-written one. SND_LIST keeps a name and two queue limits that set replaces together.
struct StreamInfo::Guard {
    std::mutex mutex;
};

StreamInfo::StreamInfo() : guard_(new Guard) {}
StreamInfo::~StreamInfo() = default;

namespace {

// A null name becomes empty, and longer names are cut to 63 characters plus the terminator.
void copy_name(char *dst, const char *src)
{
    snprintf(dst, MB_NAME_MAX, "%s", src ? src : "");
}

} // namespace

int VideoStreamInfo::set_video_base_info(char *name, STREAM_TYPE_E type, int width, int height, int frame_rate,
                                         int last)
{
    // Dimensions are checked before locking, so a rejected call leaves the stored info unchanged;
    // they must fit the 16-bit fields.
    if (width < 0 || width > 0xffff || height < 0 || height > 0xffff)
        return -1;
    std::lock_guard<std::mutex> hold(guard_->mutex);
    copy_name(base_.name, name);
    base_.type = type;
    base_.width = (uint16_t)width;
    base_.height = (uint16_t)height;
    base_.frame_rate = frame_rate;
    base_.last = last;
    return 0;
}

int VideoStreamInfo::get_video_base_info(VIDEO_BASE_PARAM *out)
{
    if (!out)
        return -1;
    std::lock_guard<std::mutex> hold(guard_->mutex);
    *out = base_;
    return 0;
}

int VideoStreamInfo::set_pps_sps(char *data, int length)
{
    if (!data || length <= 0)
        return -1;
    // The copy is made before the lock is taken, which keeps the allocation out of the critical
    // section; the previous set is freed when replaced.
    std::unique_ptr<char[]> copy(new char[length]);
    memcpy(copy.get(), data, length);
    std::lock_guard<std::mutex> hold(guard_->mutex);
    sets_ = std::move(copy);
    sets_len_ = length;
    return 0;
}

int VideoStreamInfo::get_pps_sps(char *buf, int size)
{
    std::lock_guard<std::mutex> hold(guard_->mutex);
    if (buf && size > 0)
        memcpy(buf, sets_.get(), (size_t)(size < sets_len_ ? size : sets_len_));
    // The full length is returned even when buf was smaller, so a caller can tell the copy was
    // cut: 40 stored bytes with size 16 copy 16 and return 40.
    return sets_len_;
}

// The codec subclasses only preset their type; the name, size and rate start empty and zero.
H264StreamInfo::H264StreamInfo() { set_video_base_info(nullptr, STREAM_TYPE_H264, 0, 0, 0, 0); }
H265StreamInfo::H265StreamInfo() { set_video_base_info(nullptr, STREAM_TYPE_H265, 0, 0, 0, 0); }

AudioStreamInfo::AudioStreamInfo() { base_.type = STREAM_TYPE_AUDIO_RAW; }

int AudioStreamInfo::set_audio_base_info(char *name, STREAM_TYPE_E type, int sample_rate, int p1, int p2, int p3)
{
    std::lock_guard<std::mutex> hold(guard_->mutex);
    copy_name(base_.name, name);
    base_.type = type;
    base_.sample_rate = sample_rate;
    base_.param[0] = p1;
    base_.param[1] = p2;
    base_.param[2] = p3;
    return 0;
}

int AudioStreamInfo::get_audio_base_info(AUDIO_BASE_PARAM *out)
{
    if (!out)
        return -1;
    std::lock_guard<std::mutex> hold(guard_->mutex);
    *out = base_;
    return 0;
}

SND_LIST::SND_LIST() = default;
SND_LIST::~SND_LIST() = default;

void SND_LIST::water_level_notify(int level)
{
    OS_log(OS_LOG_WARN, "sndlist %s: over its limits (%d%%), frame dropped", m_name, level);
}

int SND_LIST::set(const char *name, unsigned flags, unsigned max_bytes, unsigned max_frames)
{
    // Zero limits are refused and leave the previous name and limits in place.
    if (max_bytes == 0 || max_frames == 0)
        return -1;
    copy_name(m_name, name);
    m_max_bytes = max_bytes;
    m_max_frames = max_frames;
    return 0;
}
