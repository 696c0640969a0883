#pragma once

class QWebEngineProfile;

namespace tunelo {

// Makes "tunelo" an address scheme of the web engine, and the scheme the information pages are
// served under (InfoPageServer) another. Must run before the application object is made (the
// engine reads its schemes once); calling it again does nothing.
void registerTuneloURLScheme();

// Gives the profile a handler for "tunelo" addresses. Without one the engine blocks every
// navigation to them before the view's navigation policy sees it (the page turns into
// "about:blank#blocked"); with one, link clicks and the start page's search reach the policy,
// which dispatches them. What still gets to the handler (an image or a frame pointing at a
// "tunelo://" address) is refused: such addresses are actions, never content.
void installTuneloURLSchemeHandler(QWebEngineProfile *profile);

} // namespace tunelo
