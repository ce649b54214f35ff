// The teachings screen: tabs, hub, teaching pages and the quick reference.
