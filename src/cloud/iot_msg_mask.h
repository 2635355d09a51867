// A message text fit for a log line: the values of password keys replaced.
#pragma once

#include <string>

// The JSON text with the value of every "password", "old_password",
// "new_password", "passwd", "webPasswd", "webNewPasswd", "DeviceSecret" and
// "device_secret" key, at any depth,
// replaced by "***". A text that is not JSON is not logged: "(not JSON, N bytes)".
std::string iot_msg_masked_text(const char *json);
