#include <winsock2.h>

#include "history/db_wait.h"

namespace halvane {

bool WaitForDbSocket(int socket, bool forWrite, int milliseconds) {
    WSAPOLLFD fd{};
    fd.fd = static_cast<SOCKET>(socket);
    fd.events = forWrite ? POLLWRNORM : POLLRDNORM;
    // An error or hang-up counts as ready: libpq then reads it and says what happened.
    return ::WSAPoll(&fd, 1, milliseconds) > 0;
}

}  // namespace halvane
