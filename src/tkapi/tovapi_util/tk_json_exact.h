// Whether a JSON text from outside reads as it was sent. cJSON parses some texts
// into something else than their sender meant: a string holding an escaped NUL
// (\u0000) ends there in every C text it becomes, and of two members of one name
// a lookup finds the first alone. A text that is not UTF-8 is no JSON (RFC 8259)
// and, stored, leaves the settings files and every reply carrying it unreadable
// to strict readers. The paths that take settings as JSON (web bodies, cloud
// property sets, ONVIF JSON commands) refuse such a text whole.
#pragma once

#include <cstddef>

struct cJSON;

// True when doc, parsed from text (length bytes, or up to its first NUL), reads
// as sent: the text is UTF-8 (tk_conv_utf8_text), no string escapes a NUL, and no
// object at any depth has two members of one name. Else false, logged.
bool tk_json_as_sent(const cJSON *doc, const char *text, size_t length);

// Whether an object of value, at any depth, has two members of one name
// (logged when one has).
bool tk_json_names_repeat(const cJSON *value);
