// The book chapters by level.
