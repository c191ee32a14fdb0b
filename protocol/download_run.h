// The download of the selected targets, one after the other. Results as
// protocol/result.h says.
#pragma once

#include "protocol/download_target.h"
#include "protocol/upgrade_request.h"

namespace halvane {

// Downloads the targets that `request` selects in ascending order on the calling
// thread through the open `port`, telling `host` as it goes (see ProtocolHost),
// and stops at the first that fails or is interrupted (that target is begun, and
// its message says how far it came). Each target is sent from its image in
// `images`, opened and checked before, or, where there is none, from its file
// opened by name. Returns the result the host is told at the end: 0, or that
// target's negative result. `stop` ends it early as DownloadStop says.
int DownloadSelected(CommHandle port, const UpgradeRequest& request, const CheckedImages& images,
                     ProtocolHost& host, const DownloadStop* stop = nullptr);

}  // namespace halvane
