// The diary views: entry cards and the Today list, the diary list with its
// search and filters, and the beacons panel.
