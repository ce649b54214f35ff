// The dream editor on the Today screen: the draft, the form, saving and deleting.
