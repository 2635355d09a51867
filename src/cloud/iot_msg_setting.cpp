// The "setting" message: its life cycle, the printing and parsing of its body,
// the choice of the record a command or reply carries, and the record accessors.
#include "iot_msg_setting.h"

#include "iot_msg_json.h"
#include "iot_msg_setting_body.h"
#include "tk_log.h"

#include <cjson/cJSON.h>

#include <cstring>
#include <type_traits>

namespace {

// Says which head field a row's code is compared with: CMD rows match head->cmd, RSP rows match
// head->rsp.
enum code_field { CMD, RSP };

// One shape for every record's printer and reader, so that a single table can hold adapters for
// records of different types.
typedef void (*record_printer)(cJSON *obj, const iot_msg_setting *msg, bool reply_form);
typedef void (*record_reader)(const cJSON *root, iot_msg_setting *msg);

// Adapters from a record's own printer and reader to the message that holds it.
template <typename R, R iot_msg_setting::*member, void (*print)(cJSON *, const R *, bool)>
void print_member(cJSON *obj, const iot_msg_setting *msg, bool reply_form)
{
    print(obj, &(msg->*member), reply_form);
}

// Each READ(m) makes its own function with the member pointer fixed at compile time, so a table
// row needs no object or offset of its own.
template <typename R, R iot_msg_setting::*member, int (*read)(const cJSON *, R *)>
void read_member(const cJSON *root, iot_msg_setting *msg)
{
    read(root, &(msg->*member)); // a reader's own failure does not fail the parse
}

// The record type comes from decltype of the member, and the function name is pasted from the
// member name, so a member must share its record functions' prefix: img goes with
// iot_rec_img_print, net_4g with iot_rec_net_4g_print.
#define PRINT(m) print_member<decltype(iot_msg_setting::m), &iot_msg_setting::m, iot_rec_##m##_print>
#define READ(m) read_member<decltype(iot_msg_setting::m), &iot_msg_setting::m, iot_rec_##m##_read>

// In the table every RSP row has reply_form true (keys inside "data") and every CMD row has it
// false (keys at the top level).
struct print_row {
    code_field field;
    int32_t code;
    record_printer print;
    bool reply_form;
};

// The first row whose code matches decides; a code of no row carries no record.
const print_row print_rows[] = {
    {RSP, 227, PRINT(dev_basic), true},
    {CMD, 131, PRINT(web_login), false},
    {CMD, 133, PRINT(stream_mode), false},
    {RSP, 228, PRINT(stream_mode), true},
    {CMD, 134, PRINT(dev_sys), false},
    {RSP, 230, PRINT(img), true},
    {RSP, 231, PRINT(img), true},
    {CMD, 136, PRINT(img), false},
    {CMD, 137, PRINT(osd), false},
    {CMD, 138, PRINT(osd), false},
    {RSP, 232, PRINT(osd), true},
    {RSP, 234, PRINT(privacy), true},
    {CMD, 140, PRINT(privacy), false},
    {CMD, 141, PRINT(audio), false},
    {CMD, 142, PRINT(audio), false},
    {RSP, 236, PRINT(audio), true},
    {RSP, 237, PRINT(audio), true},
    {RSP, 238, PRINT(video), true},
    {RSP, 239, PRINT(video), true},
    {CMD, 144, PRINT(video), false},
    {RSP, 240, PRINT(night_light), true},
    {RSP, 241, PRINT(night_light), true},
    {CMD, 146, PRINT(night_light), false},
    {RSP, 242, PRINT(net), true},
    {CMD, 148, PRINT(net), false},
    {RSP, 244, PRINT(net_4g), true},
    {CMD, 150, PRINT(net_4g), false},
    {RSP, 246, PRINT(net_4g_signal), true},
    {RSP, 247, PRINT(net_diag), true},
    {CMD, 152, PRINT(net_diag), false},
    {RSP, 248, PRINT(md), true},
    {CMD, 154, PRINT(md), false},
    {RSP, 250, PRINT(hd), true},
    {CMD, 156, PRINT(hd), false},
    {RSP, 252, PRINT(vgline), true},
    {CMD, 158, PRINT(vgline), false},
    {RSP, 254, PRINT(vgrect), true},
    {CMD, 160, PRINT(vgrect), false},
    {RSP, 256, PRINT(od), true},
    {CMD, 162, PRINT(od), false},
};

// A row with a null reader still stops the search, so that code reads only the flat settings. For
// example, rsp 228 prints stream_mode in reply form but reads nothing of it back.
struct read_row {
    code_field field;
    int32_t code;
    record_reader read; // nullptr: the message carries nothing to read
};

// Only requests and the basic-information reply are read back.
const read_row read_rows[] = {
    {CMD, 131, READ(web_login)},
    {CMD, 132, nullptr},
    {CMD, 133, READ(stream_mode)},
    {CMD, 134, READ(dev_sys)},
    {RSP, 226, nullptr},
    {RSP, 228, nullptr},
    {RSP, 227, READ(dev_basic)},
    {CMD, 136, READ(img)},
    {CMD, 137, READ(osd)},
    {CMD, 138, READ(osd)},
    {CMD, 140, READ(privacy)},
    {CMD, 142, READ(audio)},
    {CMD, 144, READ(video)},
    {CMD, 146, READ(night_light)},
    {CMD, 148, READ(net)},
    {CMD, 150, READ(net_4g)},
    {CMD, 152, READ(net_diag)},
    {CMD, 154, READ(md)},
    {CMD, 156, READ(hd)},
    {CMD, 158, READ(vgline)},
    {CMD, 160, READ(vgrect)},
    {CMD, 162, READ(od)},
};

#undef PRINT
#undef READ

// Searches in table order and returns the first match. A head that has both codes set is decided
// by whichever of its rows comes first: with cmd 131 and rsp 227, printing finds the RSP 227 row
// first and uses dev_basic, but reading finds CMD 131 first and uses web_login.
template <typename Row, size_t N> const Row *find_row(const Row (&rows)[N], const iot_msg_head *head)
{
    for (const Row &row : rows)
        if ((row.field == CMD ? head->cmd : head->rsp) == row.code)
            return &row;
    return nullptr;
}

// Byte copies, so that a record comes out exactly as it went in.
template <typename R> int copy_in(R *field, const R *rec)
{
    // memcpy is only right for trivially copyable types, so a record given a std::string member
    // stops the build instead of being copied bytewise.
    static_assert(std::is_trivially_copyable<R>::value, "records are plain data");
    // A null record leaves the field as it is and gives 1, while copy_out gives TK_ERR_FAIL for a
    // null pointer.
    if (!rec)
        return 1;
    // The whole record is copied, including flags, masks and unused text bytes, so presence
    // markers travel with the values.
    memcpy(field, rec, sizeof *field);
    return 0;
}

template <typename R> int copy_out(R *rec, const R &field)
{
    static_assert(std::is_trivially_copyable<R>::value, "records are plain data");
    if (!rec)
        return TK_ERR_FAIL;
    memcpy(rec, &field, sizeof *rec);
    return 0;
}

} // namespace

