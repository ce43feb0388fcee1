"""What the end-to-end tests of both stand-in hosts share: checks and a runner (checks), OSC
datagrams (osc), a driver of a running stand-in host (host), and Wine, its displays and its
registry (wine). A script puts the folder `tests` on sys.path and imports from here."""
