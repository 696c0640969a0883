#pragma once

namespace tunelo {

// Makes the views' images (":/images/table-hot.png", ...) available; a static library's
// resources are only linked in when something asks for them. Safe to call often.
void initViewsResources();

} // namespace tunelo
