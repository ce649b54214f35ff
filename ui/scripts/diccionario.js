// The dream dictionary: the base glossary merged with the user's own notes.
