// The five detection records of a setting message (motion, human, line
// crossing, region intrusion, occlusion). Every key is a numeric item or a text
// item with its own present flag and carries the name of its field, so each
// record is one table of keys in print order, read and printed by one generic
// reader and printer.
#include "iot_msg_record_util.h"
#include "iot_msg_records.h"

using namespace iot_rec;

namespace {

// One key: exactly one of the three members is set.
template <typename R> struct detect_key {
    // Three constructors let K(f) pick the right member by overload on the field's
    // pointer-to-member type. The two members not chosen stay nullptr, which the reader and
    // printer test in order.
    const char *key;
    detect_item R::*number = nullptr;
    detect_text_512 R::*long_text = nullptr;
    detect_text_128 R::*short_text = nullptr;

    constexpr detect_key(const char *k, detect_item R::*m) : key(k), number(m) {}
    constexpr detect_key(const char *k, detect_text_512 R::*m) : key(k), long_text(m) {}
    constexpr detect_key(const char *k, detect_text_128 R::*m) : key(k), short_text(m) {}
};

// present is set only when the text was read, so a key that is absent leaves the earlier text and
// flag as they were.
template <typename T> void read_text(const cJSON *root, const char *key, T *item)
{
    if (iot_json_get_text(root, key, item->text, sizeof item->text))
        item->present = 1;
}

// The full buffer size is passed to iot_json_add_field with the text.
template <typename T> void put_text(cJSON *obj, const char *key, const T &item)
{
    if (is_set(item.present))
        iot_json_add_field(obj, key, item.text, sizeof item.text);
}

// Walks the table in order. Numeric items set present only when get_number succeeds, and absent
// keys leave items untouched.
template <typename R, size_t N> void detect_read(const cJSON *root, R *rec, const detect_key<R> (&keys)[N])
{
    for (const detect_key<R> &k : keys) {
        if (k.number) {
            detect_item *item = &(rec->*k.number);
            if (get_number(root, k.key, &item->value))
                item->present = 1;
        } else if (k.long_text) {
            read_text(root, k.key, &(rec->*k.long_text));
        } else {
            read_text(root, k.key, &(rec->*k.short_text));
        }
    }
}

template <typename R, size_t N>
void detect_print(cJSON *obj, const R *rec, const detect_key<R> (&keys)[N], bool reply_form)
{
    // The reply form only decides where the keys go. Every record prints the same flagged keys in
    // table order in both forms.
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    for (const detect_key<R> &k : keys) {
        if (k.number) {
            const detect_item &item = rec->*k.number;
            put_number(out, k.key, is_set(item.present), item.value);
        } else if (k.long_text) {
            put_text(out, k.key, rec->*k.long_text);
        } else {
            put_text(out, k.key, rec->*k.short_text);
        }
    }
}

// K builds a row from the field name, with R standing for the record type. R is defined before
// each table and undefined after it, so the same K serves all five.
#define K(f) {#f, &R::f}

// The keys of each record in print order.

const detect_key<md_param_record> md_keys[] = {
#define R md_param_record
    K(enable), K(indoor), K(thresh),     K(level),           K(blink),    K(alarm_enable),
    K(alarm_type), K(mbdesc), K(white_light), K(detect_interval), K(duration), K(timestrategy),
#undef R
};

// Of the five tables, only hd and od have no line or area coordinates. hd adds screen, distance
// and drag keys.
const detect_key<hd_param_record> hd_keys[] = {
#define R hd_param_record
    K(enable),       K(indoor),    K(thresh),     K(level),  K(screenenable), K(humandistance), K(drag),
    K(blink),        K(alarm_enable), K(alarm_type), K(mbdesc), K(white_light), K(duration),      K(timestrategy),
#undef R
};

const detect_key<vgline_param_record> vgline_keys[] = {
#define R vgline_param_record
    K(enable),     K(indoor),           K(thresh),          K(level),
    K(blink),      K(x0),               K(y0),              K(x1),
    K(y1),         K(dx0),              K(dy0),             K(dx1),
    K(dy1),        K(AtoB_alarm_enable), K(AtoB_alarm_type), K(BtoA_alarm_enable),
    K(BtoA_alarm_type), K(white_light), K(duration),        K(timestrategy),
#undef R
};

const detect_key<vgrect_param_record> vgrect_keys[] = {
#define R vgrect_param_record
    K(enable),           K(indoor),           K(thresh),           K(level),
    K(blink),            K(dir),              K(x0),               K(y0),
    K(x1),               K(y1),               K(x2),               K(y2),
    K(x3),               K(y3),               K(leave_alarm_enable), K(leave_alarm_type),
    K(enter_alarm_enable), K(enter_alarm_type), K(white_light),     K(duration),
    K(timestrategy),
#undef R
};

const detect_key<od_param_record> od_keys[] = {
#define R od_param_record
    K(enable), K(thresh), K(level), K(alarm_enable), K(alarm_type), K(mbdesc), K(white_light), K(duration),
    K(timestrategy),
#undef R
};

#undef K

} // namespace

// Expands to one read and one print function per record, both driven by that record's table. The
// read always returns 0.
#define DETECT_RECORD(name, type)                                                                                    \
    int iot_rec_##name##_read(const cJSON *root, type *rec)                                                          \
    {                                                                                                                \
        detect_read(root, rec, name##_keys);                                                                         \
        return 0;                                                                                                    \
    }                                                                                                                \
    void iot_rec_##name##_print(cJSON *obj, const type *rec, bool reply_form)                                        \
    {                                                                                                                \
        detect_print(obj, rec, name##_keys, reply_form);                                                             \
    }

// Each line here pairs a key table above with its record type.
DETECT_RECORD(md, md_param_record)
DETECT_RECORD(hd, hd_param_record)
DETECT_RECORD(vgline, vgline_param_record)
DETECT_RECORD(vgrect, vgrect_param_record)
DETECT_RECORD(od, od_param_record)

#undef DETECT_RECORD
