#pragma once
// The window in the browser talks to its page (web/page.js): it says when the
// first picture is up and when the progress store has changed (the page then
// writes it back to IndexedDB), opens web pages in a new tab, and answers the
// page's questions about the session. Only the browser build has these.

#ifdef __EMSCRIPTEN__

#include <string>

namespace gs::window {

class WindowPlayer;

// The session the page's calls reach (one per program).
void page_attach(WindowPlayer* player);
// The first picture is on the screen.
void page_first_picture();
// The progress store was written this frame: the page keeps it once the frame is over.
void page_progress_written();
// Called after every frame: passes on what the frame asked for.
void page_after_frame();
// Opens an http or https address in a new tab.
void page_open(const std::string& url);

}  // namespace gs::window

#endif
