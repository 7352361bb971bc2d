// Desktop-like pictures for the benchmarks: a photo-like smooth area, window-like panels with text-like
// detail and flat areas, drawn on the X server. Call from the thread that owns the display connection.
#pragma once

typedef struct _XDisplay Display;

namespace ondrava::bench {

// A pixmap of the screen's size holding the picture; `variant` shifts every part of it, so that two
// variants differ almost everywhere, as when one full-screen application replaces another.
unsigned long desktopPicture(::Display* display, int variant = 0);
// Makes the picture the wallpaper, the way desktop setters do (root background and _XROOTPMAP_ID), so that
// it also shows beneath other windows, and shows it.
void setWallpaper(::Display* display, unsigned long picture);

}  // namespace ondrava::bench
