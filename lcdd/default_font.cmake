# The console font the LCDd module uses without a Font setting (Debian's
# console-setup-linux; any PSF cell size works).  Read by lcdd/ and by the
# fuzz project, which compiles the module's sources itself.
set(BRELL_LCDD_DEFAULT_FONT "/usr/share/consolefonts/Lat15-VGA16.psf.gz" CACHE FILEPATH
    "Console font (PSF, any cell size) the LCDd module uses without a Font setting")