// The four in-process fields are set to zero only here, because clear_body and reset never touch
// them. clear_body then overwrites the zeroed flat block with its unset values.
iot_msg_setting::iot_msg_setting()
    : iot_msg("setting"), iot_setting_flat(), error_light_switch(0), status_light_switch(0), power_switch(0),
      timerenable(0)
{
    clear_body();
}

// The vectors and records free themselves. net_diag.rsp is not owned and is never freed here.
iot_msg_setting::~iot_msg_setting()
{
    tk_log_debug("~iot_msg_setting destructor");
}

// The unset values; the in-process fields are left as they are.
void iot_msg_setting::clear_body()
{
    // Also empties the text lists and the timer list. Assigning {} to each record zeroes every
    // flag and mask, and sets net_diag.rsp to nullptr.
    iot_setting_flat_unset(this);
    web_login = web_login_record{};
    dev_basic = dev_basic_record{};
    stream_mode = stream_mode_record{};
    dev_sys = dev_sys_record{};
    img = img_param_record{};
    osd = osd_param_record{};
    privacy = privacy_param_record{};
    audio = audio_param_record{};
    video = video_param_record{};
    night_light = night_light_record{};
    md = md_param_record{};
    hd = hd_param_record{};
    vgline = vgline_param_record{};
    vgrect = vgrect_param_record{};
    od = od_param_record{};
    net = net_param_record{};
    net_4g = net_4g_record{};
    net_4g_signal = net_4g_signal_record{};
    net_diag = net_diag_record{};
}

// Clears the body before the head and always gives 0. The in-process switches keep their values.
int iot_msg_setting::reset()
{
    clear_body();
    reset_head();
    return 0;
}

const char *iot_msg_setting::toString()
{
    return print_message("IotSetting toString....");
}

int iot_msg_setting::parse(const char *json)
{
    return parse_message(json);
}

bool iot_msg_setting::add_body(cJSON *root)
{
    // A reply (nonzero rsp) with an empty code is refused before anything is added to root.
    // tk_iot_msg_set_result is what fills code.
    if (head->rsp != 0 && code[0] == '\0') {
        tk_log_error("resp msg need code");
        return false;
    }
    // The flat keys go first, so a record's keys, or its "data" object in reply form, follow them.
    iot_setting_flat_print(root, this);
    const print_row *row = find_row(print_rows, head);
    // A code with no row prints only the flat settings and the timer list.
    if (row)
        row->print(root, this, row->reply_form);
    return true;
}

