// Waiting on the database connection's socket, so that no wait outlasts the
// time a bench allows or a request to stop. One file per platform.
#pragma once

namespace halvane {

// Waits up to `milliseconds` for libpq's socket (PQsocket) to be readable or,
// with `forWrite`, writable. False when the time passed first.
bool WaitForDbSocket(int socket, bool forWrite, int milliseconds);

}  // namespace halvane
