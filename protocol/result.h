// The results of the protocol's functions.
//
// Every function of the dialogue returns 0 on success or a negative
// ProtocolResult on failure; what more there is to say (the message id of a
// failed connection, whether the menu's banner was seen) comes back through an
// out-parameter. A download's result (-1 to -10) is also the result code that
// the front ends show and record.
#pragma once

namespace halvane {

enum ProtocolResult : int {
    PROTO_OK = 0,
    PROTO_SEND_FAILED = -1,
    PROTO_NO_REPLY = -2,
    PROTO_ERASE_NOT_STARTED = -3,
    PROTO_ERASE_FAILED = -4,
    PROTO_NOT_READY_FOR_DATA = -5,
    PROTO_FILE_OPEN_FAILED = -6,
    PROTO_NO_MEMORY = -7,
    PROTO_DATA_SEND_FAILED = -8,
    PROTO_WRITE_FAILED = -9,
    // Ended early at the driver's request (a signal, a closing session).
    PROTO_INTERRUPTED = -10,
    // The instrument is not one the release package is for (another model, or
    // a bootloader older than it needs); nothing was erased.
    PROTO_PACKAGE_MISMATCH = -11,
    // The port could not be had or the bootloader's menu did not answer; the
    // message id (105, 106) says which. Never a download's result.
    PROTO_NOT_CONNECTED = -12,
};

}  // namespace halvane
