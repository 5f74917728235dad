// Anchor of the HTTP server library.
