// The fixed ports the camera's programs listen on, in one place below every
// service: each service names its own from here, and the web port check
// (src/settings) refuses them all without reaching up into the services.
#pragma once

#define TK_PORT_RTSP 554            // the RTSP server
#define TK_PORT_RTSP_HTTP 555       // the RTSP server, tunnelled over HTTP
#define TK_PORT_FACTORY_RTSP 8554   // the production test's RTSP server
#define TK_PORT_JCO 8002            // the LAN tool's search and commands (UDP)
#define TK_PORT_JCO_INTERCOM 8004   // the LAN tool's intercom
#define TK_PORT_JCO_UPGRADE 8006    // the LAN tool's firmware push
#define TK_PORT_ONVIF_CMD 7654      // the ONVIF daemon's command socket
#define TK_PORT_ONVIF_DISCOVERY 3702 // WS-Discovery (UDP)
#define TK_PORT_ONVIF_DEVICE 2000   // the ONVIF daemon's device service
#define TK_PORT_URPC_SERVER 7832    // tovapp's local RPC server (UDP)
#define TK_PORT_URPC_WEBSERVER 7833 // the web program's local RPC client (UDP)
