// tovapp on the test program's root beside the test cloud (tk_test_broker.h),
// started once for the whole program, so that the suites of the cloud's
// thing-model client, its property sets and its viewers share one camera.
#pragma once

#include "tk_test_broker.h"
#include "tk_test_clock.h"
#include "tk_test_process.h"

#include <memory>
#include <string>

struct TestCloudCamera {
    TestBroker broker;
    TestBrokerDevice device;
    std::unique_ptr<TestProcess> sub; // the cloud side, subscribed to the device's "up/#"
    std::unique_ptr<TestProcess> app; // tovapp, logging information lines too
    std::string root;
    // Set by a case that switches the camera off: later cases cannot use it.
    bool powered_off = false;
};

// The one camera (not started until tk_test_cloud_camera_start).
TestCloudCamera &tk_test_cloud_camera(void);

// Starts the broker and tovapp once, and waits until the camera is connected
// (its whole property cache posted) and through its start-up (it takes the
// cloud's and the viewers' messages only from its last steps on). Later calls
// only check it still runs and is on. Fails the calling test otherwise.
void tk_test_cloud_camera_start(void);

