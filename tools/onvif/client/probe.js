// An outside ONVIF client looks for cameras with WS-Discovery (the npm "onvif"
// package's Discovery.probe) and prints one line per camera found:
//   camera <endpoint address> <XAddrs>
// usage: node probe.js [TIMEOUT_MS]
'use strict';
const onvif = require('onvif');

onvif.Discovery.on('error', (err) => console.log('error ' + err));
onvif.Discovery.probe({resolve: false, timeout: Number(process.argv[2] || 3000)}, (err, cams) => {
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
