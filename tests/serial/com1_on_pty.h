// COM1 in a port folder of the test's own, linked to a pseudo-terminal; the
// port a test opened is closed after it.
#pragma once

#include <gtest/gtest.h>

#include "serial/comm.h"
#include "tests/support/pty.h"
#include "tests/support/temp_folder.h"

namespace halvane::test {

class Com1OnPty : public ::testing::Test {
protected:
    void SetUp() override { ports.Link("COM1", pty.DevicePath()); }
    void TearDown() override {
        if (CommIsOpen() != 0) CommClose(handle);
    }

    // Opens COM1 as a connection does.
    PortOpenResult OpenCom1() {
        PortOpenResult opened = CommOpen("COM1");
        handle = opened.handle;
        return opened;
    }

    TempPortDir ports;
    Pty pty;
    CommHandle handle = INVALID_COMM_HANDLE;
};

}  // namespace halvane::test
