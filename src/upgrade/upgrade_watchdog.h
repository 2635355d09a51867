// The hardware watchdog while tovupgrade burns. The uploader stops feeding and
// releases the device when it hands the image over; a burn of slow flash can
// outlast the watchdog's time-out, so the burner feeds it itself, from the burn's
// own loops: a burn that hangs is still reset.
#pragma once

extern "C" {

// A keep-alive at most once a second. The first call (and each while another
// program still holds the device) opens the device and arms it as at start-up.
void upgrade_watchdog_feed(void);
// One last keep-alive, then the device is closed without disabling the card: the
// uploader's reboot and tovupgrade's own follow within the time-out.
void upgrade_watchdog_release(void);

} // extern "C"
