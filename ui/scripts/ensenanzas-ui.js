// Teachings add-ons: the night intention and its banner in the editor.
