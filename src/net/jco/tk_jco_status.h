// Whether a LAN tool is attached: set by the LAN protocol and by every command of
// the JCP set carried over RTSP, read by the alarm, which then also sends its
// alarm text to the RTSP extra channel.
#pragma once

extern "C" {

int tk_get_jco_connect_status(void);
void tk_set_jco_connect_status(int status);

} // extern "C"
