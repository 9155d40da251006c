// SPDX-License-Identifier: MIT
// The front layer's messages as Python shows them: each line a WARNING of
// the logger "crlink" (logging.getLogger("crlink")), so that a notebook,
// contextlib.redirect_stderr and pytest's caplog see them.
#pragma once

namespace crlink::python {

// Sends the layer's messages to the logger from now on.  Called once, when
// the module is loaded.
void send_messages_to_logging();

} // namespace crlink::python
