// The network records of a setting message: wired network, 4G, 4G signal and
// diagnosis. Texts are kept as the browser sent them; whoever turns one into a
// command checks it first.
#include "iot_msg_record_util.h"
#include "iot_msg_records.h"

using namespace iot_rec;

namespace {

/* Network */

using net_text = char (net_param_record::*)[32];

// Sent and printed as one group.
const struct {
    // These five texts are read as a group, marked by a single flag and printed together.
    const char *key;
    net_text field;
} net_addresses[] = {
    {"ip", &net_param_record::ip},   {"mask", &net_param_record::mask}, {"gw", &net_param_record::gw},
    {"DNS", &net_param_record::DNS}, {"MAC", &net_param_record::MAC},
};

// A switch kept as one bit: bit 0 of the number.
void net_read_switch(const cJSON *root, const char *key, uint8_t *flags, unsigned has_bit, unsigned value_bit)
{
    // A missing key leaves both bits untouched. Otherwise has_bit is set and value_bit follows bit
    // 0 of the number, so 3 sets it and 2 clears it.
    int32_t value;
    if (!get_number(root, key, &value))
        return;
    *flags |= has_bit;
    if (value & 1)
        *flags |= value_bit;
    else
        *flags &= ~value_bit;
}

void net_put_switch(cJSON *obj, const char *key, uint8_t flags, unsigned has_bit, unsigned value_bit)
{
    // Prints 1 or 0 from value_bit, and only when has_bit is set.
    put_number(obj, key, flags & has_bit, (flags & value_bit) ? 1 : 0);
}

/* 4G */

template <size_t N> void put_masked_text(cJSON *obj, const char *key, bool present, const char (&field)[N])
{
    // N is the array's full size and is passed as the field length.
    if (present)
        iot_json_add_field(obj, key, field, N);
}

} // namespace

/* Network: "LinkStatus" and "SN" are answers only and never read. */

int iot_rec_net_read(const cJSON *root, net_param_record *rec)
{
    net_read_switch(root, "dhcpEnable", &rec->flags, NET_HAS_DHCP, NET_DHCP);
    // NET_HAS_ADDRESSES is set if any one of the five texts was read. The print then shows all
    // five, including the ones this message didn't send.
    bool any_address = false;
    for (const auto &a : net_addresses)
        any_address |= iot_json_get_text(root, a.key, rec->*a.field, sizeof(rec->*a.field));
    mark(&rec->flags, NET_HAS_ADDRESSES, any_address);
    net_read_switch(root, "selfAdap", &rec->flags, NET_HAS_SELF_ADAP, NET_SELF_ADAP);
    mark(&rec->flags, NET_HAS_WEB_PORT, get_number(root, "webPort", &rec->webPort));
    net_read_switch(root, "state", &rec->flags, NET_HAS_STATE, NET_STATE);
    return 0;
}

void iot_rec_net_print(cJSON *obj, const net_param_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    // LinkStatus has its own has_LinkStatus flag, which nothing in this file sets. SN is printed
    // only when the "state" switch is present.
    put_number(out, "LinkStatus", is_set(rec->has_LinkStatus), rec->LinkStatus);
    net_put_switch(out, "dhcpEnable", rec->flags, NET_HAS_DHCP, NET_DHCP);
    if (rec->flags & NET_HAS_ADDRESSES)
        for (const auto &a : net_addresses)
            iot_json_add_field(out, a.key, rec->*a.field, sizeof(rec->*a.field));
    net_put_switch(out, "selfAdap", rec->flags, NET_HAS_SELF_ADAP, NET_SELF_ADAP);
    put_number(out, "webPort", rec->flags & NET_HAS_WEB_PORT, rec->webPort);
    net_put_switch(out, "state", rec->flags, NET_HAS_STATE, NET_STATE);
    if (rec->flags & NET_HAS_STATE)
        iot_json_add_field(out, "SN", rec->SN, sizeof rec->SN);
}

/* 4G: a browser may change only the network mode. */

int iot_rec_net_4g_read(const cJSON *root, net_4g_record *rec)
{
    // The other 4G fields each have their own mask bit, but only netMode is read here.
    mark(&rec->mask, NET4G_NET_MODE, get_number(root, "netMode", &rec->netMode));
    return 0;
}

void iot_rec_net_4g_print(cJSON *obj, const net_4g_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    // Each key is gated by its own mask bit, and text fields print their full buffers.
    put_number(out, "supports4G", rec->mask & NET4G_SUPPORTS, rec->supports4G);
    put_number(out, "netMode", rec->mask & NET4G_NET_MODE, rec->netMode);
    put_masked_text(out, "cardNum", rec->mask & NET4G_CARD_NUM, rec->cardNum);
    put_masked_text(out, "operator", rec->mask & NET4G_OPERATOR, rec->operator_name);
    put_number(out, "signalIntensity", rec->mask & NET4G_SIGNAL, rec->signalIntensity);
    put_masked_text(out, "networkStatus", rec->mask & NET4G_STATUS, rec->networkStatus);
    put_masked_text(out, "IPAddress", rec->mask & NET4G_IP, rec->IPAddress);
    put_masked_text(out, "DNS", rec->mask & NET4G_DNS, rec->DNS);
}

/* 4G signal */

int iot_rec_net_4g_signal_read(const cJSON *root, net_4g_signal_record *rec)
{
    // The signal record uses bit 1u alone as its only flag.
    mark(&rec->mask, 1u, get_number(root, "signalIntensity", &rec->signalIntensity));
    return 0;
}

void iot_rec_net_4g_signal_print(cJSON *obj, const net_4g_signal_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (out)
        put_number(out, "signalIntensity", rec->mask & 1u, rec->signalIntensity);
}

/* Diagnosis */

int iot_rec_net_diag_read(const cJSON *root, net_diag_record *rec)
{
    // diagDst has no present flag: the print shows it whenever its text is non-empty.
    iot_json_get_text(root, "diagDst", rec->diagDst, sizeof rec->diagDst);
    return 0;
}

void iot_rec_net_diag_print(cJSON *obj, const net_diag_record *rec, bool reply_form)
{
    cJSON *out = iot_json_record_target(obj, reply_form);
    if (!out)
        return;
    if (rec->diagDst[0])
        iot_json_add_field(out, "diagDst", rec->diagDst, sizeof rec->diagDst);
    // rsp is printed only when the pointer is non-null.
    if (rec->rsp)
        iot_json_add_string(out, "rsp", rec->rsp);
}
