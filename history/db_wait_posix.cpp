#include <poll.h>

#include "history/db_wait.h"

namespace halvane {

bool WaitForDbSocket(int socket, bool forWrite, int milliseconds) {
    pollfd fd{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
    // An error or hang-up counts as ready: libpq then reads it and says what happened.
    return ::poll(&fd, 1, milliseconds) > 0;
}

}  // namespace halvane
