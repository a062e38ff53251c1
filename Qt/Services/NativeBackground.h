#pragma once

class QQuickWindow;

/// What the display server shows of a window between its mapping and its
/// first frame. A Qt window on X11 has no background of its own: until Qt
/// Quick has drawn it (a new OpenGL surface, the scene's textures and
/// glyphs: hundreds of milliseconds on a busy or software-rendered desktop)
/// the server shows black, or whatever was beneath. paint() gives the
/// not-yet-shown `window`'s native window the window's own colour as its
/// background, so the server fills it with that colour at once. It goes
/// through the X connection Qt's xcb platform plugin holds, with the xcb
/// calls of the libxcb that plugin mapped: the shell neither links libxcb
/// nor opens a connection of its own. Elsewhere than X11 nothing happens.
/// GUI thread; call before the window is shown.
namespace NativeBackground {

void paint(QQuickWindow* window);

} // namespace NativeBackground
