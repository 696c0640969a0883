#include "ViewsResources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE names a function of the global namespace; it cannot be used inside ours.
static void initViewsResourcesGlobal()
{
    Q_INIT_RESOURCE(views);
}

namespace tunelo {

void initViewsResources()
{
    static const bool once = [] {
        initViewsResourcesGlobal();
        return true;
    }();
    (void)once;
}

} // namespace tunelo
