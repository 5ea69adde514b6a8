// What of a window shows on the screen (its X bounding shape), set straight through X: GDK resets
// a window's background around a shape it sets itself, and leaves a smaller shape on a shown
// window unapplied. Each does nothing for a window that is not an X11 one. Main thread only.
#pragma once

typedef struct _GdkWindow GdkWindow;

namespace orvix::platform::x11_shape {

// Nothing of the window shows, though it is mapped and draws.
void cut_to_nothing(GdkWindow* window);
// All of it shows.
void cut_to_whole(GdkWindow* window);
// Only a rectangle of it with round corners of `radius` shows (logical pixels in the window), a
// pixel row by row: a pixel is inside when its centre is.
void cut_to_rounded_rectangle(GdkWindow* window, int x, int y, int width, int height, double radius);

}  // namespace orvix::platform::x11_shape
