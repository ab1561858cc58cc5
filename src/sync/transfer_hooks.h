#pragma once
// A Work's context as the hooks of one server transfer: the transfer's bytes become the Work's
// progress, the player's cancel stops it, and an upload commits the Work just before its last
// bytes leave (later cancels are refused: the server may store it by then).

#include "server/http.h"
#include "sync/flow.h"

namespace brm::flows {

// The hooks refer to `w`, which must outlive the transfer (it does inside its Work).
inline http::TransferHooks transfer_hooks(WorkContext& w) {
    return {w.reporter(), w.cancel_flag(), [&w] { return w.try_commit(); }};
}

}  // namespace brm::flows
