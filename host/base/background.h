#pragma once
// Work that waits (disk, network) runs on GLib's worker threads; its end is
// reported where the request came from.

#include <functional>

namespace velune {

/// Runs |work| on a worker thread, then |done| on the thread-default main
/// context of the caller. An exception thrown by either is caught and
/// dropped there, so |work| must record its own failures for |done|.
void runInBackground(std::function<void()> work, std::function<void()> done);

}  // namespace velune
