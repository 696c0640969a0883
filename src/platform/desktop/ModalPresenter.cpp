/*
 * Holds the presenter in use in one static slot, which current() fills with a WidgetModalPresenter
 * when it is empty.
 */
#include "ModalPresenter.h"

#include "WidgetModalPresenter.h"

namespace tunelo {

namespace {

std::unique_ptr<ModalPresenter> &installed()
{
    static std::unique_ptr<ModalPresenter> presenter;
    return presenter;
}

} // namespace

ModalPresenter::~ModalPresenter() = default;

ModalPresenter &ModalPresenter::current()
{
    if (!installed())
        installed() = std::make_unique<WidgetModalPresenter>();
    return *installed();
}

std::unique_ptr<ModalPresenter> ModalPresenter::install(std::unique_ptr<ModalPresenter> presenter)
{
    // Installing null empties the slot, so the next current() builds the default again.
    std::swap(installed(), presenter);
    return presenter;
}

} // namespace tunelo
