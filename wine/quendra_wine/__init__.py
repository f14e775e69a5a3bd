"""The Wine harness that the end-to-end tests and `quendra-pack smoke` share:
session (a throw-away prefix, an Xvfb display, the driver and what it
reported), relay (Wine's relay log of a stub run) and facts (the stub's ids,
names, pace and texts)."""
