"""The macOS recipe's Python side: the bundle checker and its Mach-O, code
signature and .icns readers, the bundle fix-ups, the start check and the
cross-compile check. Each module runs as a script from this folder;
scripts/make_icon.py imports the .icns writer as macos.icns."""
