#include "AppResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function of the global namespace; it cannot be used inside ours.
static void initAppResourcesGlobal()
{
    Q_INIT_RESOURCE(app);
}

namespace tunelo {

void initAppResources()
{
    static const bool once = [] {
        initAppResourcesGlobal();
        return true;
    }();
    (void)once;
}

} // namespace tunelo
