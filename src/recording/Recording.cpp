// Anchor of the recording library.
