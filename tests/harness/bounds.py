"""The time limits the program promises: how long it may wait for each thing
before it gives up, and how long an error report stays on screen."""

MANIFEST_LIMIT_S = 10  # each of the two manifest requests
TRANSFER_IDLE_LIMIT_S = 30  # a file transfer that brings nothing this long ends
LOW_SPEED_WINDOW_S = 30  # a file transfer that brings less than ...
LOW_SPEED_MINIMUM_BYTES = 1024  # ... this in a window ends with it
REPORT_SHOWN_S = 5  # an error report stays on screen, then the program exits
QUARANTINE_LIMIT_S = 30  # the xattr tool
INPUT_LIMIT_S = 30  # handing the started runtime its byte

# The longest a stalled or trickling file transfer can hold its pool thread:
# it brings nothing (idle limit), or too little in a whole window that began
# with it or within the window before.
SLOWEST_TRANSFER_S = max(TRANSFER_IDLE_LIMIT_S, 2 * LOW_SPEED_WINDOW_S)
