// The production-test program (`tovapp factory`): a reduced system that streams
// the main channel over RTSP on the factory network (192.168.12.100:8554,
// session "md0_0"), runs the test threads chosen by the identity's test mark and
// the marker files on the SD card, and serves the production tool's command
// socket /tmp/factory.
//
// Threads (all tk tasks, stack 128 KiB, priority 64, never stopped: the program
// runs until power-off or SIGTERM): "runCmdReceiverThread" (command server),
// "netWorkMonitorThread" (eth0 and the RTSP server), "runLedThread",
// "runQaCheckLedThread", "runWifiScanThread", "runIrcutThread",
// "runPlayAudioThread", "runPlayAudioCmdThread". The flags they share are atomics;
// the RTSP server context is guarded by one mutex (tk_factory_rtsp.cpp).
#pragma once

#include "tk_ports.h"

#include "tk_hdi_frame.h"

#include <cstddef>

// The production test's RTSP server, on the factory address.
#define TK_FACTORY_RTSP_PORT TK_PORT_FACTORY_RTSP

extern "C" {

// The production-test main; never returns.
void tk_factory_main(void);
// Key callback (key task): status 0 held, 1 released.
void tk_factory_keyCheck(int key_value, int key_status);
// Frame callbacks of the main video channel and the audio channel.
int tk_factory_venc_notify(tk_hdi_frame *frame);
int tk_factory_aenc_notify(tk_hdi_frame *frame);
// The command server, body of "runCmdReceiverThread".
void tk_factory_cmdReceiver(void *arg);
// Starts a named task (stack 128 KiB, priority 64): 0, or 16 (logged).
int tk_factory_task_start(const char *name, void (*entry)(void *));
// Runs a shell command and puts its first output line (with its line end) into
// buffer, cleared first: 16 for a missing argument, otherwise 0.
int tk_factory_popen_read(const char *command, char *buffer, size_t length);

} // extern "C"
