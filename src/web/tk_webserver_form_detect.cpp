// The detection set actions (motion, human, line crossing, region intrusion,
// occlusion): every key of the detection's record is a form variable of the
// same name, read through one table per record.
#include "tk_log.h"
#include "tk_webserver_action.h"
#include "webs.h"

#include <cstddef>
#include <cstring>

namespace {

// The kind decides which record type sits at the offset: a detect_item for a number, a
// detect_text_512 for mbdesc, and a detect_text_128 for timestrategy. The reader casts on this
// alone, so a wrong kind writes past or beside the member.
enum field_kind { FIELD_NUMBER, FIELD_MBDESC, FIELD_TIMESTRATEGY };

// The macros below spell the name with #f from the member itself. Because of that, the form
// variable and the record member cannot drift apart for numbers.
struct detect_field {
    const char *name;
    field_kind kind;
    size_t offset; // of the detect_item or text record in the detection record
};

// MBDESC and STRATEGY fix the text of the name. Every record that has those members is therefore
// read from the form variables "mbdesc" and "timestrategy".
#define NUM(rec, f) {#f, FIELD_NUMBER, offsetof(rec, f)}
#define MBDESC(rec) {"mbdesc", FIELD_MBDESC, offsetof(rec, mbdesc)}
#define STRATEGY(rec) {"timestrategy", FIELD_TIMESTRATEGY, offsetof(rec, timestrategy)}

// Each table lists the members read for one record type, in the order they are read. A member left
// out of a table is never filled, and keeps present 0 from the zeroed record.
const detect_field md_fields[] = {
    NUM(md_param_record, enable),       NUM(md_param_record, indoor),      NUM(md_param_record, thresh),
    NUM(md_param_record, level),        NUM(md_param_record, blink),       NUM(md_param_record, alarm_enable),
    NUM(md_param_record, alarm_type),   MBDESC(md_param_record),           NUM(md_param_record, white_light),
    NUM(md_param_record, duration),     NUM(md_param_record, detect_interval), STRATEGY(md_param_record),
};

const detect_field hd_fields[] = {
    NUM(hd_param_record, enable),       NUM(hd_param_record, indoor),       NUM(hd_param_record, thresh),
    NUM(hd_param_record, level),        NUM(hd_param_record, screenenable), NUM(hd_param_record, humandistance),
    NUM(hd_param_record, drag),         MBDESC(hd_param_record),            NUM(hd_param_record, blink),
    NUM(hd_param_record, alarm_enable), NUM(hd_param_record, alarm_type),   NUM(hd_param_record, white_light),
    NUM(hd_param_record, duration),     STRATEGY(hd_param_record),
};

const detect_field vgline_fields[] = {
    NUM(vgline_param_record, enable),           NUM(vgline_param_record, indoor),
    NUM(vgline_param_record, thresh),           NUM(vgline_param_record, level),
    NUM(vgline_param_record, blink),            NUM(vgline_param_record, x0),
    NUM(vgline_param_record, y0),               NUM(vgline_param_record, x1),
    NUM(vgline_param_record, y1),               NUM(vgline_param_record, dx0),
    NUM(vgline_param_record, dy0),              NUM(vgline_param_record, dx1),
    NUM(vgline_param_record, dy1),              NUM(vgline_param_record, AtoB_alarm_enable),
    NUM(vgline_param_record, AtoB_alarm_type),  NUM(vgline_param_record, BtoA_alarm_enable),
    NUM(vgline_param_record, BtoA_alarm_type),  NUM(vgline_param_record, white_light),
    NUM(vgline_param_record, duration),         STRATEGY(vgline_param_record),
};

const detect_field vgrect_fields[] = {
    NUM(vgrect_param_record, enable),             NUM(vgrect_param_record, indoor),
    NUM(vgrect_param_record, thresh),             NUM(vgrect_param_record, level),
    NUM(vgrect_param_record, blink),              NUM(vgrect_param_record, dir),
    NUM(vgrect_param_record, x0),                 NUM(vgrect_param_record, y0),
    NUM(vgrect_param_record, x1),                 NUM(vgrect_param_record, y1),
    NUM(vgrect_param_record, x2),                 NUM(vgrect_param_record, y2),
    NUM(vgrect_param_record, x3),                 NUM(vgrect_param_record, y3),
    NUM(vgrect_param_record, leave_alarm_enable), NUM(vgrect_param_record, leave_alarm_type),
    NUM(vgrect_param_record, enter_alarm_enable), NUM(vgrect_param_record, enter_alarm_type),
    NUM(vgrect_param_record, white_light),        NUM(vgrect_param_record, duration),
    STRATEGY(vgrect_param_record),
};

const detect_field od_fields[] = {
    NUM(od_param_record, enable),      NUM(od_param_record, thresh),     NUM(od_param_record, level),
    NUM(od_param_record, alarm_enable), NUM(od_param_record, alarm_type), NUM(od_param_record, white_light),
    NUM(od_param_record, duration),    MBDESC(od_param_record),          STRATEGY(od_param_record),
};

#undef NUM
#undef MBDESC
#undef STRATEGY

// Fills the record's present fields from the form; rec points at the record.
// false when a number or a text does not fit its field.
template <size_t N> bool detect_read(webs *wp, const detect_field (&fields)[N], void *rec)
{
    bool fit = true;
    char *base = static_cast<char *>(rec);
    // fit is handed to every reader by pointer, so a misfit does not stop the loop. The later
    // fields are still read, and the caller gets one verdict for the whole form.
    for (const detect_field &f : fields) {
        // base is a char pointer, so adding f.offset moves by bytes, matching what offsetof gave.
        void *at = base + f.offset;
        bool present = false;
        if (f.kind == FIELD_NUMBER) {
            detect_item *item = static_cast<detect_item *>(at);
            // present records whether the variable was sent at all. This lets the setter tell an
            // absent field from one sent as 0.
            present = webserver_form_field(wp, f.name, &item->value, &fit);
            item->present = present;
        } else if (f.kind == FIELD_MBDESC) {
            detect_text_512 *t = static_cast<detect_text_512 *>(at);
            // sizeof t->text takes the limit from the member's own array, 512 or 128 by type, so
            // the table carries no length of its own.
            present = webserver_form_text(wp, f.name, t->text, sizeof t->text, &fit);
            t->present = present;
        } else {
            detect_text_128 *t = static_cast<detect_text_128 *>(at);
            present = webserver_form_text(wp, f.name, t->text, sizeof t->text, &fit);
            t->present = present;
        }
        // Only enable and indoor are logged, and only by name when they were sent. Values stay out
        // of the log.
        if (present && (strcmp(f.name, "enable") == 0 || strcmp(f.name, "indoor") == 0))
            tk_log_info("set %s", f.name);
    }
    return fit;
}

} // namespace

