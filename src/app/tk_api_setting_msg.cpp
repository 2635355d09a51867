// The web settings service's entry points and its code table: which handler
// serves each request code and which reply code it answers with.
#include "tk_api_setting.h"
#include "tk_api_setting_internal.h"

#include "iot_msg_mask.h"
#include "tk_json.h"
#include "tk_log.h"
#include "tk_os.h"

#include <cjson/cJSON.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace {

struct code_row {
    int32_t code;
    int32_t reply_code;
    tk_setting_handler handler;
    bool print_reply; // the get codes also print their reply on standard output
};

// Codes 133 (stream mode) and 152 (network diagnosis) are not served: like every
// code missing here they get no reply. Login and device-system changes answer
// 226; every other request is answered with its own reply.
const code_row code_table[] = {
    {131, 226, tk_setting_web_login, false},
    {132, 227, tk_setting_dev_basic_get, true},
    {134, 226, tk_setting_dev_sys_set, false},
    {135, 230, tk_setting_img_get, true},
    {136, 231, tk_setting_img_set, false},
    {137, 232, tk_setting_osd_get, true},
    {138, 233, tk_setting_osd_set, false},
    {139, 234, tk_setting_privacy_get, true},
    {140, 235, tk_setting_privacy_set, false},
    {141, 236, tk_setting_audio_get, false},
    {142, 237, tk_setting_audio_set, false},
    {143, 238, tk_setting_video_get, false},
    {144, 239, tk_setting_video_set, false},
    {145, 240, tk_setting_night_get, false},
    {146, 241, tk_setting_night_set, false},
    {147, 242, tk_setting_net_get, false},
    {148, 243, tk_setting_net_set, false},
    {149, 244, tk_setting_net_4g_get, false},
    {150, 245, tk_setting_net_4g_set, false},
    {151, 246, tk_setting_net_4g_signal_get, false},
    {153, 248, tk_setting_md_get, true},
    {154, 249, tk_setting_md_set, false},
    {155, 250, tk_setting_hd_get, true},
    {156, 251, tk_setting_hd_set, false},
    {157, 252, tk_setting_vgline_get, true},
    {158, 253, tk_setting_vgline_set, false},
    {159, 254, tk_setting_vgrect_get, true},
    {160, 255, tk_setting_vgrect_set, false},
    {161, 256, tk_setting_od_get, true},
    {162, 257, tk_setting_od_set, false},
};

const code_row *find_code(int32_t code)
{
    for (const code_row &row : code_table)
        if (row.code == code)
            return &row;
    return nullptr;
}

struct json_free {
    void operator()(cJSON *j) const { cJSON_Delete(j); }
};

} // namespace

iot_msg_setting *tk_setting_reply_new(int32_t reply_code)
{
    iot_msg *msg = create_iot_msg(IOT_MSG_SETTING);
    iot_msg_setting *reply = dynamic_cast<iot_msg_setting *>(msg);
    if (!reply) {
        delete msg;
        tk_log_error("create_iot_msg failed.");
        return nullptr;
    }
    reply->set_msg_head("03", "MD031", "00000000", 0, reply_code, 0);
    return reply;
}

iot_msg_setting *tk_setting_reply_result(int32_t reply_code, const char *result)
{
    iot_msg_setting *reply = tk_setting_reply_new(reply_code);
    if (reply)
        tk_iot_msg_set_result(reply, result);
    return reply;
}

iot_msg_setting *tk_api_setting_msg_handle(const char *request)
{
    std::unique_ptr<iot_msg> msg(request ? create_iot_msg(request) : nullptr);
    if (!msg) {
        tk_log_error("create_iot_msg failed.");
        return nullptr;
    }
    msg->parse(request);
    // Only the exact class: a message of another service has no settings code.
    const iot_msg &got = *msg;
    if (typeid(got) != typeid(iot_msg_setting))
        return nullptr;
    iot_msg_setting *req = static_cast<iot_msg_setting *>(msg.get());
    tk_log_info("iot_msg_setting size:%d", (int)sizeof(iot_msg_setting));
    const code_row *row = find_code(req->get_msg_head()->cmd);
    if (!row) {
        tk_log_info("unknown cmd");
        return nullptr;
    }
    std::unique_ptr<cJSON, json_free> json(tk_json_parse(request));
    tk_setting_request ctx = {req, json.get(), row->reply_code};
    // A fraction or a number beyond the records' fields would reach a setter cut
    // or clamped: no request carries one.
    iot_msg_setting *reply = tk_setting_numbers_whole(json.get()) ? row->handler(&ctx)
                                                                 : tk_setting_refuse(&ctx, "a number that is not whole");
    if (reply && row->print_reply)
        printf("to_string:\n%s\n", reply->toString());
    return reply;
}

int tk_api_client_msg_handle_sync(void *, const char *request, char **reply)
{
    // Requests carry passwords: only the masked text may reach the log.
    tk_log_info("msg:%s\n", iot_msg_masked_text(request ? request : "").c_str());
    iot_msg_setting *msg = tk_api_setting_msg_handle(request);
    if (!msg)
        return 0;
    const char *text = msg->toString();
    size_t len = strlen(text) + 1;
    char *copy = static_cast<char *>(tk_mem_malloc(len));
    if (copy) {
        memcpy(copy, text, len);
        *reply = copy;
    }
    delete msg;
    return 0;
}
