// The camera's web server answers here: the network page loads this file as a
// script from a port it moves to, and only this server serves it (open without
// a login), so another server on that port (its 404, a page of its own) calls
// nothing.
if (typeof webPortAnswered === 'function')
  webPortAnswered(document.currentScript);