// The record is zeroed before reading, so every field not sent reaches the setter with present 0.
// A refused read returns before any message is built. When webserver_request_new gives null, the
// setter is skipped, but the null msg is still passed to webserver_relay.
#define WEBSERVER_DETECT_SET(action, type, fields, code, setter)                                                     \
    void action(webs *wp)                                                                                            \
    {                                                                                                                \
        type rec = {};                                                                                               \
        if (webserver_refused(wp, detect_read(wp, fields, &rec)))                                                    \
            return;                                                                                                  \
        iot_msg_setting *msg = webserver_request_new(code);                                                          \
        if (msg)                                                                                                     \
            msg->setter(&rec);                                                                                       \
        webserver_relay(wp, msg);                                                                                    \
    }

// Each line pairs a record type with its table, a request code and a setter. detect_read writes
// through offsetof values of the named type, so the table must be the one built from that same
// type.
WEBSERVER_DETECT_SET(motionDetectSet, md_param_record, md_fields, 154, set_md_param)
WEBSERVER_DETECT_SET(humanDetectSet, hd_param_record, hd_fields, 156, set_hd_param)
WEBSERVER_DETECT_SET(vgLineDetectSet, vgline_param_record, vgline_fields, 158, set_vgline_param)
WEBSERVER_DETECT_SET(vgRectDetectSet, vgrect_param_record, vgrect_fields, 160, set_vgrect_param)
WEBSERVER_DETECT_SET(occlusionDetectSet, od_param_record, od_fields, 162, set_od_param)

#undef WEBSERVER_DETECT_SET
