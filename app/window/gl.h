#pragma once
// OpenGL for the window: the desktop's OpenGL 3.3 core through libepoxy; in the
// browser OpenGL ES 3.0 (WebGL 2), whose functions the page's runtime provides.

#ifdef __EMSCRIPTEN__
#include <GLES3/gl3.h>
#else
#include <epoxy/gl.h>
#endif
