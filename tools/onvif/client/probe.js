// An outside ONVIF client looks for cameras with WS-Discovery (the npm "onvif"
// package's Discovery.probe) and prints one line per camera found:
//   camera <endpoint address> <XAddrs>
// usage: node probe.js [TIMEOUT_MS] [INTERFACE]
// With INTERFACE (e.g. tovcam0) the probe leaves from that interface's IPv4
// address, and so through it; without, it follows this machine's route for the
// group 239.255.255.250.
'use strict';
const onvif = require('onvif');
const os = require('os');

const options = {resolve: false, timeout: Number(process.argv[2] || 3000)};
if (process.argv[3]) {
  // The package falls back to any interface for a name it does not know.
  const addrs = os.networkInterfaces()[process.argv[3]] || [];
  if (!addrs.some((a) => a.family === 'IPv4')) {
    console.log('error no IPv4 address on ' + process.argv[3]);
    process.exit(1);
  }
  options.device = process.argv[3];
}
onvif.Discovery.on('error', (err) => console.log('error ' + err));
onvif.Discovery.probe(options, (err, cams) => {
  if (err) {
    console.log('error ' + err);
    process.exit(1);
  }
  for (const cam of cams) {
    const m = cam.probeMatches.probeMatch;
    console.log('camera ' + m.endpointReference.address + ' ' + m.XAddrs);
  }
  process.exit(0);
});
