#pragma once

namespace tunelo {

// Makes "tunelo" an address scheme of the web engine, so that the pages' "tunelo://" links are
// addresses it hands to the view's navigation policy as written. Must run before the
// application object is made (the engine reads its schemes once); calling it again does nothing.
void registerTuneloURLScheme();

} // namespace tunelo