void iot_msg_setting::read_body(const cJSON *root)
{
    // The flat settings are always read. The record is read only when a row matches and has a
    // reader, and the reader's return value is dropped inside read_member.
    iot_setting_flat_read(root, this);
    const read_row *row = find_row(read_rows, head);
    if (row && row->read)
        row->read(root, this);
}

/* Accessors */

int iot_msg_setting::set_dev_basic(const dev_basic_record *rec) { return copy_in(&dev_basic, rec); }
// There is no setter for web_login, stream_mode or net_diag. Those fields are assigned directly.
int iot_msg_setting::set_dev_sys(const dev_sys_record *rec) { return copy_in(&dev_sys, rec); }
int iot_msg_setting::set_img_param(const img_param_record *rec) { return copy_in(&img, rec); }
int iot_msg_setting::set_osd_param(const osd_param_record *rec) { return copy_in(&osd, rec); }
int iot_msg_setting::set_privacy_param(const privacy_param_record *rec) { return copy_in(&privacy, rec); }
int iot_msg_setting::set_audio_param(const audio_param_record *rec) { return copy_in(&audio, rec); }
int iot_msg_setting::set_video_param(const video_param_record *rec) { return copy_in(&video, rec); }
int iot_msg_setting::set_night_light_param(const night_light_record *rec) { return copy_in(&night_light, rec); }
int iot_msg_setting::set_net_param(const net_param_record *rec) { return copy_in(&net, rec); }
int iot_msg_setting::set_net_4g_param(const net_4g_record *rec) { return copy_in(&net_4g, rec); }
int iot_msg_setting::set_net_4g_signal(const net_4g_signal_record *rec) { return copy_in(&net_4g_signal, rec); }
int iot_msg_setting::set_md_param(const md_param_record *rec) { return copy_in(&md, rec); }
int iot_msg_setting::set_hd_param(const hd_param_record *rec) { return copy_in(&hd, rec); }
int iot_msg_setting::set_vgline_param(const vgline_param_record *rec) { return copy_in(&vgline, rec); }
int iot_msg_setting::set_vgrect_param(const vgrect_param_record *rec) { return copy_in(&vgrect, rec); }
int iot_msg_setting::set_od_param(const od_param_record *rec) { return copy_in(&od, rec); }

// There is no getter for dev_basic, stream_mode, net_4g_signal or net_diag. Callers read those
// members directly.
int iot_msg_setting::get_web_login(web_login_record *rec) const { return copy_out(rec, web_login); }
int iot_msg_setting::get_dev_sys(dev_sys_record *rec) const { return copy_out(rec, dev_sys); }
int iot_msg_setting::get_img_param(img_param_record *rec) const { return copy_out(rec, img); }
int iot_msg_setting::get_osd_param(osd_param_record *rec) const { return copy_out(rec, osd); }
int iot_msg_setting::get_privacy_param(privacy_param_record *rec) const { return copy_out(rec, privacy); }
int iot_msg_setting::get_audio_param(audio_param_record *rec) const { return copy_out(rec, audio); }
int iot_msg_setting::get_video_param(video_param_record *rec) const { return copy_out(rec, video); }
int iot_msg_setting::get_night_light_param(night_light_record *rec) const { return copy_out(rec, night_light); }
int iot_msg_setting::get_net_param(net_param_record *rec) const { return copy_out(rec, net); }
int iot_msg_setting::get_net_4g_param(net_4g_record *rec) const { return copy_out(rec, net_4g); }
int iot_msg_setting::get_md_param(md_param_record *rec) const { return copy_out(rec, md); }
int iot_msg_setting::get_hd_param(hd_param_record *rec) const { return copy_out(rec, hd); }
int iot_msg_setting::get_vgline_param(vgline_param_record *rec) const { return copy_out(rec, vgline); }
int iot_msg_setting::get_vgrect_param(vgrect_param_record *rec) const { return copy_out(rec, vgrect); }
int iot_msg_setting::get_od_param(od_param_record *rec) const { return copy_out(rec, od); }

void tk_iot_msg_set_result(iot_msg_setting *msg, const char *text)
{
    // A null message is logged and ignored, and nothing else changes.
    if (!msg) {
        tk_log_error("set result: no message");
        return;
    }
    // The copy is bounded by the 32-byte code field. A nonempty code is what lets add_body print a
    // reply.
    iot_text_copy(msg->code, sizeof msg->code, text);
}
