// The binaural audio tracks.
