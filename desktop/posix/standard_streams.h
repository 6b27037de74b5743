// A program started with standard input, output or error closed.
#pragma once

namespace tandrel {

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed. Until then the next
// socket or pipe the agent opens would take one of those numbers: log lines would go into
// it, and a child's redirection of its standard streams would overwrite it.
void openClosedStandardStreams();

}  // namespace tandrel
