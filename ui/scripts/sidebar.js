// The sidebar: the mini-calendar, the counters, the natures and the elements.
